#pragma once
#include <cstddef>
#include <string>

// An image in memory: width x height x channels samples, channels interleaved, rows top to
// bottom. The record does not own its block: whoever allocated it frees it (with delete[]).
template <typename T>
struct image_template {
  int width = 0;
  int height = 0;
  int channels = 0;
  T* data = nullptr;

  image_template() = default;
  image_template(int w, int h, int c, T* block) : width(w), height(h), channels(c), data(block) {}

  size_t sampleCount() const {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
  }

  // "(" width ", " height ", " channels ")", used in log lines.
  std::string shape() const {
    return "(" + std::to_string(width) + ", " + std::to_string(height) + ", " +
           std::to_string(channels) + ")";
  }

  // Limits every sample to [0, 1]; a NaN stays as it is.
  void clamp() {
    const size_t n = sampleCount();
    for (size_t i = 0; i < n; ++i) {
      if (data[i] < T(0))
        data[i] = T(0);
      else if (data[i] > T(1))
        data[i] = T(1);
    }
  }
};
