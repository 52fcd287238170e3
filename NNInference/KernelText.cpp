// Kernel text of a layer: which sources its code gets, macro substitution and kernel creation.
#include "NNInference/KernelText.h"

#include "NNInference/Diagnostics.h"
#include "NNInference/kernels/ActivationKernels.h"
#include "NNInference/kernels/ArithmeticKernels.h"
#include "NNInference/kernels/ConvolutionKernels.h"

namespace {

const char* const kLayerSource = "NNInference/NNLayer";

bool loadActivationText(NNLayer& layer, const std::string& kernelName) {
  const int32_t code = layer.operation;
  const std::string* source = &kernel_activation_elu;
  if (code == fourCC("relu"))
    source = &kernel_activation_relu;
  else if (code == fourCC("lre1"))
    source = &kernel_activation_leakyrelu1;
  else if (code == fourCC("lre3"))
    source = &kernel_activation_leakyrelu3;
  return appendKernelText(layer, *source, kernelName, 0, 0, kernelDimensions2D, true);
}

bool loadMultText(NNLayer& layer, const std::string& kernelName) {
  return appendKernelText(layer, kernel_mult, kernelName, 8, 1, kernelDimensions2D, true);
}

bool loadConvolutionText(NNLayer& layer, const std::string& kernelName) {
  const bool pointWise = layer.filterWidth == 1 && layer.filterHeight == 1;
  return appendKernelText(layer, pointWise ? kernel_point_wise_conv : kernel_conv2dt, kernelName,
                          32, 1, kernelDimensions2D, false);
}

}  // namespace

const std::vector<KernelTextRule>& coreKernelTextRules() {
  static const std::vector<KernelTextRule> rules = {
      {fourCC("elu "), loadActivationText}, {fourCC("relu"), loadActivationText},
      {fourCC("lre1"), loadActivationText}, {fourCC("lre3"), loadActivationText},
      {fourCC("mult"), loadMultText},       {fourCC("co2d"), loadConvolutionText},
  };
  return rules;
}

KernelTextLoader findKernelTextLoader(int32_t code) {
  for (const auto* table : {&coreKernelTextRules(), &layerKernelTextRules()})
    for (const KernelTextRule& rule : *table)
      if (rule.code == code) return rule.load;
  return nullptr;
}

bool appendKernelText(NNLayer& layer, const std::string& source, const std::string& kernelName,
                      int localX, int localY, kernelDimensionsEnum dimensions, bool inPlace) {
  layer.loadKernelFromString(source, kernelName, nullptr, nullptr, localX, localY);
  layer.kernelDimensions = dimensions;
  layer.inPlace = inPlace;
  return true;
}

bool NNLayer::loadKernel(cl_context, cl_device_id, std::string kernelName) {
  if (operation == fourCC("inpu")) {
    inPlace = false;
    return true;
  }
  const KernelTextLoader load = findKernelTextLoader(operation);
  if (!load) {
    errorCallback("kernel not found " + getOperationName() + "\n");
    return false;
  }
  return load(*this, kernelName);
}

bool NNLayer::loadKernelFromString(std::string source, std::string kernelName, cl_context,
                                   cl_device_id, int localX, int localY) {
  if (localX > 0) localSizeX = localX;
  if (localY > 0) localSizeY = localY;
  kernelSource += source;
  kernelSource += "\n";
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
  if (operation == fourCC("none") || operation == fourCC("inpu")) return true;
  if (kernelSource.empty()) {
    errorCallback("No kernel source for layer " + getOperationName());
    return false;
  }
  std::string text = kernelSource;
  const auto put = [&text](const char* name, long long value) {
    replaceAll(text, name, std::to_string(value));
  };
  if (strideOffset) replaceAll(text, "+(STRIDES/2)", "+((STRIDES-(FILTER_WIDTH%2))/2)");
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
  put("HALF_WIDTH_CEIL", filterWidth / 2);
  put("HALF_HEIGHT_CEIL", filterHeight / 2);
  put("HALF_WIDTH_FLOOR", (filterWidth - 1) / 2);
  put("HALF_HEIGHT_FLOOR", (filterHeight - 1) / 2);
  replaceAll(text, "ACTIVATION", getActivationFunctionName());
  put("MEDIANCOEFM1", static_cast<long long>(medianCoef) - 1);
  put("MEDIANCOEF", medianCoef);
  substitutedSource = std::move(text);
  return true;
}

bool NNLayer::createKernel(std::string kernelName, cl_context, cl_device_id, cl_program program,
                           int, int) {
  if (operation == fourCC("grpn"))
    kernelCount = 6;
  else if (operation == fourCC("spli"))
    kernelCount = 1;
  if (kernelCount < 1) return true;
  const int count = kernelCount < 8 ? kernelCount : 8;
  cl_int status = CL_SUCCESS;
  for (int k = 0; k < count; ++k) {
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
