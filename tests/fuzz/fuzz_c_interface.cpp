// Fuzzes the C interface's pixel call with odd sizes and settings: null or non-positive
// arguments give the argument code, and every accepted call stays inside the host's
// width x height x 4 floats (the allocation is exact, so AddressSanitizer sees any overrun).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/photo_engine.h"
#include "plugin/Kestrobin.h"
#include "tests/fuzz/FuzzModels.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void* startInstance() {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static void* instance = startInstance();
  zvfuzz::InputReader in(data, size);
  const uint8_t mode = in.take<uint8_t>();
  const int32_t rawWidth = in.take<int32_t>();
  const int32_t rawHeight = in.take<int32_t>();
  const int8_t scale = in.take<int8_t>();
  const uint8_t layer = in.take<uint8_t>();

  const std::string settings =
      "{\"Scale\":" + std::to_string(scale) + ",\"Layer\":" + std::to_string(layer & 1) + "}";
  if (setSettingsFromJson(instance, settings.c_str()) != 0) std::abort();

  if (mode % 4 == 0) {
    // Any sizes with no buffer at all.
    if (processImageFromMemory(instance, nullptr, rawWidth, rawHeight, progress) !=
        KESTROBIN_BAD_ARGUMENT)
      std::abort();
    return 0;
  }
  // Small sizes (the pixel call really runs), or a non-positive one.
  int width = 1 + static_cast<int>(static_cast<uint32_t>(rawWidth) % 40u);
  int height = 1 + static_cast<int>(static_cast<uint32_t>(rawHeight) % 40u);
  if (mode % 4 == 1 && rawWidth <= 0) width = rawWidth;
  if (mode % 4 == 1 && rawHeight <= 0) height = rawHeight;

  if (width <= 0 || height <= 0) {
    std::vector<float> one(4, 0.5f);
    if (processImageFromMemory(instance, one.data(), width, height, progress) !=
        KESTROBIN_BAD_ARGUMENT)
      std::abort();
    return 0;
  }

  const size_t count = static_cast<size_t>(width) * height * 4;
  float* pixels = new float[count];  // exactly the host's buffer, no slack
  for (size_t i = 0; i < count; ++i) {
    const size_t at = in.size() ? i % in.size() : 0;
    pixels[i] = in.size() ? in.data()[at] / 255.0f : 0.5f;
  }
  const int result = processImageFromMemory(instance, pixels, width, height, progress);
  if (result == KESTROBIN_BAD_ARGUMENT || result == KESTROBIN_NULL_INSTANCE ||
      result == KESTROBIN_NOT_INITIALIZED)
    std::abort();
  char text[256];
  getTextError(instance, text, sizeof text);
  if (std::memchr(text, 0, sizeof text) == nullptr) std::abort();
  delete[] pixels;
  return 0;
}
