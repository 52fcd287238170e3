// Model start-up: the inference facades, the device settings and the model resources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "engine/RuntimeLock.h"
#include "engine/photo_engine.h"
#include "platform/Digest.h"
#include "platform/Paths.h"
#include "platform/Resources.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

constexpr int kLongToastMs = 36000000;
constexpr int kSettingsToastMs = 30000;
constexpr size_t kShortestModel = 1000;
constexpr const char* kDeviceMissingText =
    "Selected OpenCL device number higher than number of available devices.";

// As the bundle's resources are read: a regular file only (a folder, a device or a FIFO in a
// resource's place gives nothing, where reading it threw or waited), and a read error gives
// nothing too.
std::vector<unsigned char> readWholeFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  try {
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// Where LoadBundleResource looks for a resource; empty when nothing is there.
std::string placeOfBundleResource(const std::string& name, const std::string& type) {
  const std::string& folder = PhotoEngine::resourceFolderOverride();
  if (!folder.empty()) return folder + "/" + name + "." + type;
  const char* path = getLibPath(name.c_str(), type.c_str());
  return path ? path : "";
}

// Why the entry at path gave no bytes (an empty file, a folder, a file that cannot be read);
// empty when nothing is there, so the resource is missing.
std::string whyItGaveNoBytes(const std::string& path) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return "";
  if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_size == 0) return "is empty";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  ::close(fd);
  return "cannot be read";
}

}  // namespace

void PhotoEngine::WarnOfUnreadableSettings() {
  // Once per settings file and process: each engine of a host's session would say it again.
  static std::set<std::string> warned;
  if (!settingsFileUnreadable()) return;
  const std::string path = settingsFilePath();
  if (!warned.insert(path).second) return;
  SetToast(kSettingsToastMs,
           "The settings file " + path +
               " is damaged and cannot be read: the choices made in this program (device, dirt "
               "size) will not be kept. Remove or repair the file to keep them.",
           title + " Error");
}

void PhotoEngine::InitVarnetic(ModelSystem system) {
  WarnOfUnreadableSettings();
  const auto runtime = LockSharedRuntime();
  modelSystem = system;
  const int index = getFromRegInt(settingsSection, SettingKey::kDeviceIndex, 0);
  for (const std::string& name : modelNames)
    inferenceEngines.push_back(new Varnetic(index, name, system));
  openCLInInterface = getFromRegInt(settingsSection, SettingKey::kDisableGpu, 0) != 1;
}

void PhotoEngine::ListDevices() {
  deviceNames.clear();
  Varnetic* main = inferenceEngines.empty() ? nullptr : inferenceEngines[0];
  if (main == nullptr) return;
  for (int i = 0;; ++i) {
    const char* name = main->getDeviceNameByIndex(i);
    if (name == nullptr) break;
    deviceNames.push_back(name);
  }
}

void PhotoEngine::MakeFacadesOnDevice(int index) {
  for (Varnetic*& engine : inferenceEngines) {
    delete engine;
    engine = nullptr;
  }
  for (size_t k = 0; k < modelNames.size() && k < inferenceEngines.size(); ++k)
    inferenceEngines[k] = new Varnetic(index, modelNames[k], modelSystem);
  ListDevices();  // the names belonged to the facade that was replaced
}

bool PhotoEngine::InitialiseFacades(std::string& failure) {
  inferenceEngines[0]->initializeVarnetic(settingsSection.c_str(), buildId);
  for (size_t k = 1; k < inferenceEngines.size(); ++k) {
    Varnetic* engine = inferenceEngines[k];
    engine->initializeVarnetic(settingsSection.c_str(), buildId);
    if (k >= modelBlobs.size() || modelBlobs[k].empty()) continue;
    const std::vector<unsigned char>& blob = modelBlobs[k];
    if (!engine->loadModel(reinterpret_cast<const char*>(blob.data()),
                           static_cast<unsigned>(blob.size()), "", "")) {
      failure = "Failed to parse model " + modelNames[k] + "! Can't continue.\n" +
                engine->getErrorText(2048);
      return false;
    }
  }
  return true;
}

bool PhotoEngine::LoadModelSystem(ModelSystem) {
  const auto runtime = LockSharedRuntime();
  if (inferenceEngines.empty()) return false;
  modelBlobs.emplace_back();  // entry 0 belongs to the main model, filled by LoadModel

  int count = 0;
  inferenceEngines[0]->getNNEngineInformation(title.c_str(), nullptr, &count);
  ListDevices();

  // Without a device no network can load: say so, rather than that a model could not be parsed.
  if (count <= 0 && deviceNames.empty()) {
    ErrorMessage(settingsSection + " Error",
                 "No OpenCL device is available: no OpenCL platform was found, or the setting "
                 "\"OpenCLPlatformSkip\" skips every one. Can't continue.");
    return false;
  }

  const int stored = getFromRegInt(title, SettingKey::kDeviceIndex, 0);
  const bool missing = stored < 0 || stored >= count;
  // A missing device with none to fall back to (no device, or none on which the networks load):
  // the next start begins with the first device.
  const auto resetToFirst = [&] {
    SetToast(10000, kDeviceMissingText + std::string(" Reseting to the first device."), "");
    setToReg(title, SettingKey::kDeviceIndex, "0");
  };
  if (missing && count == 0) resetToFirst();

  for (size_t k = 1; k < modelNames.size(); ++k) {
    if (modelNames[k].empty()) continue;
    std::vector<unsigned char> bytes;
    // A damaged model stops the start as one that does not parse; a missing one is skipped.
    if (ReadModelResource(modelNames[k], MODEL_SYSTEM_OPENCL, bytes) == ModelResource::damaged)
      return false;
    modelBlobs.push_back(std::move(bytes));
  }

  // The stored device first; when it is missing or its models do not load there, the devices in
  // the order of their rating, until one takes them. A device that works is one on which every
  // auxiliary model loads (the main model loads in LoadModel on the same device).
  std::vector<int> candidates;
  if (!missing) candidates.push_back(stored);
  for (int i = 0; i < count; ++i)
    if (i != stored) candidates.push_back(i);
  if (candidates.empty()) candidates.push_back(stored);  // no device: the facades as made

  std::string failure;
  int used = -1;
  for (size_t c = 0; c < candidates.size() && used < 0; ++c) {
    // InitVarnetic made the facades on the stored device.
    if (candidates[c] != stored) MakeFacadesOnDevice(candidates[c]);
    if (InitialiseFacades(failure)) used = candidates[c];
  }
  storedDevice = missing ? 0 : stored;
  if (used < 0) {
    if (missing && count > 0) resetToFirst();
    ErrorMessage(settingsSection + " Error", failure);
    return false;
  }
  if (used != stored && count > 0) {
    const std::string usedName = deviceNames[static_cast<size_t>(used)];
    std::string text;
    if (missing)
      text = std::string(kDeviceMissingText) + (used == 0 ? " Reseting to the first device." : "");
    else
      text = "The selected OpenCL device failed: " + std::string(deviceNames[stored]) + ".";
    SetToast(10000, text + "\nDevice used: " + usedName, "");
    setToReg(title, SettingKey::kDeviceIndex, std::to_string(used));
    storedDevice = used;
  }
  return true;
}

bool PhotoEngine::LoadModel(ModelSystem system, bool reload) {
  const auto runtime = LockSharedRuntime();
  modelRevision = getFromRegInt(settingsSection, SettingKey::kModelRevision, 1);
  if (modelRevision < 1 && liveIcons) {
    setToReg(settingsSection, SettingKey::kModelRevision, "1");
    modelRevision = 1;
  }
  getFromRegInt(settingsSection, SettingKey::kOnlineModel, 1);

  if (modelReload == 0) return false;
  if (inferenceEngines.empty() || modelNames.empty()) return false;
  if (modelBlobs.empty()) modelBlobs.emplace_back();
  Varnetic* main = inferenceEngines[0];
  std::vector<unsigned char>& blob = modelBlobs[0];

  if (reload && !blob.empty()) {
    std::vector<unsigned char>().swap(blob);
    try {
      main->deallocateModel();
    } catch (...) {
      // Unloading is best effort; the model is loaded again below.
    }
  }
  if (blob.empty() && ReadModelResource(modelNames[0], system, blob) == ModelResource::damaged)
    return false;  // its message names the model and why
  if (blob.empty()) {
    SetToast(kLongToastMs, "Failed to load model " + modelNames[0] + " from resources",
             title + " Error");
    return false;
  }
  if (main->loadModel(reinterpret_cast<const char*>(blob.data()),
                      static_cast<unsigned>(blob.size()), "", "")) {
    if (modelReload != 0) OnModelChanged();
    modelReload = 0;
    return true;
  }
  SetToast(
      kLongToastMs,
      "Failed to parse model " + modelNames[0] + "!Can't continue.\n" + main->getErrorText(2048),
      title + " Error");
  return false;
}

void PhotoEngine::OnModelChanged() { resultCached = false; }

void PhotoEngine::ReloadModelAndProcess() {
  // The run that was under way has ended (its thread is only joined here).
  engineState = kEngineModelReload;
  StopNetProcessing();
  LoadModel(modelSystem, true);
  engineState = kEngineRunning;
  if (imageHandler.loadedImage.data != nullptr) {
    resultCached = false;
    StartNetProcessingInThread();
  }
}

std::vector<unsigned char> PhotoEngine::LoadBundleResource(const std::string& name,
                                                           const std::string& type) {
  const std::string& folder = resourceFolderOverride();
  return folder.empty() ? loadResource(name.c_str(), type.c_str())
                        : readWholeFile(folder + "/" + name + "." + type);
}

std::vector<unsigned char> PhotoEngine::LoadResourceToVector(std::string name, ModelSystem system) {
  std::vector<unsigned char> bytes;
  ReadModelResource(name, system, bytes);
  return bytes;
}

PhotoEngine::ModelResource PhotoEngine::ReadModelResource(const std::string& name,
                                                          ModelSystem system,
                                                          std::vector<unsigned char>& bytes) {
  const std::string type = system == MODEL_SYSTEM_OPENCL ? "cnn" : "pb";
  bytes = LoadBundleResource(name, type);
  const std::string failed = "Failed to load model " + name;
  if (bytes.size() < kShortestModel)
    SetToast(kLongToastMs, failed + "!Can't continue.", title + " Error");
  const std::string file = name + "." + type;
  if (bytes.empty()) {
    // Something in the model's place that holds nothing is a damaged installation, not a model
    // left out: the message says what is there.
    const std::string why = whyItGaveNoBytes(placeOfBundleResource(name, type));
    if (why.empty()) return ModelResource::missing;
    SetToast(kLongToastMs, failed + ": " + file + " " + why + ". Reinstall the program.",
             title + " Error");
    return ModelResource::damaged;
  }
  // A model whose bytes differ from the digest shipped beside it would load and run, and every
  // photograph would come out wrong: it is refused before it reaches the runtime.
  const std::string digestFile = file + kModelDigestSuffix;
  const std::vector<unsigned char> digest = LoadBundleResource(name, type + kModelDigestSuffix);
  if (MatchesDigestFile(bytes, digest)) return ModelResource::intact;  // a short one fails to parse
  const std::string why =
      DigestInFile(digest).empty()
          ? file + " has no readable digest beside it (" + digestFile + ")"
          : file + " does not match its digest in " + digestFile + ": the file is damaged";
  SetToast(kLongToastMs,
           failed + ": " + why +
               ". Reinstall the program; for a model installed on purpose, put its SHA-256 "
               "digest into " +
               digestFile + " beside it.",
           title + " Error");
  std::vector<unsigned char>().swap(bytes);
  return ModelResource::damaged;
}

bool PhotoEngine::switchGPU(int index) {
  const int stored = getFromRegInt(settingsSection, SettingKey::kDeviceIndex, 0);
  storedDevice = index;
  if (index == stored) return false;
  setToReg(settingsSection, SettingKey::kDeviceIndex, std::to_string(index));
  return true;
}

bool PhotoEngine::disableGPU(int value) {
  const int stored = getFromRegInt(settingsSection, SettingKey::kDisableGpu, 0);
  const bool changed = value != stored;
  if (changed) {
    if (value < 0) value = getFromRegInt(settingsSection, SettingKey::kDisableGpu, 0) ^ 1;
    setToReg(settingsSection, SettingKey::kDisableGpu, std::to_string(value));
  }
  return changed;
}

std::string PhotoEngine::CheckVersion(bool) { return "0"; }

int PhotoEngine::CalcNetDownscaleK(int base) {
  const int s = getFromRegInt(settingsSection, SettingKey::kScaleFactor, kScaleFactorDefault,
                              kScaleFactorMin, kScaleFactorMax);
  int c = faceSize > 0.25f ? 1 : faceSize > 0.14f ? 2 : faceSize > 0.001f ? 3 : 1;
  if (*scale != 0) c = *scale;
  int k = 1;
  if (c >= 1 && c <= 3) {
    const long long d = static_cast<long long>(c) * 1000 * base / s;
    const long long W = imageHandler.loadedImage.width, H = imageHandler.loadedImage.height;
    k = d > 0 ? static_cast<int>(std::min<long long>(((W + H) / 2) / d, 25)) : 1;
  }
  k = std::min(k, 25);
  return k < 2 ? 1 : k;
}
