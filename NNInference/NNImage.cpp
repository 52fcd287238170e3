/*
 * Holds a layer's tensor on the device and copies it to and from host memory. createBuffer makes
 * the image an owner; the sizing pass lends that buffer to other images, and only the owner
 * releases it.
 */
#include "NNInference/NNImage.h"

#include <algorithm>

#include "NNInference/Diagnostics.h"

namespace {
const char* const kImageSource = "NNInference/NNImage";
}

NNImage::NNImage(int32_t w, int32_t h, int32_t c) : width(w), height(h), channels(c) {}

NNImage::~NNImage() {
  // A borrowed buffer is left to its owner.
  if (owned && buffer) {
    ZV_CL_CHECK(clReleaseMemObject(buffer), kImageSource);
  }
  owned = false;
  buffer = nullptr;
}

bool NNImage::createBuffer(cl_context context, unsigned int floatCount) {
  cl_int status = CL_SUCCESS;
  cl_mem created =
      clCreateBuffer(context, CL_MEM_READ_WRITE, static_cast<size_t>(floatCount) * sizeof(float),
                     nullptr, &status);
  ZV_CL_CHECK(status, kImageSource);
  owned = true;
  if (status != CL_SUCCESS) {
    buffer = nullptr;
    return false;
  }
  buffer = created;
  return true;
}

bool NNImage::copyFrom(const float* source, cl_command_queue queue) {
  // CL_TRUE makes the write block, so source may be reused on return; it must hold sampleCount
  // floats.
  const cl_int status = clEnqueueWriteBuffer(
      queue, buffer, CL_TRUE, 0, sampleCount() * sizeof(float), source, 0, nullptr, nullptr);
  ZV_CL_CHECK(status, kImageSource);
  return status == CL_SUCCESS;
}

bool NNImage::readFromGPU(cl_command_queue queue, cl_event**) {
  if (!hostDataSized) {
    if (hostData.empty()) hostData.resize(static_cast<size_t>(std::max(bufferSize, 0)));
    hostDataSized = true;
  }
  // A shared buffer can be larger than this tensor, so just the tensor's own samples are read,
  // while hostData may be longer than that.
  const size_t count = sampleCount();
  if (hostData.size() < count)
    hostData.resize(std::max(static_cast<size_t>(std::max(bufferSize, 0)), count));
  cl_int status = clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, count * sizeof(float),
                                      hostData.data(), 0, nullptr, nullptr);
  ZV_CL_CHECK(status, kImageSource);
  if (status != CL_SUCCESS) return false;
  status = clFlush(queue);
  ZV_CL_CHECK(status, kImageSource);
  if (status != CL_SUCCESS) return false;
  hostDataValid = true;
  return true;
}
