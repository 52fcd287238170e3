#pragma once
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One usable OpenCL device as the rated device list holds it (copied by value).
struct DEVICES {
  char platformName[200] = {};  // CL_PLATFORM_NAME, at most 198 characters
  char deviceName[200] = {};    // CL_DEVICE_NAME, at most 198 characters
  char displayName[400] = {};   // vendor + " - " + device name, at most 398 characters
  cl_device_id deviceId = nullptr;
  int32_t rating = 0;
  int32_t memoryMB = 0;  // global memory in whole mebibytes
  size_t maxWorkGroupSize = 0;
  size_t maxWorkItemSizes[3] = {0, 0, 0};
};

// Order of the rated list: higher rating first.
bool sortByRating(const DEVICES& a, const DEVICES& b);

// The OpenCL entry points that device discovery and context start-up go through. The engine uses
// the real OpenCL functions; tests put fakes in their place to describe machines this one is not
// (discrete GPUs, accelerators, platforms that fail).
struct OpenCLDeviceApi {
  std::function<cl_int(cl_uint, cl_platform_id*, cl_uint*)> getPlatformIDs;
  std::function<cl_int(cl_platform_id, cl_platform_info, size_t, void*, size_t*)> getPlatformInfo;
  std::function<cl_int(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*)>
      getDeviceIDs;
  std::function<cl_int(cl_device_id, cl_device_info, size_t, void*, size_t*)> getDeviceInfo;
  std::function<cl_context(cl_device_id, cl_int*)> createContext;  // one device, no properties
  std::function<cl_command_queue(cl_context, cl_device_id, cl_int*)> createCommandQueue;
};

// The table in force (initially the real OpenCL functions). Tests replace entries and put
// realOpenCLDeviceApi() back when they finish.
OpenCLDeviceApi& openCLDeviceApi();
OpenCLDeviceApi realOpenCLDeviceApi();

// Rating of one device from its type and name: CPU 1, GPU 1000 (halved when the name contains
// "Intel"), accelerator 100, anything else 0; 1000 less when the name contains
// "Microsoft Basic Render".
int32_t rateDevice(cl_device_type type, const char* deviceName);

// Lists the usable devices of every platform whose bit in platformSkipMask is clear (at most
// five platforms, five devices each), drops GPUs of 1400 MB or less, and sorts the rest by
// rating (stable). Failures append their messages to errorText (one per line); engineInformation
// is emptied once a platform is found. Returns false when no platform was reported or the
// platform query raised an exception.
bool listOpenCLDevices(std::vector<DEVICES>& list, cl_platform_id (&platforms)[5],
                       int platformSkipMask, bool logging, std::string& errorText,
                       std::string& engineInformation);
