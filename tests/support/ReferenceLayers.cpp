/*
 * Computes network layers and image filters on the CPU in plain loops, as expected values for
 * tests. Each function takes whole tensors and returns a new one, leaving its inputs unchanged and
 * sharing no state. Samples are interleaved by channel, which the functions that index data
 * directly rely on. The convolutions share strideOffset for placing the filter and activate for
 * the final step, while the median and box filters share the level helpers. Long sums run in
 * double, so that rounding in the reference stays small. Sizes and weight counts are mostly taken
 * as given, so callers have to pass matching ones.
 */
#include "ReferenceLayers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zvtest::layerref {

// Codes are compared with their blank padding, so "elu " needs its trailing blank. An unknown code
// throws, so a mistyped test cannot pass as a linear layer.
float activate(const std::string& code, float x) {
  if (code == "relu") return x >= 0.0f ? x : 0.0f;
  if (code == "elu ") return x >= 0.0f ? x : std::exp(x) - 1.0f;
  if (code == "lre1") return x >= 0.0f ? x : 0.1f * x;
  if (code == "lre3") return x >= 0.0f ? x : 0.3f * x;
  if (code == "sigm") return 1.0f / (1.0f + std::exp(-x));
  if (code == "line") return x;
  throw std::invalid_argument("unknown activation " + code);
}

// Shift of the filter's centre within each stride step. For stride 2 and width 3 it is 1 without
// the mode and (2 - 1) / 2 = 0 with it; for width 4 both give 1. With stride 1 it is 0 either way.
int strideOffset(int stride, int filterWidth, bool strideOffsetMode) {
  return strideOffsetMode ? (stride - filterWidth % 2) / 2 : stride / 2;
}

namespace {
bool inside(const Tensor& t, int x, int y) {
  return x >= 0 && y >= 0 && x < t.width && y < t.height;
}
}  // namespace

// Weights are ordered by output channel, filter row, filter column and input channel. The output
// size is the input size divided by the stride, rounded down, and bias needs one value per output
// channel.
Tensor conv2d(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& bias,
              int filterWidth, int filterHeight, int outputChannels, int stride, int dilation,
              bool strideOffsetMode, const std::string& activation) {
  const bool pointWise = filterWidth == 1 && filterHeight == 1;
  // A 1x1 filter gets no shift, so with stride 2 it reads columns 0, 2, 4 in both modes.
  const int offset = pointWise ? 0 : strideOffset(stride, filterWidth, strideOffsetMode);
  Tensor out(in.width / stride, in.height / stride, outputChannels);
  const int cin = in.channels;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int oc = 0; oc < outputChannels; ++oc) {
        double sum = 0.0;
        for (int ky = 0; ky < filterHeight; ++ky)
          for (int kx = 0; kx < filterWidth; ++kx) {
            // With stride 2, width 3, dilation 1 and offset 1, output column 0 reads input columns
            // 0 to 2 and column 1 reads 2 to 4. Dilation spreads the taps around the same centre.
            const int sx = x * stride + offset + (kx - filterWidth / 2) * dilation;
            const int sy = y * stride + offset + (ky - filterHeight / 2) * dilation;
            // Skipping a position outside the image counts it as zero; the remaining weights are
            // not rescaled.
            if (!inside(in, sx, sy)) continue;
            for (int ic = 0; ic < cin; ++ic)
              sum += double(in.at(sx, sy, ic)) *
                     weights[((size_t(oc) * filterHeight + ky) * filterWidth + kx) * cin + ic];
          }
        out.at(x, y, oc) = activate(activation, float(sum) + bias[oc]);
      }
  return out;
}

// Filters each channel by itself, with weights ordered by row, column and channel. Unlike conv2d
// it has no exception for 1x1 filters, so the stride offset applies to them as well.
Tensor depthwise(const Tensor& in, const std::vector<float>& weights,
                 const std::vector<float>& bias, int filterWidth, int filterHeight, int stride,
                 bool strideOffsetMode, const std::string& activation) {
  const int offset = strideOffset(stride, filterWidth, strideOffsetMode);
  Tensor out(in.width / stride, in.height / stride, in.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < in.channels; ++c) {
        double sum = 0.0;
        for (int ky = 0; ky < filterHeight; ++ky)
          for (int kx = 0; kx < filterWidth; ++kx) {
            const int sx = x * stride + offset + kx - filterWidth / 2;
            const int sy = y * stride + offset + ky - filterHeight / 2;
            if (inside(in, sx, sy))
              sum += double(in.at(sx, sy, c)) *
                     weights[(size_t(ky) * filterWidth + kx) * in.channels + c];
          }
        out.at(x, y, c) = activate(activation, float(sum) + bias[c]);
      }
  return out;
}

// Does the depthwise and the pointwise step pixel by pixel. The stride applies to the first step
// only, and bias and activation come once, after the second; nothing is applied in between.
Tensor separable(const Tensor& in, const std::vector<float>& depthwiseWeights,
                 const std::vector<float>& pointwiseWeights, const std::vector<float>& bias,
                 int filterWidth, int filterHeight, int outputChannels, int stride,
                 bool strideOffsetMode, const std::string& activation) {
  const int offset = strideOffset(stride, filterWidth, strideOffsetMode);
  const int cin = in.channels;
  Tensor out(in.width / stride, in.height / stride, outputChannels);
  // Holds the depthwise sums of the current pixel, unrounded, for all output channels to reuse.
  std::vector<double> stage(cin);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      for (int ic = 0; ic < cin; ++ic) {
        double sum = 0.0;
        for (int ky = 0; ky < filterHeight; ++ky)
          for (int kx = 0; kx < filterWidth; ++kx) {
            const int sx = x * stride + offset + kx - filterWidth / 2;
            const int sy = y * stride + offset + ky - filterHeight / 2;
            if (inside(in, sx, sy))
              sum += double(in.at(sx, sy, ic)) *
                     depthwiseWeights[(size_t(ky) * filterWidth + kx) * cin + ic];
          }
        stage[ic] = sum;
      }
      for (int oc = 0; oc < outputChannels; ++oc) {
        double sum = 0.0;
        for (int ic = 0; ic < cin; ++ic) sum += stage[ic] * pointwiseWeights[size_t(oc) * cin + ic];
        out.at(x, y, oc) = activate(activation, float(sum) + bias[oc]);
      }
    }
  return out;
}

// An odd last row or column is left out: width 5 gives 2 output columns, made from columns 0 to 3.
// This also keeps the reads at 2 * x + 1 inside the image.
Tensor averagePool2x2Strides2(const Tensor& in) {
  Tensor out(in.width / 2, in.height / 2, in.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < in.channels; ++c)
        out.at(x, y, c) = 0.25f * (in.at(2 * x, 2 * y, c) + in.at(2 * x + 1, 2 * y, c) +
                                   in.at(2 * x, 2 * y + 1, c) + in.at(2 * x + 1, 2 * y + 1, c));
  return out;
}

// Keeps the size by reading clamped positions past the border. The divisor is therefore 9
// everywhere, and an edge sample counts more than once.
Tensor averagePool3x3Strides1(const Tensor& in) {
  Tensor out(in.width, in.height, in.channels);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      for (int c = 0; c < in.channels; ++c) {
        float sum = 0.0f;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += in.clamped(x + dx, y + dy, c);
        out.at(x, y, c) = sum / 9.0f;
      }
  return out;
}

// The window covers the pixel with its right and lower neighbours, so the result sits half a pixel
// off the input; clamping serves the last row and column.
Tensor averagePool2x2Strides1(const Tensor& in) {
  Tensor out(in.width, in.height, in.channels);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      for (int c = 0; c < in.channels; ++c)
        out.at(x, y, c) = 0.25f * (in.clamped(x, y, c) + in.clamped(x + 1, y, c) +
                                   in.clamped(x, y + 1, c) + in.clamped(x + 1, y + 1, c));
  return out;
}

// Rounds odd sizes down in the same way as averagePool2x2Strides2.
Tensor maxPool2x2(const Tensor& in) {
  Tensor out(in.width / 2, in.height / 2, in.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < in.channels; ++c)
        out.at(x, y, c) = std::max({in.at(2 * x, 2 * y, c), in.at(2 * x + 1, 2 * y, c),
                                    in.at(2 * x, 2 * y + 1, c), in.at(2 * x + 1, 2 * y + 1, c)});
  return out;
}

Tensor upsampleNearest(const Tensor& in) {
  Tensor out(in.width * 2, in.height * 2, in.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < in.channels; ++c) out.at(x, y, c) = in.at(x / 2, y / 2, c);
  return out;
}

// Half-pixel-centred sampling: output x maps to input (x + 0.5) / 2 - 0.5, borders replicated.
Tensor upsampleBilinear(const Tensor& in) {
  Tensor out(in.width * 2, in.height * 2, in.channels);
  for (int y = 0; y < out.height; ++y) {
    const double v = (y + 0.5) / 2.0 - 0.5;
    // Needs floor, as a plain cast rounds towards zero. Output row 0 maps to -0.25, which gives y0
    // = -1 and fy = 0.75; both rows then clamp to row 0. Row 1 maps to 0.25, with y0 = 0 and fy =
    // 0.25.
    const int y0 = int(std::floor(v));
    const double fy = v - y0;
    for (int x = 0; x < out.width; ++x) {
      const double u = (x + 0.5) / 2.0 - 0.5;
      const int x0 = int(std::floor(u));
      const double fx = u - x0;
      for (int c = 0; c < in.channels; ++c) {
        const double top = (1 - fx) * in.clamped(x0, y0, c) + fx * in.clamped(x0 + 1, y0, c);
        const double bottom =
            (1 - fx) * in.clamped(x0, y0 + 1, c) + fx * in.clamped(x0 + 1, y0 + 1, c);
        out.at(x, y, c) = float((1 - fy) * top + fy * bottom);
      }
    }
  }
  return out;
}

Tensor globalAverage(const Tensor& in) {
  Tensor out(1, 1, in.channels);
  for (int c = 0; c < in.channels; ++c) {
    double sum = 0.0;
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x) sum += in.at(x, y, c);
    // The pixel count is multiplied in double, so a large image cannot overflow an int.
    out.at(0, 0, c) = float(sum / (double(in.width) * in.height));
  }
  return out;
}

Tensor globalMax(const Tensor& in) {
  Tensor out(1, 1, in.channels);
  for (int c = 0; c < in.channels; ++c) {
    // Starts from a real sample instead of 0, so a channel with only negative values gives its
    // true maximum. The input needs at least one pixel.
    float best = in.at(0, 0, c);
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x) best = std::max(best, in.at(x, y, c));
    out.at(0, 0, c) = best;
  }
  return out;
}

// Reads the input as one flat list, in the order its samples are stored. The weights are ordered
// by input first and output second, the reverse of conv2d's order.
Tensor dense(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& bias,
             int inputCount, int outputChannels, const std::string& activation) {
  Tensor out(1, 1, outputChannels);
  for (int oc = 0; oc < outputChannels; ++oc) {
    double sum = 0.0;
    for (int i = 0; i < inputCount; ++i)
      sum += double(in.data[i]) * weights[size_t(i) * outputChannels + oc];
    out.at(0, 0, oc) = activate(activation, float(sum) + bias[oc]);
  }
  return out;
}

Tensor mapSamples(const Tensor& in, float (*f)(float)) {
  Tensor out = in;
  for (float& v : out.data) v = f(v);
  return out;
}

float clip01(float v) { return v >= 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v); }

namespace {
constexpr double kLogFloor = 0.001;
}

// Maps 0 to 0 and 1 to 1 along a logarithm that lifts dark values: 0.5 becomes ln(501) / ln(1001),
// about 0.90. The floor keeps the logarithm finite at 0. Values above 1 go on along the curve.
float logMapping(float v) {
  if (v < 0.0f) return 0.0f;
  return float((std::log(v + kLogFloor) - std::log(kLogFloor)) /
               std::log((1.0 + kLogFloor) / kLogFloor));
}

// Inverse of logMapping for values from 0 up: 0.5 gives about 0.031 and 1 gives 1. Inputs below 0
// are not cut off and come out slightly negative.
float expMapping(float v) {
  return float(std::exp(v * std::log((1.0 + kLogFloor) / kLogFloor) + std::log(kLogFloor)) -
               kLogFloor);
}

Tensor linear(const Tensor& in, float a, float b) {
  Tensor out = in;
  for (float& v : out.data) v = a * v + b;
  return out;
}

// Scales each colour's distance from the pixel's mean: factor 0 gives grey, 1 changes nothing, and
// (0.9, 0.6, 0.3) with factor 2 becomes (1.2, 0.6, 0). Nothing is clipped. Tensors with fewer than
// three channels come back unchanged, and a fourth channel is kept.
Tensor saturation(const Tensor& in, float factor) {
  Tensor out = in;
  if (in.channels < 3) return out;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const float grey = (in.at(x, y, 0) + in.at(x, y, 1) + in.at(x, y, 2)) / 3.0f;
      for (int c = 0; c < 3; ++c) out.at(x, y, c) = (in.at(x, y, c) - grey) * factor + grey;
    }
  return out;
}

namespace {
struct Rgb {
  double r, g, b;
};
double level2(const Rgb& u) { return (u.r + 2.0 * u.g + u.b) * 0.25; }
Rgb scaled(const Rgb& u, double f) { return {u.r * f, u.g * f, u.b * f}; }
Rgb pixel(const Tensor& t, int x, int y) { return {t.at(x, y, 0), t.at(x, y, 1), t.at(x, y, 2)}; }
}  // namespace

// Adds limited and gated detail to a scaled base. Both tensors need three channels and the base's
// size; further channels are copied from the base.
Tensor mix2(const Tensor& base, const Tensor& detail, const Mix2Params& p) {
  Tensor out = base;
  for (int y = 0; y < base.height; ++y)
    for (int x = 0; x < base.width; ++x) {
      const Rgb s = pixel(base, x, y);
      Rgb v = pixel(detail, x, y);
      const double level = level2(v);
      // Scaling all three colours alike brings the level down to the limit and keeps the detail's
      // hue.
      if (std::fabs(level) > p.limit2) v = scaled(v, p.limit2 / std::fabs(level));
      const double m = std::fabs(level2(v));
      if (m < p.gate2) {
        v = scaled(v, 0.5);
      } else if (m < 2.0 * p.gate2) {
        // Joins the halved range to the unchanged one without a jump: the level is gate2 / 2 at
        // gate2 and 2 * gate2 at twice that. With gate2 = 0.1, a level of 0.15 becomes 0.125.
        const double n = (m - 2.0 * p.gate2) * 1.5 + 2.0 * p.gate2;
        v = scaled(v, n / m);
      }
      v = scaled(v, p.mix2);
      Rgb b = {s.r * p.mix1 + p.bias, s.g * p.mix1 + p.bias, s.b * p.mix1 + p.bias};
      // Fades from the untouched base at level 0 to the adjusted one at blackMask, so the bias
      // does not lift black. Halfway up, t = 0.5 gives a mask of 0.75. The tiny bound avoids
      // dividing by zero when the mask is off.
      if (p.blackMask > 0.000001) {
        const double baseLevel = level2(s);
        if (baseLevel < p.blackMask) {
          const double t = baseLevel / p.blackMask;
          const double mask = 1.0 - (1.0 - t) * (1.0 - t);
          b = {s.r * (1 - mask) + b.r * mask, s.g * (1 - mask) + b.g * mask,
               s.b * (1 - mask) + b.b * mask};
        }
      }
      out.at(x, y, 0) = float(b.r + v.r);
      out.at(x, y, 1) = float(b.g + v.g);
      out.at(x, y, 2) = float(b.b + v.b);
    }
  return out;
}

// Leaves values below q alone and compresses those above q + 0.2 to a slope of 0.3. With q = 0.7,
// an input of 1.0 gives 0.09 + 0.7 + 0.07 = 0.86.
float highlightCurve(float x, float q) {
  const double w = 0.2, k = 0.3;
  if (x < q) return x;
  if (x > q + w) return float((x - q) * k + q + w * (1 - k) / 2);
  const double t = (x - q) / w;
  // The curve's value at q + w, equal to what the straight part gives there: q + 0.13. The cubic
  // below starts with slope 1 and ends with slope k, so neither the value nor the slope jumps at
  // the joins.
  const double p1 = w * k + q + w * (1 - k) / 2;
  const double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
  const double h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
  return float(h00 * q + h10 * w + h01 * p1 + h11 * k * w);
}

Tensor mix3(const Tensor& base, const Tensor& detail2, const Tensor& detail3, const Mix3Params& p) {
  Tensor out = base;
  for (int y = 0; y < base.height; ++y)
    for (int x = 0; x < base.width; ++x) {
      double b[3];
      for (int c = 0; c < 3; ++c) b[c] = (base.at(x, y, c) * p.mix1 + p.bias) * p.brightness;
      const double lum =
          0.125 * b[0] + 0.5 * b[1] + 0.125 * b[2] + 0.5 * std::max({b[0], b[1], b[2]});
      // The same amount is added to all three colours, which keeps their differences. A grey of
      // 0.8 has lum 1.0; with a threshold of 0.7 the lift is 0.86 - 1.0 = -0.14. The details are
      // added afterwards and are not compressed.
      const double lift = highlightCurve(float(lum), p.highlightThreshold) - lum;
      for (int c = 0; c < 3; ++c)
        out.at(x, y, c) =
            float(b[c] + lift + detail2.at(x, y, c) * p.mix2 + detail3.at(x, y, c) * p.mix3);
    }
  return out;
}

// Takes width and height from the first input, so the list must not be empty and the others have
// to cover that size.
Tensor concatenate(const std::vector<const Tensor*>& inputs) {
  int channels = 0;
  for (const Tensor* t : inputs) channels += t->channels;
  Tensor out(inputs[0]->width, inputs[0]->height, channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int c0 = 0;
      for (const Tensor* t : inputs) {
        for (int c = 0; c < t->channels; ++c) out.at(x, y, c0 + c) = t->at(x, y, c);
        // Moves on to the next input's first output channel: after an input of 3 channels, the
        // second one starts at 3.
        c0 += t->channels;
      }
    }
  return out;
}

// The range is half open: start 1 and end 3 give the two channels 1 and 2.
Tensor split(const Tensor& in, int start, int end) {
  Tensor out(in.width, in.height, end - start);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      for (int c = start; c < end; ++c) out.at(x, y, c - start) = in.at(x, y, c);
  return out;
}

// The arguments are the final sizes, not repeat counts. With an input width of 4 and a target of
// 10, column 9 reads column 1.
Tensor tile(const Tensor& in, int width, int height, int channels) {
  Tensor out(width, height, channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        out.at(x, y, c) = in.at(x % in.width, y % in.height, c % in.channels);
  return out;
}

Tensor reshape(const Tensor& in, int width, int height, int channels) {
  Tensor out(width, height, channels);
  // The stored order stays as it is, so the new sizes have to multiply to the same number of
  // samples.
  out.data = in.data;
  return out;
}

// Mode 1 swaps width with channels; any other mode swaps height with channels.
Tensor transpose(const Tensor& in, int mode) {
  if (mode == 1) {
    Tensor out(in.channels, in.height, in.width);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        for (int c = 0; c < out.channels; ++c) out.at(x, y, c) = in.at(c, y, x);
    return out;
  }
  Tensor out(in.width, in.channels, in.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < out.channels; ++c) out.at(x, y, c) = in.at(x, c, y);
  return out;
}

// Treats a as a matrix with its rows along the height and its columns along the channels, at width
// 1. The rows of b are runs of b.channels in its flat data, and b needs a.channels of them.
Tensor matmul(const Tensor& a, const Tensor& b) {
  Tensor out(1, a.height, b.channels);
  for (int y = 0; y < a.height; ++y)
    for (int c = 0; c < b.channels; ++c) {
      double sum = 0.0;
      for (int m = 0; m < a.channels; ++m)
        sum += double(a.at(0, y, m)) * b.data[size_t(m) * b.channels + c];
      out.at(0, y, c) = float(sum);
    }
  return out;
}

Tensor groupNorm(const Tensor& in, int groups, const std::vector<float>& gamma,
                 const std::vector<float>& beta) {
  const int channels = in.channels;
  // Group count 0 puts all channels into one group, and more groups than channels gives one
  // channel each. With 10 channels and 3 groups the runs hold 3, 3, 3 and 1, which is why end is
  // capped.
  const int perGroup = groups > 0 ? std::max(channels / groups, 1) : channels;
  const size_t pixels = size_t(in.width) * in.height;
  Tensor out = in;
  for (int start = 0; start < channels; start += perGroup) {
    const int end = std::min(start + perGroup, channels);
    double sum = 0.0;
    for (size_t p = 0; p < pixels; ++p)
      for (int c = start; c < end; ++c) sum += in.data[p * channels + c];
    const double mean = sum / (double(pixels) * (end - start));
    double squares = 0.0;
    for (size_t p = 0; p < pixels; ++p)
      for (int c = start; c < end; ++c) {
        const double d = in.data[p * channels + c] - mean;
        squares += d * d;
      }
    const double variance = squares / (double(pixels) * (end - start));
    // One mean and variance serve the whole group, but gamma and beta are per channel. The 0.01
    // under the root keeps a flat group from dividing by zero; its output is just beta.
    for (size_t p = 0; p < pixels; ++p)
      for (int c = start; c < end; ++c)
        out.data[p * channels + c] = float(
            (in.data[p * channels + c] - mean) * gamma[c] / std::sqrt(variance + 0.01) + beta[c]);
  }
  return out;
}

// Weight of the current sample in blurStep, so a smaller result blurs more: p0 = 10 gives tan(pi /
// 16), about 0.2. At p0 = 0 the tangent is huge and the cap makes it 0.9999, almost no blur.
float recursiveBlurWeight(float p0) {
  const double k = std::tan((3.14159265358979323846 / 2.0) / double(0.7f * p0 + 1.0f));
  return float(std::min(k, double(0.9999f)));
}

namespace {
// Mixes the sample with the running state and holds the result within threshold of the sample, so
// strong edges survive.
float blurStep(float v, float s, float k, float threshold) {
  float b = v * k + s * (1.0f - k);
  if (b > v + threshold) b = v + threshold;
  if (b < v - threshold) b = v - threshold;
  return b;
}
}  // namespace

// Runs right, left, down and up, each pass working on the result of the one before. The state
// carries over when the direction turns. As the threshold holds per pass, a sample can move by up
// to four times that amount in all.
Tensor recursiveBlur(const Tensor& in, float k, float threshold) {
  Tensor out = in;
  for (int y = 0; y < in.height; ++y)
    for (int c = 0; c < in.channels; ++c) {
      float s = in.at(0, y, c);
      for (int x = 0; x < in.width; ++x)
        out.at(x, y, c) = s = blurStep(in.at(x, y, c), s, k, threshold);
      for (int x = in.width - 1; x >= 0; --x)
        out.at(x, y, c) = s = blurStep(out.at(x, y, c), s, k, threshold);
    }
  for (int x = 0; x < in.width; ++x)
    for (int c = 0; c < in.channels; ++c) {
      float s = out.at(x, 0, c);
      for (int y = 0; y < in.height; ++y)
        out.at(x, y, c) = s = blurStep(out.at(x, y, c), s, k, threshold);
      for (int y = in.height - 1; y >= 0; --y)
        out.at(x, y, c) = s = blurStep(out.at(x, y, c), s, k, threshold);
    }
  return out;
}

Tensor bilateral(const Tensor& in, float sigma, float invEdgeThreshold) {
  Tensor out = in;
  const int colours = std::min(in.channels, 3);
  const double g = 0.5 / (double(sigma) * sigma);
  // Two sigmas, at most 50 pixels each way: sigma 3 reads a window of 13 by 13.
  const int halo = int(std::min(50.0f, 2.0f * sigma));
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      double sum[3] = {0, 0, 0}, weightSum = 0;
      for (int dx = -halo; dx <= halo; ++dx)
        for (int dy = -halo; dy <= halo; ++dy) {
          double d = 0;
          for (int c = 0; c < colours; ++c)
            d += std::fabs(in.clamped(x + dx, y + dy, c) - in.at(x, y, c));
          // The centre's weight is set directly because with sigma 0 the factor g is infinite, and
          // zero times infinity is not a number. The window is then the centre alone and the image
          // stays unchanged.
          const double spatial = (dx == 0 && dy == 0) ? 1.0 : std::exp(-(dx * dx + dy * dy) * g);
          // An infinite edge factor (threshold 0) keeps only neighbours of the centre's colour.
          const double edge = std::isinf(invEdgeThreshold)
                                  ? (d == 0.0 ? 1.0 : 0.0)
                                  : std::exp(-0.5 * d * d * invEdgeThreshold);
          const double w = spatial * edge;
          for (int c = 0; c < colours; ++c) sum[c] += w * in.clamped(x + dx, y + dy, c);
          weightSum += w;
        }
      // The centre has weight 1, so the divisor is not zero for finite samples.
      for (int c = 0; c < colours; ++c) out.at(x, y, c) = float(sum[c] / weightSum);
    }
  return out;
}

// Truncates instead of rounding: 0.5 gives 127. The negated test also sends NaN to 0, and both
// bounds come before the cast, which is undefined for values an int cannot hold.
int histogramLevel(float v) {
  const float f = v * 255.0f;
  if (!(f > -1.0f)) return 0;
  if (f >= 256.0f) return 255;
  return std::max(int(f), 0);
}

namespace {
void levelRange(int q, float spread, int& lo, int& hi) {
  // Both ends are truncated before clamping: level 100 with spread 2.5 gives 97 to 102.
  lo = int(float(q) - spread);
  hi = int(float(q) + spread);
  if (lo < 0) lo = 0;
  if (hi > 255) hi = 255;
}
}  // namespace

// Median over the neighbours whose level is close to the centre's, so the result is always a
// multiple of 1/255. Channels outside firstChannel to endChannel - 1 are copied.
Tensor rangeMedian(const Tensor& in, int radius, float threshold, int firstChannel,
                   int endChannel) {
  Tensor out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      for (int c = firstChannel; c < endChannel; ++c) {
        int lo, hi;
        levelRange(histogramLevel(in.at(x, y, c)), threshold, lo, hi);
        std::vector<int> inRange;
        for (int j = -radius; j <= radius; ++j)
          for (int i = -radius; i <= radius; ++i) {
            const int q = histogramLevel(in.clamped(x + i, y + j, c));
            if (q >= lo && q <= hi) inRange.push_back(q);
          }
        std::sort(inRange.begin(), inRange.end());
        // Nine samples give half = 4 and thus the fourth smallest. A lone centre gives half = 0,
        // and the result is lo rather than its own level.
        const size_t half = inRange.size() / 2;
        // The smallest level at which the count from lo reaches half: the (half)-th sample.
        const int m = half == 0 ? lo : inRange[half - 1];
        out.at(x, y, c) = float(m) / 255.0f;
      }
  return out;
}

// The 0.5 moves the two colour differences, which are about 0 for grey, to the middle of the
// range.
Tensor rgbToYuv(const Tensor& in) {
  Tensor out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const float r = in.at(x, y, 0), g = in.at(x, y, 1), b = in.at(x, y, 2);
      out.at(x, y, 0) = 0.299f * r + 0.587f * g + 0.114f * b;
      out.at(x, y, 1) = -0.147108f * r - 0.28886f * g + 0.435912f * b + 0.5f;
      out.at(x, y, 2) = 0.614777f * r - 0.51499f * g - 0.099978f * b + 0.5f;
    }
  return out;
}

// Takes the 0.5 off again before mixing. The coefficients are rounded, so a round trip through
// both functions needs a small tolerance.
Tensor yuvToRgb(const Tensor& in) {
  Tensor out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const float luma = in.at(x, y, 0), u = in.at(x, y, 1) - 0.5f, v = in.at(x, y, 2) - 0.5f;
      out.at(x, y, 0) = luma + 1.13983f * v;
      out.at(x, y, 1) = luma - 0.39465f * u - 0.58060f * v;
      out.at(x, y, 2) = luma + 2.03211f * u;
    }
  return out;
}

Tensor rangeBox(const Tensor& in, int radius, float threshold) {
  Tensor out = in;
  const int colours = std::min(in.channels, 3);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      for (int c = 0; c < colours; ++c) {
        const int q = histogramLevel(in.at(x, y, c));
        int lo, hi;
        levelRange(q, 2.0f * threshold, lo, hi);
        long weightSum = 0;
        double levelSum = 0;
        for (int j = -radius; j <= radius; ++j)
          for (int i = -radius; i <= radius; ++i) {
            const int level = histogramLevel(in.clamped(x + i, y + j, c));
            if (level < lo || level > hi) continue;
            // The weight is 16 up to a distance of threshold and falls to 0 at twice that: with
            // threshold 4, distances 4, 6 and 8 give 16, 8 and 0. Threshold 0 is handled apart to
            // avoid the division and keeps equal levels only.
            int w = threshold == 0.0f ? (level == q ? 16 : 0)
                                      : int(32.0f - float(std::abs(q - level) * 16) / threshold);
            w = std::clamp(w, 0, 16);
            weightSum += w;
            levelSum += double(w) * level;
          }
        // The average is not rounded back to a level, so unlike rangeMedian the result can lie
        // between two levels.
        out.at(x, y, c) = float(levelSum / double(std::max(1L, weightSum)) / 255.0);
      }
  return out;
}

}  // namespace zvtest::layerref
