#pragma once
// Helpers for the backend's tests: tiny networks and ways to make a real device fail.
#include <CL/cl.h>

#include <string>
#include <vector>

#include "NNInference/Devices.h"
#include "NNInference/Diagnostics.h"
#include "support/ModelStreamWriter.h"

namespace zvtest {

// input -> relu: returns non-negative inputs unchanged.
inline std::string identityModel(int channels = 3) {
  ModelStreamWriter writer(5);
  writer.modelTimestamp = 1234;
  const int in = writer.addInput(channels);
  writer.outputLayers = {writer.addPlain("relu", {in})};
  return writer.bytes();
}

inline std::vector<float> rampImage(int width, int height, int channels) {
  std::vector<float> v(static_cast<size_t>(width) * height * channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.001f * static_cast<float>(i % 997);
  return v;
}

// Makes chosen devices fail. Start failure: the context cannot be created. Run failure: the
// device starts, but its queue belongs to another context, so the first upload of a run fails.
class DeviceSabotage {
 public:
  DeviceSabotage() {
    OpenCLDeviceApi& api = openCLDeviceApi();
    api.createContext = [this](cl_device_id d, cl_int* code) -> cl_context {
      for (cl_device_id f : failStart)
        if (f == d) {
          *code = CL_OUT_OF_RESOURCES;
          return nullptr;
        }
      return clCreateContext(nullptr, 1, &d, nullptr, nullptr, code);
    };
    api.createCommandQueue = [this](cl_context c, cl_device_id d, cl_int* code) {
      for (cl_device_id f : failRun)
        if (f == d) {
          cl_int ignored = CL_SUCCESS;
          cl_context foreign = clCreateContext(nullptr, 1, &d, nullptr, nullptr, &ignored);
          foreignContexts.push_back(foreign);
          return clCreateCommandQueue(foreign, d, 0, code);
        }
      return clCreateCommandQueue(c, d, 0, code);
    };
  }
  ~DeviceSabotage() {
    openCLDeviceApi() = realOpenCLDeviceApi();
    for (cl_context c : foreignContexts) clReleaseContext(c);
  }
  void clear() {
    failStart.clear();
    failRun.clear();
  }

  std::vector<cl_device_id> failStart;
  std::vector<cl_device_id> failRun;
  std::vector<cl_context> foreignContexts;
};

// The process-wide error texts as at program start.
inline void resetErrorTexts() {
  oclErrorLog.clear();
  modelLogicErrorMessage.clear();
  oclErrorPrefix = "GPU ";
  currentPrefix.clear();
}

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace zvtest
