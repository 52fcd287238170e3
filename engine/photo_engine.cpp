#include "engine/photo_engine.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>

#include "engine/Notifications.h"
#include "engine/RuntimeLock.h"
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

bool PhotoEngine::LoadWindow(int width, int height) {
  // Process-wide frame counter: while saving, the stages start on a multiple of 60 and then
  // advance once per frame, because the counter stays where it is. It belongs to the thread that
  // runs the window: the process has one window, which draws one engine's frames at a time, so
  // every engine counts on from where the previous one's frames left it.
  static uint8_t frameCounter = 0;
  if (saving && frameCounter % 60 == 0)
    UpdateSave(false);
  else
    ++frameCounter;
  UpdateBatchRun();

  LoadMainWindow(width, height);

  const int state = engineState;
  if (state == kEngineRunning || state == kEngineApplyPending) return true;
  processing = false;
  StopNetProcessing();
  return false;
}

void PhotoEngine::PostWindowRender() {
  switch (postFrameAction) {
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
    default:
      break;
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
  saving = false;
  ImGui::ClearAllNotifications();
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
