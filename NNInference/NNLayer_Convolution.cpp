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

// Work items of a blocked convolution per work group along a row.
constexpr int kBlockedLocalColumns = 8;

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

// How a full convolution ("co2d") runs: the one place that chooses its kernel by its shape.
// Layers of eight output channels or more take the register-blocked kernel: each work item
// computes `pixels` output pixels of a row and `vectors` vectors of `vectorWidth` output channels
// at a time, its accumulators (pixels x vectors vectors) staying within the 32 vector registers
// of the processor. Narrower layers (the network's last ones, 3 and 1 channels) keep the
// one-pixel kernels, which are faster there. The weights buffer holds the layout the chosen
// kernel reads.
struct ConvolutionPlan {
  bool blocked = false;
  int vectorWidth = 0;    // output channels per vector: 16 (512-bit code on this runtime) or 8
  int vectors = 0;        // vectors per block of output channels
  int pixels = 1;         // output pixels per work item
  int paddedOutputs = 0;  // output channels rounded up to whole blocks (zero weights beyond)
};

// Measured on the shipped and the wider network (bench/results.md): 16-wide vectors even where
// that pads the channels (24 -> 32 runs faster as two 512-bit vectors than as three 256-bit
// ones); blocks of up to five vectors; eight pixels per item for one or two vectors, six for
// three, five for four and four for five: at most 20 accumulators for the wider blocks, since
// PoCL's code spills beyond that (four vectors by six pixels, 24 accumulators, spilled to the
// stack at strides 2, at dilation 2 and in the border items' checked reads).
ConvolutionPlan planConvolution(const NNLayer& layer) {
  ConvolutionPlan plan;
  const int outputs = layer.outputChannels;
  if (layer.operation != fourCC("co2d") || outputs < 8 || layer.filterWidth < 1 ||
      layer.filterHeight < 1 || layer.inputChannels < 1)
    return plan;
  plan.blocked = true;
  plan.vectorWidth = outputs % 16 == 0 || outputs > 16 ? 16 : 8;
  const int total = (outputs + plan.vectorWidth - 1) / plan.vectorWidth;
  const auto waste = [total](int n) { return (total + n - 1) / n * n - total; };
  int vectors = total;
  if (total > 5) {
    // The most vectors per block that waste the fewest padded channels.
    vectors = 4;
    for (int n = 3; n >= 2; --n)
      if (waste(n) < waste(vectors)) vectors = n;
  }
  plan.vectors = vectors;
  plan.pixels = vectors <= 2 ? 8 : vectors == 3 ? 6 : vectors == 4 ? 5 : 4;
  const int block = plan.vectorWidth * plan.vectors;
  plan.paddedOutputs = (outputs + block - 1) / block * block;
  return plan;
}

// The stream's weights (output channel, tap row, tap column, input channel) in the blocked
// kernel's order (tap row, tap column, input channel, output channel padded with zeros).
std::vector<float> blockedWeights(const NNLayer& layer, const ConvolutionPlan& plan) {
  const size_t taps = size_t(layer.filterHeight) * layer.filterWidth;
  const size_t inputs = size_t(layer.inputChannels);
  std::vector<float> packed(taps * inputs * size_t(plan.paddedOutputs), 0.0f);
  for (size_t oc = 0; oc < size_t(layer.outputChannels); ++oc)
    for (size_t t = 0; t < taps; ++t)
      for (size_t ic = 0; ic < inputs; ++ic)
        packed[(t * inputs + ic) * size_t(plan.paddedOutputs) + oc] =
            layer.weights[(oc * taps + t) * inputs + ic];
  return packed;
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
  const ConvolutionPlan plan = planConvolution(layer);
  const bool weightsComplete =
      layer.weights.size() == size_t(layer.filterHeight) * size_t(layer.filterWidth) *
                                  size_t(layer.inputChannels) * size_t(layer.outputChannels);
  // The blocked kernel reads the whole filter: without it the layer cannot run.
  const bool weightsOk =
      plan.blocked
          ? weightsComplete && NNLayer::uploadArray(context, blockedWeights(layer, plan),
                                                    layer.weightsBuffer, kLayerSource, __LINE__)
          : NNLayer::uploadArray(context, layer.weights, layer.weightsBuffer, kLayerSource,
                                 __LINE__);
  const bool pointwiseOk = NNLayer::uploadArray(context, layer.pointwiseWeights,
                                                layer.pointwiseBuffer, kLayerSource, __LINE__);
  const bool biasOk =
      NNLayer::uploadArray(context, layer.bias, layer.biasBuffer, kLayerSource, __LINE__);
  if (!weightsOk || !pointwiseOk || !biasOk ||
      (layer.weights.empty() && layer.pointwiseWeights.empty() && layer.bias.empty()))
    throw std::logic_error("Failed to init layer");
}

// The blocked kernel where the plan says so, its blocking written into the text; otherwise a
// 1 x 1 filter gets the point-wise kernel instead of the general tap loop.
bool convolutionText(NNLayer& layer, const std::string& kernelName) {
  const bool pointWise = layer.filterWidth == 1 && layer.filterHeight == 1;
  const ConvolutionPlan plan = planConvolution(layer);
  if (!plan.blocked)
    return appendKernelText(layer, pointWise ? kernel_point_wise_conv : kernel_conv2dt, kernelName,
                            32, 1, kernelDimensions2D, false);
  const std::string width = std::to_string(plan.vectorWidth);
  const std::string definitions =
      "#define KERNEL_NAME_PX " + std::to_string(plan.pixels) + "\n#define KERNEL_NAME_NV " +
      std::to_string(plan.vectors) + "\n#define KERNEL_NAME_VW " + width +
      "\n#define KERNEL_NAME_VT float" + width + "\n#define KERNEL_NAME_VLOAD vload" + width +
      "\n#define KERNEL_NAME_VSTORE vstore" + width + "\n#define KERNEL_NAME_OCP " +
      std::to_string(plan.paddedOutputs) + "\n#define KERNEL_NAME_POINTWISE " +
      (pointWise ? "1" : "0") + "\n";
  const std::string undefinitions =
      "#undef KERNEL_NAME_PX\n#undef KERNEL_NAME_NV\n#undef KERNEL_NAME_VW\n#undef "
      "KERNEL_NAME_VT\n#undef KERNEL_NAME_VLOAD\n#undef KERNEL_NAME_VSTORE\n#undef "
      "KERNEL_NAME_OCP\n#undef KERNEL_NAME_POINTWISE\n";
  layer.columnsPerItem = plan.pixels;
  return appendKernelText(layer, definitions + kernel_conv2d_blocked + undefinitions, kernelName,
                          kBlockedLocalColumns, 1, kernelDimensions2D, false);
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
