/*
 * Builds input tensors, computes expected layer outputs from them on the CPU, and measures how far
 * another result lies from such an output. The layer functions return a new tensor and leave their
 * arguments unchanged. Both the standalone activation and the convolution pass samples through the
 * same scalar function, so a change there shifts both. The caller's generator is the only state
 * that lasts between calls, so the order of random draws decides the inputs.
 */
#include "support/ReferenceOps.h"

#include <cmath>
#include <limits>

namespace zvtest::ref {

Tensor randomTensor(std::mt19937& rng, int width, int height, int channels, float lo, float hi) {
  Tensor t(width, height, channels);
  t.data = randomValues(rng, t.data.size(), lo, hi);
  return t;
}

std::vector<float> randomValues(std::mt19937& rng, size_t count, float lo, float hi) {
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> values(count);
  for (float& v : values) v = dist(rng);
  return values;
}

// Codes match exactly, trailing space included; "line" and unknown codes fall through and return x
// unchanged.
float activate(const std::string& code, float x) {
  if (code == "relu") return x >= 0 ? x : 0.0f;
  if (code == "elu ") return x >= 0 ? x : std::exp(x) - 1.0f;
  if (code == "lre1") return x >= 0 ? x : 0.1f * x;
  if (code == "lre3") return x >= 0 ? x : 0.3f * x;
  if (code == "sigm") return 1.0f / (1.0f + std::exp(-x));
  return x;
}

Tensor activation(const Tensor& input, const std::string& code) {
  Tensor out = input;
  for (float& v : out.data) v = activate(code, v);
  return out;
}

Tensor add(const Tensor& a, const Tensor& b) {
  Tensor out = a;
  // b needs at least as many samples as a, since only a's size bounds the loop.
  for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = a.data[i] + b.data[i];
  return out;
}

Tensor subtract(const Tensor& a, const Tensor& b) {
  Tensor out = a;
  for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = a.data[i] - b.data[i];
  return out;
}

Tensor multiply(const Tensor& a, const Tensor& b) {
  Tensor out = a;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < a.channels; ++c)
        out.at(x, y, c) = a.at(x, y, c) * b.at(x, y, c % b.channels);
  return out;
}

Tensor reshape(const Tensor& input, int width, int height, int channels) {
  Tensor out(width, height, channels);
  // Surplus input is dropped, and output samples beyond the input stay zero.
  for (size_t i = 0; i < out.data.size() && i < input.data.size(); ++i) out.data[i] = input.data[i];
  return out;
}

Tensor convolve(const Tensor& input, const Convolution& conv) {
  const int s = conv.strides;
  Tensor out(input.width / s, input.height / s, conv.outputChannels);
  const bool pointWise = conv.filterWidth == 1 && conv.filterHeight == 1;
  // The filter width sets the offset for both axes. With stride 2 and width 3, the mode gives (2 -
  // 1) / 2 = 0 instead of 1.
  const int offset = pointWise ? 0 : conv.strideOffsetMode ? (s - conv.filterWidth % 2) / 2 : s / 2;
  // Even filters reach one tap further to the left and top: width 4 covers -2..1, width 3 covers
  // -1..1.
  const int hwc = conv.filterWidth / 2, hhc = conv.filterHeight / 2;
  const int hwf = (conv.filterWidth - 1) / 2, hhf = (conv.filterHeight - 1) / 2;
  const int d = pointWise ? 1 : conv.dilation;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int sx = x * s + offset, sy = y * s + offset;
      for (int oc = 0; oc < out.channels; ++oc) {
        double sum = 0;
        for (int dy = -hhc; dy <= hhf; ++dy) {
          for (int dx = -hwc; dx <= hwf; ++dx) {
            const int ix = sx + dx * d, iy = sy + dy * d;
            // Skipping a tap equals reading zero; weights are indexed by dx and dy, so the
            // remaining taps keep theirs.
            if (ix < 0 || iy < 0 || ix >= input.width || iy >= input.height) continue;
            for (int ic = 0; ic < input.channels; ++ic) {
              const size_t w =
                  ((size_t(oc) * conv.filterHeight + (dy + hhc)) * conv.filterWidth + (dx + hwc)) *
                      input.channels +
                  ic;
              sum += double(input.at(ix, iy, ic)) * conv.weights[w];
            }
          }
        }
        out.at(x, y, oc) = activate(conv.activation, float(sum) + conv.bias[oc]);
      }
    }
  }
  return out;
}

float maxAbsDifference(const Tensor& a, const std::vector<float>& b) {
  if (b.size() < a.data.size()) return std::numeric_limits<float>::infinity();
  float worst = 0;
  for (size_t i = 0; i < a.data.size(); ++i) {
    const float diff = std::fabs(a.data[i] - b[i]);
    if (!(diff <= worst)) worst = diff;  // NaN counts as the worst
  }
  return worst;
}

}  // namespace zvtest::ref
