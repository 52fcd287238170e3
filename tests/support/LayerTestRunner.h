#pragma once
#include <memory>
#include <string>
#include <vector>

#include "NNInference/NNModel.h"
#include "support/ModelStreamWriter.h"
#include "support/OpenCLTestContext.h"
#include "support/ReferenceLayers.h"

namespace zvtest {

// Loads a small model stream on the test device, sizes it for given input tensors, runs it and
// reads layer outputs back. Inputs go to the model's first layers in order (one to three).
class LayerTestRunner {
 public:
  LayerTestRunner();

  bool deviceReady() const { return device_.ok(); }

  // Each step returns false on failure; errors() then holds the texts the model and its layers
  // reported.
  bool load(const ModelStreamWriter& writer);
  bool size(const std::vector<layerref::Tensor>& inputs);
  bool run(const std::vector<layerref::Tensor>& inputs);
  // load + size + run.
  bool loadAndRun(const ModelStreamWriter& writer, const std::vector<layerref::Tensor>& inputs);

  // The output of a layer as the device holds it (the image's shape; an empty tensor when the
  // read fails).
  layerref::Tensor output(int layer);

  NNModel& model() { return *model_; }
  std::string errors() const;

 private:
  OpenCLTestContext device_;
  std::string modelErrors_;
  std::unique_ptr<NNModel> model_;
};

// Test-name generator for parameter tables whose cases carry a `name`.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& param) const {
    return param.param.name;
  }
};

// Largest absolute difference between two tensors; infinite when their shapes differ.
float maxDifference(const layerref::Tensor& a, const layerref::Tensor& b);

}  // namespace zvtest
