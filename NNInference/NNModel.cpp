// NNModel: construction, the model-stream loader and unload.
#include "NNInference/NNModel.h"

#include <memory>
#include <stdexcept>

#include "NNInference/Diagnostics.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/ProgramBuild.h"

using streamread::readInt;
using streamread::remainingBytes;

namespace {

const char* const kModelSource = "NNInference/NNModel";

// Bytes of a layer record before its payload: ten inbound indices and the operation code.
constexpr std::streamoff kRecordHeaderBytes = 44;

}  // namespace

// The callback must hold a target: the loader calls it without testing it, and calling an empty
// std::function throws.
NNModel::NNModel(std::function<void(std::string)> callback) : errorCallback(std::move(callback)) {}

NNModel::~NNModel() { unload(); }

void NNModel::log(const std::string& text) const {
  if (!logFileName.empty()) addLineToTempLog(logFileName, text);
}

void NNModel::destroyImages() {
  for (NNImage* image : images) delete image;
  images.clear();
}

// Safe to repeat: containers are cleared and the program pointer is nulled, so the destructor can
// run it again after a failed load. Dropping the pending build comes first and may block until
// that build's thread finishes.
void NNModel::unload() {
  dropProgramBuild();
  for (NNLayer* layer : layers) delete layer;
  layers.clear();
  destroyImages();
  outputLayers.clear();
  layerCount = 0;
  buffersAllocated = false;
  if (program) {
    ZV_CL_CHECK(clReleaseProgram(program), kModelSource);
    program = nullptr;
  }
}

// Reads the optional header, the output list and then one record per layer, checking declared
// counts against the bytes left before looping on them. Layers and output indices are appended, so
// a model already loaded needs unload() first. A null context or device returns false without a
// report.
bool NNModel::loadModelFromStream(cl_context context, cl_device_id device, std::istream& stream) {
  if (!context || !device) return false;
  // Here the callback still sees the partly loaded model; failAfterUnload reports once it has been
  // emptied.
  const auto fail = [this](const std::string& text) {
    errorCallback(text);
    unload();
    return false;
  };
  const auto failAfterUnload = [this](const std::string& text) {
    unload();
    errorCallback(text);
    return false;
  };

  modelTimestamp = 0;
  // The first integer is either the "NNin" tag or, in a stream without a header, the layer count
  // itself; version 0 then stands.
  layerCount = readInt(stream);
  if (stream.fail()) return fail("Fatal NN error: Model has 0 size");
  globalModelFileVersion = 0;
  inputCount = 1;
  strideOffsetMode = 0;

  if (layerCount == fourCC("NNin")) {
    globalModelFileVersion = readInt(stream);
    if (globalModelFileVersion < 3) {
      modelTimestamp = 19000;
    } else {
      modelTimestamp = readInt(stream);
      const int32_t second = readInt(stream);
      // The integer is consumed from version 3 on to keep the stream aligned, but version 3 keeps
      // an input count of 1.
      if (globalModelFileVersion >= 4) inputCount = second;
      strideOffsetMode = readInt(stream);
      readInt(stream);
      readInt(stream);
    }
    layerCount = readInt(stream);
    if (stream.fail()) return fail("Fatal NN error: Model truncated");
  }
  if (layerCount == 0) return fail("Fatal NN error: No layers in model");

  if (globalModelFileVersion >= 5) {
    const int32_t outputCount = readInt(stream);
    if (stream.fail()) return fail("Fatal NN error: Model truncated");
    if (outputCount < 0) return fail("Fatal NN error: File corrupt");
    const std::streamoff left = remainingBytes(stream);
    // Three outputs need 3 * 4 + 4 = 16 bytes, the last four for the "LAYS" marker. Widening
    // before multiplying avoids 32-bit overflow.
    if (left >= 0 && static_cast<std::streamoff>(outputCount) * 4 + 4 > left)
      return fail("Fatal NN error: Model truncated");
    for (int32_t k = 0; k < outputCount && stream.good(); ++k) {
      const int32_t index = readInt(stream);
      if (stream.fail()) break;
      if (index < 0 || index >= layerCount)
        return fail("Fatal NN error: Output layer index out of range: " + std::to_string(index));
      outputLayers.push_back(index);
    }
    const int32_t marker = readInt(stream);
    if (stream.fail()) return fail("Fatal NN error: Model truncated");
    if (marker != fourCC("LAYS")) return fail("Fatal NN error: File corrupt");
  }

  // Every declared input needs an input layer; a larger count is corrupt (and would make the
  // sizing reserve one size record per declared input). A stream without layers declares one.
  if (inputCount > (layerCount < 0 ? 1 : layerCount)) return fail("Fatal NN error: File corrupt");
  // The negative count is kept; programText converts it to a huge unsigned value and so reports
  // that layers are not loaded.
  if (layerCount < 0) return true;

  // Every record holds at least its inbound list and code: refuse counts the stream cannot hold.
  const std::streamoff left = remainingBytes(stream);
  if (left >= 0 && static_cast<std::streamoff>(layerCount) * kRecordHeaderBytes > left)
    return fail("Fatal NN error: Model truncated");

  for (int32_t e = 0; e < layerCount; ++e) {
    if (stream.fail()) return fail("Fatal NN error: Model truncated");
    // compileKernels rebuilds this name from the layer's position, so both must number layers
    // alike.
    const std::string kernelName = "kernel" + std::to_string(e);
    int32_t inbound[10];
    for (int32_t& v : inbound) v = readInt(stream);
    if (stream.fail()) return fail("Fatal NN error: Model truncated");
    const int32_t code = readInt(stream);
    if (stream.fail()) return fail("Fatal NN error: Model truncated");

    const LayerKind* kind = findLayerKind(code);
    // An unknown code leaves by exception, bypassing fail: layers already loaded stay until
    // unload() or the destructor.
    if (!kind) throw std::runtime_error("NNLayer creation error: " + getOperationName(code));
    std::unique_ptr<NNLayer> layer(kind->create(code));
    for (int k = 0; k < 10; ++k) layer->inbound[k] = inbound[k];
    layer->loadLayerFromStream(stream, kernelName, context, device, kernelDimensions2D);
    // A payload cut short (also in the last record) or holding a negative count.
    if (stream.fail()) {
      // The flag is copied before reset() destroys the layer holding it.
      const bool corrupt = layer->payloadCorrupt;
      layer.reset();
      return fail(corrupt ? "Fatal NN error: File corrupt" : "Fatal NN error: Model truncated");
    }
    layer->loadKernel(context, device, kernelName);
    layers.push_back(layer.release());

    for (int32_t v : inbound) {
      // Inputs may be -1 or an earlier layer: record 3 accepts -1 to 2, record 0 only -1. This
      // keeps the layers in execution order.
      if (v < -1 || v >= e)
        return failAfterUnload("Fatal NN error: load layer error, model corrupt:" +
                               std::to_string(e));
    }
  }
  return true;
}
