#pragma once
#include "NNInference/NNLayer.h"

// Point-wise non-linear layers sized like their input. Their payloads and texts are the rows of
// NNLayer_NonLinear.cpp.
class NNLayer_NonLinear : public NNLayer {
 public:
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;

 protected:
  explicit NNLayer_NonLinear(int32_t code) : NNLayer(code) {}  // only the kinds below exist
};

// "SwNL": identity, logarithmic or exponential mapping chosen by nonLinearMode.
class NNLayer_SwitchableNonLinear : public NNLayer_NonLinear {
 public:
  explicit NNLayer_SwitchableNonLinear(int32_t code) : NNLayer_NonLinear(code) {}
  // Throws std::runtime_error for a switch other than 0, 1 or 2.
  bool processImages(NNImage& input, NNImage& output, cl_command_queue queue) override;
};

// "Clip": clamps every sample to [0, 1]; the bounds are read from the stream and kept.
class NNLayer_Clip : public NNLayer_NonLinear {
 public:
  explicit NNLayer_Clip(int32_t code) : NNLayer_NonLinear(code) {}

  float clipMin = 0.0f;
  float clipMax = 1.0f;
};
