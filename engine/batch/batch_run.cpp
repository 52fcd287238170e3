// The batch run behind StartBatching. Each pending photograph of the list in turn becomes the
// engine's image, is processed on the processing thread with the current dirt size and strength,
// and is written beside its source as "Retouched/<name>_retouched.<ext>". The run advances one
// step per frame on the main thread (UpdateBatchRun), each photograph read on the opening thread
// (OpenPhoto), so the window stays responsive and the progress modal shows the photograph's
// progress; Cancel in that modal and a dirt-size change
// stop it, " Resume " goes on with the photographs still pending.
#include <sys/stat.h>

#include <algorithm>

#include "engine/Notifications.h"
#include "engine/clean_file.h"
#include "engine/imageio/output_formats.h"
#include "engine/photo_engine.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace {

constexpr int kFailureToastMs = 30000;

// The pending message a failed load or run left, taken over as the photograph's failure.
std::string takeFailureText(PhotoEngine& engine, const char* fallback) {
  std::string text = engine.messageText;
  engine.messagePending = false;
  engine.messageText.clear();
  engine.messageTitle.clear();
  engine.messageFile.clear();  // the run's list names the photograph
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? fallback : text;
}

// Makes the output's folder (its "Retouched" folder) where it is missing.
bool makeOutputFolder(std::string& output, std::string& reason) {
  const std::string folder = FolderOfPath(output);
  if (isExistingFolder(folder) || ::mkdir(folder.c_str(), 0777) == 0) return true;
  reason = "Cannot create the folder " + folder;
  return false;
}

}  // namespace

void PhotoEngine::StartBatching() {
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    const int state = batchState;
    if (batchList.empty() ||
        (state != kBatchReady && state != kBatchStopped && state != kBatchFinished))
      return;
    // A finished list runs again from its first photograph.
    if (state == kBatchFinished)
      for (BatchImage& entry : batchList) entry.status = kBatchPending;
    batchState = kBatchRunning;
  }
  // The messages about the photographs before this run (one that could not be opened, the last
  // run's failures) would stand over the list's outcomes.
  ImGui::ClearPhotographNotifications();
  batchRun.active = true;
  batchRun.entryPath.clear();
  statusText.clear();
  progress = 0.0f;
  processing = true;  // the main window shows the progress modal
}

void PhotoEngine::UpdateBatchRun() {
  if (!batchRun.active) return;
  if (batchState != kBatchRunning) {
    batchRun.active = false;
    // The progress window closes, also when the stop comes between two photographs (the last
    // one written, the next not yet begun), so that the dirt-size question can show.
    processing = false;
    statusText.clear();
    if (!batchRun.entryPath.empty()) {
      // Stopped while a photograph was under way: it stays pending for " Resume ". One still
      // being read is dropped once read (FinishOpening).
      DropBatchRead();
      StopNetProcessing();
      ClearImageData();
      batchRun.entryPath.clear();
    }
    return;
  }

  const auto setStatus = [this](const std::string& path, int status) {
    std::lock_guard<std::mutex> lock(batchMutex);
    for (BatchImage& entry : batchList)
      if (entry.path == path) entry.status = status;
  };
  const auto fail = [&](const std::string& path, const std::string& reason) {
    setStatus(path, kBatchFailed);
    batchRun.failures.push_back(FileNameOfPath(path) + ": " + reason);
  };

  if (!batchRun.entryPath.empty() && batchRun.reading) {
    if (OpeningInProgress() && !opening.done) return;  // still being read: the window goes on
    batchRun.reading = false;
    if (!OpeningInProgress() || !TakeOverOpening()) {
      const std::string path = batchRun.entryPath;
      batchRun.entryPath.clear();
      ClearImageData();
      fail(path, takeFailureText(*this, "the photograph could not be read"));
      return;
    }
    batchRun.scaleUsed = *scale;
    PrepareImage();  // starts the processing thread
    return;
  }
  if (!batchRun.entryPath.empty()) {
    if (busy > 0) return;  // the network is still at work on it
    const std::string path = batchRun.entryPath;
    batchRun.entryPath.clear();
    processing = true;  // keeps the progress modal open between photographs
    if (!resultCached) {
      fail(path, takeFailureText(*this, "the photograph could not be processed"));
      return;
    }
    // The file-to-file road writes it: never over its source, complete or not at all.
    std::string error;
    if (WriteCleanedImage(
            *this, path, batchRun.outputPath, false, [](void*, float) {}, error, makeOutputFolder,
            &batchRun.outputChecked)) {
      setStatus(path, kBatchCompleted);
      {
        std::lock_guard<std::mutex> lock(batchMutex);
        for (BatchImage& entry : batchList)
          if (entry.path == path) entry.writtenAt = batchRun.scaleUsed;
      }
      FileStamp stamp;
      if (stampOf(batchRun.outputPath, stamp)) batchOutputs[batchRun.outputPath] = stamp;
    } else {
      fail(path, error);
    }
    processing = true;
    return;
  }

  std::string path;
  int number = 0, count = 0;
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    count = static_cast<int>(batchList.size());
    for (const BatchImage& entry : batchList) {
      ++number;
      if (entry.status == kBatchPending) {
        path = entry.path;
        break;
      }
    }
    if (path.empty()) batchState = kBatchFinished;
  }
  if (path.empty()) {
    processing = false;
    statusText.clear();
    ClearImageData();  // the list shows every photograph's outcome
    if (!batchRun.failures.empty()) {
      std::string text = "Not processed:";
      for (const std::string& failure : batchRun.failures) text += "\n" + failure;
      PhotographToast(kFailureToastMs, text, title + " Error");
    }
    batchRun = BatchRun();
    return;
  }

  const std::string output = DefaultRetouchedPath(path);
  // An output this list's runs wrote is written again (a run started over, or at another dirt
  // size); any other file is left as it is.
  if (pathExists(output) && !WrittenByThisBatch(output)) {
    setStatus(path, kBatchAlreadyExists);
    return;
  }
  statusText = "Photo " + std::to_string(number) + " of " + std::to_string(count) + ": " +
               FileNameOfPath(path);
  progress = 0.0f;
  processing = true;
  batchRun.entryPath = path;
  batchRun.outputPath = output;
  // Only this file (nothing, or this list's own result) is replaced once the photograph is done.
  batchRun.outputChecked = entryIdentity(output);
  batchRun.reading = true;
  OpenPhoto(path, true);  // read on the opening thread; a later step takes it over
}

void PhotoEngine::DropBatchRead() {
  if (batchRun.reading && OpeningInProgress()) {
    opening.forBatch = false;
    opening.cancelled = true;
  }
  batchRun.reading = false;
}

void PhotoEngine::StartBatchingOver() {
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    for (BatchImage& entry : batchList) entry.status = kBatchPending;
  }
  StartBatching();
}

bool PhotoEngine::WrittenByThisBatch(const std::string& output) const {
  const auto written = batchOutputs.find(output);
  FileStamp now;
  return written != batchOutputs.end() && stampOf(output, now) && now == written->second;
}

void PhotoEngine::StopBatchRun() {
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    if (batchState != kBatchRunning) return;
    batchState = kBatchStopped;
  }
  UpdateBatchRun();
}
