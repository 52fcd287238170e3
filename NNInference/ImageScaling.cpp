#include "NNInference/ImageScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/LargeBlocks.h"
#include "platform/ParallelRows.h"

float* allocateImageBlock(int width, int height, int channels) {
  if (width < 0 || height < 0 || channels < 0) return nullptr;
  // A count whose product wraps would give a short block, and one above the largest array new[]
  // throws instead of returning null: both are memory that cannot be had.
  size_t count = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &count) ||
      __builtin_add_overflow(count, size_t{1}, &count) ||
      __builtin_mul_overflow(count, static_cast<size_t>(channels), &count) ||
      count > static_cast<size_t>(PTRDIFF_MAX) / sizeof(float))
    return nullptr;
  return newLargeBlock<float>(count);
}

void releaseImage(image_template<float>& image) {
  delete[] image.data;
  image = image_template<float>();
}

bool reshapeImage(image_template<float>& image, int width, int height, int channels) {
  if (image.data != nullptr && image.width == width && image.height == height &&
      image.channels == channels)
    return true;
  releaseImage(image);
  image.data = allocateImageBlock(width, height, channels);
  if (image.data == nullptr) return false;
  image.width = width;
  image.height = height;
  image.channels = channels;
  return true;
}

bool imageNonDestructiveDownscale(const image_template<float>& source, int factor,
                                  image_template<float>& low, image_template<float>& residual) {
  const int channels = source.channels;
  if (!reshapeImage(low, source.width / factor, source.height / factor, channels) ||
      !reshapeImage(residual, source.width, source.height, channels)) {
    releaseImage(low);
    releaseImage(residual);
    return false;
  }
  const int lowWidth = low.width;
  const int lowHeight = low.height;

  imageDownscaleIntegral(source, low, factor);
  imageUpscaleBilinear(low.data, residual.data, lowWidth, lowHeight, source.width, source.height,
                       channels);
  const size_t rowSamples = static_cast<size_t>(source.width) * channels;
  forEachRowBand(source.height, [&](int first, int end) {
    const size_t from = static_cast<size_t>(first) * rowSamples;
    const size_t to = static_cast<size_t>(end) * rowSamples;
    for (size_t i = from; i < to; ++i) residual.data[i] -= source.data[i];
  });
  return true;
}

void imageDownscaleIntegral(const image_template<float>& source, image_template<float> destination,
                            int factor) {
  if (destination.width == 0 || destination.height == 0 || source.channels == 0) return;
  const int channels = source.channels;
  const float scale = (1.0f / static_cast<float>(factor)) / static_cast<float>(factor);
  forEachRowBand(destination.height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      for (int x = 0; x < destination.width; ++x) {
        for (int c = 0; c < channels; ++c) {
          float sum = 0.0f;
          for (int dy = 0; dy < factor; ++dy) {
            const float* row =
                source.data + (static_cast<size_t>(y * factor + dy) * source.width) * channels;
            for (int dx = 0; dx < factor; ++dx)
              sum += row[static_cast<size_t>(x * factor + dx) * channels + c];
          }
          destination.data[(static_cast<size_t>(y) * destination.width + x) * channels + c] =
              sum * scale;
        }
      }
    }
  });
}

void imageUpscaleBilinear(const float* source, float* destination, int sourceWidth,
                          int sourceHeight, int destinationWidth, int destinationHeight,
                          int channels) {
  if (destinationWidth < 1 || destinationHeight < 1 || channels < 1) return;
  const float sx = static_cast<float>(sourceWidth) / static_cast<float>(destinationWidth);
  const float sy = static_cast<float>(sourceHeight) / static_cast<float>(destinationHeight);
  const int maxX = sourceWidth - 1;
  const int maxY = sourceHeight - 1;
  // The column positions and weights are the same for every row: compute them once.
  struct Column {
    size_t a, b;  // sample offsets of the left and right source pixels
    float fx;
  };
  std::vector<Column> columns(static_cast<size_t>(destinationWidth));
  for (int x = 0; x < destinationWidth; ++x) {
    const float u = static_cast<float>(x) * sx - 0.25f;
    const int x0 = static_cast<int>(std::floor(u));
    columns[static_cast<size_t>(x)] = {
        static_cast<size_t>(std::clamp(x0, 0, maxX)) * static_cast<size_t>(channels),
        static_cast<size_t>(std::clamp(x0 + 1, 0, maxX)) * static_cast<size_t>(channels),
        u - static_cast<float>(x0)};
  }
  forEachRowBand(destinationHeight, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const float v = static_cast<float>(y) * sy - 0.25f;
      const int y0 = static_cast<int>(std::floor(v));
      const float fy = v - static_cast<float>(y0);
      const int ya = std::clamp(y0, 0, maxY);
      const int yb = std::clamp(y0 + 1, 0, maxY);
      const float* rowA = source + static_cast<size_t>(ya) * sourceWidth * channels;
      const float* rowB = source + static_cast<size_t>(yb) * sourceWidth * channels;
      float* out = destination + static_cast<size_t>(y) * destinationWidth * channels;
      for (int x = 0; x < destinationWidth; ++x, out += channels) {
        const Column& col = columns[static_cast<size_t>(x)];
        const float fx = col.fx;
        const float* p00 = rowA + col.a;
        const float* p10 = rowA + col.b;
        const float* p01 = rowB + col.a;
        const float* p11 = rowB + col.b;
        const float w00 = (1.0f - fx) * (1.0f - fy);
        const float w10 = fx * (1.0f - fy);
        const float w01 = (1.0f - fx) * fy;
        const float w11 = fx * fy;
        for (int c = 0; c < channels; ++c)
          out[c] = p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11;
      }
    }
  });
}
