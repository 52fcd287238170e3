/*
 * Drives a model through its steps for a test: load, then size, then run, then output for any
 * layer of interest. The bool steps pass on the model's own result, and its texts gather in
 * errors. The callback given to the model holds this object's address, so the object has to stay
 * where it was built.
 */
#include "support/ModelTestRun.h"

#include <sstream>

namespace zvtest {

ModelTestRun::ModelTestRun(OpenCLTestContext& context)
    : cl(context), model([this](std::string text) { errors.push_back(text); }) {}

bool ModelTestRun::load(const std::string& bytes) {
  std::istringstream stream(bytes);
  return model.loadModelFromStream(cl.context, cl.device, stream);
}

bool ModelTestRun::size(int width, int height, int defaultChannels) {
  return size(std::vector<image_sizes>{{width, height, defaultChannels}}, defaultChannels);
}

bool ModelTestRun::size(const std::vector<image_sizes>& sizes, int defaultChannels) {
  model.setInputsSizes(sizes);
  return model.calculateImageSizes(cl.context, cl.device, defaultChannels);
}

bool ModelTestRun::run(const std::vector<std::vector<float>>& inputs) {
  // The count picks the model's entry point; none or more than three inputs fail without a call to
  // the model.
  if (inputs.size() == 1) return model.processImage(cl.queue, inputs[0].data(), false);
  if (inputs.size() == 2)
    return model.process2Inputs(cl.queue, inputs[0].data(), inputs[1].data(), false);
  if (inputs.size() == 3)
    return model.process3Inputs(cl.queue, inputs[0].data(), inputs[1].data(), inputs[2].data(),
                                false);
  return false;
}

std::vector<float> ModelTestRun::output(int layer) {
  // An index outside the model's images throws from at(), whereas a failed read returns an empty
  // vector.
  NNImage& image = *model.images.at(static_cast<size_t>(layer));
  if (!image.readFromGPU(cl.queue, nullptr)) return {};
  return std::vector<float>(image.hostData.begin(), image.hostData.begin() + image.sampleCount());
}

}  // namespace zvtest
