// Dense and matrix-product layers: kernel text and shape rules.
#include "NNInference/NNLayer_LinAlg.h"

#include "NNInference/KernelText.h"
#include "NNInference/kernels/PoolingKernels.h"
#include "NNInference/kernels/StructuralKernels.h"

bool NNLayer_Dense::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  return appendKernelText(*this, kernel_dense, kernelName, 0, 0, kernelDimensionsChannels, false);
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

bool NNLayer_Matmul::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  return appendKernelText(*this, kernel_matmul, kernelName, 0, 0, kernelDimensionsChannels, false);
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
