// Filter entry point and exported C interface of the plug-in.
#include "plugin/Kestrobin.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/ZVWindowController.h"
#include "engine/Notifications.h"
#include "engine/RuntimeLock.h"
#include "engine/clean_file.h"
#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_save.h"
#include "engine/imageio/output_formats.h"
#include "engine/photo_creator.h"
#include "platform/Console.h"
#include "platform/FileIdentity.h"
#include "platform/LargeBlocks.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"
#include "plugin/InstanceRegistry.h"

namespace {

PhotoEngine* engineOf(void* instance) { return static_cast<PhotoEngine*>(instance); }

void report(KestrobinProgress progress, void* instance, float value) {
  if (progress) progress(instance, value);
}

// The caller's RGBA pixels into the engine's RGB block (the caller's alpha is not read).
void copyColourChannels(const float* rgba, float* rgb, size_t pixels) {
  for (size_t p = 0; p < pixels; ++p) {
    rgb[p * 3 + 0] = rgba[p * 4 + 0];
    rgb[p * 3 + 1] = rgba[p * 4 + 1];
    rgb[p * 3 + 2] = rgba[p * 4 + 2];
  }
}

// The engine's RGBA result's colours into the caller's RGBA pixels, the caller's alpha untouched.
void copyColourChannelsBack(const float* result, float* rgba, size_t pixels) {
  for (size_t p = 0; p < pixels; ++p) {
    rgba[p * 4 + 0] = result[p * 4 + 0];
    rgba[p * 4 + 1] = result[p * 4 + 1];
    rgba[p * 4 + 2] = result[p * 4 + 2];
  }
}

// A console user gets time to read a message about a folder that could not be made; a program
// without a terminal (a batch host, a service) never waits.
void waitForConsoleUser() {
  if (interactiveConsole()) std::getchar();
}

// Each run starts afresh: the message text then holds this run's reason only, and a run that
// ended in the fatal state (an exception in the network) does not fail every later one.
void startRun(PhotoEngine& engine) {
  engine.messageText.clear();
  engine.messagePending = false;
  if (engine.engineState == kEngineFatalError) engine.engineState = kEngineRunning;
}

// Copies text into a caller's buffer of size bytes, zero-filled, always zero-terminated.
void copyToBuffer(const std::string& text, char* buffer, int size) {
  if (!buffer || size < 1) return;
  std::memset(buffer, 0, static_cast<size_t>(size));
  const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : size_t(size - 1);
  std::memcpy(buffer, text.data(), n);
}

// ClearImageData also drops the kept profile; a profile the host gave with setIccProfile stays
// with the instance across its pixel calls.
void clearKeepingProfile(PhotoEngine& engine) {
  ImageHandler& h = engine.imageHandler;
  unsigned char* bytes = h.profileBytes;
  const uint32_t length = h.profileLength;
  const bool changed = h.profileChanged;
  h.profileBytes = nullptr;
  h.profileLength = 0;
  engine.ClearImageData();
  h.profileBytes = bytes;
  h.profileLength = length;
  h.profileChanged = changed;
}

}  // namespace

extern "C" {

KESTROBIN_EXPORT void* createInstance(void) {
  PhotoEngine* engine = nullptr;
  // Instances may be made on several threads: their start-up messages stay apart.
  const auto runtime = LockSharedRuntime();
  const size_t toastsBefore = ImGui::notifications.size();
  try {
    engine = new (std::nothrow) ZoruzEvodove(false);
    if (!engine) return nullptr;
    engine->InitVarnetic(MODEL_SYSTEM_OPENCL);
    const bool started = engine->LoadModelSystem(MODEL_SYSTEM_OPENCL) &&
                         engine->LoadModel(MODEL_SYSTEM_OPENCL, false);
    // Start-up messages were toasts for a window this instance never shows: the reason a start
    // failed (a missing or damaged model, no device) goes to the standard output instead. The
    // toasts of other engines and windows in the host's process stay.
    if (!started) {
      for (size_t i = toastsBefore; i < ImGui::notifications.size(); ++i)
        std::printf("%s\n", ImGui::notifications[i].content);
      std::fflush(stdout);
    }
    ImGui::RemoveNotificationsFrom(toastsBefore);
    if (!started) {
      delete engine;
      return nullptr;
    }
    kestrobin::AddInstance(engine);
    return engine;
  } catch (const std::exception& e) {
    // An exception must not cross into a C host.
    std::printf("Exception during plug-in start: %s\n", e.what());
    std::fflush(stdout);
  } catch (...) {
    std::printf("Exception during plug-in start\n");
    std::fflush(stdout);
  }
  delete engine;
  ImGui::RemoveNotificationsFrom(toastsBefore);
  return nullptr;
}

KESTROBIN_EXPORT void clearInstance(void* instance) {
  try {
    kestrobin::ClearInstance(instance);
  } catch (...) {
    // An exception must not cross into a C host.
  }
}

KESTROBIN_EXPORT int getPluginVersion(void) { return 1019; }

KESTROBIN_EXPORT void setIccProfile(void* instance, const void* data, unsigned int size) {
  const kestrobin::BusyInstance busy(instance);
  if (!busy.listed()) return;  // an instance it does not know is never touched
  ImageHandler& h = engineOf(instance)->imageHandler;
  if (data == h.profileBytes) return;
  h.profileLength = size;
  if (h.profileBytes) {
    delete[] h.profileBytes;
    h.profileChanged = true;
  }
  h.profileBytes = nullptr;
  if (size != 0) {
    h.profileBytes = data ? new (std::nothrow) unsigned char[size] : nullptr;
    if (h.profileBytes)
      std::memcpy(h.profileBytes, data, size);
    else
      h.profileLength = 0;
    h.profileChanged = true;
  }
}

KESTROBIN_EXPORT int setSettingsFromJson(void* instance, const char* json) {
  const kestrobin::BusyInstance busy(instance);
  if (!instance) return KESTROBIN_NULL_INSTANCE;
  if (!busy.listed()) return KESTROBIN_NOT_INITIALIZED;
  if (!json) return -1;
  try {
    return engineOf(instance)->SetSettingsFromJson(std::string(json));
  } catch (...) {
    return -1;
  }
}

// An instance it does not know gives an empty text: the host's buffer never keeps what it held.
KESTROBIN_EXPORT void getSettingsInJson(void* instance, char* buffer, int size) {
  const kestrobin::BusyInstance busy(instance);
  copyToBuffer(busy.listed() ? engineOf(instance)->GetSettingsInJson() : std::string(), buffer,
               size);
}

KESTROBIN_EXPORT void getTextError(void* instance, char* buffer, int size) {
  const kestrobin::BusyInstance busy(instance);
  copyToBuffer(busy.listed() ? engineOf(instance)->messageText : std::string(), buffer, size);
}

KESTROBIN_EXPORT int processImageFromMemory(void* instance, float* rgba, int width, int height,
                                            KestrobinProgress progress) {
  const kestrobin::BusyInstance busy(instance);  // a clear from the callback waits for the return
  report(progress, instance, 0.001f);
  if (!instance) return KESTROBIN_NULL_INSTANCE;
  // The mark is read only from a live instance: a cleared one is no engine any more.
  if (!busy.listed()) return KESTROBIN_NOT_INITIALIZED;
  PhotoEngine* engine = engineOf(instance);
  if (engine->initialized != 1) return KESTROBIN_NOT_INITIALIZED;
  if (!rgba || width <= 0 || height <= 0) return KESTROBIN_BAD_ARGUMENT;
  startRun(*engine);

  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  float* block = NewFloatBlock(width, height, 3, 0);
  if (!block) return KESTROBIN_LOAD_FAILED;
  report(progress, instance, 0.002f);
  copyColourChannels(rgba, block, pixels);

  bool engineOwnsBlock = false;
  try {
    report(progress, instance, 0.003f);
    clearKeepingProfile(*engine);
    image_template<float> working(width, height, 3, block);
    engineOwnsBlock = true;
    if (!engine->LoadTexture(working)) {
      std::printf("Error loading the image from buffer\n");
      std::fflush(stdout);
      return KESTROBIN_LOAD_FAILED;
    }
    report(progress, instance, 0.004f);
    report(progress, instance, 0.005f);

    image_template<float> output;
    if (!engine->GetOutputImage(output, progress, true)) {
      std::printf("Get output image failed\n");
      std::fflush(stdout);
      return KESTROBIN_OUTPUT_FAILED;
    }
    // The copy relies on the output having the input's size and 4 channels.
    if (output.data && output.width == width && output.height == height && output.channels == 4) {
      // The alpha goes back only where the output sets it from the mask; otherwise the caller's
      // alpha (transparency the engine never reads) stays as it was.
      if (*engine->layerFlag && engine->maskedOutputAllowed)
        std::memcpy(rgba, output.data, pixels * 4 * sizeof(float));
      else
        copyColourChannelsBack(output.data, rgba, pixels);
      delete[] output.data;
      clearKeepingProfile(*engine);
      return KESTROBIN_OK;
    }
    delete[] output.data;
    clearKeepingProfile(*engine);
    std::printf("Plugin returned null image\n");
    std::fflush(stdout);
    return KESTROBIN_NULL_OUTPUT;
  } catch (...) {
    if (!engineOwnsBlock) delete[] block;
    report(progress, instance, -0.001f);
    std::printf("Exception during plug-in processing\n");
    std::fflush(stdout);
    return KESTROBIN_EXCEPTION;
  }
}

KESTROBIN_EXPORT int processImageFromFile(void* instance, const wchar_t* input,
                                          const wchar_t* output, int resolution, bool alpha,
                                          KestrobinProgress progress, float strength,
                                          float secondStrength) {
  const kestrobin::BusyInstance busy(instance);  // a clear from the callback waits for the return
  if (!instance) return KESTROBIN_NULL_INSTANCE;
  if (!busy.listed()) return KESTROBIN_NOT_INITIALIZED;
  PhotoEngine* engine = engineOf(instance);
  startRun(*engine);
  try {
    // Wide paths become the platform's file names (UTF-8) as a whole.
    std::string in, out;
    if (!wideToUtf8(input, in) || !wideToUtf8(output, out)) {
      engine->messageText = "Error loading the image: the path is not valid Unicode";
      std::printf("%s\n", engine->messageText.c_str());
      std::fflush(stdout);
      return 0;
    }
    const size_t outSlash = out.find_last_of("/\\");
    // A bare file name lies in the current folder: there is no folder to check.
    const std::string outDir =
        outSlash == std::string::npos ? std::string() : out.substr(0, outSlash);

    // The last part of the output decides: with an extension it names the file, without one a
    // folder (dots in the folders above it, "./x", ".cache" name no file); none: the default file.
    const bool namesFile = PathNamesFile(out);
    const std::string folder = namesFile ? outDir : out;
    bool isFolderOutput = false;
    bool reported = false;              // the folder messages are printed where they arise
    std::vector<std::string> madeHere;  // folders this call made, outermost first
    auto folderFailed = [&](const std::string& path, const std::string& why, std::string& reason) {
      reason = "Error creating output path " + path + ": " + why;
      std::printf("%s\n", reason.c_str());
      std::fflush(stdout);
      waitForConsoleUser();
      reported = true;
      return false;
    };
    // The folders are made once the photograph has loaded: an unreadable one leaves none behind.
    auto makeFolders = [&](std::string& target, std::string& reason) {
      std::string why;
      if (!folder.empty() && !isExistingFolder(folder)) {
        const bool missing = !entryExists(folder);
        if (!makeFolder(folder, why)) return folderFailed(folder, why, reason);
        if (missing) madeHere.push_back(folder);
        if (missing) {
          std::printf("Output path doesn't exists, creating output path %s\n", folder.c_str());
          std::fflush(stdout);
        }
      }
      isFolderOutput = !folder.empty() && !namesFile;
      if (isFolderOutput) return false;  // nothing is processed
      if (namesFile) {
        target = out;
        return true;
      }
      target = DefaultRetouchedPath(in);
      const std::string retouched = FolderOfPath(target);
      const bool retouchedMissing = !entryExists(retouched);
      if (!makeFolder(retouched, why)) return folderFailed(retouched, why, reason);
      if (retouchedMissing) madeHere.push_back(retouched);
      return true;
    };

    // The dirt size stays bound for the instance's lifetime: keep it in the engine itself.
    engine->ownScale = PhotoEngine::LimitScale(resolution);
    engine->SetResolution(engine->ownScale);
    engine->SetAlpha(strength);
    engine->SetSecondAlpha(secondStrength);

    std::string reason;
    const CleanOutcome outcome =
        CleanImageFile(*engine, in, std::string(), alpha, progress, reason, makeFolders);
    if (isFolderOutput) {
      engine->messageText.clear();
      return KESTROBIN_OUTPUT_IS_FOLDER;
    }
    // A result that was not written leaves no folder made for it (rmdir takes only an empty one).
    if (outcome != CleanOutcome::Cleaned)
      for (auto k = madeHere.rbegin(); k != madeHere.rend(); ++k) ::rmdir(k->c_str());
    if (outcome == CleanOutcome::NotLoaded) {
      // The loader's cause on a line of its own, after the line hosts know.
      std::printf("Error loading the image %s\n", in.c_str());
      if (!reason.empty()) std::printf("%s\n", reason.c_str());
    } else if (outcome == CleanOutcome::NotSaved && !reported) {
      std::printf("%s\n", reason.c_str());
    }
    std::fflush(stdout);
    return 0;
  } catch (...) {
    engine->messageText = "Exception during plug-in processing";
    std::printf("%s\n", engine->messageText.c_str());
    std::fflush(stdout);
    return 0;
  }
}

KESTROBIN_EXPORT int showPluginWithImage(void* instance, const float* rgba, int width, int height) {
  const kestrobin::BusyInstance busy(instance);
  if (!instance) return KESTROBIN_NULL_INSTANCE;
  if (!busy.listed()) return KESTROBIN_NOT_INITIALIZED;
  PhotoEngine* engine = engineOf(instance);
  if (!rgba || width <= 0 || height <= 0) return KESTROBIN_SHOW_APPLIED;
  float* block = NewFloatBlock(width, height, 3, 0);
  if (!block) return KESTROBIN_SHOW_APPLIED;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  copyColourChannels(rgba, block, pixels);

  bool engineOwnsBlock = false;
  try {
    clearKeepingProfile(*engine);
    image_template<float> working(width, height, 3, block);
    engineOwnsBlock = true;
    if (!engine->LoadTexture(working)) {
      std::printf("Error loading the image from buffer\n");
      std::fflush(stdout);
      return KESTROBIN_SHOW_LOAD_FAILED;
    }
    if (PhotoEngine::startWindow == nullptr) InstallWindowLayer();
    const int state = engine->Show(false, true);
    if (state != kEngineApply) return KESTROBIN_SHOW_CLOSED;
    clearKeepingProfile(*engine);
    return KESTROBIN_SHOW_APPLIED;
  } catch (...) {
    if (!engineOwnsBlock) delete[] block;
    std::printf("Exception during plug-in editing\n");
    std::fflush(stdout);
    return KESTROBIN_SHOW_EXCEPTION;
  }
}

}  // extern "C"
