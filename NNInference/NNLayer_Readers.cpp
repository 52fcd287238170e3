// Stream readers of every layer class: the payload that follows a record's operation code.
#include <stdexcept>

#include "NNInference/NNLayer.h"
#include "NNInference/NNLayer_Blur.h"
#include "NNInference/NNLayer_LinAlg.h"
#include "NNInference/NNLayer_NonLinear.h"
#include "NNInference/NNLayer_Operations.h"

using streamread::readFloat;
using streamread::readFloats;
using streamread::readInt;

namespace {
const char* const kLayerSource = "NNInference/NNLayer";
const char* const kLinAlgSource = "NNInference/NNLayer_LinAlg";

// Exact comparison against a short list of operation codes. The reader uses it where several kinds
// share a stretch of payload.
bool isOneOf(int32_t code, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (c == code) return true;
  return false;
}

// The product of counts read from a stream, multiplied step by step so that no step can overflow
// (each partial product stays at most INT32_MAX before the next factor). False when a factor is
// negative or the product exceeds INT32_MAX.
bool boundedCount(std::initializer_list<int32_t> factors, int64_t& product) {
  // Starting at 1, factors 3, 3, 64, 128 give 3, 9, 576, 73728. Factors 65536, 65536 stop at
  // 4294967296, still exact in 64 bits. After a zero the product stays 0, yet later factors are
  // still tested for a negative value. On false, product holds only a partial result and must not
  // be used.
  product = 1;
  for (int32_t f : factors) {
    if (f < 0) return false;
    product *= f;
    if (product > INT32_MAX) return false;
  }
  return true;
}
}  // namespace

// Picks the payload layout by operation code and consumes the words strictly in stream order,
// since nothing marks field boundaries. A code without a branch here reads nothing.
void NNLayer::loadLayerFromStream(std::istream& stream, std::string, cl_context context,
                                  cl_device_id, kernelDimensionsEnum dimensions) {
  inPlace = false;
  kernelDimensions = dimensions;
  const int32_t code = operation;

  if (code == fourCC("inpu")) {
    // Streams before version 4 carry no channel word here, so reading one would swallow the start
    // of whatever follows.
    outputChannels = globalModelFileVersion >= 4 ? readInt(stream) : 3;
    inputChannels = outputChannels;
    return;
  }
  if (code == fourCC("grpn")) {
    groups = readInt(stream);
    inputChannels = readInt(stream);
    // The channel count just read is also the array length, here for the weights and below for the
    // bias. A failed array read returns before either upload.
    if (!readFloats(stream, inputChannels, weights, *this)) return;
    outputChannels = readInt(stream);
    if (!readFloats(stream, outputChannels, bias, *this)) return;
    uploadArray(context, weights, weightsBuffer, kLayerSource, __LINE__);
    uploadArray(context, bias, biasBuffer, kLayerSource, __LINE__);
    return;
  }

  const bool convolution = isOneOf(code, {fourCC("sepa"), fourCC("co2d"), fourCC("depw")});
  if (convolution || isOneOf(code, {fourCC("avg2"), fourCC("maxp")})) {
    // The value is stored twice and the second word wins. Both reads are needed to keep the stream
    // aligned; the dilation and pool size pairs work the same way.
    strides = readInt(stream);
    strides = readInt(stream);
  }
  // Older convolution records go straight from strides to activation, leaving dilationRate as it
  // was. Pooling records have no dilation in any version.
  if (globalModelFileVersion >= 2 && convolution) {
    dilationRate = readInt(stream);
    dilationRate = readInt(stream);
  }
  // Pooling payloads end after this pair: no later branch matches their codes.
  if (isOneOf(code, {fourCC("maxp"), fourCC("avg2")})) {
    poolSize = readInt(stream);
    poolSize = readInt(stream);
  }
  if (convolution) {
    activation = readInt(stream);
    outputChannels = readInt(stream);
    filterWidth = readInt(stream);
    filterHeight = readInt(stream);
    inputChannels = readInt(stream);
    // The counts below must not be computed from words that failed to read.
    if (stream.fail()) return;
    int64_t count = 0;
    // The first "sepa" array has one filter per input channel, so its output count stays out of
    // the product: 3 x 3 x 32 gives 288 floats. The other kinds multiply by it too: 3 x 3 x 32 x
    // 64 gives 18432.
    const bool countOk =
        code == fourCC("sepa")
            ? boundedCount({filterHeight, filterWidth, inputChannels}, count)
            : boundedCount({filterHeight, filterWidth, inputChannels, outputChannels}, count);
    if (!countOk) {
      payloadCorrupt = true;
      stream.setstate(std::ios::failbit);
      return;
    }
    weightsCount = static_cast<int32_t>(count);
    if (!readFloats(stream, weightsCount, weights, *this)) return;
    if (code == fourCC("sepa")) {
      // A second header precedes the pointwise weights. Its first word replaces the output count
      // read above, and of the next three the last one stays as inputChannels and sizes the array.
      outputChannels = readInt(stream);
      inputChannels = readInt(stream);
      inputChannels = readInt(stream);
      inputChannels = readInt(stream);
      if (stream.fail()) return;
      // Two 32-bit factors cannot overflow 64 bits. The signs are tested separately because two
      // negative counts, such as -2 and -3, give a plausible 6.
      const int64_t pointwise = static_cast<int64_t>(inputChannels) * outputChannels;
      if (inputChannels < 0 || outputChannels < 0 || pointwise > INT32_MAX) {
        payloadCorrupt = true;
        stream.setstate(std::ios::failbit);
        return;
      }
      pointwiseCount = static_cast<int32_t>(pointwise);
      if (!readFloats(stream, pointwiseCount, pointwiseWeights, *this)) return;
    }
    // Must follow the weight count, which used the output count from the stream as a factor.
    if (code == fourCC("depw")) outputChannels = inputChannels;
    biasCount = readInt(stream);
    if (!readFloats(stream, biasCount, bias, *this)) return;
    // The results are kept in separate variables so that all three uploads run even when an
    // earlier one fails.
    const bool weightsOk = uploadArray(context, weights, weightsBuffer, kLayerSource, __LINE__);
    const bool pointwiseOk =
        uploadArray(context, pointwiseWeights, pointwiseBuffer, kLayerSource, __LINE__);
    const bool biasOk = uploadArray(context, bias, biasBuffer, kLayerSource, __LINE__);
    // A truncated record has already returned quietly; this throws for a failed upload or a record
    // whose arrays are all empty.
    if (!weightsOk || !pointwiseOk || !biasOk ||
        (weights.empty() && pointwiseWeights.empty() && bias.empty()))
      throw std::logic_error("Failed to init layer");
    return;
  }
  if (code == fourCC("Satu")) {
    const float value = readFloat(stream);
    // A failed read adds nothing, so arguments never gains a made-up value.
    if (!stream.fail()) arguments.push_back(value);
    return;
  }
  if (code == fourCC("AX+B")) {
    const float a = readFloat(stream);
    const float b = readFloat(stream);
    // Both values are appended or neither, keeping a ahead of b.
    if (!stream.fail()) arguments.insert(arguments.end(), {a, b});
    return;
  }
  if (code == fourCC("spli")) {
    splitStart = readInt(stream);
    const int32_t end = readInt(stream);
    // Two stream words: a difference that does not fit the channel count is a corrupt record.
    const int64_t channels = static_cast<int64_t>(end) - splitStart;
    // Start 16 and end 48 give 32 channels; start -1 and end 2147483647 give 2147483648, which is
    // refused.
    if (channels < INT32_MIN || channels > INT32_MAX) {
      payloadCorrupt = true;
      stream.setstate(std::ios::failbit);
      return;
    }
    outputChannels = static_cast<int32_t>(channels);
  }
}

namespace {
// Appends to whatever the vector already holds. On a short stream the values read so far remain
// and the failed stream state tells the caller.
void readFloatArguments(std::istream& stream, std::vector<float>& arguments, int count) {
  for (int k = 0; k < count; ++k) {
    const float value = readFloat(stream);
    if (stream.fail()) return;
    arguments.push_back(value);
  }
}

// Only stores the shape; calculateOutputSize later makes it the output shape, and the reshape
// layer also compares its element count with the input's.
void readTarget(NNLayer& layer, std::istream& stream, kernelDimensionsEnum dimensions) {
  layer.inPlace = false;
  layer.kernelDimensions = dimensions;
  layer.targetWidth = readInt(stream);
  layer.targetHeight = readInt(stream);
  layer.targetChannels = readInt(stream);
}
}  // namespace

void NNLayer_SwitchableBlur::loadLayerFromStream(std::istream& stream, std::string, cl_context,
                                                 cl_device_id, kernelDimensionsEnum dimensions) {
  inPlace = false;
  kernelDimensions = dimensions;
  readFloatArguments(stream, arguments, 2);
}

// Stores the mode unchecked and ignores the dimensions argument, leaving inPlace and
// kernelDimensions as they were.
void NNLayer_SwitchableNonLinear::loadLayerFromStream(std::istream& stream, std::string, cl_context,
                                                      cl_device_id, kernelDimensionsEnum) {
  nonLinearMode = readInt(stream);
}

void NNLayer_Clip::loadLayerFromStream(std::istream& stream, std::string, cl_context, cl_device_id,
                                       kernelDimensionsEnum) {
  // Lower bound first; the two reads replace the defaults 0 and 1.
  clipMin = readFloat(stream);
  clipMax = readFloat(stream);
}

void NNLayer_Tile::loadLayerFromStream(std::istream& stream, std::string, cl_context, cl_device_id,
                                       kernelDimensionsEnum dimensions) {
  readTarget(*this, stream, dimensions);
}

void NNLayer_Reshape::loadLayerFromStream(std::istream& stream, std::string, cl_context,
                                          cl_device_id, kernelDimensionsEnum dimensions) {
  readTarget(*this, stream, dimensions);
}

void NNLayer_Transpose::loadLayerFromStream(std::istream& stream, std::string, cl_context,
                                            cl_device_id, kernelDimensionsEnum dimensions) {
  inPlace = false;
  kernelDimensions = dimensions;
  // Any value is accepted here; calculateOutputSize reports an error for modes other than 1 and
  // 1000.
  transposeMode = readInt(stream);
}

// Unlike most readers here, this one and the next leave inPlace untouched.
void NNLayer_Mix2::loadLayerFromStream(std::istream& stream, std::string, cl_context, cl_device_id,
                                       kernelDimensionsEnum dimensions) {
  kernelDimensions = dimensions;
  readFloatArguments(stream, arguments, 6);
}

void NNLayer_Mix3::loadLayerFromStream(std::istream& stream, std::string, cl_context, cl_device_id,
                                       kernelDimensionsEnum dimensions) {
  kernelDimensions = dimensions;
  readFloatArguments(stream, arguments, 6);
}

void NNLayer_Dense::loadLayerFromStream(std::istream& stream, std::string, cl_context context,
                                        cl_device_id, kernelDimensionsEnum dimensions) {
  inPlace = false;
  kernelDimensions = dimensions;
  activation = readInt(stream);
  inputChannels = readInt(stream);
  outputChannels = readInt(stream);
  if (stream.fail()) return;
  const int64_t count = static_cast<int64_t>(inputChannels) * outputChannels;
  // Same rule as for pointwise weights: the sign test catches two negative counts, and the limit
  // makes the cast below exact.
  if (inputChannels < 0 || outputChannels < 0 || count > INT32_MAX) {
    payloadCorrupt = true;
    stream.setstate(std::ios::failbit);
    return;
  }
  weightsCount = static_cast<int32_t>(count);
  if (!readFloats(stream, weightsCount, weights, *this)) return;
  // The bias length is its own stream word, not derived from outputChannels.
  biasCount = readInt(stream);
  if (!readFloats(stream, biasCount, bias, *this)) return;
  // Uploads start only once both arrays are completely read, so a truncated record creates no
  // buffer.
  uploadArray(context, weights, weightsBuffer, kLinAlgSource, __LINE__);
  uploadArray(context, bias, biasBuffer, kLinAlgSource, __LINE__);
}
