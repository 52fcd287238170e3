#pragma once
#include <algorithm>
#include <random>
#include <string>
#include <vector>

// Plain C++ formulas of the core layer kernels (activations, two-input arithmetic, copy and the
// convolutions), written from their definitions with explicit loops and bounds checks.
namespace zvtest::ref {

// A tensor in the engine's layout: sample (x, y, c) at (x + y * width) * channels + c.
struct Tensor {
  int width = 0, height = 0, channels = 0;
  std::vector<float> data;

  Tensor() = default;
  Tensor(int w, int h, int c) : width(w), height(h), channels(c), data(size_t(w) * h * c, 0.0f) {}
  float& at(int x, int y, int c) { return data[(size_t(x) + size_t(y) * width) * channels + c]; }
  float at(int x, int y, int c) const {
    return data[(size_t(x) + size_t(y) * width) * channels + c];
  }
  // The sample with both coordinates limited to the tensor (replicated border).
  float clamped(int x, int y, int c) const {
    return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), c);
  }
  size_t size() const { return data.size(); }
};

// Uniform random samples in [lo, hi).

Tensor randomTensor(std::mt19937& rng, int width, int height, int channels, float lo = -1.0f,
                    float hi = 1.0f);
std::vector<float> randomValues(std::mt19937& rng, size_t count, float lo = -1.0f, float hi = 1.0f);

// The activation named by a four-character code ("line", "relu", "elu ", "lre1", "lre3", "sigm").
float activate(const std::string& code, float x);
Tensor activation(const Tensor& input, const std::string& code);

Tensor add(const Tensor& a, const Tensor& b);
Tensor subtract(const Tensor& a, const Tensor& b);
// b may have fewer channels; channel c of the output uses channel c mod b.channels.
Tensor multiply(const Tensor& a, const Tensor& b);
// The same floats in storage order under another shape.
Tensor reshape(const Tensor& input, int width, int height, int channels);

struct Convolution {
  int filterWidth = 1, filterHeight = 1;
  int outputChannels = 1;
  int strides = 1;
  int dilation = 1;
  bool strideOffsetMode = false;
  std::string activation = "line";
  std::vector<float> weights;  // ((oc * FH + ky) * FW + kx) * C_in + ic
  std::vector<float> bias;     // one per output channel
};

// The convolution of an input with zero padding: output (W_in / S) x (H_in / S). Filters larger
// than 1 x 1 centre output x on input x * S + o (o = S / 2, or (S - FW mod 2) / 2 in stride-offset
// mode) with taps -FW/2 .. (FW-1)/2 times the dilation; 1 x 1 filters read input (x * S, y * S).
Tensor convolve(const Tensor& input, const Convolution& conv);

// Largest absolute difference; infinite when the shapes differ.
float maxAbsDifference(const Tensor& a, const std::vector<float>& b);

}  // namespace zvtest::ref
