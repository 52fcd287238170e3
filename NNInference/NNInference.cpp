/*
 * Owns the OpenCL context, the queue and the model, and carries a prediction from host floats to
 * host floats. The order of calls is initialize, loadModelFromMemory, allocate, then predict; each
 * step refuses when an earlier one is missing. A prediction applies the overrides where it
 * supports them, lets the model process the input and reads back the last image. Failures come
 * back as false or null, with messages going either to errorText or to the global error callback.
 */
#include "NNInference/NNInference.h"

#include <exception>
#include <sstream>

#include "NNInference/Diagnostics.h"

namespace {
constexpr const char* kSourceFile = "NNInference/NNInference";

// The checks every prediction makes before processing: the input has the model's channel count
// and the buffers are sized. Reports the first that fails.
bool readyToPredict(int channels, int modelChannels, bool buffersAllocated) {
  if (channels != modelChannels) {
    zvlErrorCallback("NNInference predict error - input channel count mismatch");
    return false;
  }
  if (!buffersAllocated) {
    zvlErrorCallback("predict before calculateImagesSizes");
    return false;
  }
  return true;
}
}  // namespace

// The model's messages end up in errorText through this lambda. It captures this, so the object
// must stay at its address while the model exists.
NNInference::NNInference() : model([this](std::string message) { NNreportError(message); }) {}

NNInference::~NNInference() { close(); }

// The model is unloaded first, while queue and context still exist, and the queue is drained
// before its release. Handles are set to null, so a second call releases nothing twice.
void NNInference::close() {
  model.unload();
  if (queue != nullptr) {
    clFlush(queue);
    clFinish(queue);
    clReleaseCommandQueue(queue);
    queue = nullptr;
  }
  if (context != nullptr) {
    clReleaseContext(context);
    context = nullptr;
  }
  initialized = false;
  model.buffersAllocated = false;
}

void NNInference::log(const std::string& text) const {
  if (logging) addLineToTempLog(kVarneticLogFile, text);
}

void NNInference::NNreportError(std::string message) { appendContextError(errorText, message); }

bool NNInference::getOpenCLDeviceList(std::vector<DEVICES>& list, int platformSkipMask) {
  return listOpenCLDevices(list, platforms, platformSkipMask, logging, errorText,
                           engineInformation);
}

// Opens a context and a queue on the device at this position of the list. It overwrites both
// handles without releasing them, so an open context must be closed first.
bool NNInference::initialize(int deviceIndex, bool loggingOn, std::string name,
                             int platformSkipMask) {
  logging = loggingOn;
  modelName = name;
  if (logging) {
    globalLogging = true;
    log("***************Initializing NNInference ******************");
  }
  // Devices are listed once and the list is kept, so a position means the same device across
  // switches and the mask matters only for the first listing.
  if (devices.empty() && !getOpenCLDeviceList(devices, platformSkipMask)) return false;
  if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size())) {
    NNreportError("All devices failed for " + modelName + ": " + std::to_string(deviceIndex) +
                  "\nPlease install or update OpenCL drivers for your hardware\n");
    return false;
  }
  log("Using device " + std::to_string(deviceIndex));
  const DEVICES& chosen = devices[static_cast<size_t>(deviceIndex)];
  device = chosen.deviceId;
  engineInformation = chosen.displayName;
  oclErrorPrefix = modelName + " " + chosen.displayName;
  deviceDisplayName = chosen.displayName;
  engineInformation += "\nMemory size: " + std::to_string(chosen.memoryMB) + " MB" +
                       "\nMax work group size: " + std::to_string(chosen.maxWorkGroupSize) +
                       "\nMax work item size: " + std::to_string(chosen.maxWorkItemSizes[0]) + "/" +
                       std::to_string(chosen.maxWorkItemSizes[1]) + "/" +
                       std::to_string(chosen.maxWorkItemSizes[2]) +
                       "\nNumber of devices: " + std::to_string(devices.size());

  const OpenCLDeviceApi& api = openCLDeviceApi();
  cl_int code = CL_SUCCESS;
  context = api.createContext(device, &code);
  oclCheckErrorEX(code, CL_SUCCESS, nullptr, kSourceFile, __LINE__, std::string());
  log("Created Context: " + std::to_string(code));
  if (code != CL_SUCCESS) {
    context = nullptr;
    initialized = false;
    return false;
  }
  code = CL_SUCCESS;
  queue = api.createCommandQueue(context, device, &code);
  oclCheckErrorEX(code, CL_SUCCESS, nullptr, kSourceFile, __LINE__, std::string());
  log("Created queue: " + std::to_string(code));
  // The context stays open when only the queue fails; close releases it later.
  if (code != CL_SUCCESS) queue = nullptr;
  initialized = code == CL_SUCCESS;
  return initialized;
}

// Needs an open context, so it returns false after a failed initialize. The stream works on its
// own copy of the bytes.
bool NNInference::loadModelFromMemory(const void* data, size_t size) {
  if (data == nullptr || context == nullptr) return false;
  std::istringstream stream(std::string(static_cast<const char*>(data), size));
  if (logging) model.logFileName = kVarneticLogFile;
  const bool ok = model.loadModelFromStream(context, device, stream);
  log("loadModel: " + std::to_string(ok ? 1 : 0) + "  ModelSize:" + std::to_string(size));
  return ok;
}

// Looks no further than the first model input. An input layer without a fixed count still has 0
// before the first sizing, so the answer is 3; sizing then writes the caller's count into the
// layer.
int NNInference::inputChannelCount() const {
  for (const NNLayer* layer : model.layers) {
    if (layer->outputChannels > 0) return layer->outputChannels;
    if (layer->isModelInput()) break;
  }
  return 3;
}

// Four bytes per float, by the image's own shape: 1920x1080x3 makes 24883200 bytes, which
// getNNEngineInformation rounds down to 23 Mb.
int64_t NNInference::ownedImageBytes() const {
  int64_t total = 0;
  for (const NNImage* image : model.images) {
    if (image != nullptr && image->owned)
      total += static_cast<int64_t>(image->width) * image->height * image->channels * 4;
  }
  return total;
}

std::string NNInference::getNNEngineInformation(int* deviceCount) {
  if (deviceCount != nullptr) *deviceCount = static_cast<int>(devices.size());
  return engineInformation + "\nMemory needed: " + std::to_string(ownedImageBytes() / 1048576) +
         " Mb";
}

bool NNInference::sizeModel(const std::vector<image_sizes>& sizes, int channels) {
  model.setInputsSizes(sizes);
  const bool ok = model.calculateImageSizes(context, device, channels);
  if (!ok) {
    zvlErrorCallback(std::string(oclErrorLog));
    oclErrorLog.clear();
  }
  // Done after a failure as well, since the sizing pass has already destroyed the old images.
  for (NNLayer* layer : model.layers) layer->cacheValid = false;
  return ok;
}

// An unchanged size returns at once and keeps buffers and cached layers; any other size rebuilds
// all images. The channel count is compared before the model is touched, so a mismatch leaves the
// earlier sizing in place.
bool NNInference::allocate(int width, int height, int channels) {
  if (context == nullptr || !initialized) return false;
  if (model.buffersAllocated && width == model.currentWidth && height == model.currentHeight)
    return true;
  const int expected = inputChannelCount();
  if (channels != expected) {
    zvlErrorCallback("NNInference error in allocate: input channels mismatch: got " +
                     std::to_string(channels) + " expected " + std::to_string(expected));
    return false;
  }
  return sizeModel({image_sizes{width, height, channels}}, channels);
}

// Turns down the same cases as allocate but without a message, leaving it to the actual run to
// report them.
void NNInference::prepare(int width, int height, int channels) {
  if (context == nullptr || !initialized || channels != inputChannelCount()) return;
  if (model.buffersAllocated && width == model.currentWidth && height == model.currentHeight)
    return;
  model.startProgramBuild(context, device, {image_sizes{width, height, channels}}, channels);
}

bool NNInference::allocateDifferentSizes(std::vector<image_sizes> sizes, bool /*flag*/) {
  if (context == nullptr || !initialized || sizes.empty()) return false;
  if (model.buffersAllocated && sizes[0].width == model.currentWidth &&
      sizes[0].height == model.currentHeight)
    return true;
  const int expected = inputChannelCount();
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i].channels != expected) {
      zvlErrorCallback("NNInference error in allocateDifferentSizes: input " + std::to_string(i) +
                       " channels mismatch: got " + std::to_string(sizes[i].channels) +
                       " expected " + std::to_string(expected));
      return false;
    }
  }
  return sizeModel(sizes, sizes[0].channels);
}

// Keys pack layer * 16 + slot, so 35 means layer 2, slot 3. Division truncates toward zero: -15
// still gives layer 0, with a negative slot, while -16 would give layer -1, hence the lower bound.
bool NNInference::namesLayer(int32_t key) const {
  return key >= -15 && key / 16 < static_cast<int32_t>(model.layers.size());
}

// Applies the argument and switch overrides; for switches only the layer part of the key counts.
void NNInference::setArgumentsToModel() {
  for (const auto& entry : argumentOverrides) {
    if (namesLayer(entry.first))
      model.setLayerArgumentsFloat(entry.first / 16, entry.first % 16, entry.second);
  }
  for (const auto& entry : switchOverrides) {
    if (!namesLayer(entry.first)) continue;
    const int index = entry.first / 16;
    NNLayer* layer = model.layers[static_cast<size_t>(index)];
    // predict comes through here on each run, so only a real change may invalidate the layer.
    if (layer->nonLinearMode != entry.second) {
      layer->nonLinearMode = entry.second;
      model.invalidateLayer(index);
    }
  }
}

// Reads the last image back; null (with a message when asked for) when that fails.
const float* NNInference::readResult(bool reportFailure) {
  const float* result = nullptr;
  bool ok = false;
  if (!model.images.empty() && model.images.back() != nullptr) {
    NNImage* last = model.images.back();
    ok = last->readFromGPU(queue, nullptr);
    // The pointer belongs to the image and dies with it at the next sizing or unload.
    if (ok) result = last->hostData.data();
  }
  if (!ok && reportFailure)
    zvlErrorCallback("Failed to read resulting image from GPU: " + oclErrorLog);
  log("predict finished: " + std::to_string(ok ? 1 : 0));
  return ok ? result : nullptr;
}

// Width and height are not looked at: the model runs at the size last allocated, so data must hold
// that many samples. Overrides go in before processing, so that changed layers are marked invalid
// in time.
const float* NNInference::predict(const float* data, int width, int height, int channels,
                                  bool flag) {
  (void)width;
  (void)height;
  if (device == nullptr || data == nullptr || queue == nullptr) return nullptr;
  if (!readyToPredict(channels, inputChannelCount(), model.buffersAllocated)) return nullptr;
  // Exceptions become a message and a null result, which the caller treats like any failed run.
  try {
    setArgumentsToModel();
    const int32_t layerTotal = static_cast<int32_t>(model.layers.size());
    for (const auto& entry : disabledOverrides) {
      // These keys are plain layer numbers, not packed with a slot.
      if (entry.first < 0 || entry.first >= layerTotal) continue;
      NNLayer* layer = model.layers[static_cast<size_t>(entry.first)];
      if (layer->disabled != entry.second) {
        layer->disabled = entry.second;
        model.invalidateLayer(entry.first);
      }
    }
    for (const auto& entry : inboundOverrides) {
      if (!namesLayer(entry.first)) continue;
      const int index = entry.first / 16;
      const int slot = entry.first % 16;
      // A layer has ten input slots. Key 44 means layer 2, slot 12, and is skipped, as are the
      // negative slots that come from negative keys.
      if (slot < 0 || slot > 9) continue;
      NNLayer* layer = model.layers[static_cast<size_t>(index)];
      if (layer->inbound[slot] != entry.second) {
        layer->inbound[slot] = entry.second;
        model.invalidateLayer(index);
      }
    }
    if (!model.processImage(queue, data, flag)) {
      log("Processing failed:" + oclErrorLog);
      zvlErrorCallback("Processing failed: " + oclErrorLog);
      return nullptr;
    }
    log("Going to read from gpu");
    return readResult(true);
  } catch (const std::exception& e) {
    log("predict exception");
    zvlErrorCallback(std::string("OpenCL Predict Exception: ") + e.what());
  } catch (...) {
    log("predict exception");
    zvlErrorCallback("OpenCL Predict Exception!");
  }
  return nullptr;
}

// second comes without a size and is taken to match the allocated one. The overrides are not
// applied here, and a failed run is only logged; the error callback hears of failed checks and
// exceptions.
const float* NNInference::predict2Inputs(image_template<float> first, const float* second,
                                         bool flag) {
  if (device == nullptr || queue == nullptr || second == nullptr || first.data == nullptr)
    return nullptr;
  if (!readyToPredict(first.channels, inputChannelCount(), model.buffersAllocated)) return nullptr;
  try {
    if (!model.process2Inputs(queue, first.data, second, flag)) {
      log("Processing failed:" + oclErrorLog);
      return nullptr;
    }
    log("Going to read from gpu");
    return readResult(false);
  } catch (...) {
    log("predict exception");
    zvlErrorCallback("OpenCL Predict Exception!");
  }
  return nullptr;
}

const float* NNInference::predict3Inputs(image_template<float> first, image_template<float> second,
                                         image_template<float> third, bool flag) {
  if (device == nullptr || queue == nullptr || first.data == nullptr || second.data == nullptr ||
      third.data == nullptr)
    return nullptr;
  // Only the first image's channel count is compared here; allocateDifferentSizes compares all of
  // them when it sizes the model.
  if (!readyToPredict(first.channels, inputChannelCount(), model.buffersAllocated)) return nullptr;
  try {
    if (!model.process3Inputs(queue, first.data, second.data, third.data, flag)) {
      log("Processing failed:" + oclErrorLog);
      return nullptr;
    }
    log("Going to read from gpu");
    return readResult(false);
  } catch (...) {
    log("predict exception");
    zvlErrorCallback("OpenCL Predict Exception!");
  }
  return nullptr;
}
