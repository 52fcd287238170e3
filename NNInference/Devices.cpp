#include "NNInference/Devices.h"

#include <algorithm>
#include <cstring>

#include "NNInference/Diagnostics.h"
#include "NNInference/RuntimeOptions.h"

bool sortByRating(const DEVICES& a, const DEVICES& b) { return a.rating > b.rating; }

OpenCLDeviceApi realOpenCLDeviceApi() {
  applyOpenCLRuntimeOptions();
  OpenCLDeviceApi api;
  api.getPlatformIDs = [](cl_uint n, cl_platform_id* ids, cl_uint* count) {
    return clGetPlatformIDs(n, ids, count);
  };
  api.getPlatformInfo = [](cl_platform_id p, cl_platform_info what, size_t size, void* value,
                           size_t* sizeRet) {
    return clGetPlatformInfo(p, what, size, value, sizeRet);
  };
  api.getDeviceIDs = [](cl_platform_id p, cl_device_type type, cl_uint n, cl_device_id* ids,
                        cl_uint* count) { return clGetDeviceIDs(p, type, n, ids, count); };
  api.getDeviceInfo = [](cl_device_id d, cl_device_info what, size_t size, void* value,
                         size_t* sizeRet) {
    return clGetDeviceInfo(d, what, size, value, sizeRet);
  };
  api.createContext = [](cl_device_id d, cl_int* code) {
    return clCreateContext(nullptr, 1, &d, nullptr, nullptr, code);
  };
  api.createCommandQueue = [](cl_context c, cl_device_id d, cl_int* code) {
    return clCreateCommandQueue(c, d, 0, code);
  };
  return api;
}

OpenCLDeviceApi& openCLDeviceApi() {
  static OpenCLDeviceApi api = realOpenCLDeviceApi();
  return api;
}

int32_t rateDevice(cl_device_type type, const char* deviceName) {
  int32_t rating = 0;
  const bool intel = std::strstr(deviceName, "Intel") != nullptr;
  if (type == CL_DEVICE_TYPE_CPU) {
    rating += 1;
  } else if (type == CL_DEVICE_TYPE_GPU) {
    rating += 1000;
    if (intel) rating /= 2;
  } else if (type == CL_DEVICE_TYPE_ACCELERATOR) {
    rating += 100;
  }
  if (std::strstr(deviceName, "Microsoft Basic Render") != nullptr) rating -= 1000;
  return rating;
}

namespace {

void log(bool logging, const std::string& text) {
  if (logging) addLineToTempLog(kVarneticLogFile, text);
}

// A text query: size first, then the text. A failed query gives an empty text.
std::string queryText(const std::function<cl_int(size_t, void*, size_t*)>& query) {
  size_t size = 0;
  if (query(0, nullptr, &size) != CL_SUCCESS || size == 0) return std::string();
  std::string text(size, '\0');
  if (query(size, &text[0], nullptr) != CL_SUCCESS) return std::string();
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Copies at most capacity - 2 characters and the terminating zero.
template <size_t N>
void copyLimited(char (&target)[N], const std::string& text) {
  const size_t n = std::min(text.size(), N - 2);
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

DEVICES describeDevice(const OpenCLDeviceApi& api, cl_platform_id platform, cl_device_id id,
                       cl_device_type& type) {
  DEVICES record;
  const std::string platformName = queryText([&](size_t size, void* value, size_t* sizeRet) {
    return api.getPlatformInfo(platform, CL_PLATFORM_NAME, size, value, sizeRet);
  });
  type = 0;
  api.getDeviceInfo(id, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
  const std::string name = queryText([&](size_t size, void* value, size_t* sizeRet) {
    return api.getDeviceInfo(id, CL_DEVICE_NAME, size, value, sizeRet);
  });
  const std::string vendor = queryText([&](size_t size, void* value, size_t* sizeRet) {
    return api.getDeviceInfo(id, CL_DEVICE_VENDOR, size, value, sizeRet);
  });
  copyLimited(record.platformName, platformName);
  copyLimited(record.deviceName, name);
  copyLimited(record.displayName, vendor + " - " + name);
  record.deviceId = id;
  cl_ulong memory = 0;
  api.getDeviceInfo(id, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(memory), &memory, nullptr);
  record.memoryMB = static_cast<int32_t>(memory >> 20);
  api.getDeviceInfo(id, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(record.maxWorkGroupSize),
                    &record.maxWorkGroupSize, nullptr);
  api.getDeviceInfo(id, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(record.maxWorkItemSizes),
                    record.maxWorkItemSizes, nullptr);
  record.rating = rateDevice(type, record.deviceName);
  return record;
}

}  // namespace

bool listOpenCLDevices(std::vector<DEVICES>& list, cl_platform_id (&platforms)[5],
                       int platformSkipMask, bool logging, std::string& errorText,
                       std::string& engineInformation) {
  const OpenCLDeviceApi& api = openCLDeviceApi();
  list.clear();
  std::fill(std::begin(platforms), std::end(platforms), nullptr);
  cl_uint platformCount = 0;
  try {
    api.getPlatformIDs(5, platforms, &platformCount);
  } catch (...) {
    appendContextError(errorText,
                       "Exception while trying to get OpenCL platform ids. Please check your "
                       "OpenCL installation.");
    return false;
  }
  log(logging, "Found platforms: " + std::to_string(platformCount));
  if (platformCount == 0) {
    appendContextError(
        errorText, "No OpenCL platforms found.\nPlease install OpenCL drivers for your hardware");
    return false;
  }
  engineInformation.clear();

  const cl_uint scanned = std::min<cl_uint>(platformCount, 5);
  for (cl_uint i = 0; i < scanned; ++i) {
    if (platformSkipMask & (1 << i)) continue;
    cl_device_id ids[5] = {};
    cl_uint deviceCount = 0;
    try {
      if (api.getDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 5, ids, &deviceCount) != CL_SUCCESS)
        deviceCount = 0;
    } catch (...) {
      appendContextError(errorText, "Exception in clGetDeviceIDs");
      break;
    }
    log(logging, "Found devices: " + std::to_string(deviceCount));
    const cl_uint used = std::min<cl_uint>(deviceCount, 5);
    for (cl_uint j = 0; j < used; ++j) {
      cl_device_type type = 0;
      DEVICES record = describeDevice(api, platforms[i], ids[j], type);
      log(logging, std::string("Found device: ") + record.deviceName +
                       " Rating:" + std::to_string(record.rating) +
                       "  Memory:" + std::to_string(record.memoryMB));
      if (type == CL_DEVICE_TYPE_GPU && record.memoryMB <= 1400) {
        log(logging, "GPU memory is less than 1.5GB, skipped.");
        continue;
      }
      list.push_back(record);
    }
  }

  if (list.empty()) {
    appendContextError(errorText, "No suitable devices found.");
  } else {
    std::stable_sort(list.begin(), list.end(), sortByRating);
  }
  if (logging) {
    for (size_t k = 0; k < list.size(); ++k) {
      log(true, "Device " + std::to_string(k) + ": " + list[k].deviceName +
                    " Rating:" + std::to_string(list[k].rating) +
                    "  Memory:" + std::to_string(list[k].memoryMB));
    }
  }
  return true;
}
