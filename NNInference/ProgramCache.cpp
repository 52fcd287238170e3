// Program build of a model and the compiled-program cache in the temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/NNModel.h"
#include "NNInference/ProgramBuild.h"
#include "NNInference/ProgramCompileProgress.h"
#include "NNInference/kernels/ActivationKernels.h"
#include "platform/Paths.h"
#include "platform/Resources.h"

namespace {
const char* const kModelSource = "NNInference/NNModel";
const char* const kBuildOptions =
    " -cl-denorms-are-zero -cl-no-signed-zeros -cl-unsafe-math-optimizations "
    "-cl-finite-math-only";
constexpr int kMaxBinaryDevices = 5;

// Each cache file starts with a header of our own, written after a complete build:
//   8 bytes  "ZVPROG\x01\n" (the format and its version)
//   8 bytes  the length of the binaries that follow, little-endian
//   8 bytes  their hash (programTextHash), little-endian
// Some OpenCL runtimes crash on a damaged binary instead of rejecting it, so the binaries reach
// the runtime only when the header matches them; anything else at the path (a short, damaged or
// foreign file, a folder, a FIFO, a link) is left alone and the program is built from source. A
// file is written under a name of its own and renamed over the path when complete, so a reader
// never sees it half-written.
const char kCacheMagic[8] = {'Z', 'V', 'P', 'R', 'O', 'G', '\x01', '\n'};
constexpr size_t kCacheHeaderSize = 24;
// Far above any program this engine builds: a larger file is not one of ours.
constexpr uint64_t kLargestCacheFile = uint64_t(1) << 30;

void appendUint64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64_t uint64At(const std::string& in, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

// The whole content of the regular file at path, opened without following a link and without
// waiting (a FIFO or device is refused, never read); empty for anything else.
std::string readRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string content;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) <= kLargestCacheFile) {
    try {
      content.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
      content.clear();
    }
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::read(fd, &content[done], content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != content.size()) content.clear();
  }
  ::close(fd);
  return content;
}

// The binaries of the cache file at path when its header vouches for them; empty otherwise.
std::string readCachedBinary(const std::string& path) {
  std::string content = readRegularFile(path);
  if (content.size() <= kCacheHeaderSize ||
      std::memcmp(content.data(), kCacheMagic, sizeof(kCacheMagic)) != 0)
    return std::string();
  const uint64_t length = uint64At(content, 8);
  const uint64_t hash = uint64At(content, 16);
  if (length != content.size() - kCacheHeaderSize) return std::string();
  content.erase(0, kCacheHeaderSize);
  return programTextHash(content) == hash ? content : std::string();
}

// How placing a cache file went.
enum class CacheWrite { written, notOpened, failed };

bool allDigits(const std::string& s, size_t first, size_t end) {
  if (first >= end) return false;
  for (size_t i = first; i < end; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The process id in a writer's file name "varnetic_<...>.tmp.<pid>.<n>.part"; 0 for any other name.
long writerOfPartName(const std::string& name) {
  static const std::string prefix = "varnetic_", ending = ".part";
  if (name.size() <= prefix.size() + ending.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
    return 0;
  const size_t end = name.size() - ending.size();
  const size_t serialDot = name.rfind('.', end - 1);
  if (serialDot == std::string::npos || !allDigits(name, serialDot + 1, end)) return 0;
  const size_t pidDot = name.rfind('.', serialDot - 1);
  if (pidDot == std::string::npos || !allDigits(name, pidDot + 1, serialDot) ||
      serialDot - pidDot > 10 || pidDot < 4 || name.compare(pidDot - 4, 4, ".tmp") != 0)
    return 0;
  return std::stol(name.substr(pidDot + 1, serialDot - pidDot - 1));
}

// Removes the files that writers killed between creating and renaming them left in folder: those
// of a process that no longer runs, and any older than an hour (no write takes that long; the
// process id may have been given to another process since).
void removeStaleCacheParts(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  constexpr time_t kStaleSeconds = 3600;
  const time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const long writer = writerOfPartName(name);
    if (writer <= 0) continue;
    struct stat info;
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    const bool writerGone = ::kill(static_cast<pid_t>(writer), 0) != 0 && errno == ESRCH;
    if (writerGone || now - info.st_mtime > kStaleSeconds)
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

// Writes header and binaries under a name of this process and thread, then renames the file over
// path. A path that cannot be replaced (a folder) leaves it as it is: the next start builds from
// source again. Files that killed writers left in the folder are removed first.
CacheWrite writeCacheFile(const std::string& path, const std::string& binaries) {
  static std::atomic<unsigned> serial{0};
  const size_t slash = path.rfind('/');
  removeStaleCacheParts(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
  const std::string part =
      path + "." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1)) + ".part";
  std::string content(kCacheMagic, sizeof(kCacheMagic));
  appendUint64(content, binaries.size());
  appendUint64(content, programTextHash(binaries));
  content += binaries;
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return CacheWrite::notOpened;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool complete = ::close(fd) == 0 && done == content.size();
  if (!complete) {
    ::unlink(part.c_str());
    return CacheWrite::failed;
  }
  if (::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    return CacheWrite::notOpened;
  }
  // Earlier builds kept the length and hash in a companion file; it is no longer read.
  ::unlink((path + ".sum").c_str());
  return CacheWrite::written;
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

cl_program programFromBinary(const std::string& binary, cl_context context, cl_device_id device,
                             cl_int& status) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(binary.data());
  const size_t length = binary.size();
  cl_int binaryStatus = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithBinary(context, 1, &device, &length, &data, &binaryStatus, &status);
  return status == CL_SUCCESS ? program : nullptr;
}

cl_program programFromSource(const std::string& source, cl_context context, cl_int& status) {
  const char* text = source.c_str();
  const size_t length = source.size();
  cl_program program = clCreateProgramWithSource(context, 1, &text, &length, &status);
  return status == CL_SUCCESS ? program : nullptr;
}

// How storing a built program's binaries in its cache file went.
struct StoreResult {
  enum Outcome {
    stored,       // the file is written
    noDevice,     // the program reports no device: it has no binary at all
    queryFailed,  // the runtime did not hand the binaries over (status): nothing written
    notWritten,   // the file cannot be created or put in place: nothing written
    saveFailed,   // writing failed or threw: nothing written
  } outcome;
  cl_int status = CL_SUCCESS;
};

// Writes the binaries of every device of the built program back to back into the cache file.
StoreResult storeProgramBinary(cl_program program, const std::string& path) {
  cl_uint deviceCount = 0;
  cl_int status =
      clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(deviceCount), &deviceCount, nullptr);
  if (status != CL_SUCCESS || deviceCount == 0) return {StoreResult::noDevice, status};
  if (deviceCount > kMaxBinaryDevices) deviceCount = kMaxBinaryDevices;
  size_t sizes[kMaxBinaryDevices] = {};
  status = clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size_t) * deviceCount, sizes,
                            nullptr);
  if (status != CL_SUCCESS) return {StoreResult::queryFailed, status};
  try {
    std::vector<std::vector<unsigned char>> binaries(deviceCount);
    unsigned char* pointers[kMaxBinaryDevices] = {};
    for (cl_uint d = 0; d < deviceCount; ++d) {
      binaries[d].resize(sizes[d]);
      pointers[d] = binaries[d].data();
    }
    status = clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(unsigned char*) * deviceCount,
                              pointers, nullptr);
    if (status != CL_SUCCESS) return {StoreResult::queryFailed, status};
    std::string content;
    for (cl_uint d = 0; d < deviceCount; ++d)
      content.append(reinterpret_cast<const char*>(binaries[d].data()), binaries[d].size());
    switch (writeCacheFile(path, content)) {
      case CacheWrite::written:
        break;
      case CacheWrite::notOpened:
        return {StoreResult::notWritten};
      case CacheWrite::failed:
        return {StoreResult::saveFailed};
    }
  } catch (const std::exception&) {
    return {StoreResult::saveFailed};
  }
  return {StoreResult::stored};
}

// The cached program at path built for the device, or null (nothing usable there).
cl_program cachedProgramQuietly(const std::string& path, cl_context context, cl_device_id device) {
  if (path.empty()) return nullptr;
  const std::string binary = readCachedBinary(path);
  cl_int status = CL_SUCCESS;
  cl_program cached = binary.empty() ? nullptr : programFromBinary(binary, context, device, status);
  if (cached && clBuildProgram(cached, 1, &device, nullptr, nullptr, nullptr) == CL_SUCCESS)
    return cached;
  if (cached) clReleaseProgram(cached);
  return nullptr;
}

// The build of a ProgramBuildJob: createProgram's steps without any report. A failure leaves no
// program, and the model's own build then repeats the failing step and reports it.
BuiltProgram buildQuietly(const std::string& text, const std::string& path,
                          const std::string& installedPath, bool useCache, cl_context context,
                          cl_device_id device, ProgramCompileProgress* progress) {
  cl_int status = CL_SUCCESS;
  if (useCache) {
    for (const std::string* candidate : {&path, &installedPath})
      if (cl_program cached = cachedProgramQuietly(*candidate, context, device))
        return {cached, true, false};
  }
  // Storing the binaries is part of the compile: some runtimes finish their kernels only then.
  const CountedCompile counted(progress);
  cl_program program = programFromSource(text, context, status);
  if (!program) return {};
  if (clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr) == CL_SUCCESS) {
    const StoreResult stored = storeProgramBinary(program, path);
    if (stored.outcome != StoreResult::noDevice)
      return {program, false, stored.outcome == StoreResult::saveFailed};
  }
  clReleaseProgram(program);
  return {};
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

std::string programCacheBaseName(const std::string& deviceName, const std::string& programText) {
  std::string device = deviceName;
  for (char& c : device) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '_';
  }
  return "varnetic_" + device + "_" + std::to_string(programTextHash(programText)) + ".tmp";
}

std::string programCacheFileName(const std::string& deviceName, const std::string& programText) {
  return temporaryFolder() + programCacheBaseName(deviceName, programText);
}

std::string installedProgramFolderOfBundle() {
  // <image>/../../Resources/programs/ for the code image in <bundle>/Contents/MacOS/. Looked up
  // once: the bundle holding this code does not move while the process runs. Not through
  // getLibPath: its thread-local text, made on a plug-in's thread, crashed the host at exit.
  static const std::string folder = [] {
    std::string path = getExecPath();
    for (int up = 0; up < 2 && !path.empty(); ++up) {
      const size_t slash = path.rfind('/');
      path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
    if (path.empty()) return std::string();
    path += "/Resources/programs/";
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? path : std::string();
  }();
  return folder;
}

bool NNModel::programText(bool strideOffset, std::string& text) {
  if (layers.size() < static_cast<size_t>(static_cast<uint32_t>(layerCount))) {
    errorCallback("CompileKernels Error: Not all layers loaded: " + std::to_string(layers.size()) +
                  " of " + std::to_string(layerCount) + "\n");
    return false;
  }
  text = kernel_activations;
  if (layerCount < 1) {
    errorCallback("NNInference: No layers found!\n");
    return false;
  }
  for (NNLayer* layer : layers) {
    if (!layer->applyMacros(strideOffset)) return false;
    if (!layer->isModelInput()) text += layer->substitutedSource;
  }
  return true;
}

bool NNModel::compileKernels(cl_context context, cl_device_id device, bool strideOffset) {
  std::string text;
  if (!programText(strideOffset, text)) return false;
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
  if (pendingBuild && pendingBuild->builds(source, context, device)) {
    const BuiltProgram built = pendingBuild->take();
    pendingBuild.reset();
    if (built.program) {
      adoptProgram(built.program);
      if (built.fromCache) {
        log("createProgramWithBinary: " + std::to_string(CL_SUCCESS));
      } else {
        log("createProgramWithSource: " + std::to_string(CL_SUCCESS));
        log("clBuildProgram: " + std::to_string(CL_SUCCESS));
      }
      if (built.saveFailed) errorCallback("Failed to save shader cache");
      return true;
    }
  }

  const std::string fileName = programCacheBaseName(deviceNameOf(device), source);
  const std::string path = temporaryFolder() + fileName;
  if (useProgramCache) {
    if (loadPrecompiledKernelFromFile(path, context, device)) return true;
    // A program compiled at installation; a source build below still stores the user's own copy.
    if (!installedProgramFolder.empty() &&
        loadPrecompiledKernelFromFile(installedProgramFolder + fileName, context, device))
      return true;
  }

  // A previous program (or one rejected from the cache) is replaced.
  adoptProgram(nullptr);
  const CountedCompile counted(compileProgress);
  cl_int status = CL_SUCCESS;
  cl_program built = programFromSource(source, context, status);
  ZV_CL_CHECK(status, kModelSource);
  log("createProgramWithSource: " + std::to_string(status));
  if (!built) return false;
  program = built;
  if (!buildProgram(device)) return false;

  const StoreResult stored = storeProgramBinary(program, path);
  if (stored.outcome == StoreResult::noDevice) {
    ZV_CL_CHECK(stored.status, kModelSource);
    errorCallback("No valid binary was found");
    return false;
  }
  if (stored.outcome == StoreResult::queryFailed) ZV_CL_CHECK(stored.status, kModelSource);
  if (stored.outcome == StoreResult::saveFailed) errorCallback("Failed to save shader cache");
  return true;
}

bool NNModel::loadPrecompiledKernelFromFile(std::string path, cl_context context,
                                            cl_device_id device) {
  const std::string binary = readCachedBinary(path);
  if (binary.empty()) return false;
  cl_int status = CL_SUCCESS;
  cl_program loaded = programFromBinary(binary, context, device, status);
  if (!loaded) return false;
  adoptProgram(loaded);
  log("createProgramWithBinary: " + std::to_string(status));
  status = clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr);
  ZV_CL_CHECK(status, kModelSource);
  if (status == CL_SUCCESS) return true;

  return reportBuildLog(device);
}

void NNModel::adoptProgram(cl_program built) {
  if (program) ZV_CL_CHECK(clReleaseProgram(program), kModelSource);
  program = built;
}

bool NNModel::startProgramBuild(cl_context context, cl_device_id device,
                                std::vector<image_sizes> sizes, int defaultChannels) {
  // Without a context the sizing pass only plans; the model is sized for real when it runs.
  setInputsSizes(std::move(sizes));
  const bool planned = calculateImageSizes(nullptr, nullptr, defaultChannels);
  buffersAllocated = false;
  currentWidth = currentHeight = 0;
  std::string text;
  if (!planned || !context || !programText(strideOffsetMode != 0, text)) return false;
  // The same program already on its way is kept.
  if (pendingBuild && pendingBuild->builds(text, context, device)) return true;
  pendingBuild.reset();
  pendingBuild = std::make_unique<ProgramBuildJob>(
      std::move(text), context, device, useProgramCache, installedProgramFolder, compileProgress);
  return true;
}

void NNModel::dropProgramBuild() { pendingBuild.reset(); }

ProgramBuildJob::ProgramBuildJob(std::string text, cl_context context, cl_device_id device,
                                 bool useCache, const std::string& installedFolder,
                                 ProgramCompileProgress* progress)
    : text_(std::move(text)), context_(context), device_(device) {
  // The file names are formed here: the temporary folder comes from the environment.
  const std::string fileName = programCacheBaseName(deviceNameOf(device), text_);
  std::string path = temporaryFolder() + fileName;
  std::string installedPath = installedFolder.empty() ? std::string() : installedFolder + fileName;
  result_ = std::async(
      std::launch::async,
      [this, path = std::move(path), installedPath = std::move(installedPath), useCache, progress] {
        return buildQuietly(text_, path, installedPath, useCache, context_, device_, progress);
      });
}

ProgramBuildJob::~ProgramBuildJob() {
  const BuiltProgram unclaimed = take();
  if (unclaimed.program) clReleaseProgram(unclaimed.program);
}

bool ProgramBuildJob::builds(const std::string& text, cl_context context,
                             cl_device_id device) const {
  return context == context_ && device == device_ && text == text_;
}

BuiltProgram ProgramBuildJob::take() { return result_.valid() ? result_.get() : BuiltProgram(); }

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
