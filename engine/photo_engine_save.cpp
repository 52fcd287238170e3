#include <sys/stat.h>

#include <string>

#include "engine/imageio/image_save.h"
#include "engine/imageio/output_formats.h"
#include "engine/photo_engine.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace {

// A chosen name without an extension gets the source's, so the file keeps the source's format
// and says so.
std::string withExtensionOf(const std::string& chosen, const std::string& source) {
  const size_t slash = chosen.find_last_of('/');
  const size_t dot = chosen.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return chosen;
  const std::string sourceName = FileNameOfPath(source);
  const size_t sourceDot = sourceName.find_last_of('.');
  if (sourceDot == std::string::npos) return chosen;
  return chosen + sourceName.substr(sourceDot);
}

// " Save As " without a file dialog: the next free "<name>_retouched_<n>" beside the default
// output, so an earlier result is never overwritten.
std::string nextFreeName(const std::string& defaultPath) {
  const size_t slash = defaultPath.find_last_of('/');
  const size_t dot = defaultPath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? defaultPath.substr(0, dot) : defaultPath;
  const std::string extension = hasExtension ? defaultPath.substr(dot) : std::string();
  for (int n = 2;; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n) + extension;
    if (!pathExists(candidate)) return candidate;
  }
}

}  // namespace

PhotoEngine::SavePathChooser PhotoEngine::chooseSavePath = ChooseSavePathWithDialog;

void PhotoEngine::SaveImage(std::string path, bool saveAs, bool,
                            void (*progressCallback)(void*, float)) {
  if (saving) return;  // one save at a time; the running one keeps its path and output

  const bool hostNamedFile = !path.empty();
  if (hostNamedFile) {
    ArmSave(path, saveAs, progressCallback, entryIdentity(path));
    // Without a window nothing advances the stages frame by frame: run them to the end now.
    while (saving) UpdateSave(false);
    return;
  }
  // The window's " Save " writes beside the photograph, into its "Retouched" folder;
  // " Save As " asks where, proposing the same name there.
  std::string windowPath;
  if (!currentImagePath.empty()) {
    const std::string defaultPath = DefaultRetouchedPath(currentImagePath);
    const std::string folder = FolderOfPath(defaultPath);
    if (saveAs) {
      std::string chosen;
      const std::string start = isExistingFolder(folder) ? folder : FolderOfPath(currentImagePath);
      const SaveChoice choice =
          chooseSavePath(start, defaultPath.substr(folder.size() + 1), chosen);
      if (choice == SaveChoice::kCancelled) return;
      if (choice == SaveChoice::kChosen) windowPath = withExtensionOf(chosen, currentImagePath);
    }
    if (windowPath.empty()) {
      if (!pathExists(folder)) ::mkdir(folder.c_str(), 0777);
      // Without a dialog " Save As " takes the next free numbered name: never overwrites.
      windowPath = saveAs && pathExists(defaultPath) ? nextFreeName(defaultPath) : defaultPath;
    }
  }
  // The file at the chosen name now is the one the user chose to replace.
  ArmSave(windowPath, false, progressCallback, entryIdentity(windowPath));
  saveFromWindow = true;
  // The window shows the progress modal while the stages run, its bar from the start (not where
  // the photograph's run left it: a full bar would read as a save already done).
  progress = 0.0f;
  processing = true;
}

bool PhotoEngine::SaveKeepsAlpha(bool alphaRequested) const {
  return *layerFlag && (standalone || alphaRequested);
}

void PhotoEngine::ArmSave(const std::string& path, bool alphaRequested,
                          EngineProgressCallback progressCallback, const EntryIdentity& replaces) {
  saveProgress = progressCallback ? progressCallback : ConsoleCallback;
  savePath = path;
  saveReplaces = replaces;
  saveAlphaRequested = alphaRequested;
  saveStage = kSaveFetchOutput;
  saving = true;
  // The progress window's line says so from the start: its layout does not change when the
  // first stage runs (LoadWindow lets it show laid out before that stage holds the frame).
  statusText = "Saving.. " + statusText;
  progressShownFrames = 0;
  saveLayoutFramesWaited = 0;
}

void PhotoEngine::UpdateSave(bool) {
  SaveMessage failure;
  const std::string path = savePath;
  if (!AdvanceSave(failure))
    PhotographToast(failure.milliseconds, AboutFile(path, failure.text), failure.title);
}

bool PhotoEngine::SaveToFile(const std::string& path, bool alphaRequested,
                             EngineProgressCallback progressCallback, const EntryIdentity& replaces,
                             std::string& reason) {
  if (saving) {
    reason = "Image not saved - another save is under way";
    return false;
  }
  ArmSave(path, alphaRequested, progressCallback, replaces);
  // A failed network run leaves its cause in the message text: the host is told it, not only
  // that the output could not be prepared.
  const std::string messageBefore = messageText;
  SaveMessage failure;
  while (saving) {
    if (!AdvanceSave(failure)) {
      reason = failure.text;
      if (!messageText.empty() && messageText != messageBefore) reason += "\n" + messageText;
      return false;
    }
  }
  return true;
}

void PhotoEngine::ResetSave() {
  processing = false;
  saveStage = kSaveIdle;
  saving = false;
  statusText.clear();
  saveAlphaRequested = false;
  saveFromWindow = false;
  // Whatever a failed save prepared is released here, not kept until the next one.
  imageHandler.ReleaseOutputBitmap();
  imageHandler.ReleaseSpareBlock();
  imageHandler.ReleaseOutputImage();
}

bool PhotoEngine::AdvanceSave(SaveMessage& failure) {
  std::string error;
  auto fail = [&](int milliseconds, const std::string& text, const std::string& title) {
    failure = SaveMessage{milliseconds, text, title};
    ResetSave();
    return false;
  };

  SourceComposition composition = SourceComposition::NotComposable;
  switch (saveStage) {
    case kSaveFetchOutput:
      if (!workingImage.data && !(singleUse && imageHandler.loadedImage.data))
        return fail(30000,
                    "Can't save the image - image data missing. Please check that you have "
                    "enough RAM available",
                    "Saving failed!");
      // A one-file save composes its output as the network runs; where that road does not
      // serve, the whole result is blended after the run.
      composition = singleUse && !workingImage.data && composeWhileRunning
                        ? ComposeOutputInSource(saveProgress)
                        : SourceComposition::NotComposable;
      if (composition == SourceComposition::Failed ||
          (composition == SourceComposition::NotComposable &&
           !GetOutputImage(imageHandler.outputImage, saveProgress, true)))
        return fail(30000, "Can't save the image - Failed to prepare image for saving.",
                    "Saving failed!");
      saveStage = kSavePrepareBitmap;
      break;
    case kSavePrepareBitmap: {
      if (!imageHandler.PrepareDataForSaving(savePath, SaveKeepsAlpha(saveAlphaRequested), error))
        return fail(36000000, "Image not saved - " + error, "");
      saveStage = kSavePause;
      break;
    }
    case kSavePause:
      saveStage = kSaveMetadata;
      break;
    case kSaveMetadata:
      if (!imageHandler.SaveImageICC(error))
        return fail(36000000, "Image not saved - " + error, "");
      saveStage = kSaveWrite;
      break;
    case kSaveWrite:
      // The prepared bitmap is written in its format with its flags, then released.
      if (!WriteOutputBitmap(imageHandler, savePath, saveReplaces, error))
        return fail(36000000, "Image not saved - " + error, "");
      if (saveProgress) saveProgress(this, 100.0f);
      if (saveFromWindow) {
        // The file's name first: a long folder wraps over lines, and the name must stand out.
        PhotographToast(5000, "Saved " + FileNameOfPath(savePath) + " in " + FolderOfPath(savePath),
                        "");
        savedMaskEdits = maskEdits;  // the file holds the brush work
      }
      ResetSave();
      return true;
    default:
      ResetSave();
      return true;
  }
  progress = static_cast<float>(saveStage) * 0.25f;
  return true;
}
