// Two-input arithmetic ("add ", "subt") and reshape ("Resh"): text and shape rules.
#include "NNInference/KernelText.h"
#include "NNInference/NNLayer_Operations.h"
#include "NNInference/kernels/ArithmeticKernels.h"

bool NNLayer_Add::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  const std::string& source = operation == fourCC("subt") ? kernel_subtract : kernel_add;
  return appendKernelText(*this, source, kernelName, 8, 1, kernelDimensions2D, true);
}

bool NNLayer_Add::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;  // falls through to the generic "not connected" report
  sourceWidth = inputs[0]->outputWidth;
  sourceHeight = inputs[0]->outputHeight;
  inputChannels = inputs[0]->outputChannels;
  inputChannels2 = inputs[1] ? inputs[1]->outputChannels : 0;
  inputChannels3 = inputs[2] ? inputs[2]->outputChannels : 0;
  outputWidth = inputs[0]->outputWidth;
  outputHeight = inputs[0]->outputHeight;
  outputChannels = inputs[0]->outputChannels;
  return true;
}

bool NNLayer_Reshape::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  return appendKernelText(*this, kernel_copy, kernelName, 8, 1, kernelDimensions2D, true);
}

bool NNLayer_Reshape::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  outputWidth = targetWidth;
  outputHeight = targetHeight;
  outputChannels = targetChannels;
  // Element counts of sizes that may come from a corrupt stream: a product that does not fit
  // counts as a mismatch instead of overflowing.
  const auto elements = [](long long w, long long h, long long c, long long& out) {
    return !__builtin_mul_overflow(w, h, &out) && !__builtin_mul_overflow(out, c, &out);
  };
  long long target = 0;
  long long source = 0;
  const bool fits =
      elements(targetWidth, targetHeight, targetChannels, target) &&
      elements(inputs[0]->outputWidth, inputs[0]->outputHeight, inputs[0]->outputChannels, source);
  if (fits && target == source) return true;
  errorCallback("Reshape calculateOutputSize error: " + std::to_string(targetWidth) + "x" +
                std::to_string(targetHeight) + "x" + std::to_string(targetChannels) +
                " != " + std::to_string(source));
  return false;
}
