// Program build of a model and the compiled-program cache in the temporary folder.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>

#include "NNInference/Diagnostics.h"
#include "NNInference/NNModel.h"
#include "NNInference/kernels/ActivationKernels.h"
#include "platform/Paths.h"

namespace {
const char* const kModelSource = "NNInference/NNModel";
const char* const kBuildOptions =
    " -cl-denorms-are-zero -cl-no-signed-zeros -cl-unsafe-math-optimizations "
    "-cl-finite-math-only";
constexpr int kMaxBinaryDevices = 5;

// Some OpenCL runtimes crash on a truncated binary instead of rejecting it, and a file another
// process is still writing can be read half-written. Each cache file therefore has a small
// companion, "<file>.sum", holding its length and hash, written after the file is complete; a
// binary that does not match its companion is never handed to the runtime.
std::string checksumPath(const std::string& path) { return path + ".sum"; }

std::string checksumText(const std::string& content) {
  return std::to_string(content.size()) + " " + std::to_string(programTextHash(content)) + "\n";
}

bool matchesChecksum(const std::string& path, const std::string& content) {
  std::ifstream file(checksumPath(path), std::ios::binary);
  if (!file) return false;
  const std::string stored((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  return stored == checksumText(content);
}

std::string deviceNameOf(cl_device_id device) {
  size_t size = 0;
  if (clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size) != CL_SUCCESS || size == 0)
    return std::string();
  std::string name(size, '\0');
  if (clGetDeviceInfo(device, CL_DEVICE_NAME, size, &name[0], nullptr) != CL_SUCCESS)
    return std::string();
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
  return name;
}
}  // namespace

uint64_t programTextHash(const std::string& text) {
  // 64-bit FNV-1a followed by a final avalanche mix: fast, and only names cache files.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

std::string programCacheFileName(const std::string& deviceName, const std::string& programText) {
  std::string device = deviceName;
  for (char& c : device) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '_';
  }
  return temporaryFolder() + "varnetic_" + device + "_" +
         std::to_string(programTextHash(programText)) + ".tmp";
}

bool NNModel::compileKernels(cl_context context, cl_device_id device, bool strideOffset) {
  if (layers.size() < static_cast<size_t>(static_cast<uint32_t>(layerCount))) {
    errorCallback("CompileKernels Error: Not all layers loaded: " + std::to_string(layers.size()) +
                  " of " + std::to_string(layerCount) + "\n");
    return false;
  }
  std::string text = kernel_activations;
  if (layerCount < 1) {
    errorCallback("NNInference: No layers found!\n");
    return false;
  }
  for (NNLayer* layer : layers) {
    if (!layer->applyMacros(strideOffset)) return false;
    if (!layer->isModelInput()) text += layer->substitutedSource;
  }
  if (!createProgram(text, context, device)) {
    errorCallback("Error creating program\n");
    return false;
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    NNLayer* layer = layers[i];
    if (layer->isModelInput()) continue;
    if (!layer->createKernel("kernel" + std::to_string(i), context, device, program, 0, 0)) {
      errorCallback("Error creating kernel");
      return false;
    }
  }
  return true;
}

bool NNModel::createProgram(std::string source, cl_context context, cl_device_id device) {
  const std::string path = programCacheFileName(deviceNameOf(device), source);
  if (useProgramCache && std::ifstream(path, std::ios::binary).good() &&
      loadPrecompiledKernelFromFile(path, context, device))
    return true;

  // A previous program (or one rejected from the cache) is replaced.
  if (program) {
    ZV_CL_CHECK(clReleaseProgram(program), kModelSource);
    program = nullptr;
  }
  const char* text = source.c_str();
  const size_t length = source.size();
  cl_int status = CL_SUCCESS;
  program = clCreateProgramWithSource(context, 1, &text, &length, &status);
  ZV_CL_CHECK(status, kModelSource);
  log("createProgramWithSource: " + std::to_string(status));
  if (status != CL_SUCCESS) {
    program = nullptr;
    return false;
  }
  if (!buildProgram(device)) return false;

  cl_uint deviceCount = 0;
  status =
      clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(deviceCount), &deviceCount, nullptr);
  ZV_CL_CHECK(status, kModelSource);
  if (status != CL_SUCCESS || deviceCount == 0) {
    errorCallback("No valid binary was found");
    return false;
  }
  if (deviceCount > kMaxBinaryDevices) deviceCount = kMaxBinaryDevices;
  size_t sizes[kMaxBinaryDevices] = {};
  status = clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size_t) * deviceCount, sizes,
                            nullptr);
  ZV_CL_CHECK(status, kModelSource);
  if (status != CL_SUCCESS) return true;
  try {
    std::vector<std::vector<unsigned char>> binaries(deviceCount);
    unsigned char* pointers[kMaxBinaryDevices] = {};
    for (cl_uint d = 0; d < deviceCount; ++d) {
      binaries[d].resize(sizes[d]);
      pointers[d] = binaries[d].data();
    }
    status = clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(unsigned char*) * deviceCount,
                              pointers, nullptr);
    ZV_CL_CHECK(status, kModelSource);
    if (status != CL_SUCCESS) return true;
    std::remove(checksumPath(path).c_str());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return true;
    file.exceptions(std::ios::badbit | std::ios::failbit);
    std::string content;
    for (cl_uint d = 0; d < deviceCount; ++d)
      content.append(reinterpret_cast<const char*>(binaries[d].data()), binaries[d].size());
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    std::ofstream checksum(checksumPath(path), std::ios::binary | std::ios::trunc);
    if (checksum) {
      checksum.exceptions(std::ios::badbit | std::ios::failbit);
      checksum << checksumText(content);
    }
  } catch (const std::exception&) {
    errorCallback("Failed to save shader cache");
  }
  return true;
}

bool NNModel::loadPrecompiledKernelFromFile(std::string path, cl_context context,
                                            cl_device_id device) {
  std::string binary;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    binary.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (binary.empty() || !matchesChecksum(path, binary)) return false;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(binary.data());
  const size_t length = binary.size();
  cl_int binaryStatus = CL_SUCCESS;
  cl_int status = CL_SUCCESS;
  cl_program loaded =
      clCreateProgramWithBinary(context, 1, &device, &length, &data, &binaryStatus, &status);
  if (status != CL_SUCCESS || !loaded) return false;
  if (program) ZV_CL_CHECK(clReleaseProgram(program), kModelSource);
  program = loaded;
  log("createProgramWithBinary: " + std::to_string(status));
  status = clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr);
  ZV_CL_CHECK(status, kModelSource);
  if (status == CL_SUCCESS) return true;

  return reportBuildLog(device);
}

bool NNModel::buildProgram(cl_device_id device) {
  cl_int status = clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr);
  ZV_CL_CHECK(status, kModelSource);
  log("clBuildProgram: " + std::to_string(status));
  if (status == CL_SUCCESS) return true;
  return reportBuildLog(device);
}

bool NNModel::reportBuildLog(cl_device_id device) {
  size_t logSize = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize) !=
      CL_SUCCESS) {
    errorCallback("Failed to build openCL kernel and failed to get build log");
    return false;
  }
  std::string buildLog(logSize, '\0');
  if (logSize)
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, logSize, &buildLog[0], nullptr);
  std::cout << "--- Build log ---\n " << std::flush;
  std::cerr << buildLog.c_str() << "\n" << std::flush;
  if (logSize > 2) errorCallback(buildLog.c_str());
  return false;
}
