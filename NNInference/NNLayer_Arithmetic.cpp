// Arithmetic and mixing layers: two-input arithmetic, the scalar layers and the detail mixers.
// Their rows, text rules and the shape rules of their classes.
#include "NNInference/KernelText.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/NNLayer_Operations.h"
#include "NNInference/kernels/ArithmeticKernels.h"
#include "NNInference/kernels/ElementwiseKernels.h"

namespace {

constexpr auto addText = oneKernelText<kernel_add, 8, kernelDimensions2D, true>;
constexpr auto subtractText = oneKernelText<kernel_subtract, 8, kernelDimensions2D, true>;
constexpr auto multiplyText = oneKernelText<kernel_mult, 8, kernelDimensions2D, true>;
constexpr auto linearText = oneKernelText<kernel_linear_axplusb, 32, kernelDimensions2D, true>;
constexpr auto saturationText = oneKernelText<kernel_saturation, 32, kernelDimensions2D, true>;
// The two mixers keep their helper functions under their own guards and names, so one program
// may hold both kinds and each computes with its own helpers.
constexpr auto mix2Text = oneKernelText<kernel_mix2, 8, kernelDimensions2D, true>;
constexpr auto mix3Text = oneKernelText<kernel_mix3, 8, kernelDimensions2D, true>;

}  // namespace

const std::vector<LayerKind>& arithmeticLayerKinds() {
  using D = LayerDispatch;
  // clang-format off
  static const std::vector<LayerKind> rows = {
  // code            class                               payload                text            shape             kernels inputs  dispatch
    {fourCC("add "), createLayer<NNLayer_Add>,           readNothing,           addText,        sizedByClass,     1,      {2, 2}, D::standard},
    {fourCC("subt"), createLayer<NNLayer_Add>,           readNothing,           subtractText,   sizedByClass,     1,      {2, 2}, D::standard},
    {fourCC("mult"), createLayer<NNLayer>,               readNothing,           multiplyText,   sameShapeAsInput, 1,      {2, 2}, D::standard},
    {fourCC("AX+B"), createLayer<NNLayer_LinearAXplusB>, readFloatArguments<2>, linearText,     sizedByClass,     1,      {1, 1}, D::standard},
    {fourCC("Satu"), createLayer<NNLayer>,               readFloatArguments<1>, saturationText, sameShapeAsInput, 1,      {1, 1}, D::standard},
    {fourCC("Mix2"), createLayer<NNLayer_Mix2>,          readFloatArguments<6>, mix2Text,       sizedByClass,     1,      {2, 2}, D::standard},
    {fourCC("mix3"), createLayer<NNLayer_Mix3>,          readFloatArguments<6>, mix3Text,       sizedByClass,     1,      {3, 3}, D::standard},
  };
  // clang-format on
  return rows;
}

bool NNLayer_Add::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;  // falls through to the generic "not connected" report
  takeFirstInputShape(*this, *inputs[0]);
  inputChannels2 = inputs[1] ? inputs[1]->outputChannels : 0;
  inputChannels3 = inputs[2] ? inputs[2]->outputChannels : 0;
  return true;
}

bool NNLayer_LinearAXplusB::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  takeFirstInputShape(*this, *inputs[0]);
  return true;
}
