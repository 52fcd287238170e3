// Convolution layers: full ("co2d"), depthwise ("depw") and separable ("sepa"). Their rows, the
// payload reader they share and their text rules.
#include <climits>
#include <stdexcept>

#include "NNInference/KernelText.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/kernels/ConvolutionKernels.h"
#include "NNInference/kernels/DepthwiseKernels.h"

using streamread::readFloats;
using streamread::readInt;

namespace {

// The component the OpenCL checks of the uploads name.
const char* const kLayerSource = "NNInference/NNLayer";

// The product of counts read from a stream, multiplied step by step so that no step can overflow
// (each partial product stays at most INT32_MAX before the next factor). False when a factor is
// negative or the product exceeds INT32_MAX.
bool boundedCount(std::initializer_list<int32_t> factors, int64_t& product) {
  product = 1;
  for (int32_t f : factors) {
    if (f < 0) return false;
    product *= f;
    if (product > INT32_MAX) return false;
  }
  return true;
}

// Strides and (from stream version 2) dilation, each stored twice; the activation, the filter
// and its weights; for "sepa" the pointwise stage; then the biases. The arrays are uploaded at
// once; a convolution left without any array cannot run and throws.
void readConvolution(NNLayer& layer, std::istream& stream, cl_context context) {
  const bool separable = layer.operation == fourCC("sepa");
  layer.strides = readInt(stream);
  layer.strides = readInt(stream);
  if (globalModelFileVersion >= 2) {
    layer.dilationRate = readInt(stream);
    layer.dilationRate = readInt(stream);
  }
  layer.activation = readInt(stream);
  layer.outputChannels = readInt(stream);
  layer.filterWidth = readInt(stream);
  layer.filterHeight = readInt(stream);
  layer.inputChannels = readInt(stream);
  if (stream.fail()) return;
  int64_t count = 0;
  const bool countOk =
      separable ? boundedCount({layer.filterHeight, layer.filterWidth, layer.inputChannels}, count)
                : boundedCount({layer.filterHeight, layer.filterWidth, layer.inputChannels,
                                layer.outputChannels},
                               count);
  if (!countOk) {
    streamread::markCorrupt(stream, layer);
    return;
  }
  layer.weightsCount = static_cast<int32_t>(count);
  if (!readFloats(stream, layer.weightsCount, layer.weights, layer)) return;
  if (separable) {
    layer.outputChannels = readInt(stream);
    layer.inputChannels = readInt(stream);
    layer.inputChannels = readInt(stream);
    layer.inputChannels = readInt(stream);
    if (stream.fail()) return;
    const int64_t pointwise = static_cast<int64_t>(layer.inputChannels) * layer.outputChannels;
    if (layer.inputChannels < 0 || layer.outputChannels < 0 || pointwise > INT32_MAX) {
      streamread::markCorrupt(stream, layer);
      return;
    }
    layer.pointwiseCount = static_cast<int32_t>(pointwise);
    if (!readFloats(stream, layer.pointwiseCount, layer.pointwiseWeights, layer)) return;
  }
  if (layer.operation == fourCC("depw")) layer.outputChannels = layer.inputChannels;
  layer.biasCount = readInt(stream);
  if (!readFloats(stream, layer.biasCount, layer.bias, layer)) return;
  const bool weightsOk =
      NNLayer::uploadArray(context, layer.weights, layer.weightsBuffer, kLayerSource, __LINE__);
  const bool pointwiseOk = NNLayer::uploadArray(context, layer.pointwiseWeights,
                                                layer.pointwiseBuffer, kLayerSource, __LINE__);
  const bool biasOk =
      NNLayer::uploadArray(context, layer.bias, layer.biasBuffer, kLayerSource, __LINE__);
  if (!weightsOk || !pointwiseOk || !biasOk ||
      (layer.weights.empty() && layer.pointwiseWeights.empty() && layer.bias.empty()))
    throw std::logic_error("Failed to init layer");
}

// A 1 x 1 filter gets the point-wise kernel instead of the general tap loop.
bool convolutionText(NNLayer& layer, const std::string& kernelName) {
  const bool pointWise = layer.filterWidth == 1 && layer.filterHeight == 1;
  return appendKernelText(layer, pointWise ? kernel_point_wise_conv : kernel_conv2dt, kernelName,
                          32, 1, kernelDimensions2D, false);
}

constexpr auto depthwiseText = oneKernelText<kernel_depth_wise_conv, 0, kernelDimensions2D, false>;
constexpr auto separableText = oneKernelText<kernel_separableconv, 32, kernelDimensions2D, false>;

}  // namespace

const std::vector<LayerKind>& convolutionLayerKinds() {
  using D = LayerDispatch;
  // clang-format off
  static const std::vector<LayerKind> rows = {
  // code            class                 payload          text             shape                kernels inputs  dispatch
    {fourCC("co2d"), createLayer<NNLayer>, readConvolution, convolutionText, channelsFromPayload, 1,      {1, 1}, D::standard},
    {fourCC("depw"), createLayer<NNLayer>, readConvolution, depthwiseText,   sameShapeAsInput,    1,      {1, 1}, D::standard},
    {fourCC("sepa"), createLayer<NNLayer>, readConvolution, separableText,   channelsFromPayload, 1,      {1, 1}, D::withPointwiseWeights},
  };
  // clang-format on
  return rows;
}
