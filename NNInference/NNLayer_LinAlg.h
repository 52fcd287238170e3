#pragma once
#include "NNInference/NNLayer.h"

// Layers of linear algebra; their rows, payloads and texts are in NNLayer_LinAlg.cpp.

// "dens": fully connected layer over the whole input tensor.
class NNLayer_Dense : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "mmul": matrix product of two inputs.
class NNLayer_Matmul : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};
