// Non-linear layers: the activation codes, the switchable non-linearity and the clamp. Their rows,
// readers and text rules, the shape rule of their classes and the switchable pass.
#include "NNInference/NNLayer_NonLinear.h"

#include <stdexcept>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelText.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/NNImage.h"
#include "NNInference/kernels/ActivationKernels.h"
#include "NNInference/kernels/ArithmeticKernels.h"
#include "NNInference/kernels/ElementwiseKernels.h"

namespace {

const char* const kNonLinearSource = "NNInference/NNLayer_NonLinear";

void readSwitch(NNLayer& layer, std::istream& stream, cl_context) {
  layer.nonLinearMode = streamread::readInt(stream);
}

void readBounds(NNLayer& layer, std::istream& stream, cl_context) {
  const float low = streamread::readFloat(stream);
  const float high = streamread::readFloat(stream);
  if (auto* clip = dynamic_cast<NNLayer_Clip*>(&layer)) {
    clip->clipMin = low;
    clip->clipMax = high;
  }
}

// Kernels N_0 copy, N_1 logarithmic and N_2 exponential mapping; the switch picks one per run.
bool switchableText(NNLayer& layer, const std::string& kernelName) {
  const std::string* sources[3] = {&kernel_copy, &kernel_activation_log, &kernel_activation_exp};
  for (int k = 0; k < 3; ++k)
    appendKernelText(layer, *sources[k], kernelName + "_" + std::to_string(k), 32, 1,
                     kernelDimensions2D, true);
  return true;
}

constexpr auto eluText = oneKernelText<kernel_activation_elu, 0, kernelDimensions2D, true>;
constexpr auto reluText = oneKernelText<kernel_activation_relu, 0, kernelDimensions2D, true>;
constexpr auto leakyRelu1Text =
    oneKernelText<kernel_activation_leakyrelu1, 0, kernelDimensions2D, true>;
constexpr auto leakyRelu3Text =
    oneKernelText<kernel_activation_leakyrelu3, 0, kernelDimensions2D, true>;
constexpr auto clipText = oneKernelText<kernel_activation_clip, 0, kernelDimensions2D, true>;

}  // namespace

// The "Clip" row below is the commented example of a row (docs/ARCHITECTURE.md, "Add a layer
// code"); LayerKinds.h defines the columns.
//   code      fourCC("Clip"): the four bytes a record of the model stream starts with.
//   class     createLayer<NNLayer_Clip>: a class of its own only because it keeps fields
//             (clipMin, clipMax); a code without fields, pass or shape rule of its own takes
//             createLayer<NNLayer>, as the activations above it do.
//   payload   readBounds: what follows the code in the record, two floats kept in the layer. A
//             record cut short leaves the stream failed, and the loader refuses the model.
//   text      clipText, i.e. oneKernelText<kernel_activation_clip, 0, kernelDimensions2D, true>:
//             the one source (kernels/ElementwiseKernels.h) under the layer's kernel name, the
//             default local size, launched over width x height, and allowed to run in place
//             (the model may give input and output one buffer).
//   shape     sizedByClass: no rule in the table; the class's calculateOutputSize
//             (NNLayer_NonLinear) gives the input's shape.
//   kernels   1: the text defines KERNEL_NAME once.
//   inputs    {1, 1}: its kernel reads exactly one connected input.
//   dispatch  D::standard: processImages with the standard arguments: input, output,
//             inputChannels, outputChannels, the output width and then the layer's float
//             `arguments`, none here: the bounds are kept but the kernel clamps to [0, 1].
const std::vector<LayerKind>& nonLinearLayerKinds() {
  using D = LayerDispatch;
  // clang-format off
  static const std::vector<LayerKind> rows = {
  // code            class                                     payload      text            shape             kernels inputs  dispatch
    {fourCC("elu "), createLayer<NNLayer>,                     readNothing, eluText,        sameShapeAsInput, 1,      {1, 1}, D::standard},
    {fourCC("relu"), createLayer<NNLayer>,                     readNothing, reluText,       sameShapeAsInput, 1,      {1, 1}, D::standard},
    {fourCC("lre1"), createLayer<NNLayer>,                     readNothing, leakyRelu1Text, sameShapeAsInput, 1,      {1, 1}, D::standard},
    {fourCC("lre3"), createLayer<NNLayer>,                     readNothing, leakyRelu3Text, sameShapeAsInput, 1,      {1, 1}, D::standard},
    {fourCC("SwNL"), createLayer<NNLayer_SwitchableNonLinear>, readSwitch,  switchableText, sizedByClass,     3,      {1, 1}, D::standard},
    {fourCC("Clip"), createLayer<NNLayer_Clip>,                readBounds,  clipText,       sizedByClass,     1,      {1, 1}, D::standard},
  };
  // clang-format on
  return rows;
}

bool NNLayer_NonLinear::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  inputChannels = inputs[0]->outputChannels;
  outputWidth = inputs[0]->outputWidth;
  outputHeight = inputs[0]->outputHeight;
  outputChannels = inputs[0]->outputChannels;
  return true;
}

bool NNLayer_SwitchableNonLinear::processImages(NNImage& input, NNImage& output,
                                                cl_command_queue queue) {
  int slot = 0;
  switch (nonLinearMode) {
    case 0:
      if (input.buffer == output.buffer) return true;  // identity on a shared buffer
      slot = 0;
      break;
    case 1:
      slot = 1;
      break;
    case 2:
      slot = 2;
      break;
    default:
      throw std::runtime_error("Switchable NonLin invalid settings");
  }
  cl_kernel kernel = kernels[slot];
  const cl_int ints[3] = {inputChannels, outputChannels, output.width};
  cl_int status = clSetKernelArg(kernel, 0, sizeof(cl_mem), &input.buffer);
  ZV_CL_CHECK(status, kNonLinearSource);
  status |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &output.buffer);
  ZV_CL_CHECK(status, kNonLinearSource);
  for (cl_uint k = 0; k < 3; ++k) {
    status |= clSetKernelArg(kernel, 2 + k, sizeof(cl_int), &ints[k]);
    ZV_CL_CHECK(status, kNonLinearSource);
  }
  const bool launched = executeKernel(input, queue, kernel, 0, kernelDimensions2D, 0);
  return launched && status == CL_SUCCESS;
}
