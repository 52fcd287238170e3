// How long the window may wait for events before its next frame: the engine's side of the
// window's frame pacing (the window adds its own: input held or queued, the GUI's animations).
#include <imgui.h>

#include <limits>

#include "engine/Notifications.h"
#include "engine/photo_engine.h"

double PhotoEngine::FrameWait() {
  // Work under way changes what the screens show (its progress, its end); so does anything the
  // next frame or the end of this one is to do.
  const bool running =
      closing || busy > 0 || processing || OpeningInProgress() || saving || batchRun.active ||
      batchState == kBatchRunning || feedbackJob.stage() != FeedbackJob::Stage::idle ||
      messagePending || postFrameAction != kActionNone || modelReloadPending || openQuestion.ask ||
      closeConfirmed || reblendRequest || scaleChangedDuringBatch || engineState != kEngineRunning;
  if (running) return 0.0;
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    if (!batchLoaderEnded || !batchLoaderMessage.empty()) return 0.0;
  }
  // The zoom eases towards its target frame by frame.
  if (viewZoom != targetZoom) return 0.0;
  double still = ImGui::NotificationsStillFor();
  // A strength drag let go: the full re-blend follows once a double-click can no longer come
  // (EndStrengthDrag); while the slider is held the window draws for the held button anyway.
  if (liveView) {
    if (liveViewReleased < 0.0) return 0.0;
    const double due = liveViewReleased + static_cast<double>(ImGui::GetIO().MouseDoubleClickTime) -
                       ImGui::GetTime();
    if (due <= 0.0) return 0.0;
    if (due < still) still = due;
  }
  return still;
}
