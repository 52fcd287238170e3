/*
 * Smooths images with a choice of OpenCL filters and converts between RGB and a luma-first form.
 * The luma median filters channel 0, where kernel_rgb2yuv puts the luma, so it belongs between the
 * two conversions. The recursive blur has one pass along rows and one down columns, while the
 * median and box filters slide a histogram along each row. Those two and the bilateral filter need
 * separate source and destination buffers, because they read neighbours again after results have
 * been written. Several kernels take the image width or height from the global work size, so the
 * launch size must match the image.
 */
#pragma once
#include <string>

// OpenCL sources of the switchable blur. Every filter kernel takes (source, destination,
// inputChannels, outputChannels, ...). Neighbourhoods replicate the border samples. The median
// and box filters quantise samples to MEDIANCOEF levels (0 .. MEDIANCOEFM1).

// Edge-limited recursive blur along one row: a forward then a backward sweep per channel; the
// running value is held within +-threshold of the sample it passes.
inline const std::string kernel_iir_blur_horizontal = R"CLC(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float k,
                          float threshold) {
  const int y = get_global_id(0);
  const int row = y * imageWidth * INPUT_CHANNELS_1;
  for (int ch = 0; ch < INPUT_CHANNELS_1; ch++) {
    float s = data1[row + ch];
    for (int x = 0; x < imageWidth; x++) {
      const int i = row + x * INPUT_CHANNELS_1 + ch;
      const float v = data1[i];
      float b = v * k + s * (1.0f - k);
      if (b > v + threshold) b = v + threshold;
      if (b < v - threshold) b = v - threshold;
      s = b;
      destination[i] = b;
    }
    for (int x = imageWidth - 1; x >= 0; x--) {
      const int i = row + x * INPUT_CHANNELS_1 + ch;
      const float v = destination[i];
      float b = v * k + s * (1.0f - k);
      if (b > v + threshold) b = v + threshold;
      if (b < v - threshold) b = v - threshold;
      s = b;
      destination[i] = b;
    }
  }
}
)CLC";

// The same recursive blur down one column; both sweeps read data1 (the layer passes its output
// as data1 and destination, so the backward sweep sees the forward result).
inline const std::string kernel_iir_blur_vertical = R"CLC(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageHeight, float k,
                          float threshold) {
  const int x = get_global_id(0);
  const int stride = get_global_size(0) * INPUT_CHANNELS_1;
  const int column = x * INPUT_CHANNELS_1;
  for (int ch = 0; ch < INPUT_CHANNELS_1; ch++) {
    float s = data1[column + ch];
    for (int y = 0; y < imageHeight; y++) {
      const int i = column + y * stride + ch;
      const float v = data1[i];
      float b = v * k + s * (1.0f - k);
      if (b > v + threshold) b = v + threshold;
      if (b < v - threshold) b = v - threshold;
      s = b;
      destination[i] = b;
    }
    for (int y = imageHeight - 1; y >= 0; y--) {
      const int i = column + y * stride + ch;
      const float v = data1[i];
      float b = v * k + s * (1.0f - k);
      if (b > v + threshold) b = v + threshold;
      if (b < v - threshold) b = v - threshold;
      s = b;
      destination[i] = b;
    }
  }
}
)CLC";

// Bilateral filter of the colour channels (the first three, fewer when the image has fewer);
// further channels are copied. An infinite invEdgeThreshold (threshold 0) keeps only neighbours
// of exactly the centre colour.
inline const std::string kernel_bilateral_filter = R"CLC(
#ifndef GETPIXFUNCTION
#define GETPIXFUNCTION
int bilateralPixelIndex(int x, int y, int width, int height, int channels) {
  return (clamp(x, 0, width - 1) + clamp(y, 0, height - 1) * width) * channels;
}
float bilateralGaussian(int dx, int dy, float g) {
  return (dx == 0 && dy == 0) ? 1.0f : exp(-(float)(dx * dx + dy * dy) * g);
}
#endif
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth,
                          int imageHeight, float sigma, float invEdgeThreshold) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int colours = min(INPUT_CHANNELS_1, 3);
  const float g = 0.5f / (sigma * sigma);
  const int halo = (int)fmin(50.0f, 2.0f * sigma);
  const int centre = bilateralPixelIndex(x, y, imageWidth, imageHeight, INPUT_CHANNELS_1);
  float c0[3] = {0.0f, 0.0f, 0.0f};
  float sum[3] = {0.0f, 0.0f, 0.0f};
  float weightSum = 0.0f;
  for (int i = 0; i < colours; i++) c0[i] = sourceData[centre + i];
  for (int dx = -halo; dx <= halo; dx++) {
    for (int dy = -halo; dy <= halo; dy++) {
      const int n = bilateralPixelIndex(x + dx, y + dy, imageWidth, imageHeight, INPUT_CHANNELS_1);
      float c1[3] = {0.0f, 0.0f, 0.0f};
      float d = 0.0f;
      for (int i = 0; i < colours; i++) {
        c1[i] = sourceData[n + i];
        d += fabs(c1[i] - c0[i]);
      }
      const float edge = isinf(invEdgeThreshold) ? (d == 0.0f ? 1.0f : 0.0f)
                                                  : exp(-0.5f * d * d * invEdgeThreshold);
      const float w = bilateralGaussian(dx, dy, g) * edge;
      for (int i = 0; i < colours; i++) sum[i] += w * c1[i];
      weightSum += w;
    }
  }
  for (int i = 0; i < colours; i++) destination[centre + i] = sum[i] / weightSum;
  for (int i = colours; i < INPUT_CHANNELS_1; i++) destination[centre + i] = sourceData[centre + i];
}
)CLC";

// Helpers shared by the median, luma-median and box filters.
inline const std::string kBlurHistogramHelpers = R"CLC(
#ifndef BLURHISTOGRAMFUNCTIONS
#define BLURHISTOGRAMFUNCTIONS
int blurLevel(float v, int levels) {
  const float f = v * (float)(levels - 1);
  if (!(f > -1.0f)) return 0;
  if (f >= (float)levels) return levels - 1;
  return max((int)f, 0);
}
#endif
)CLC";

// Range-limited median of every channel, one row per work item. A window histogram of
// MEDIANCOEF levels (with coarse bins of 16 levels) moves along the row; the result is the
// median of the window samples whose level lies within +-threshold of the centre's level.
inline const std::string kMedianRowBody = R"CLC(
  const int y = get_global_id(0);
  const int imageHeight = get_global_size(0);
  const int radius = (int)radiusf;
  const int levelMax = MEDIANCOEF - 1;
  int fine[MEDIANCOEF];
  int coarse[(MEDIANCOEF + 15) / 16];
  for (int c = MEDIAN_FIRST_CHANNEL; c < MEDIAN_END_CHANNEL; c++) {
    for (int i = 0; i < MEDIANCOEF; i++) fine[i] = 0;
    for (int i = 0; i < (MEDIANCOEF + 15) / 16; i++) coarse[i] = 0;
    for (int j = -radius; j <= radius; j++) {
      const int row = clamp(y + j, 0, imageHeight - 1) * imageWidth;
      for (int i = -radius; i <= radius; i++) {
        const int q = blurLevel(sourceData[(row + clamp(i, 0, imageWidth - 1)) * PIXEL_STRIDE + c],
                                MEDIANCOEF);
        fine[q]++;
        coarse[q >> 4]++;
      }
    }
    for (int x = 0; x < imageWidth; x++) {
      const int centre = (x + y * imageWidth) * PIXEL_STRIDE + c;
      const int q = blurLevel(sourceData[centre], MEDIANCOEF);
      int lo = (int)((float)q - threshold);
      int hi = (int)((float)q + threshold);
      if (lo < 0) lo = 0;
      if (hi >= MEDIANCOEF) hi = levelMax;
      int n = 0;
      if (lo <= hi) {
        const int bl = lo >> 4;
        const int bh = hi >> 4;
        if (bl == bh) {
          for (int i = lo; i <= hi; i++) n += fine[i];
        } else {
          for (int i = lo; i < (bl + 1) * 16; i++) n += fine[i];
          for (int b = bl + 1; b < bh; b++) n += coarse[b];
          for (int i = bh * 16; i <= hi; i++) n += fine[i];
        }
      }
      const int target = n / 2;
      int m = lo;
      if (target > 0) {
        int count = 0;
        int i = lo;
        const int firstEnd = min(hi, (lo | 15));
        bool found = false;
        for (; i <= firstEnd; i++) {
          count += fine[i];
          if (count >= target) { m = i; found = true; break; }
        }
        if (!found) {
          int b = (lo >> 4) + 1;
          while (b < (hi >> 4) && count + coarse[b] < target) {
            count += coarse[b];
            b++;
          }
          for (i = b * 16; i <= hi; i++) {
            count += fine[i];
            if (count >= target) { m = i; found = true; break; }
          }
          if (!found) m = hi;
        }
      }
      destination[centre] = (float)m / (float)levelMax;
      for (int j = -radius; j <= radius; j++) {
        const int row = clamp(y + j, 0, imageHeight - 1) * imageWidth;
        const int qIn = blurLevel(
            sourceData[(row + min(x + radius + 1, imageWidth - 1)) * PIXEL_STRIDE + c], MEDIANCOEF);
        fine[qIn]++;
        coarse[qIn >> 4]++;
        const int qOut =
            blurLevel(sourceData[(row + max(x - radius, 0)) * PIXEL_STRIDE + c], MEDIANCOEF);
        fine[qOut]--;
        coarse[qOut >> 4]--;
      }
    }
  }
)CLC";

// The defines must precede kMedianRowBody, and the undefs let the luma variant set its own channel
// range in the same program. Fine and coarse counts must change together: levels 10 to 50 are
// summed as fine 10 to 15, coarse bins 1 and 2, then fine 48 to 50. Each step adds column x +
// radius + 1 and removes column x - radius, clamped just as in the first fill, so every removed
// sample was counted before. With radius 2, that is 5 samples in and 5 out of 25. Threshold 0
// gives lo = hi = q, the centre's own quantised level.
inline const std::string kernel_median_filter = kBlurHistogramHelpers + R"CLC(
#define PIXEL_STRIDE INPUT_CHANNELS_1
#define MEDIAN_FIRST_CHANNEL 0
#define MEDIAN_END_CHANNEL INPUT_CHANNELS_1
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float radiusf,
                          float threshold) {
)CLC" + kMedianRowBody + R"CLC(
}
#undef PIXEL_STRIDE
#undef MEDIAN_FIRST_CHANNEL
#undef MEDIAN_END_CHANNEL
)CLC";

// The same median on channel 0 (the luma) only; the other channels are copied.
inline const std::string kernel_median_luma_filter = kBlurHistogramHelpers + R"CLC(
#define PIXEL_STRIDE INPUT_CHANNELS_1
#define MEDIAN_FIRST_CHANNEL 0
#define MEDIAN_END_CHANNEL 1
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float radiusf,
                          float threshold) {
  {
    const int rowStart = get_global_id(0) * imageWidth;
    for (int x = 0; x < imageWidth; x++) {
      const int p = (rowStart + x) * PIXEL_STRIDE;
      for (int c = 1; c < PIXEL_STRIDE; c++) destination[p + c] = sourceData[p + c];
    }
  }
)CLC" + kMedianRowBody + R"CLC(
}
#undef PIXEL_STRIDE
#undef MEDIAN_FIRST_CHANNEL
#undef MEDIAN_END_CHANNEL
)CLC";

// Range-weighted box average of the colour channels, one row per work item: levels within
// threshold of the centre weigh 16, falling linearly to 0 at twice the threshold. With a
// threshold of 0 only the centre's own level counts.
inline const std::string kernel_boxrgb_filter = kBlurHistogramHelpers + R"CLC(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float RADIUSf,
                          float threshold) {
  const int y = get_global_id(0);
  const int imageHeight = get_global_size(0);
  const int radius = (int)RADIUSf;
  const int stride = inputChannels;
  const int colours = min(inputChannels, 3);
  int histogram[3][MEDIANCOEF];
  for (int c = 0; c < 3; c++) {
    for (int i = 0; i < MEDIANCOEF; i++) histogram[c][i] = 0;
  }
  for (int j = -radius; j <= radius; j++) {
    const int row = clamp(y + j, 0, imageHeight - 1) * imageWidth;
    for (int i = -radius; i <= radius; i++) {
      const int p = (row + clamp(i, 0, imageWidth - 1)) * stride;
      for (int c = 0; c < colours; c++) histogram[c][blurLevel(sourceData[p + c], MEDIANCOEF)]++;
    }
  }
  for (int x = 0; x < imageWidth; x++) {
    const int centre = (x + y * imageWidth) * stride;
    for (int c = 0; c < colours; c++) {
      const int q = blurLevel(sourceData[centre + c], MEDIANCOEF);
      int lo = (int)((float)q - 2.0f * threshold);
      int hi = (int)((float)q + 2.0f * threshold);
      if (lo < 0) lo = 0;
      if (hi > MEDIANCOEFM1) hi = MEDIANCOEFM1;
      int weightSum = 0;
      float levelSum = 0.0f;
      for (int i = lo; i <= hi; i++) {
        int w;
        if (threshold == 0.0f) {
          w = (i == q) ? 16 : 0;
        } else {
          w = (int)(32.0f - (float)(abs(q - i) * 16) / threshold);
          w = clamp(w, 0, 16);
        }
        weightSum += w * histogram[c][i];
        levelSum += (float)(w * i * histogram[c][i]);
      }
      destination[centre + c] = (levelSum / (float)max(1, weightSum)) / (float)MEDIANCOEFM1;
    }
    for (int c = colours; c < stride; c++) destination[centre + c] = sourceData[centre + c];
    for (int j = -radius; j <= radius; j++) {
      const int row = clamp(y + j, 0, imageHeight - 1) * imageWidth;
      const int pIn = (row + min(x + radius + 1, imageWidth - 1)) * stride;
      const int pOut = (row + max(x - radius, 0)) * stride;
      for (int c = 0; c < colours; c++) {
        histogram[c][blurLevel(sourceData[pIn + c], MEDIANCOEF)]++;
        histogram[c][blurLevel(sourceData[pOut + c], MEDIANCOEF)]--;
      }
    }
  }
}
)CLC";

// Colour conversions, one work item per pixel, in place or from source to destination.
inline const std::string kernel_rgb2yuv = R"CLC(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels) {
  const int p = (get_global_id(0) + get_global_id(1) * get_global_size(0)) * INPUT_CHANNELS_1;
  if (INPUT_CHANNELS_1 < 3) return;
  const float r = sourceData[p];
  const float g = sourceData[p + 1];
  const float b = sourceData[p + 2];
  destination[p] = 0.299f * r + 0.587f * g + 0.114f * b;
  destination[p + 1] = -0.147108f * r - 0.28886f * g + 0.435912f * b + 0.5f;
  destination[p + 2] = 0.614777f * r - 0.51499f * g - 0.099978f * b + 0.5f;
}
)CLC";

// Undoes kernel_rgb2yuv up to rounding: the 0.5 offset is taken off both colour channels first, so
// a grey of 0.5 comes back as about 0.5. All three samples are read before the first write, which
// is what allows running in place. Results are not limited to [0, 1]: luma 1 with a stored v of 1
// gives red 1 + 1.13983 * 0.5, about 1.57. Images with fewer than three channels return without
// writing, and channels past the third are not written, so the destination keeps what it held
// there. The row length is get_global_size(0), which must equal the image width.
inline const std::string kernel_yuv2rgb = R"CLC(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels) {
  const int p = (get_global_id(0) + get_global_id(1) * get_global_size(0)) * INPUT_CHANNELS_1;
  if (INPUT_CHANNELS_1 < 3) return;
  const float luma = sourceData[p];
  const float u = sourceData[p + 1] - 0.5f;
  const float v = sourceData[p + 2] - 0.5f;
  destination[p] = luma + 1.13983f * v;
  destination[p + 1] = luma - 0.39465f * u - 0.58060f * v;
  destination[p + 2] = luma + 2.03211f * u;
}
)CLC";
