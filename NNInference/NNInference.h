#pragma once
#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "NNInference/Devices.h"
#include "NNInference/NNModel.h"
#include "NNInference/image_template.h"

// The engine context: one OpenCL device with its context and queue, one loaded network and the
// error text of both. Predictions return the host copy of the model's last image, owned here and
// valid until the next sizing, prediction, load or unload.
class NNInference {
 public:
  NNInference();
  ~NNInference();
  NNInference(const NNInference&) = delete;
  NNInference& operator=(const NNInference&) = delete;

  // Device discovery and start-up.
  bool getOpenCLDeviceList(std::vector<DEVICES>& list, int platformSkipMask);
  bool initialize(int deviceIndex, bool logging, std::string modelName, int platformSkipMask);

  bool loadModelFromMemory(const void* data, size_t size);
  std::string getNNEngineInformation(int* deviceCount);
  bool allocate(int width, int height, int channels);
  // Starts building the program for this input size on a thread of its own; the allocate() for
  // that size takes it. Nothing happens when the model is already sized for it, or the channel
  // count is not the model's (allocate reports that).
  void prepare(int width, int height, int channels);
  bool allocateDifferentSizes(std::vector<image_sizes> sizes, bool flag);
  const float* predict(const float* data, int width, int height, int channels, bool flag);
  const float* predict2Inputs(image_template<float> first, const float* second, bool flag);
  const float* predict3Inputs(image_template<float> first, image_template<float> second,
                              image_template<float> third, bool flag);
  void setArgumentsToModel();
  // Error sink of the model: one message per line in errorText.
  void NNreportError(std::string message);

  // The model's input channel count: that of the first layer with a positive output channel
  // count, up to and including the first "inpu" layer; 3 when there is none.
  int inputChannelCount() const;
  // Bytes taken by the images that own their device buffer.
  int64_t ownedImageBytes() const;
  // Unloads the model and closes queue and context; the device list stays.
  void close();

  bool initialized = false;
  bool logging = false;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_platform_id platforms[5] = {};
  cl_device_id device = nullptr;
  std::string engineInformation;
  std::string deviceDisplayName;
  std::string errorText;
  std::string modelName;
  NNModel model;
  std::map<int32_t, float> argumentOverrides;  // key: layer index * 16 + argument index
  std::map<int32_t, int32_t> switchOverrides;  // key: layer index * 16; value: nonLinearMode
  std::unordered_map<int32_t, int32_t> inboundOverrides;  // key: layer * 16 + inbound slot
  std::unordered_map<int32_t, bool> disabledOverrides;    // key: layer index
  std::vector<DEVICES> devices;

 private:
  void log(const std::string& text) const;
  bool namesLayer(int32_t key) const;
  bool sizeModel(const std::vector<image_sizes>& sizes, int channels);
  const float* readResult(bool reportFailure);
};
