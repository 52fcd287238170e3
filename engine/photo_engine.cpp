#include "engine/photo_engine.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/Notifications.h"
#include "engine/RuntimeLock.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

PhotoEngine::WindowStarter PhotoEngine::startWindow = nullptr;

std::string& PhotoEngine::resourceFolderOverride() {
  static std::string folder;
  return folder;
}

PhotoEngine::PhotoEngine() {
  // Every field has its default from the member initialisers; the bound values point at the
  // engine's own variables.
  initialized = 1;
  {
    const auto runtime = LockSharedRuntime();
    FreeImage_Initialise(FALSE);
  }
  engineState = kEngineRunning;
  saveStage = kSaveIdle;
  currentImagePath.clear();
  savePath.clear();
  version = std::string(" v.") + "1.019";
}

PhotoEngine::~PhotoEngine() {
  AbandonOpening();
  if (processingThread.joinable()) processingThread.join();
  ClearBatching();
  ClearImageData();
  ReleaseWindowTextures();
  const auto runtime = LockSharedRuntime();
  for (auto& engine : inferenceEngines) {
    if (engine == nullptr) continue;
    try {
      engine->deallocateModel();
    } catch (...) {
      // The engine is going away; a failure to unload changes nothing for anyone.
    }
    delete engine;
    engine = nullptr;
  }
  inferenceEngines.clear();
  modelBlobs.clear();
  modelBlobs.shrink_to_fit();
  ClearHandles();
  FreeImage_DeInitialise();
  // The texture-release list goes with its member; handles still queued are not released here.
}

int PhotoEngine::Show(bool, bool modalMode) {
  modal = modalMode;
  closing = false;  // an instance the C interface shows again opens a window that is not closing
  windowMaximised = getFromReg(settingsSection, SettingKey::kWindowMaximised, "") == "1";
  if (standalone) {
    const std::string resolution = getFromReg(settingsSection, SettingKey::kDirtSize, "0");
    *scale = resolution.empty() ? -1 : std::atoi(resolution.c_str());
  }
  TGUIWindow* base = this;
  if (startWindow != nullptr) startWindow(&base, modal);
  if (engineState == kEngineRunning) engineState = kEngineClosed;
  StopNetProcessing();
  ClearBatching();
  ImGui::ClearAllNotifications();
  ReleaseWindowTextures();
  return engineState;
}

void PhotoEngine::ReleaseWindowTextures() {
  if (device == nullptr) return;
  GuiTextureDevice* factory = device;
  textureManager.ReleaseQueued([factory](void* handle) { factory->ReleaseTexture(handle); });
  for (void** slot : {&resultTexture, &unprocessedTexture, &headerTexture}) {
    factory->ReleaseTexture(*slot);
    *slot = nullptr;
  }
  for (auto& icon : iconTextures) factory->ReleaseTexture(icon.second);
  iconTextures.clear();
  for (BatchImage& entry : batchList) {
    factory->ReleaseTexture(entry.thumbnail);
    entry.thumbnail = nullptr;
  }
  device = nullptr;
}

void PhotoEngine::Prepare() {
  PrepareResources();
  PrepareImage();
}

namespace {

// A popup that opens is measured unseen in its first frame and shown, laid out, in the second.
constexpr int kLaidOutFrames = 2;
constexpr int kSaveLayoutFramesAtMost = 10;

}  // namespace

bool PhotoEngine::LoadWindow(int width, int height) {
  // Process-wide frame counter: while saving, the stages start on a multiple of 60 and then
  // advance once per frame, because the counter stays where it is. It belongs to the thread that
  // runs the window: the process has one window, which draws one engine's frames at a time, so
  // every engine counts on from where the previous one's frames left it.
  static uint8_t frameCounter = 0;
  if (saving && frameCounter % 60 == 0) {
    // The first stage holds the frame for seconds on a large photograph: it begins once the
    // progress window shows laid out with the save's line, so the picture left on the screen
    // meanwhile is whole (a window that measures itself shows a frame later than it opens). The
    // counter waits where it is, for a few frames at most.
    if (saveStage != kSaveFetchOutput || progressShownFrames >= kLaidOutFrames ||
        saveLayoutFramesWaited >= kSaveLayoutFramesAtMost)
      UpdateSave(false);
    else
      ++saveLayoutFramesWaited;
  } else {
    ++frameCounter;
  }
  // A closing window advances no batch run: its photograph's run stops, nothing more is written.
  if (!closing) UpdateBatchRun();
  FinishOpening();

  LoadMainWindow(width, height);

  const int state = engineState;
  if (state == kEngineRunning || state == kEngineApplyPending) return true;
  processing = false;
  StopNetProcessing();
  return false;
}

namespace {

// The start-up waits until the progress window has faded in over the view (the view dims in a
// sixth of a second), for at most a number of frames (a window that never draws it still starts).
constexpr float kProgressFadeSeconds = 0.25f;
constexpr int kStartUpFramesAtMost = 60;

// The progress window's line while a photograph is read: "Opening " and its file name.
std::string openingText(const std::string& path) { return "Opening " + FileNameOfPath(path); }

}  // namespace

void PhotoEngine::RequestAfterFrame(int action, int argument) {
  if (action == kActionReloadModel) {
    modelReloadPending = true;
    return;
  }
  postFrameAction = action;
  postFrameArgument = argument;
}

void PhotoEngine::OpenAfterFrame(const std::string& path, bool fromOpenDialog) {
  if (closing) return;  // nothing new starts, and the run stays told to stop
  RequestAfterFrame(kActionOpenPhoto, fromOpenDialog ? 1 : 0);
  postFramePath = path;
  // The progress window shows what is being opened from the next frame on, until the
  // photograph's own run takes over.
  statusText = openingText(path);
  progress = 0.0f;
  processing = true;
}

void PhotoEngine::OpenInPlaceOfCurrent(const std::string& path, bool fromOpenDialog) {
  if (!BrushWorkUnsaved()) {
    OpenAfterFrame(path, fromOpenDialog);
    return;
  }
  openQuestion = OpenQuestion();
  openQuestion.ask = true;
  openQuestion.path = path;
  openQuestion.fromOpenDialog = fromOpenDialog;
}

bool PhotoEngine::MayCloseWindow() {
  if (closeConfirmed || !BrushWorkUnsaved()) return true;
  openQuestion = OpenQuestion();
  openQuestion.ask = true;
  openQuestion.closing = true;
  return false;
}

void PhotoEngine::CancelOrAsk() {
  if (!BrushWorkUnsaved()) {
    CancelProcessing();
    return;
  }
  openQuestion = OpenQuestion();
  openQuestion.ask = true;
  openQuestion.cancelling = true;
}

bool PhotoEngine::BrushWorkUnsaved() const {
  return standalone && mask != nullptr && imageHandler.loadedImage.data != nullptr &&
         maskEdits != savedMaskEdits;
}

void PhotoEngine::StartUpAfterFrame(const std::string& photo) {
  if (photo.empty()) {
    RequestAfterFrame(kActionStartUp);
    postFramePath.clear();
  } else {
    OpenAfterFrame(photo);  // the progress window names the photograph from the start
    postFrameAction = kActionStartUp;
  }
}

void PhotoEngine::OpenPhoto(const std::string& path, bool forBatch) {
  AbandonOpening();
  if (forBatch) {
    ClearImageData();
  } else {
    // The photograph open now, with its brush work, stays until the new one has been read: a
    // file that cannot be read loses nothing (FinishOpening). Its run stops at its next tile.
    processing = false;
    StopNetProcessing();
  }
  // The networks run on the photograph next: their programs build while the file is read.
  PrepareNetworkRun();
  if (!forBatch) statusText = openingText(path);  // the batch run's line names it already
  progress = 0.0f;
  processing = true;  // the progress window shows from the next frame
  opening.path = path;
  opening.forBatch = forBatch;
  opening.namedOnFailure = false;
  opening.warmFaceSize = FaceSizeWanted();
  opening.decoded = ImageHandler();
  opening.decoded.pixelLimit = PixelLimit();
  opening.ok = opening.errorFlag = opening.cancelled = false;
  opening.errorText.clear();
  opening.done = false;
  opening.thread = std::thread([this] {
    opening.ok =
        ReadPhotograph(opening.decoded, opening.path, opening.errorFlag, opening.errorText);
    // Loading runs the face-size network on the main thread: its program is built here first.
    if (opening.ok && opening.warmFaceSize) WarmFaceSizeNetwork();
    opening.done = true;
  });
}

bool PhotoEngine::ReadPhotograph(ImageHandler& decoded, const std::string& path, bool& errorFlag,
                                 std::string& errorText) {
  return decoded.loadMainImage(path, nullptr, errorFlag, errorText);
}

void PhotoEngine::WarmFaceSizeNetwork() {
  // The facades are made before any opening starts and replaced only by the start-up, which
  // opens nothing until it has ended; each use takes the runtime's lock.
  const auto runtime = LockSharedRuntime();
  if (inferenceEngines.size() < 2 || inferenceEngines[1] == nullptr) return;
  std::vector<float> input(static_cast<size_t>(256) * 256 * 3, 0.5f);
  inferenceEngines[1]->predictFloat(input.data(), 256, 256, 3, false, true);
  inferenceEngines[1]->getErrorText(2048);  // a failure shows when loading runs it for real
}

void PhotoEngine::AbandonOpening() {
  if (opening.thread.joinable()) opening.thread.join();
  delete[] opening.decoded.loadedImage.data;
  if (opening.decoded.sourceBitmap != nullptr) FreeImage_Unload(opening.decoded.sourceBitmap);
  delete[] opening.decoded.profileBytes;
  opening.decoded = ImageHandler();
}

void PhotoEngine::FinishOpening() {
  // A photograph read for the batch run is the run's to take over (UpdateBatchRun).
  if (!opening.thread.joinable() || !opening.done || opening.forBatch) return;
  statusText.clear();
  if (opening.cancelled) {
    AbandonOpening();
    processing = false;
    return;
  }
  const std::string path = opening.path;
  const bool named = opening.namedOnFailure;
  if (!TakeOverOpening()) {
    processing = false;
    // The file could not be read: the photograph kept finishes the run the opening stopped.
    if (!opening.ok && imageHandler.loadedImage.data != nullptr && !resultCached)
      StartNetProcessingInThread();
    const size_t before = ImGui::notifications.size();
    if (named)
      SetToast(36000000, "Failed to load image " + path, title + " Error");
    else if (!messagePending)
      ErrorMessage(title + " Error", "Failed to load image " + path);
    ImGui::MarkAboutPhotograph(before);
    return;
  }
  // What was said about the photographs before this one no longer holds.
  ImGui::ClearPhotographNotifications();
  PrepareImage();
}

bool PhotoEngine::TakeOverOpening() {
  opening.thread.join();
  if (opening.errorFlag) {
    messageText = opening.errorText;
    messageFile = opening.path;
    messagePending = true;
  }
  if (!opening.ok) {
    AbandonOpening();
    return false;
  }
  // The engine takes the decoded file over, in place of anything opened meanwhile.
  if (imageHandler.loadedImage.data != nullptr) ClearImageData();
  imageHandler = std::move(opening.decoded);
  opening.decoded = ImageHandler();
  if (!LoadTexture(imageHandler.loadedImage)) {
    messageFile = opening.path;  // the photograph was read but could not be taken over
    return false;
  }
  currentImagePath = opening.path;
  return true;
}

void PhotoEngine::PostWindowRender() {
  // A closing window starts nothing new (StopWorkForClosing).
  if (closing) {
    postFrameAction = kActionNone;
    modelReloadPending = false;
    return;
  }
  const int action = postFrameAction;
  const int argument = postFrameArgument;
  switch (action) {
    case kActionSave:
      postFrameAction = kActionNone;
      SaveImage("", false, false, nullptr);
      break;
    case kActionSaveAs:
      postFrameAction = kActionNone;
      SaveImage("", true, false, nullptr);
      break;
    case kActionAddImages:
      postFrameAction = kActionNone;
      AddImages();
      break;
    case kActionReserved4:
    case kActionReserved5:
      postFrameAction = kActionNone;
      break;
    case kActionSwitchDevice:
      postFrameAction = kActionNone;
      if (switchGPU(argument))
        SetToast(4000, "Please restart the program to implement changes", "");
      break;
    case kActionApplySettings: {
      postFrameAction = kActionNone;
      // The device wins: a changed device leaves the checkbox's change unstored.
      bool changed = switchGPU(selectedDevice);
      if (!changed) changed = disableGPU(openCLInInterface ? 0 : 1);
      if (changed) SetToast(4000, "Please restart the program to implement changes", "");
      break;
    }
    case kActionToggleOpenCLInterface:
      postFrameAction = kActionNone;
      // Stored now, used from the next start: the user is told so, as after the device menu.
      if (disableGPU(-1)) SetToast(4000, "Please restart the program to implement changes", "");
      break;
    case kActionStepInFolder:
      postFrameAction = kActionNone;
      StepInFolder(argument);
      break;
    case kActionStartBatching:
      postFrameAction = kActionNone;
      StartBatching();
      break;
    case kActionStartBatchingOver:
      postFrameAction = kActionNone;
      StartBatchingOver();
      break;
    case kActionStartUp: {
      // A photograph handed over: the window shows the progress window naming it before the
      // models load, rather than the start screen's button, which cannot answer meanwhile.
      if (!postFramePath.empty() && progressShownSeconds < kProgressFadeSeconds &&
          startUpFramesWaited < kStartUpFramesAtMost) {
        ++startUpFramesWaited;
        break;
      }
      postFrameAction = kActionNone;
      InitVarnetic(MODEL_SYSTEM_OPENCL);
      LoadModelSystem(MODEL_SYSTEM_OPENCL);
      LoadModel(MODEL_SYSTEM_OPENCL, false);
      const std::string path = postFramePath;
      postFramePath.clear();
      // The networks' programs build while the window goes on: while the photograph handed over
      // at launch is read (OpenPhoto starts them), or while the user picks one.
      if (path.empty())
        PrepareNetworkRun();
      else
        OpenPhoto(path);
      break;
    }
    case kActionOpenPhoto: {
      postFrameAction = kActionNone;
      const std::string path = postFramePath;
      postFramePath.clear();
      OpenPhoto(path);
      opening.namedOnFailure = argument == 1;
      break;
    }
    default:
      break;
  }
  // The run in progress was asked to stop and a photograph being read is taken over first: until
  // both have ended the reload waits, frame after frame, so no frame waits for them.
  if (modelReloadPending && busy == 0 && !OpeningInProgress()) {
    modelReloadPending = false;
    ReloadModelAndProcess();
  }
}

void PhotoEngine::Close() {
  ClearBatching();
  StopNetProcessing();
  ImGui::ClearAllNotifications();
  if (standalone) setToReg(settingsSection, SettingKey::kDirtSize, std::to_string(*scale));
  int expected = kEngineRunning;
  engineState.compare_exchange_strong(expected, kEngineClosed);
}

void PhotoEngine::CancelProcessing() {
  std::fputs("Cancel\n", stdout);
  std::fflush(stdout);
  engineState = kEngineCancelRequested;
  // A save stops with nothing written; its progress window closes with it (the flag that keeps
  // that window open is the save's, as no processing thread will clear it).
  if (saving) ResetSave();
  ImGui::ClearAllNotifications();
  if (opening.thread.joinable()) opening.cancelled = true;  // the photograph being read is dropped
  if (standalone) {
    // The running tiled prediction sees the state at its next tile and stops.
    StopNetProcessing();
    engineState = kEngineRunning;
    ClearImageData();
    StopBatchRun();
    if (batchState == kBatchNone) {
      SetAlpha(*strength);
      SetSecondAlpha(*secondStrength);
    }
  } else {
    engineState = kEngineClosed;
  }
}

bool PhotoEngine::IsICCChanged() { return batchState == kBatchNone && imageHandler.profileChanged; }

bool PhotoEngine::IsDragDropEnabled() { return true; }

std::string PhotoEngine::GetTitle() { return productName + version + " " + currentImagePath; }

void PhotoEngine::ErrorMessage(std::string errorTitle, std::string text) {
  if (!messageText.empty()) messageText += "\n";
  messageText += text;
  if (messageTitle.empty()) messageTitle = errorTitle;
  SetToast(36000000, text.c_str(), errorTitle.c_str());
}

void PhotoEngine::SetToast(int milliseconds, const char* content, const char* toastTitle) {
  ImGuiToast toast(milliseconds);
  if (toastTitle != nullptr) toast.set_title(toastTitle);
  toast.set_content(content);
  ImGui::notifications.push_back(toast);
}

void PhotoEngine::SetToast(int milliseconds, const std::string& content,
                           const std::string& toastTitle) {
  SetToast(milliseconds, content.c_str(), toastTitle.c_str());
}

void PhotoEngine::PhotographToast(int milliseconds, const std::string& content,
                                  const std::string& toastTitle) {
  const size_t before = ImGui::notifications.size();
  SetToast(milliseconds, content, toastTitle);
  ImGui::MarkAboutPhotograph(before);
}

std::string PhotoEngine::AboutFile(const std::string& path, const std::string& text) {
  return path.empty() ? text : FileNameOfPath(path) + ": " + text;
}

void PhotoEngine::LoadTextureFromBytesLocal(float* rgba, void** handle, int width, int height) {
  void* previous = *handle;
  // Without a window nothing is made and the handle stays as it is, so nothing is released.
  if (device == nullptr) return;
  device->CreateTextureFromBytes(handle, rgba, width, height, PictureColours::kPhotograph);
  textureManager.AddTextureToRelease(previous);
}

void PhotoEngine::ClearHandles() {}

void PhotoEngine::PostClearImage() {}

bool PhotoEngine::PostLoadTexture() { return true; }
