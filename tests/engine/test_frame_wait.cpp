// How long the window may wait for events before its next frame, as the engine tells it: not at
// all while anything runs, moves or waits for the next frame; until the next toast begins to fade
// or a released strength drag gets its full re-blend; otherwise for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "fixtures/ScreenEngine.h"

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();

class FrameWaitTest : public zvfix::ScreenTest {
 protected:
  void SetUp() override {
    zvfix::ScreenTest::SetUp();
    loadProcessedImage(40, 30);
    gui.Frame([&] { engine->LoadWindow(900, 720); });
  }
  // The toast at index i, made `ago` milliseconds ago.
  void age(size_t i, int ago) {
    ImGui::notifications.at(i).creationTime =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(ago);
  }
};

TEST_F(FrameWaitTest, AnIdlePhotographWaitsForEver) { EXPECT_EQ(engine->FrameWait(), kForever); }

TEST_F(FrameWaitTest, AnythingRunningMovingOrDueAtTheNextFrameDrawsNow) {
  struct Case {
    const char* name;
    std::function<void(bool)> set;  // true: the condition holds; false: back to idle
  };
  PhotoEngine& e = *engine;
  const Case cases[] = {
      {"the network run", [&](bool on) { e.busy = on ? 1 : 0; }},
      {"the progress window's work", [&](bool on) { e.processing = on; }},
      {"a save", [&](bool on) { e.saving = on; }},
      {"a batch run", [&](bool on) { e.batchRun.active = on; }},
      {"an action after the frame", [&](bool on) { e.postFrameAction = on ? kActionSave : 0; }},
      {"a model reload waiting", [&](bool on) { e.modelReloadPending = on; }},
      {"a message for the next frame", [&](bool on) { e.messagePending = on; }},
      {"a question for the next frame", [&](bool on) { e.openQuestion.ask = on; }},
      {"a re-blend for the next frame", [&](bool on) { e.reblendRequest = on; }},
      {"the zoom easing", [&](bool on) { e.targetZoom = on ? 2.0f : e.viewZoom; }},
      {"the window closing", [&](bool on) { e.closing = on; }},
      {"an apply waiting for the run",
       [&](bool on) { e.engineState = on ? kEngineApplyPending : kEngineRunning; }},
      {"a strength drag held",
       [&](bool on) {
         e.liveView = on;
         e.liveViewReleased = -1.0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    EXPECT_EQ(engine->FrameWait(), 0.0);
    c.set(false);
    EXPECT_EQ(engine->FrameWait(), kForever);
  }
}

TEST_F(FrameWaitTest, AToastIsDrawnWhileItFadesAndWaitedForWhileItStands) {
  engine->SetToast(3000, "Saved somewhere", "");
  EXPECT_EQ(engine->FrameWait(), 0.0);  // fading in
  age(0, 1000);
  // Full until 3150 ms: it begins to fade out in about 2.15 s.
  EXPECT_NEAR(engine->FrameWait(), 2.15, 0.05);
  engine->SetToast(60000, "About", "About this software");
  age(1, 500);
  EXPECT_NEAR(engine->FrameWait(), 2.15, 0.05) << "the first change of any toast";
  age(0, 3200);
  EXPECT_EQ(engine->FrameWait(), 0.0);  // fading out
  age(0, 3400);
  EXPECT_EQ(engine->FrameWait(), 0.0);  // gone at the next frame
  gui.Frame([&] { engine->LoadWindow(900, 720); });
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_NEAR(engine->FrameWait(), 59.65, 0.05);
  ImGui::ClearAllNotifications();
  EXPECT_EQ(engine->FrameWait(), kForever);
}

TEST_F(FrameWaitTest, AReleasedStrengthDragWaitsForItsFullReblend) {
  engine->liveView = true;
  engine->liveViewReleased = ImGui::GetTime();
  const double doubleClick = ImGui::GetIO().MouseDoubleClickTime;
  const double wait = engine->FrameWait();
  EXPECT_GT(wait, 0.0);
  EXPECT_LE(wait, doubleClick);
  engine->liveViewReleased = ImGui::GetTime() - doubleClick;
  EXPECT_EQ(engine->FrameWait(), 0.0);
}

}  // namespace
