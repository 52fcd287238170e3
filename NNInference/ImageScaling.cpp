/*
 * Splits an interleaved float image into a small averaged image and a full-size residual from
 * which it can be rebuilt. The averaging fills the low image, BilinearRows enlarges that row by
 * row, and the residual is the enlargement minus the image. Row loops are split into bands by
 * forEachRowBand, and each band writes only its own rows. An image's block is reused when its
 * shape already fits.
 */
#include "NNInference/ImageScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/LargeBlocks.h"
#include "platform/ParallelRows.h"

float* allocateImageBlock(int width, int height, int channels) {
  if (width < 0 || height < 0 || channels < 0) return nullptr;
  // (width x height + 1) x channels samples; a block of no channels is an empty block, not a
  // failure.
  if (channels == 0) return newLargeBlock<float>(0);
  return NewFloatBlock(width, height, channels, channels);
}

void releaseImage(image_template<float>& image) {
  delete[] image.data;
  image = image_template<float>();
}

bool reshapeImage(image_template<float>& image, int width, int height, int channels) {
  if (image.data != nullptr && image.width == width && image.height == height &&
      image.channels == channels)
    return true;
  // Freed before the new block is requested, so the two never exist at once and a failure leaves
  // the image empty.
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
  if (!reshapeImage(residual, source.width, source.height, source.channels)) {
    releaseImage(low);
    return false;
  }
  std::copy(source.data, source.data + source.sampleCount(), residual.data);
  // On failure this call has already emptied low, so only the residual is left to release.
  if (imageNonDestructiveDownscaleInPlace(residual, factor, low)) return true;
  releaseImage(residual);
  return false;
}

bool imageNonDestructiveDownscaleInPlace(image_template<float>& image, int factor,
                                         image_template<float>& low) {
  const int channels = image.channels;
  // The factor must be at least 1. The division drops the remainder: 10 x 7 with factor 4 gives a
  // 2 x 1 low image.
  if (!reshapeImage(low, image.width / factor, image.height / factor, channels)) {
    releaseImage(low);
    return false;
  }
  // Must come before the subtraction below, which overwrites the samples being averaged.
  imageDownscaleIntegral(image, low, factor);
  // Each row of the enlarged low image goes into a row of its own before the image's row is
  // subtracted from it, so the image's samples are read before they are replaced.
  const BilinearRows enlarge(low.data, low.width, low.height, image.width, image.height, channels);
  const size_t rowSamples = static_cast<size_t>(image.width) * channels;
  forEachRowBand(image.height, [&](int first, int end) {
    // One scratch row per band, so bands share no memory they write to.
    std::vector<float> row(rowSamples);
    for (int y = first; y < end; ++y) {
      enlarge.row(y, row.data());
      float* samples = image.data + static_cast<size_t>(y) * rowSamples;
      // The sign matters for rebuilding: the image is the enlarged row minus the residual, up to
      // float rounding. An enlarged 0.5 over a sample of 0.75 stores -0.25.
      for (size_t i = 0; i < rowSamples; ++i) samples[i] = row[i] - samples[i];
    }
  });
  return true;
}

void imageDownscaleIntegral(const image_template<float>& source, image_template<float> destination,
                            int factor) {
  if (destination.width == 0 || destination.height == 0 || source.channels == 0) return;
  const int channels = source.channels;
  // One over the number of pixels in a block, 0.0625 for factor 4.
  const float scale = (1.0f / static_cast<float>(factor)) / static_cast<float>(factor);
  forEachRowBand(destination.height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      for (int x = 0; x < destination.width; ++x) {
        for (int c = 0; c < channels; ++c) {
          float sum = 0.0f;
          for (int dy = 0; dy < factor; ++dy) {
            // Source pixels past the last full block are not read: at width 10 and factor 4 the
            // low image has 2 columns, and source columns 8 and 9 are left out.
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

// A non-empty destination needs a source of at least 1 x 1, since std::clamp requires an upper
// bound that is not below the lower one. The object keeps only a pointer to the source, which must
// outlive it.
BilinearRows::BilinearRows(const float* source, int sourceWidth, int sourceHeight,
                           int destinationWidth, int destinationHeight, int channels)
    : source_(source),
      sourceWidth_(sourceWidth),
      channels_(channels),
      maxY_(sourceHeight - 1),
      sy_(static_cast<float>(sourceHeight) / static_cast<float>(destinationHeight)) {
  if (destinationWidth < 1 || destinationHeight < 1 || channels < 1) return;
  const float sx = static_cast<float>(sourceWidth) / static_cast<float>(destinationWidth);
  const int maxX = sourceWidth - 1;
  // The column positions and weights are the same for every row: computed once.
  columns_.resize(static_cast<size_t>(destinationWidth));
  for (int x = 0; x < destinationWidth; ++x) {
    // Going from 2 columns to 4, sx is 0.5. Column 1 lands at u = 0.25 and mixes 0.75 of source 0
    // with 0.25 of source 1. Column 0 gives u = -0.25, which floor takes to -1, and both
    // neighbours then clamp to source 0.
    const float u = static_cast<float>(x) * sx - 0.25f;
    const int x0 = static_cast<int>(std::floor(u));
    columns_[static_cast<size_t>(x)] = {
        static_cast<size_t>(std::clamp(x0, 0, maxX)) * static_cast<size_t>(channels),
        static_cast<size_t>(std::clamp(x0 + 1, 0, maxX)) * static_cast<size_t>(channels),
        u - static_cast<float>(x0)};
  }
}

void BilinearRows::row(int y, float* out) const {
  const int channels = channels_;
  const float v = static_cast<float>(y) * sy_ - 0.25f;
  const int y0 = static_cast<int>(std::floor(v));
  const float fy = v - static_cast<float>(y0);
  const int ya = std::clamp(y0, 0, maxY_);
  const int yb = std::clamp(y0 + 1, 0, maxY_);
  const float* rowA = source_ + static_cast<size_t>(ya) * sourceWidth_ * channels;
  const float* rowB = source_ + static_cast<size_t>(yb) * sourceWidth_ * channels;
  for (const Column& col : columns_) {
    const float fx = col.fx;
    const float* p00 = rowA + col.a;
    const float* p10 = rowA + col.b;
    const float* p01 = rowB + col.a;
    const float* p11 = rowB + col.b;
    // The four weights add up to 1 within rounding, so flat areas keep their value. With fx and fy
    // both 0.25 they are 0.5625, 0.1875, 0.1875 and 0.0625.
    const float w00 = (1.0f - fx) * (1.0f - fy);
    const float w10 = fx * (1.0f - fy);
    const float w01 = (1.0f - fx) * fy;
    const float w11 = fx * fy;
    for (int c = 0; c < channels; ++c)
      out[c] = p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11;
    out += channels;
  }
}

void imageUpscaleBilinear(const float* source, float* destination, int sourceWidth,
                          int sourceHeight, int destinationWidth, int destinationHeight,
                          int channels) {
  if (destinationWidth < 1 || destinationHeight < 1 || channels < 1) return;
  const BilinearRows enlarge(source, sourceWidth, sourceHeight, destinationWidth, destinationHeight,
                             channels);
  const size_t rowSamples = static_cast<size_t>(destinationWidth) * channels;
  forEachRowBand(destinationHeight, [&](int first, int end) {
    // Each y has its own span of the destination, so bands do not overlap. The destination must
    // not share memory with the source, which is read throughout.
    for (int y = first; y < end; ++y) enlarge.row(y, destination + y * rowSamples);
  });
}
