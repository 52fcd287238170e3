#pragma once
#include <CL/cl.h>

#include <string>

namespace zvtest {

// An OpenCL context with one device and an in-order queue for tests (the first device of the
// first platform that has one; PoCL's CPU device on the test machines).
class OpenCLTestContext {
 public:
  OpenCLTestContext();
  ~OpenCLTestContext();
  OpenCLTestContext(const OpenCLTestContext&) = delete;
  OpenCLTestContext& operator=(const OpenCLTestContext&) = delete;

  bool ok() const { return context != nullptr && queue != nullptr; }
  std::string deviceName() const;

  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
};

}  // namespace zvtest
