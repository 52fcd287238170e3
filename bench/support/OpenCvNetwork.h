#pragma once
#include <opencv2/dnn.hpp>
#include <string>

class NNModel;

// Builds an OpenCV DNN network that computes what the engine's loaded model computes, from the
// model's own layer records and weights (convolutions, activations, pooling, sums, concatenation
// and doubling). Throws std::runtime_error for a layer code it cannot express.
namespace zvbench {

cv::dnn::Net openCvNetworkFromModel(const NNModel& model);

// Channels-interleaved samples (the engine's layout) to a 1 x C x H x W blob and back.
cv::Mat blobFromInterleaved(const float* samples, int width, int height, int channels);
void interleavedFromBlob(const cv::Mat& blob, float* samples);

}  // namespace zvbench
