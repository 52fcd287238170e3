#pragma once
#include "NNInference/NNLayer.h"

// Point-wise non-linear layers sized like their input.
class NNLayer_NonLinear : public NNLayer {
 public:
  using NNLayer::NNLayer;
};

// "SwNL": identity, logarithmic or exponential mapping chosen by nonLinearMode.
class NNLayer_SwitchableNonLinear : public NNLayer_NonLinear {
 public:
  using NNLayer_NonLinear::NNLayer_NonLinear;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
};

// "Clip": clamps every sample to [0, 1].
class NNLayer_Clip : public NNLayer_NonLinear {
 public:
  using NNLayer_NonLinear::NNLayer_NonLinear;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;

  float clipMin = 0.0f;
  float clipMax = 1.0f;
};
