// Speed of the save preparation: a 24-megapixel RGBA output (6000 x 4000) converted into the
// bitmap of each output layout (`ImageHandler::PrepareDataForSaving`), best of five runs. Each
// row also prints a hash of the bitmap's pixels, so two builds can be compared for the same bytes
// as well as for speed.
//
//   bench_save_preparation [width height]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/imageio/image_handler.h"

namespace {

struct Case {
  const char* label;
  const char* path;
  bool keepAlpha;
  bool gray;
  int sourceBits;
};

// FNV-1a over every scan line's pixel bytes (the padding at the end of a line left out).
uint64_t pixelHash(FIBITMAP* bitmap) {
  uint64_t hash = 1469598103934665603ull;
  const unsigned lineBytes = FreeImage_GetLine(bitmap);
  for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
    const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (unsigned i = 0; i < lineBytes; ++i) hash = (hash ^ line[i]) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const size_t floats = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;

  // Samples a little beyond [0, 1] on both sides, so the limits are exercised too.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-0.1f, 1.1f);
  auto* pixels = new float[floats];
  for (size_t i = 0; i < floats; ++i) pixels[i] = sample(random);
  // The gray cases read a gray image: red = green = blue.
  auto* grayPixels = new float[floats];
  for (size_t i = 0; i < floats; i += 4)
    grayPixels[i] = grayPixels[i + 1] = grayPixels[i + 2] = pixels[i], grayPixels[i + 3] = 1.0f;

  const Case cases[] = {
      {"PNG, alpha kept", "o.png", true, false, 8},
      {"PNG, opaque", "o.png", false, false, 8},
      {"TIFF, alpha kept", "o.tif", true, false, 8},
      {"TIFF, opaque", "o.tif", false, false, 8},
      {"JPEG", "o.jpg", false, false, 8},
      {"grayscale PNG, 8 bits", "o.png", false, true, 8},
      {"grayscale TIFF, 16 bits", "o.tif", false, true, 16},
  };
  std::printf("| Save preparation of %d x %d | seconds (best of 5) | pixel hash |\n|---|---|---|\n",
              width, height);
  for (const Case& c : cases) {
    ImageHandler handler;
    handler.outputImage = image_template<float>(width, height, 4, c.gray ? grayPixels : pixels);
    handler.grayImage = c.gray;
    handler.sourceBitsPerSample = c.sourceBits;
    double best = 1e9;
    std::string error;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      if (!handler.PrepareDataForSaving(c.path, c.keepAlpha, error)) {
        std::fprintf(stderr, "%s: %s\n", c.label, error.c_str());
        return 1;
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (took.count() < best) best = took.count();
    }
    std::printf("| %s | %.3f | %016llx |\n", c.label, best,
                static_cast<unsigned long long>(pixelHash(handler.outputBitmap)));
    FreeImage_Unload(handler.outputBitmap);
    handler.outputBitmap = nullptr;
    handler.outputImage = image_template<float>();  // the pixels are the benchmark's
  }
  delete[] pixels;
  delete[] grayPixels;
  return 0;
}
