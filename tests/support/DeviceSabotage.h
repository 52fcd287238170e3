#pragma once
// Makes chosen OpenCL devices fail, through the inference runtime's device hooks, for the tests of
// device fallback (the backend's and the engine's start-up).
#include <CL/cl.h>

#include <vector>

#include "NNInference/Devices.h"

namespace zvtest {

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

}  // namespace zvtest
