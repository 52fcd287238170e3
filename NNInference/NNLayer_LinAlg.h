#pragma once
#include "NNInference/NNLayer.h"

// "dens": fully connected layer over the whole input tensor.
class NNLayer_Dense : public NNLayer {
 public:
  using NNLayer::NNLayer;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
};

// "mmul": matrix product of two inputs.
class NNLayer_Matmul : public NNLayer {
 public:
  using NNLayer::NNLayer;
};
