// Fuzzes the C interface as a careless host drives it: one instance, made once per process, takes
// a sequence of calls read from the input (settings as JSON text, settings and message reads into
// buffers of any size, colour profiles, pixel calls with odd sizes or arguments, file calls on
// damaged files and odd output paths). Checked after every call: the argument codes, every write
// stays inside the host's buffer (each is allocated exactly, so AddressSanitizer sees an overrun),
// texts handed back are zero-terminated, and a file call never changes its input or a file that
// is not an image of the output's format.
//
// The input chooses every call and its arguments, so the fuzzer keeps what reached new code. A
// network run (a pixel or a file call that gets that far) costs a tenth of a second to seconds
// (a whole tile, whatever the image's size) where every other call takes microseconds, and the
// fuzzer soon prefers inputs that make one. So an input makes at most one pixel or file call, at
// "Fine dirt" unless its own byte asks for the dirt size the settings calls chose, and such a call
// is made only while those calls have taken less than half the process's time (always the first
// 16, so the seeds and a saved input replay in a process of their own); a call not made ends the
// input.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/photo_engine.h"
#include "plugin/Kestrobin.h"
#include "tests/fuzz/FuzzModels.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Calls of the C interface made in this process, and how many of them were pixel or file calls
// (the ones that may run the network), reported at its end.
long calls = 0;
long networkCalls = 0;

// Whether a pixel or file call may run now: the first 16 of the process (the seeds' coarse runs
// take seconds), then while the later ones have taken less than half the time since the 16th.
using Clock = std::chrono::steady_clock;
constexpr long kFreeNetworkCalls = 16;
Clock::time_point budgetStart;
Clock::duration networkTime{};
bool networkCallAllowed() {
  return networkCalls < kFreeNetworkCalls || networkTime * 2 < Clock::now() - budgetStart;
}

template <typename Call>
void timedNetworkCall(Call call) {
  const Clock::time_point start = Clock::now();
  call();
  if (networkCalls >= kFreeNetworkCalls) networkTime += Clock::now() - start;
  if (++networkCalls == kFreeNetworkCalls) budgetStart = Clock::now();
}

void* startInstance() {
  std::atexit([] {
    std::fprintf(stderr,
                 "fuzz_c_interface: %ld calls of the C interface, %ld pixel or file calls\n", calls,
                 networkCalls);
  });
  const std::string models = zvfuzz::privateFolder() + "/models";
  ::mkdir(models.c_str(), 0700);
  if (!zvfuzz::writeModelFolder(models)) std::abort();
  PhotoEngine::resourceFolderOverride() = models;
  void* instance = createInstance();
  if (!instance) {
    std::fprintf(stderr, "fuzz_c_interface: createInstance failed (no OpenCL device?)\n");
    std::abort();
  }
  return instance;
}

void progress(void*, float) {}

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_c_interface: %s\n", what);
  std::abort();
}

// Up to limit bytes from the input as a text without zero bytes.
std::string takeText(zvfuzz::InputReader& in, size_t limit) {
  const size_t wanted = in.take<uint8_t>() % (limit + 1);
  std::string text;
  while (text.size() < wanted && in.size() > 0) {
    const char c = static_cast<char>(in.take<uint8_t>());
    if (c != '\0') text.push_back(c);
  }
  return text;
}

// A text read back into a buffer of exactly size bytes: zero-terminated within it.
template <typename Read>
void readIntoExactBuffer(void* instance, int size, Read read) {
  char* buffer = new char[static_cast<size_t>(size)];
  std::memset(buffer, 'x', static_cast<size_t>(size));
  read(instance, buffer, size);
  ++calls;
  check(std::memchr(buffer, 0, static_cast<size_t>(size)) != nullptr, "text not terminated");
  delete[] buffer;
}

void setSettingsFromNumbers(void* instance, zvfuzz::InputReader& in) {
  const float alpha1 = in.take<float>();
  const float alpha2 = in.take<float>();
  const int8_t scale = in.take<int8_t>();
  const uint8_t layer = in.take<uint8_t>();
  char json[256];
  std::snprintf(json, sizeof json, "{\"Alpha1\":%.9g,\"Alpha2\":%.9g,\"Scale\":%d,\"Layer\":%d}",
                static_cast<double>(alpha1), static_cast<double>(alpha2), scale, layer & 1);
  // NaN and infinity are no JSON numbers; every finite number is taken.
  const bool finite = std::isfinite(alpha1) && std::isfinite(alpha2);
  const int result = setSettingsFromJson(instance, json);
  ++calls;
  if (finite) check(result == 0, "well-formed settings refused");
}

void processBadArguments(void* instance, zvfuzz::InputReader& in) {
  const int32_t width = in.take<int32_t>();
  const int32_t height = in.take<int32_t>();
  float one[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  check(
      processImageFromMemory(instance, nullptr, width, height, progress) == KESTROBIN_BAD_ARGUMENT,
      "a null buffer was taken");
  if (width <= 0 || height <= 0)
    check(processImageFromMemory(instance, one, width, height, progress) == KESTROBIN_BAD_ARGUMENT,
          "a size that is not positive was taken");
  check(processImageFromMemory(nullptr, one, 1, 1, progress) == KESTROBIN_NULL_INSTANCE,
        "a null instance was taken");
  // Any other address is no instance.
  check(processImageFromMemory(one, one, 1, 1, progress) == KESTROBIN_NOT_INITIALIZED,
        "a foreign address was taken for an instance");
  clearInstance(nullptr);
  calls += 5;
}

// The dirt size of a network run: the one the settings calls chose when the input's byte says so
// (a multiple of 16: coarse and medium dirt work on a tile 16 or 4 times as large), otherwise fine.
void chooseDirtSize(void* instance, zvfuzz::InputReader& in) {
  if (in.take<uint8_t>() % 16 != 0) setSettingsFromJson(instance, "{\"Scale\":3}");
}

void processPixels(void* instance, zvfuzz::InputReader& in) {
  // Up to 40 x 40: one tile of the network's run, as for any image up to the tile's size.
  const int width = 1 + in.take<uint8_t>() % 40;
  const int height = 1 + in.take<uint8_t>() % 40;
  chooseDirtSize(instance, in);
  const size_t count = static_cast<size_t>(width) * height * 4;
  float* pixels = new float[count];  // exactly the host's buffer, no slack
  for (size_t i = 0; i < count; ++i) {
    const size_t at = in.size() ? i % in.size() : 0;
    pixels[i] = in.size() ? in.data()[at] / 255.0f : 0.5f;
  }
  const std::vector<float> alpha = [&] {
    std::vector<float> a;
    for (size_t i = 3; i < count; i += 4) a.push_back(pixels[i]);
    return a;
  }();
  const int result = processImageFromMemory(instance, pixels, width, height, progress);
  calls += 3;
  check(result != KESTROBIN_BAD_ARGUMENT && result != KESTROBIN_NULL_INSTANCE &&
            result != KESTROBIN_NOT_INITIALIZED,
        "a valid pixel call was refused as invalid");
  char settings[256];
  getSettingsInJson(instance, settings, sizeof settings);
  // Without the "Layer" setting the caller's alpha stays as it was.
  if (result == KESTROBIN_OK && std::strstr(settings, "\"Layer\":0") != nullptr)
    for (size_t p = 0; p < alpha.size(); ++p)
      check(std::memcmp(&pixels[p * 4 + 3], &alpha[p], sizeof(float)) == 0, "alpha changed");
  delete[] pixels;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A file call with input bytes from the fuzz input and an output path of one of a few shapes.
// Beside them lie a text file and a folder that no call may change.
void processFile(void* instance, zvfuzz::InputReader& in) {
  static const char* const kInputNames[] = {"in.png", "in.jpg", "in.tif", "in.bmp", "in"};
  static const char* const kOutputs[] = {
      "",       "out.png", "out.jpg", "out.tif", "notes.txt", "notes.txt/x.png", "in.png",
      "in.jpg", "folder",  "a.b/c",   "./here",  "kept",      "kept/x.png",      "out.tif/",
  };
  static int serial = 0;
  const std::string folder = zvfuzz::privateFolder() + "/file" + std::to_string(serial++ % 4);
  std::filesystem::remove_all(folder);
  ::mkdir(folder.c_str(), 0700);
  ::mkdir((folder + "/kept").c_str(), 0700);
  const std::string notes = "a note the user wrote\n";
  zvfuzz::writeBytes(folder + "/notes.txt", reinterpret_cast<const uint8_t*>(notes.data()),
                     notes.size());

  const std::string inputName = kInputNames[in.take<uint8_t>() % 5];
  const std::string outputName = kOutputs[in.take<uint8_t>() % 14];
  // The dirt size is the call's own argument: any value, fine dirt unless the choice keeps it.
  const int8_t anyResolution = static_cast<int8_t>(in.take<uint8_t>());
  const int resolution = in.take<uint8_t>() % 16 == 0 ? anyResolution : 3;
  const bool alpha = in.take<uint8_t>() & 1;
  const float strength = in.take<float>(1.0f);
  const float secondStrength = in.take<float>(1.0f);
  const size_t length = in.take<uint16_t>() % (in.size() + 1);
  const std::string inputBytes(reinterpret_cast<const char*>(in.data()), length);
  for (size_t i = 0; i < length; ++i) in.take<uint8_t>();
  const std::string input = folder + "/" + inputName;
  zvfuzz::writeBytes(input, reinterpret_cast<const uint8_t*>(inputBytes.data()), length);

  const std::wstring output = outputName.empty() ? std::wstring() : wide(folder + "/" + outputName);
  processImageFromFile(instance, wide(input).c_str(), output.c_str(), resolution, alpha, progress,
                       strength, secondStrength);
  ++calls;
  check(zvfuzz::readFile(input) == inputBytes, "the input file changed");
  check(zvfuzz::readFile(folder + "/notes.txt") == notes, "a text file was changed");
  struct stat info;
  check(::stat((folder + "/kept").c_str(), &info) == 0 && S_ISDIR(info.st_mode),
        "a folder was replaced");
  readIntoExactBuffer(instance, 1 + in.take<uint8_t>(), getTextError);
}

}  // namespace

// Made before the fuzzer's clock starts: the instance, and one fine-dirt run that builds both
// networks' programs (a build takes seconds to tens of seconds with a cold kernel cache, which
// would eat a short run's time). The instance keeps the settings it had before that run.
void* fuzzedInstance = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  void* const instance = fuzzedInstance = startInstance();
  char settings[256];
  getSettingsInJson(instance, settings, sizeof settings);
  setSettingsFromJson(instance, "{\"Scale\":3}");
  float pixel[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  check(processImageFromMemory(instance, pixel, 1, 1, progress) == KESTROBIN_OK,
        "the first network run failed");
  check(setSettingsFromJson(instance, settings) == 0, "the settings could not be restored");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* const instance = fuzzedInstance;
  zvfuzz::InputReader in(data, size);
  bool networkCallMade = false;
  const int steps = in.take<uint8_t>() % 32;
  for (int step = 0; step < steps && in.size() > 0; ++step) {
    switch (in.take<uint8_t>() % 8) {
      case 0:
        setSettingsFromNumbers(instance, in);
        break;
      case 1: {
        const std::string text = takeText(in, 200);
        const int result = setSettingsFromJson(instance, text.c_str());
        ++calls;
        check(result == 0 || result == -1, "settings gave a code that is neither 0 nor -1");
        break;
      }
      case 2:
        readIntoExactBuffer(instance, 1 + in.take<uint8_t>(), getSettingsInJson);
        break;
      case 3:
        readIntoExactBuffer(instance, 1 + in.take<uint8_t>(), getTextError);
        break;
      case 4: {
        const std::string profile = takeText(in, 64);
        const bool nullData = in.take<uint8_t>() & 1;
        setIccProfile(instance, nullData ? nullptr : profile.data(),
                      static_cast<unsigned>(profile.size()));
        ++calls;
        break;
      }
      case 5:
        processBadArguments(instance, in);
        break;
      case 6:
        if (networkCallMade || !networkCallAllowed()) return 0;
        timedNetworkCall([&] { processPixels(instance, in); });
        networkCallMade = true;
        break;
      case 7:
        if (networkCallMade || !networkCallAllowed()) return 0;
        timedNetworkCall([&] { processFile(instance, in); });
        networkCallMade = true;
        break;
    }
  }
  return 0;
}
