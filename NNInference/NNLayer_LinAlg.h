#pragma once
#include "NNInference/NNLayer.h"

// "dens": fully connected layer over the whole input tensor.
class NNLayer_Dense : public NNLayer {
 public:
  using NNLayer::NNLayer;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "mmul": matrix product of two inputs.
class NNLayer_Matmul : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};
