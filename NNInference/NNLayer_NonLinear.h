#pragma once
#include "NNInference/NNLayer.h"

// Point-wise non-linear layers sized like their input.
class NNLayer_NonLinear : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override = 0;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "SwNL": identity, logarithmic or exponential mapping chosen by nonLinearMode.
class NNLayer_SwitchableNonLinear : public NNLayer_NonLinear {
 public:
  using NNLayer_NonLinear::NNLayer_NonLinear;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  // Throws std::runtime_error for a switch other than 0, 1 or 2.
  bool processImages(NNImage& input, NNImage& output, cl_command_queue queue) override;
};

// "Clip": clamps every sample to [0, 1].
class NNLayer_Clip : public NNLayer_NonLinear {
 public:
  using NNLayer_NonLinear::NNLayer_NonLinear;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;

  float clipMin = 0.0f;
  float clipMax = 1.0f;
};
