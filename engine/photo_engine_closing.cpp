// Closing the window while work runs: the work is asked to end and the window draws on until it
// has (the shell closes it then), so no frame waits for a network run to finish.
#include "NNInference/ProgramCompileProgress.h"
#include "engine/photo_engine.h"

void PhotoEngine::StopWorkForClosing() {
  closing = true;
  // Nothing new starts after this frame: no photograph opened, no model loaded, no batch begun.
  postFrameAction = kActionNone;
  postFramePath.clear();
  modelReloadPending = false;
  openQuestion = OpenQuestion();
  // The network run stops at its next tile, as after Cancel; the batch run is not advanced again
  // (LoadWindow), so it writes nothing more.
  processing = false;
  // A save stops with nothing written, as Cancel stops it: its stages run inside the frames and
  // each write is whole, so nothing half-written stays behind.
  if (saving) ResetSave();
  DropBatchRead();
  if (OpeningInProgress()) opening.cancelled = true;  // dropped once read (FinishOpening)
  DetachBatchList();
  feedbackJob.Cancel();
}

bool PhotoEngine::WorkUnderWay() {
  if (busy > 0 || OpeningInProgress() || feedbackJob.busy()) return true;
  if (programCompileProgress().counts().running()) return true;
  std::lock_guard<std::mutex> lock(batchMutex);
  return !batchLoaderEnded;
}
