// Kernel text of a layer: its code's text rule, macro substitution and kernel creation.
#include "NNInference/KernelText.h"

#include "NNInference/Diagnostics.h"
#include "NNInference/LayerKinds.h"

namespace {
// Builds the OpenCL text of a layer and creates its kernels from a compiled program. The layer's
// table row appends sources to kernelSource, applyMacros writes a copy with the layer's sizes
// filled in to substitutedSource, and createKernel looks the kernels up by name. The order
// matters: text first, macros once the sizes are known, kernels once a program exists.
const char* const kLayerSource = "NNInference/NNLayer";
}  // namespace

bool appendKernelText(NNLayer& layer, const std::string& source, const std::string& kernelName,
                      int localX, int localY, kernelDimensionsEnum dimensions, bool inPlace) {
  layer.loadKernelFromString(source, kernelName, nullptr, nullptr, localX, localY);
  layer.kernelDimensions = dimensions;
  layer.inPlace = inPlace;
  return true;
}

bool NNLayer::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  return kind->loadText(*this, kernelName);
}

bool NNLayer::loadKernelFromString(std::string source, std::string kernelName, cl_context,
                                   cl_device_id, int localX, int localY) {
  if (localX > 0) localSizeX = localX;
  if (localY > 0) localSizeY = localY;
  kernelSource += source;
  kernelSource += "\n";
  // Sources appended earlier had their placeholder replaced at that time, so each one keeps its
  // own kernel name.
  replaceAll(kernelSource, "KERNEL_NAME", kernelName);
  return true;
}

std::string NNLayer::getActivationFunctionName() {
  if (activation == fourCC("elu ")) return "activationElu";
  if (activation == fourCC("relu")) return "activationRelu";
  if (activation == fourCC("lre1")) return "activationLeakyRelu1";
  if (activation == fourCC("lre3")) return "activationLeakyRelu3";
  if (activation == fourCC("sigm")) return "activationSigmoid";
  if (activation == fourCC("line")) return "activationLinear";
  errorCallback("No activation functions found!\n");
  return ::getOperationName(activation);
}

bool NNLayer::applyMacros(bool strideOffset) {
  if (isModelInput()) return true;
  if (kernelSource.empty()) {
    errorCallback("No kernel source for layer " + getOperationName());
    return false;
  }
  // Working on a copy leaves the macro names in kernelSource, so they can be filled in again after
  // a size changes.
  std::string text = kernelSource;
  const auto put = [&text](const char* name, long long value) {
    replaceAll(text, name, std::to_string(value));
  };
  // Has to precede the STRIDES and FILTER_WIDTH replacements, which would spoil the match. With
  // stride 2 and width 3 the offset goes from 1 to (2-1)/2 = 0; with width 4 it stays 1.
  if (strideOffset) replaceAll(text, "+(STRIDES/2)", "+((STRIDES-(FILTER_WIDTH%2))/2)");
  // 32 channels put 8 into INPUT_CHANNELS_T, while 30 put in 30 and leave INPUTS_4 unreplaced.
  if (inputChannels % 4 == 0) {
    put("INPUT_CHANNELS_T", inputChannels / 4);
    replaceAll(text, "INPUTS_4", "TRUE");
  } else {
    put("INPUT_CHANNELS_T", inputChannels);
  }
  put("INPUT_CHANNELS_1", inputChannels);
  put("INPUT_CHANNELS_2", inputChannels2);
  put("INPUT_CHANNELS_3", inputChannels3);
  put("OUTPUT_CHANNELS", outputChannels);
  put("SOURCE_IMAGE_1_WIDTH", sourceWidth);
  put("SOURCE_IMAGE_1_HEIGHT", sourceHeight);
  put("STRIDES", strides);
  put("DILATION_RATE", dilationRate);
  put("FILTER_WIDTH", filterWidth);
  put("FILTER_HEIGHT", filterHeight);
  // Width 4 gives 2 for CEIL and 1 for FLOOR; width 3 gives 1 for both.
  put("HALF_WIDTH_CEIL", filterWidth / 2);
  put("HALF_HEIGHT_CEIL", filterHeight / 2);
  put("HALF_WIDTH_FLOOR", (filterWidth - 1) / 2);
  put("HALF_HEIGHT_FLOOR", (filterHeight - 1) / 2);
  replaceAll(text, "ACTIVATION", getActivationFunctionName());
  // The longer name goes first, otherwise MEDIANCOEF would match inside it and leave a stray M1
  // behind the number.
  put("MEDIANCOEFM1", static_cast<long long>(medianCoef) - 1);
  put("MEDIANCOEF", medianCoef);
  substitutedSource = std::move(text);
  return true;
}

bool NNLayer::createKernel(std::string kernelName, cl_context, cl_device_id, cl_program program,
                           int, int) {
  // The count the code's text defines; a count set below 1 asks for no kernels.
  if (kernelCount < 1) return true;
  kernelCount = kind->kernelCount;
  const int count = kernelCount < 8 ? kernelCount : 8;
  cl_int status = CL_SUCCESS;
  for (int k = 0; k < count; ++k) {
    // With six kernels the names run from N_0 to N_5, matching the suffixes the text rule added; a
    // single kernel has no suffix.
    const std::string name = kernelCount < 2 ? kernelName : kernelName + "_" + std::to_string(k);
    // A recompilation replaces the kernels of the previous program.
    if (kernels[k]) {
      ZV_CL_CHECK(clReleaseKernel(kernels[k]), kLayerSource);
      kernels[k] = nullptr;
    }
    kernels[k] = clCreateKernel(program, name.c_str(), &status);
    ZV_CL_CHECK(status, kLayerSource);
    if (status != CL_SUCCESS) kernels[k] = nullptr;
  }
  return status == CL_SUCCESS;
}
