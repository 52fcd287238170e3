#pragma once
#include <CL/cl.h>

#include <cstdint>
#include <vector>

// The size of one model input; only width and height are used by the sizing.
struct image_sizes {
  int32_t width;
  int32_t height;
  int32_t channels;
};

// One layer's output tensor: floats, channels interleaved, rows top to bottom. The device buffer
// is either owned (created here) or borrowed from the image at the root of a sharing chain.
class NNImage {
 public:
  NNImage(int32_t width, int32_t height, int32_t channels);
  ~NNImage();
  NNImage(const NNImage&) = delete;
  NNImage& operator=(const NNImage&) = delete;

  bool createBuffer(cl_context context, unsigned int floatCount);
  bool copyFrom(const float* source, cl_command_queue queue);
  bool readFromGPU(cl_command_queue queue, cl_event** event);

  size_t sampleCount() const {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
  }

  int32_t width, height, channels;
  std::vector<float> hostData;
  cl_mem buffer = nullptr;
  bool owned = false;
  bool hostDataValid = false;
  int32_t bufferSize = 0;  // in floats
  bool hostDataSized = false;
};
