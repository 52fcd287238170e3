/*
 * Runs a serialized model on an OpenCL device and reads back single layers for comparison with
 * reference tensors. The steps build on each other: load, then size, then run, then output.
 * Failures come back as false or an empty tensor, with any reported text gathered in errors().
 */
#include "support/LayerTestRunner.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "NNInference/Diagnostics.h"

namespace zvtest {

// The callback keeps a pointer to this runner, so the runner must stay at its address while the
// model lives. The OpenCL log is shared, so it is cleared to drop messages from earlier runners.
LayerTestRunner::LayerTestRunner()
    : model_(std::make_unique<NNModel>([this](std::string text) { modelErrors_ += text + "\n"; })) {
  oclErrorLog.clear();
}

std::string LayerTestRunner::errors() const { return modelErrors_ + oclErrorLog; }

bool LayerTestRunner::load(const ModelStreamWriter& writer) {
  std::istringstream stream(writer.bytes());
  return model_->loadModelFromStream(device_.context, device_.device, stream);
}

bool LayerTestRunner::size(const std::vector<layerref::Tensor>& inputs) {
  std::vector<image_sizes> sizes;
  for (const layerref::Tensor& t : inputs) sizes.push_back({t.width, t.height, t.channels});
  model_->setInputsSizes(sizes);
  const int channels = inputs.empty() ? 3 : inputs[0].channels;
  return model_->calculateImageSizes(device_.context, device_.device, channels);
}

// Only bare pointers are passed on, so the tensors must have the dimensions last given to size().
bool LayerTestRunner::run(const std::vector<layerref::Tensor>& inputs) {
  switch (inputs.size()) {
    case 1:
      return model_->processImage(device_.queue, inputs[0].data.data(), false);
    case 2:
      return model_->process2Inputs(device_.queue, inputs[0].data.data(), inputs[1].data.data(),
                                    false);
    case 3:
      return model_->process3Inputs(device_.queue, inputs[0].data.data(), inputs[1].data.data(),
                                    inputs[2].data.data(), false);
    default:
      return false;
  }
}

bool LayerTestRunner::loadAndRun(const ModelStreamWriter& writer,
                                 const std::vector<layerref::Tensor>& inputs) {
  return load(writer) && size(inputs) && run(inputs);
}

layerref::Tensor LayerTestRunner::output(int layer) {
  if (layer < 0 || layer >= static_cast<int>(model_->images.size())) return {};
  NNImage& image = *model_->images[layer];
  if (!image.readFromGPU(device_.queue, nullptr)) return {};
  layerref::Tensor t(image.width, image.height, image.channels);
  // Only the first t.size() values are copied; hostData must hold at least that many.
  std::copy(image.hostData.begin(), image.hostData.begin() + t.size(), t.data.begin());
  return t;
}

float maxDifference(const layerref::Tensor& a, const layerref::Tensor& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels)
    return std::numeric_limits<float>::infinity();
  float worst = 0.0f;
  for (size_t i = 0; i < a.data.size(); ++i) {
    const float d = std::fabs(a.data[i] - b.data[i]);
    // A NaN compares false with everything and would slip past the test below, so it counts as an
    // infinite difference. Two equal infinities also end here, since their difference is NaN.
    if (std::isnan(d)) return std::numeric_limits<float>::infinity();
    if (d > worst) worst = d;
  }
  return worst;
}

}  // namespace zvtest
