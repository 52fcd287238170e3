// Clamp and switchable non-linearity: kernel text, shape rule and the switchable pass.
#include "NNInference/NNLayer_NonLinear.h"

#include <stdexcept>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelText.h"
#include "NNInference/NNImage.h"
#include "NNInference/kernels/ArithmeticKernels.h"
#include "NNInference/kernels/ElementwiseKernels.h"

namespace {
const char* const kNonLinearSource = "NNInference/NNLayer_NonLinear";
}

bool NNLayer_NonLinear::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  inputChannels = inputs[0]->outputChannels;
  outputWidth = inputs[0]->outputWidth;
  outputHeight = inputs[0]->outputHeight;
  outputChannels = inputs[0]->outputChannels;
  return true;
}

bool NNLayer_SwitchableNonLinear::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  appendKernelText(*this, kernel_copy, kernelName + "_0", 32, 1, kernelDimensions2D, true);
  appendKernelText(*this, kernel_activation_log, kernelName + "_1", 32, 1, kernelDimensions2D,
                   true);
  appendKernelText(*this, kernel_activation_exp, kernelName + "_2", 32, 1, kernelDimensions2D,
                   true);
  kernelCount = 3;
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

bool NNLayer_Clip::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  return appendKernelText(*this, kernel_activation_clip, kernelName, 0, 0, kernelDimensions2D,
                          true);
}
