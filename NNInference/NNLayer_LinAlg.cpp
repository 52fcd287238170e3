// Dense and matrix-product layers: their rows, the dense reader, text rules and shape rules.
#include "NNInference/NNLayer_LinAlg.h"

#include <climits>

#include "NNInference/KernelText.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/kernels/PoolingKernels.h"
#include "NNInference/kernels/StructuralKernels.h"

namespace {

// The component the OpenCL checks of the uploads name.
const char* const kLinAlgSource = "NNInference/NNLayer_LinAlg";

// The activation, the input and output counts, the weights and the biases, uploaded at once.
void readDense(NNLayer& layer, std::istream& stream, cl_context context) {
  using streamread::readFloats;
  using streamread::readInt;
  layer.activation = readInt(stream);
  layer.inputChannels = readInt(stream);
  layer.outputChannels = readInt(stream);
  if (stream.fail()) return;
  const int64_t count = static_cast<int64_t>(layer.inputChannels) * layer.outputChannels;
  if (layer.inputChannels < 0 || layer.outputChannels < 0 || count > INT32_MAX) {
    streamread::markCorrupt(stream, layer);
    return;
  }
  layer.weightsCount = static_cast<int32_t>(count);
  if (!readFloats(stream, layer.weightsCount, layer.weights, layer)) return;
  layer.biasCount = readInt(stream);
  if (!readFloats(stream, layer.biasCount, layer.bias, layer)) return;
  NNLayer::uploadArray(context, layer.weights, layer.weightsBuffer, kLinAlgSource, __LINE__);
  NNLayer::uploadArray(context, layer.bias, layer.biasBuffer, kLinAlgSource, __LINE__);
}

constexpr auto denseText = oneKernelText<kernel_dense, 0, kernelDimensionsChannels, false>;
constexpr auto matmulText = oneKernelText<kernel_matmul, 0, kernelDimensionsChannels, false>;

}  // namespace

const std::vector<LayerKind>& linAlgLayerKinds() {
  using D = LayerDispatch;
  // clang-format off
  static const std::vector<LayerKind> rows = {
  // code            class                        payload      text        shape         kernels inputs  dispatch
    {fourCC("dens"), createLayer<NNLayer_Dense>,  readDense,   denseText,  sizedByClass, 1,      {1, 1}, D::standard},
    {fourCC("mmul"), createLayer<NNLayer_Matmul>, readNothing, matmulText, sizedByClass, 1,      {2, 2}, D::standard},
  };
  // clang-format on
  return rows;
}

// The input count stays the one loaded from the stream: the kernel reads that many floats of the
// input tensor in storage order. The input's real element count goes to INPUT_CHANNELS_2 so that
// the kernel never reads past a smaller input; the mismatch is reported.
bool NNLayer_Dense::calculateOutputSize(NNLayer* (&inputs)[10]) {
  outputWidth = 1;
  outputHeight = 1;
  if (inputs[0]) {
    const long long available = static_cast<long long>(inputs[0]->outputWidth) *
                                inputs[0]->outputHeight * inputs[0]->outputChannels;
    inputChannels2 = static_cast<int32_t>(available);
    if (available < inputChannels)
      errorCallback("Dense input count mismatch: " + std::to_string(inputChannels) + " > " +
                    std::to_string(available));
  }
  return true;
}

bool NNLayer_Matmul::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0] || !inputs[1]) return false;
  const NNLayer& first = *inputs[0];
  const NNLayer& second = *inputs[1];
  sourceWidth = first.outputWidth;
  sourceHeight = first.outputHeight;
  inputChannels = first.outputChannels;
  inputChannels2 = second.outputChannels;
  if (first.outputChannels != second.outputHeight) {
    errorCallback("calculateOutputSize matmul error: channels don't match: " +
                  std::to_string(first.outputChannels) +
                  " != " + std::to_string(second.outputHeight));
    return false;
  }
  outputWidth = 1;
  outputHeight = first.outputHeight;
  outputChannels = second.outputChannels;
  return true;
}
