/*
 * Moves pixels between planes that hold one channel each and float images that hold all channels
 * of a pixel side by side. Embedding fills one channel per call, so a colour image takes one call
 * per plane, and extraction undoes the scaling and leaves unselected pixels alone. Compositing
 * over white works in place on the float image. No state is kept between calls, and unusable
 * arguments make a call return before it writes anything.
 */
#include "plugin/PlaneConverters.h"

#include <cstdint>
#include <cstring>

namespace {

// Samples are read and written through memcpy: host rows need not be aligned to the sample size.
template <typename T>
T load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void store(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

bool knownDepth(int depth) { return depth == 8 || depth == 16 || depth == 32; }

// Whether the mask sample at `at` selects its pixel (at least half on).
bool selects(const unsigned char* at, int maskDepth) {
  switch (maskDepth) {
    case 8:
      return *at >= 128;
    case 16:
      return load<uint16_t>(at) >= 16384;
    case 32:
      // The threshold matches the 8-bit one: 0.5 gives 127.5 and is not selected, while 128 / 255
      // is the lowest value meant to pass.
      return load<float>(at) * 255.0f >= 128.0f;  // NaN selects nothing
    default:
      return true;
  }
}

}  // namespace

void imageEmbedPlaneIntoRGBFloat(unsigned char* source, image_template<float>& image, int rowBytes,
                                 int depth, int plane) {
  if (!source || !image.data || !knownDepth(depth) || plane < 0 || plane >= image.channels) return;
  const int C = image.channels;
  for (int r = 0; r < image.height; ++r) {
    const unsigned char* row = source + static_cast<ptrdiff_t>(r) * rowBytes;
    // Each row starts at its own pixel offset plus the channel: with width 4, 3 channels, row 2
    // and plane 1 that is index 25, then 28, 31 and 34. The cast comes first so that the product
    // is not computed in int.
    float* out = image.data + static_cast<size_t>(r) * image.width * C + plane;
    for (int c = 0; c < image.width; ++c, out += C) {
      switch (depth) {
        case 8:
          *out = static_cast<float>(row[c]) / 255.0f;
          break;
        case 16:
          *out = static_cast<float>(load<uint16_t>(row + 2 * c)) * (1.0f / 32768.0f);
          break;
        default:
          *out = load<float>(row + 4 * c);
          break;
      }
    }
  }
}

void imagePremultiplyAlphaToWhite(image_template<float>& image) {
  if (!image.data || image.width <= 0 || image.height <= 0 || image.channels < 4) return;
  const int C = image.channels;
  const size_t n = static_cast<size_t>(image.width) * image.height;
  float* p = image.data;
  for (size_t i = 0; i < n; ++i, p += C) {
    // An opaque pixel keeps its samples exactly: 1 - (1 - c) would drop low bits of c.
    if (!(p[3] < 1.0f)) continue;
    // With alpha 0.25 a sample of 0.2 becomes 1 - 0.25 * 0.8 = 0.8; alpha 0 gives plain white.
    for (int c = 0; c < 3; ++c) p[c] = 1.0f - p[3] * (1.0f - p[c]);
  }
}

void imageExtractPlaneFromRGBFloatWithMask(const image_template<float>& image,
                                           unsigned char* destination, int depth, int plane,
                                           unsigned char* mask, int maskDepth,
                                           int destinationRowBytes, int maskRowBytes) {
  if (!destination || !image.data || !knownDepth(depth) || plane < 0 || plane >= image.channels)
    return;
  const int C = image.channels;
  const int sampleBytes = depth / 8;
  const int maskBytes = maskDepth >= 8 ? maskDepth / 8 : 1;
  const ptrdiff_t destinationRow = destinationRowBytes > 0
                                       ? destinationRowBytes
                                       : static_cast<ptrdiff_t>(image.width) * sampleBytes;
  const ptrdiff_t maskRow =
      maskRowBytes > 0 ? maskRowBytes : static_cast<ptrdiff_t>(image.width) * maskBytes;

  for (int r = 0; r < image.height; ++r) {
    unsigned char* out = destination + r * destinationRow;
    const unsigned char* m = mask ? mask + r * maskRow : nullptr;
    const float* in = image.data + static_cast<size_t>(r) * image.width * C + plane;
    for (int c = 0; c < image.width; ++c, in += C, out += sampleBytes) {
      // Skipping still advances both pointers through the loop header, so later pixels stay
      // aligned.
      if (m && !selects(m + static_cast<ptrdiff_t>(c) * maskBytes, maskDepth)) continue;
      const float x = *in;
      switch (depth) {
        case 8: {
          // 0.5 gives 127.5 + 0.5 = 128. The range is checked before the cast because converting
          // an out-of-range float to an integer is undefined.
          const float v = x * 255.0f + 0.5f;  // rounded; NaN and negatives give 0
          *out = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<unsigned char>(v) : 0);
          break;
        }
        case 16: {
          // Scaling by a power of two is exact here, so a 16-bit sample up to 32768 that was
          // embedded comes back unchanged despite the truncation.
          const float v = x * 32768.0f;  // truncated
          store<uint16_t>(out, v >= 32768.0f ? 32768 : (v > 0.0f ? static_cast<uint16_t>(v) : 0));
          break;
        }
        default:
          // Float planes take the sample unclamped, so values outside 0 to 1 survive.
          store<float>(out, x);
          break;
      }
    }
  }
}
