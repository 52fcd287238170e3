/*
 * Runs a model on an OpenCL device and moves on to another device when a run fails. The float runs
 * go through runWithFallback, which sizes the buffers and predicts, and on failure closes the
 * context, opens the next device and reloads the model from the bytes initModel remembered; the
 * byte variant of runModel tries the current device only. Plain float pointers handed out point
 * into the last image's host copy inside inference, so callers must not free them and must use
 * them before the next run, sizing or unload.
 */
#include "NNInference/ModelLogicOpenCL.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "NNInference/Diagnostics.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

void globalLog(const std::string& text) {
  if (globalLogging) addLineToTempLog(kVarneticLogFile, text);
}

}  // namespace

ModelLogicOpenCL::ModelLogicOpenCL() = default;

ModelLogicOpenCL::ModelLogicOpenCL(int index, std::string name)
    : ModelLogic(index, name), deviceIndex(index), modelName(name) {
  // Installed before the context starts, so that errors during the start already reach the
  // collector.
  zvlErrorCallback = collectErrorMessage;
  const bool logging = getFromReg(SettingSection::kBackend, SettingKey::kLogging, "0") == "1";
  const int mask = getFromRegInt(SettingSection::kBackend, SettingKey::kPlatformSkip, 0);
  // A failed start leaves the context closed; the first run moves on to the next device.
  inference.initialize(deviceIndex, logging, modelName, mask);
}

// The inference member closes itself again when it is destroyed; queue and context are null by
// then, so neither is released twice.
ModelLogicOpenCL::~ModelLogicOpenCL() { inference.close(); }

// Loads from the remembered bytes into the current context. A success sets loaded, and nothing in
// this class clears it again, so it tells that a load once succeeded and not that a model is in
// memory now.
bool ModelLogicOpenCL::loadKeptModel() {
  const bool ok = inference.loadModelFromMemory(modelData, modelSize);
  if (ok) {
    loaded = true;
    inference.model.name.clear();
  }
  return ok;
}

bool ModelLogicOpenCL::initModel(const char* data, unsigned size, std::string text1,
                                 std::string text2) {
  modelText1 = text1;
  modelText2 = text2;
  // Pointer and size are stored before loading, so a device switch can still reload from them when
  // the load on this device fails.
  modelData = data;
  modelSize = size;
  return loadKeptModel();
}

bool ModelLogicOpenCL::initModelNextDevice() {
  globalLog(" initModelNextDevice " + std::to_string(deviceIndex));
  return loadKeptModel();
}

void ModelLogicOpenCL::deallocate() {
  if (!loaded) return;
  globalLog(" ModelLogicOpenCL deallocating");
  inference.model.unload();
  // With the flag cleared, the next allocate cannot take its shortcut for an unchanged size and
  // has to size the model again.
  inference.model.buffersAllocated = false;
  globalLog(" ModelLogicOpenCL Model Unloaded");
}

// Leaves inference uninitialized, which makes runWithFallback skip the attempt and go straight to
// the next device.
void ModelLogicOpenCL::releaseDevice() {
  deallocate();
  inference.close();
}

// Shape of the image that a prediction reads back, zeros for a model without layers. The sizing
// pass fills in these values, so call it after allocate.
void ModelLogicOpenCL::lastLayerShape(int& width, int& height, int& channels) const {
  width = height = channels = 0;
  if (inference.model.layers.empty()) return;
  const NNLayer* last = inference.model.layers.back();
  width = last->outputWidth;
  height = last->outputHeight;
  channels = last->outputChannels;
}

// Loops until an attempt succeeds or no further device can be started. With three devices and
// index 0, failures on 0, 1 and 2 raise the index to 3, which initialize refuses; the index
// becomes -1 and the run returns false. The next run finds the context closed, raises -1 to 0 and
// starts with the first device again.
template <typename Attempt>
bool ModelLogicOpenCL::runWithFallback(Attempt attempt) {
  std::string lastDevice;
  for (;;) {
    if (inference.initialized) {
      // The error prefix is rebuilt only when the device name differs from that of the previous
      // round.
      if (lastDevice != inference.deviceDisplayName) {
        oclErrorPrefix = modelName + " " + inference.deviceDisplayName;
        lastDevice = inference.deviceDisplayName;
      }
      if (attempt()) return true;
    }
    // The release comes before the switching test, so a failed run closes the context even when
    // switching is disabled.
    releaseDevice();
    if (!allowDeviceSwitch) {
      globalLog(" ModelLogicOpenCL RunModel failed because switching disabled");
      return false;
    }
    globalLog(" ModelLogicOpenCL RunModel Switching to next device");
    ++deviceIndex;
    // Written before initialize, which replaces deviceDisplayName with the name of the new device.
    oclErrorLog += "\n" + inference.deviceDisplayName + " - Failed.\n";
    // The mask has an effect only while the device list is still empty; once filled, initialize
    // reuses the list and positions in it stay stable.
    const int mask = getFromRegInt(SettingSection::kFacade, SettingKey::kPlatformSkip, 0);
    // Any failed start ends the run here, be it an index past the list or a context that could not
    // be created. The -1 makes the increment of the next run arrive at 0.
    if (!inference.initialize(deviceIndex, inference.logging, inference.modelName, mask)) {
      deviceIndex = -1;
      return false;
    }
    oclErrorLog += "Switched to : ";
    // The result is not tested: after a failed reload the next attempt has to fail by itself for
    // the loop to move on.
    initModelNextDevice();
    // For two devices of the same name, initialize has just set the prefix; it is cleared here and
    // the name test at the top of the loop does not set it again.
    if (lastDevice == inference.deviceDisplayName) oclErrorPrefix.clear();
    globalLog(" Going to try again");
  }
}

// A null from predict counts as a failed attempt and triggers the device switch. The channel count
// is written before predicting, and again on each device, so it can be non-zero although the
// result is null.
template <typename Allocate, typename Predict>
const float* ModelLogicOpenCL::predictWithFallback(Allocate allocate, int& outputChannels,
                                                   Predict predict) {
  const float* result = nullptr;
  runWithFallback([&]() {
    if (!allocate()) return false;
    int outWidth, outHeight;
    lastLayerShape(outWidth, outHeight, outputChannels);
    result = predict();
    globalLog(" inference predict returned " + std::to_string(result != nullptr ? 1 : 0));
    return result != nullptr;
  });
  return result;
}

// The result stays a default-constructed image when no device delivers.
image_template<float> ModelLogicOpenCL::runModel(const float* data, unsigned width, unsigned height,
                                                 unsigned channels) {
  globalLog(" ModelLogicOpenCL RunModel " + std::to_string(width));
  image_template<float> result;
  runWithFallback([&]() {
    if (!inference.allocate(static_cast<int>(width), static_cast<int>(height),
                            static_cast<int>(channels)))
      return false;
    int outWidth, outHeight, outChannels;
    lastLayerShape(outWidth, outHeight, outChannels);
    const float* output = inference.predict(data, static_cast<int>(width), static_cast<int>(height),
                                            static_cast<int>(channels), false);
    globalLog(" inference predict returned " + std::to_string(output != nullptr ? 1 : 0));
    if (output == nullptr) return false;
    result = image_template<float>(outWidth, outHeight, outChannels, const_cast<float*>(output));
    return true;
  });
  return result;
}

// Both inputs share one size: a single size is passed on, and setInputsSizes repeats it for each
// model input. So second must hold as many samples as first. A null outputChannels is allowed; the
// count then goes to a local.
const float* ModelLogicOpenCL::runModel2Inputs(const float* first, const float* second,
                                               unsigned width, unsigned height, unsigned channels,
                                               int* outputChannels) {
  globalLog(" ModelLogicOpenCL RunModel2Inputs " + std::to_string(width));
  int ignored = 0;
  int& counter = outputChannels != nullptr ? *outputChannels : ignored;
  counter = 0;
  return predictWithFallback(
      [&]() {
        return inference.allocate(static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(channels));
      },
      counter,
      [&]() {
        image_template<float> firstImage(static_cast<int>(width), static_cast<int>(height),
                                         static_cast<int>(channels), const_cast<float*>(first));
        return inference.predict2Inputs(firstImage, second, false);
      });
}

// Each image may have its own width and height, but allocateDifferentSizes demands the model's
// input channel count from all three when it sizes.
const float* ModelLogicOpenCL::runModel3Inputs(image_template<float> first,
                                               image_template<float> second,
                                               image_template<float> third, int* outputChannels) {
  globalLog(" ModelLogicOpenCL RunModel3Inputs " + first.shape());
  int ignored = 0;
  int& counter = outputChannels != nullptr ? *outputChannels : ignored;
  counter = 0;
  return predictWithFallback(
      [&]() {
        std::vector<image_sizes> sizes = {{first.width, first.height, first.channels},
                                          {second.width, second.height, second.channels},
                                          {third.width, third.height, third.channels}};
        return inference.allocateDifferentSizes(sizes, false);
      },
      counter, [&]() { return inference.predict3Inputs(first, second, third, false); });
}

// Blocks until the result has been read back, despite its name: done is already true on return
// when there is a result, and false means the run failed.
const float* ModelLogicOpenCL::runModelAsync(const float* data, unsigned width, unsigned height,
                                             unsigned channels, int* outputChannels, bool& done) {
  globalLog(" ModelLogicOpenCL RunModel " + std::to_string(width));
  done = false;
  int ignored = 0;
  int& counter = outputChannels != nullptr ? *outputChannels : ignored;
  counter = 0;
  const float* result = predictWithFallback(
      [&]() {
        return inference.allocate(static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(channels));
      },
      counter,
      [&]() {
        return inference.predict(data, static_cast<int>(width), static_cast<int>(height),
                                 static_cast<int>(channels), false);
      });
  if (result != nullptr) done = true;
  return result;
}

// There are three outcomes besides success. Without a loaded model it returns null and leaves
// outputChannels untouched; when memory runs out it returns null with a count of 0; when the
// prediction fails it returns a zeroed block with a count of 0, which the caller still has to
// free.
unsigned char* ModelLogicOpenCL::runModel(const float* data, unsigned width, unsigned height,
                                          unsigned channels, int* outputChannels, bool /*flag*/,
                                          float factor) {
  if (!loaded) return nullptr;
  int ignored = 0;
  int& counter = outputChannels != nullptr ? *outputChannels : ignored;
  inference.allocate(static_cast<int>(width), static_cast<int>(height), 3);
  int outWidth, outHeight;
  lastLayerShape(outWidth, outHeight, counter);
  // The block follows the input size, not the output size. An input of 100x50 with 3 output
  // channels gives 15000 bytes; if the output is only 50x25, 3750 bytes are filled and the rest
  // stay zero.
  const size_t blockSize =
      static_cast<size_t>(width) * height * static_cast<size_t>(std::max(counter, 0));
  // At least one byte is requested, so that even an empty result has a block to free. The trailing
  // parentheses zero the block.
  unsigned char* block = new (std::nothrow) unsigned char[blockSize > 0 ? blockSize : 1]();
  if (block == nullptr) {
    counter = 0;
    return nullptr;
  }
  const float* output = inference.predict(data, static_cast<int>(width), static_cast<int>(height),
                                          static_cast<int>(channels), false);
  if (output == nullptr) {
    counter = 0;
    return block;
  }
  // Never read past the output the model produced, nor write past the block.
  const size_t produced = static_cast<size_t>(std::max(outWidth, 0)) *
                          static_cast<size_t>(std::max(outHeight, 0)) *
                          static_cast<size_t>(std::max(counter, 0));
  const size_t n = std::min(blockSize, produced);
  for (size_t i = 0; i < n; ++i) {
    // With factor 1, a sample of 0.5 gives 128, 1.2 gives 306 and is cut to 255, and -0.1 ends at
    // 0. Clamping must come before the cast, which is undefined for values out of range. The
    // argument order in std::max also turns NaN into 0.
    const float scaled = std::trunc(output[i] * 255.0f * factor + 0.5f);
    block[i] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, scaled)));
  }
  return block;
}

std::string ModelLogicOpenCL::getNNEngineInformation(const char* /*name*/, int* deviceCount) {
  return inference.getNNEngineInformation(deviceCount);
}

// Returns null for an index outside the list, which is empty until initialize has listed the
// devices.
const char* ModelLogicOpenCL::getDeviceNameByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(inference.devices.size())) return nullptr;
  return inference.devices[static_cast<size_t>(index)].displayName;
}

std::string ModelLogicOpenCL::getErrorText() { return joinAndClearErrorTexts(inference.errorText); }

bool ModelLogicOpenCL::isLoaded() { return loaded; }

int32_t ModelLogicOpenCL::getModelTimestamp() {
  return inference.model.layerCount != 0 ? inference.model.modelTimestamp : 0;
}

// Without a model the answer is 3, the same fallback that NNInference::inputChannelCount uses.
int32_t ModelLogicOpenCL::getInputChannelCount() {
  return inference.model.layerCount == 0 ? 3 : inference.inputChannelCount();
}

// Counts images that own their buffer; borrowed ones add nothing.
int64_t ModelLogicOpenCL::getModelRAM() {
  return inference.model.buffersAllocated ? inference.ownedImageBytes() : 0;
}

void ModelLogicOpenCL::invalidateCache() {
  for (NNLayer* layer : inference.model.layers) layer->cacheValid = false;
}

void ModelLogicOpenCL::prepareModel(unsigned width, unsigned height, unsigned channels) {
  if (loaded)
    inference.prepare(static_cast<int>(width), static_cast<int>(height),
                      static_cast<int>(channels));
}

// The index is a position in outputLayers, not a layer number: with output layers 5 and 9, index 1
// reads image 9. The values survive the run because manageColocations keeps other layers off the
// buffer of an output layer.
bool ModelLogicOpenCL::getModelOutput(image_template<float>& output, int index) {
  const std::vector<int32_t>& outputs = inference.model.outputLayers;
  if (index < 0 || index >= static_cast<int>(outputs.size())) {
    output = image_template<float>();
    return false;
  }
  const int32_t layer = outputs[static_cast<size_t>(index)];
  // images can be shorter than the layer list, being empty before sizing and cut short after a
  // failed sizing pass.
  if (layer < 0 || layer >= static_cast<int32_t>(inference.model.images.size()) ||
      inference.model.images[static_cast<size_t>(layer)] == nullptr) {
    output = image_template<float>();
    return false;
  }
  NNImage* image = inference.model.images[static_cast<size_t>(layer)];
  image->readFromGPU(inference.queue, nullptr);
  float* host = image->hostData.empty() ? nullptr : image->hostData.data();
  output = image_template<float>(image->width, image->height, image->channels, host);
  return host != nullptr;
}
