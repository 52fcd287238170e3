#pragma once
#include <string>
#include <vector>

#include "NNInference/NNModel.h"
#include "support/OpenCLTestContext.h"

namespace zvtest {

// A model loaded from stream bytes on a test context, sized and run with plain vectors; the
// model's error texts are collected in `errors`.
class ModelTestRun {
 public:
  explicit ModelTestRun(OpenCLTestContext& cl);

  bool load(const std::string& bytes);
  // One size for every input (or one per input); builds the program and the buffers.
  bool size(int width, int height, int defaultChannels = 3);
  bool size(const std::vector<image_sizes>& sizes, int defaultChannels = 3);
  // Runs with one, two or three inputs according to the count given.
  bool run(const std::vector<std::vector<float>>& inputs);
  // The output of a layer read back from the device (empty when the read fails).
  std::vector<float> output(int layer);

  OpenCLTestContext& cl;
  std::vector<std::string> errors;
  NNModel model;
};

}  // namespace zvtest
