// Mixing, structural and global pooling layers: kernel text, class shape rules and the global
// pooling pass.
#include "NNInference/NNLayer_Operations.h"

#include <stdexcept>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelText.h"
#include "NNInference/NNImage.h"
#include "NNInference/kernels/ElementwiseKernels.h"
#include "NNInference/kernels/PoolingKernels.h"
#include "NNInference/kernels/StructuralKernels.h"

namespace {

const char* const kOperationsSource = "NNInference/NNLayer_Operations";

// Width, height and first channel count of input 0, and input 0's shape as the output shape.
void takeFirstInputShape(NNLayer& layer, const NNLayer& input) {
  layer.sourceWidth = input.outputWidth;
  layer.sourceHeight = input.outputHeight;
  layer.inputChannels = input.outputChannels;
  layer.outputWidth = input.outputWidth;
  layer.outputHeight = input.outputHeight;
  layer.outputChannels = input.outputChannels;
}

}  // namespace

// The two mixers keep their helper functions under their own guards and names, so one program
// may hold both kinds and each computes with its own helpers.
bool NNLayer_Mix2::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  return appendKernelText(*this, kernel_mix2, kernelName, 8, 1, kernelDimensions2D, true);
}

bool NNLayer_Mix3::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  return appendKernelText(*this, kernel_mix3, kernelName, 8, 1, kernelDimensions2D, true);
}

bool NNLayer_LinearAXplusB::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  takeFirstInputShape(*this, *inputs[0]);
  return true;
}

bool NNLayer_Concatenate::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  // The kernels join two or three inputs given in the first slots; the shape rule counts every
  // connected slot, so any other inbound list would size and fill the output differently.
  int connected = 0;
  while (connected < 10 && inbound[connected] >= 0) ++connected;
  bool restUnused = true;
  for (int k = connected; k < 10; ++k) restUnused = restUnused && inbound[k] == -1;
  if (!restUnused || connected < 2 || connected > 3)
    throw std::runtime_error("Concatenate layer needs two or three inputs");
  const std::string& source = connected == 2 ? kernel_concatenate2 : kernel_concatenate3;
  return appendKernelText(*this, source, kernelName, 8, 1, kernelDimensions2D, false);
}

bool NNLayer_Concatenate::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  takeFirstInputShape(*this, *inputs[0]);
  inputChannels2 = inputs[1] ? inputs[1]->outputChannels : 0;
  inputChannels3 = inputs[2] ? inputs[2]->outputChannels : 0;
  int channels = 0;
  for (NNLayer* input : inputs)
    if (input) channels += input->outputChannels;
  outputChannels = channels;
  return true;
}

bool NNLayer_Tile::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  takeFirstInputShape(*this, *inputs[0]);
  outputWidth = targetWidth;
  outputHeight = targetHeight;
  outputChannels = targetChannels;
  return true;
}

bool NNLayer_Transpose::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  // Mode 1000 swaps height and channels; the same source serves it under a define.
  const std::string source = transposeMode == 1000
                                 ? "#define TRANSPOSE_HEIGHT_CHANNELS 1\n" + kernel_transpose +
                                       "\n#undef TRANSPOSE_HEIGHT_CHANNELS\n"
                                 : kernel_transpose;
  return appendKernelText(*this, source, kernelName, 8, 1, kernelDimensions2D, false);
}

bool NNLayer_Transpose::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  const NNLayer& input = *inputs[0];
  sourceWidth = input.outputWidth;
  sourceHeight = input.outputHeight;
  inputChannels = input.outputChannels;
  if (transposeMode == 1) {
    outputWidth = input.outputChannels;
    outputHeight = input.outputHeight;
    outputChannels = input.outputWidth;
    return true;
  }
  if (transposeMode == 1000) {
    outputWidth = input.outputWidth;
    outputHeight = input.outputChannels;
    outputChannels = input.outputHeight;
    return true;
  }
  errorCallback("Invalid transpose mode");
  return false;
}

bool NNLayer_GlobalPooling::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  const std::string& source =
      operation == fourCC("gmax") ? kernel_global_max_pooling : kernel_global_average_pooling2d;
  return appendKernelText(*this, source, kernelName, 32, 1, kernelDimensionsChannels, false);
}

bool NNLayer_GlobalPooling::processImages(NNImage& input, NNImage& output, cl_command_queue queue) {
  if (input.buffer == output.buffer && !inPlace)
    errorCallback("WARNING!!! Same buffers " + getOperationName());
  cl_kernel kernel = kernels[0];
  cl_int status = clSetKernelArg(kernel, 0, sizeof(cl_mem), &input.buffer);
  ZV_CL_CHECK(status, kOperationsSource);
  if (status != CL_SUCCESS) return false;
  const cl_int ints[4] = {inputChannels, outputChannels, output.width, output.height};
  status |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &output.buffer);
  ZV_CL_CHECK(status, kOperationsSource);
  for (cl_uint k = 0; k < 4; ++k) {
    status |= clSetKernelArg(kernel, 2 + k, sizeof(cl_int), &ints[k]);
    ZV_CL_CHECK(status, kOperationsSource);
  }
  if (status != CL_SUCCESS) errorCallback("setKernelArg error " + std::to_string(status));
  return executeKernel(output, queue, kernel, 0, kernelDimensionsChannels, 0);
}
