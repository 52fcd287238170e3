#include "support/OpenCLTestContext.h"

#include <vector>

namespace zvtest {

OpenCLTestContext::OpenCLTestContext() {
  cl_uint platformCount = 0;
  if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return;
  std::vector<cl_platform_id> platforms(platformCount);
  clGetPlatformIDs(platformCount, platforms.data(), nullptr);
  for (cl_platform_id candidate : platforms) {
    cl_uint deviceCount = 0;
    if (clGetDeviceIDs(candidate, CL_DEVICE_TYPE_ALL, 1, &device, &deviceCount) == CL_SUCCESS &&
        deviceCount > 0) {
      platform = candidate;
      break;
    }
    device = nullptr;
  }
  if (!device) return;
  cl_int status = CL_SUCCESS;
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              reinterpret_cast<cl_context_properties>(platform), 0};
  context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
  if (status != CL_SUCCESS) {
    context = nullptr;
    return;
  }
  queue = clCreateCommandQueue(context, device, 0, &status);
  if (status != CL_SUCCESS) queue = nullptr;
}

OpenCLTestContext::~OpenCLTestContext() {
  // Wait for queued work first: releasing the queue only flushes it, and a test process that
  // exits while PoCL still builds or runs a kernel in its worker thread can crash in LLVM's
  // global destructors (and hang the sanitizers' exit-time leak check).
  if (queue) clFinish(queue);
  if (queue) clReleaseCommandQueue(queue);
  if (context) clReleaseContext(context);
}

std::string OpenCLTestContext::deviceName() const {
  char name[256] = {};
  if (device) clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
  return name;
}

}  // namespace zvtest
