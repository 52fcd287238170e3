/*
 * Puts one object in front of a model backend: it owns the backend, passes model loading, single
 * runs and device queries on to it, and turns a missing backend into an error text and an empty
 * answer. Messages gather in errorText_ until getErrorText hands them out and clears them. The
 * tiled runs share this state and leave their results in blocks the object owns, which live until
 * they are replaced, released or taken over. initializeVarnetic reads the logging switch and the
 * run counter from the settings, so it belongs before the first run.
 */
#include "NNInference/VarneticClass.h"

#include <cstring>
#include <iostream>

#include "NNInference/Diagnostics.h"
#include "NNInference/ImageScaling.h"
#include "NNInference/ModelLogicOpenCL.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

constexpr const char* kMissingBackend = "VarneticClass: modelLogic is null!";
constexpr const char* kBuildDate = "Nov 29 2023";
constexpr const char* kBuildNumber = "0Mac000000";
constexpr const char* kBuildId = "VN000Mac000000";

// Copies at most size - 1 characters and a terminating zero.
void copyLimited(char* out, const std::string& text, size_t size) {
  // size must be at least 1, since size - 1 would wrap at 0. With 1000, at most 999 characters are
  // copied and the zero takes the last place.
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// One counter for all objects of the class, so a float tiled run in one object also bars such a
// run in another.
int32_t Varnetic::enterCount = 0;

const char* VarneticException::what() const noexcept {
  return "Varnetic exception: No multithreading allowed!!!";
}

Varnetic::Varnetic(int deviceIndex, std::string modelName, ModelSystem system) {
  // Another system is recorded in the error text rather than thrown, so a caller learns of it
  // through getErrorText.
  if (system == MODEL_SYSTEM_OPENCL)
    modelLogic_ = new ModelLogicOpenCL(deviceIndex, modelName);
  else
    errorText_ += kMissingBackend;
}

// Takes ownership of the backend: the destructor deletes it, so the caller must not.
Varnetic::Varnetic(ModelLogic* backend) : modelLogic_(backend) {
  if (modelLogic_ == nullptr) errorText_ += kMissingBackend;
}

Varnetic::~Varnetic() {
  delete modelLogic_;
  // Pointers returned by the tiled runs end here, except an image that takeImage handed over.
  delete[] byteResult_;
  releaseImage(result_);
}

void Varnetic::log(const std::string& text) const {
  if (logging_) addLineToTempLog(kVarneticLogFile, text);
}

void Varnetic::appendError(const std::string& text) { errorText_ += text; }

// Operations that need the backend call this first; without one they report it (once in the
// pending error text) and do nothing.
bool Varnetic::missingBackend() {
  if (modelLogic_ != nullptr) return false;
  // Searching the pending text keeps repeated calls from piling up the same message. Once
  // getErrorText has cleared the text, the next call reports it again.
  if (errorText_.find(kMissingBackend) == std::string::npos) {
    if (!errorText_.empty()) errorText_ += "\n";
    errorText_ += kMissingBackend;
  }
  return true;
}

bool Varnetic::loadModel(const char* data, unsigned size, const char* text1, const char* text2) {
  if (modelLogic_ == nullptr) return false;
  // Null texts become empty strings, so the backend gets valid text in both places.
  return modelLogic_->initModel(data, size, text1 != nullptr ? text1 : "",
                                text2 != nullptr ? text2 : "");
}

bool Varnetic::modelLoaded() { return !missingBackend() && modelLogic_->isLoaded(); }

void Varnetic::deallocate() {
  if (!missingBackend()) modelLogic_->deallocate();
}

void Varnetic::deallocateModel() {
  if (!missingBackend()) modelLogic_->deallocate();
}

void Varnetic::invalidateCache() {
  if (!missingBackend()) modelLogic_->invalidateCache();
}

void Varnetic::prepareModel(unsigned width, unsigned height, unsigned channels) {
  if (!missingBackend()) modelLogic_->prepareModel(width, height, channels);
}

unsigned char* Varnetic::predict(const float* data, unsigned width, unsigned height,
                                 unsigned channels, bool flag) {
  if (missingBackend()) return nullptr;
  // Drops the cached state first, so a buffer refilled at the same address counts as new input.
  modelLogic_->invalidateCache();
  int outputChannels = 0;
  return modelLogic_->runModel(data, width, height, channels, &outputChannels, flag, 1.0f);
}

float* Varnetic::predictFloat(const float* data, unsigned width, unsigned height, unsigned channels,
                              bool /*unused*/, bool invalidate) {
  if (missingBackend()) return nullptr;
  // A caller that passes false leaves the backend's cache as it is. The output pointer is passed
  // on without a copy.
  if (invalidate) modelLogic_->invalidateCache();
  image_template<float> output = modelLogic_->runModel(data, width, height, channels);
  if (output.channels == 0 || output.data == nullptr) return nullptr;
  return output.data;
}

image_template<float> Varnetic::predictImageFloat(image_template<float> image, bool /*unused*/,
                                                  bool invalidate) {
  if (missingBackend()) return image_template<float>();
  if (invalidate) modelLogic_->invalidateCache();
  image_template<float> output = modelLogic_->runModel(
      image.data, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height),
      static_cast<unsigned>(image.channels));
  if (output.channels == 0) return image_template<float>();
  return output;
}

float* Varnetic::predict2InputsFloat(const float* first, const float* second, unsigned width,
                                     unsigned height, unsigned channels) {
  if (missingBackend()) return nullptr;
  modelLogic_->invalidateCache();
  int outputChannels = 0;
  const float* output =
      modelLogic_->runModel2Inputs(first, second, width, height, channels, &outputChannels);
  // The channel count, set by the backend, decides success: with 0 the pointer is not handed on.
  // The cast only removes const for the return type.
  return outputChannels == 0 ? nullptr : const_cast<float*>(output);
}

float* Varnetic::predict3InputsFloat(image_template<float> first, image_template<float> second,
                                     image_template<float> third) {
  if (missingBackend()) return nullptr;
  modelLogic_->invalidateCache();
  int outputChannels = 0;
  const float* output = modelLogic_->runModel3Inputs(first, second, third, &outputChannels);
  return outputChannels == 0 ? nullptr : const_cast<float*>(output);
}

float* Varnetic::predictFloatAsync(const float* data, unsigned width, unsigned height,
                                   unsigned channels, bool& done) {
  if (missingBackend()) {
    done = false;
    return nullptr;
  }
  modelLogic_->invalidateCache();
  int outputChannels = 0;
  return const_cast<float*>(
      modelLogic_->runModelAsync(data, width, height, channels, &outputChannels, done));
}

void Varnetic::deallocateImage() { releaseImage(result_); }

image_template<float> Varnetic::takeImage() {
  // Hands the block to the caller, who must release it. Emptying result_ keeps the destructor and
  // the next tiled run from releasing or overwriting it.
  const image_template<float> image = result_;
  result_ = image_template<float>();
  return image;
}

std::string Varnetic::getErrorText(int code) {
  // These two codes ask for build details and return early, so pending errors are kept.
  if (code == -12) return kBuildDate;
  if (code == -11) return kBuildNumber;
  std::string text = modelLogic_ != nullptr ? modelLogic_->getErrorText() : std::string();
  // The backend's text comes first, then this object's own on a new line. Reading clears only
  // errorText_, so a second call does not repeat those messages.
  if (!errorText_.empty()) {
    if (modelLogic_ != nullptr) text += "\n";
    text += errorText_;
  }
  errorText_.clear();
  return text;
}

void Varnetic::getNNEngineInformation(const char* modelName, char* out, int* deviceCount) {
  // Remembered even without a backend, because getDeviceName and the float tiled run pass this
  // name on later.
  modelName_ = modelName != nullptr ? modelName : "";
  std::string text;
  if (missingBackend()) {
    if (deviceCount != nullptr) *deviceCount = 0;
  } else {
    text = modelLogic_->getNNEngineInformation(modelName_.c_str(), deviceCount);
  }
  // The caller's buffer must hold 1000 bytes; longer text is cut to 999 characters and a zero.
  if (out != nullptr) copyLimited(out, text, 1000);
}

std::string Varnetic::getDeviceName(int* deviceCount) {
  if (missingBackend()) {
    if (deviceCount != nullptr) *deviceCount = 0;
    return std::string();
  }
  return modelLogic_->getNNEngineInformation(modelName_.c_str(), deviceCount);
}

const char* Varnetic::getDeviceNameByIndex(int index) {
  if (missingBackend()) return nullptr;
  return modelLogic_->getDeviceNameByIndex(index);
}

std::string Varnetic::getModelInformation(const char* /*unusedName*/, int /*unusedValue*/) {
  if (missingBackend()) return std::string();
  // The shift divides by 1048576 and drops the fraction: 268435456 is shown as 256.
  return "Model version: " + std::to_string(modelLogic_->getModelTimestamp()) +
         "   GPURAM: " + std::to_string(modelLogic_->getModelRAM() >> 20) + " Mb";
}

void Varnetic::initializeVarnetic(const char* modelName, char* buildId) {
  // Carries the run counter on from the stored value, so later tiled runs add to it.
  tilesSplit_ = getFromRegInt(SettingSection::kFacade, SettingKey::kTiledRuns, 0);
  logging_ = getFromRegInt(SettingSection::kFacade, SettingKey::kLogging, 0) != 0;
  modelName_ = modelName != nullptr ? modelName : "";
  if (modelLogic_ == nullptr) {
    std::cout << "Varnetic::initializeVarnetic - modelLogicNotInitialized!\n" << std::flush;
  } else {
    modelLogic_->assignedName = modelName_;
  }
  // The id has 14 characters, so 15 bytes hold it with its zero. It is filled in even when there
  // is no backend.
  if (buildId != nullptr) copyLimited(buildId, kBuildId, 15);
}
