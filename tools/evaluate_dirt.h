#pragma once
// Evaluation of the dirt network as the product runs it: synthetic dirt on clean photographs,
// the tiled run of the facade as the engine makes it (engine/dirt_run.h), the clamp and the blend
// at full strength, and the metrics against the clean photograph. A classic median-and-threshold
// dust filter runs on the same input for comparison. Used by tools/evaluate_dirt.cpp (the full
// table) and by the network tests (the small version).

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "NNInference/ImageScaling.h"
#include "NNInference/VarneticClass.h"
#include "NNInference/image_template.h"
#include "engine/blend.h"
#include "engine/dirt_run.h"
#include "tools/detail_mend.h"

namespace zveval {

// A 3-channel float image, channels interleaved, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> samples;

  Image() = default;
  Image(int w, int h, float value = 0.0f)
      : width(w), height(h), samples(static_cast<size_t>(w) * h * 3, value) {}
  float* pixel(int x, int y) { return &samples[(static_cast<size_t>(y) * width + x) * 3]; }
  const float* pixel(int x, int y) const {
    return &samples[(static_cast<size_t>(y) * width + x) * 3];
  }
  image_template<float> view() { return image_template<float>(width, height, 3, samples.data()); }
};

// Reads any image FreeImage knows as RGB floats in [0, 1], resized by `scale` with the
// Catmull-Rom filter when it is not 1; throws when it cannot.
inline Image loadImage(const std::string& path, double scale = 1.0) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
  FIBITMAP* bitmap = format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, path.c_str(), 0);
  if (bitmap == nullptr) throw std::runtime_error("cannot read image " + path);
  FIBITMAP* rgb = FreeImage_ConvertTo24Bits(bitmap);
  FreeImage_Unload(bitmap);
  if (rgb != nullptr && scale != 1.0) {
    FIBITMAP* resized = FreeImage_Rescale(
        rgb, static_cast<int>(std::lround(FreeImage_GetWidth(rgb) * scale)),
        static_cast<int>(std::lround(FreeImage_GetHeight(rgb) * scale)), FILTER_CATMULLROM);
    FreeImage_Unload(rgb);
    rgb = resized;
  }
  if (rgb == nullptr) throw std::runtime_error("cannot convert image " + path);
  Image image(static_cast<int>(FreeImage_GetWidth(rgb)),
              static_cast<int>(FreeImage_GetHeight(rgb)));
  for (int y = 0; y < image.height; ++y) {
    // FreeImage stores rows bottom-up.
    const BYTE* line = FreeImage_GetScanLine(rgb, image.height - 1 - y);
    for (int x = 0; x < image.width; ++x) {
      float* p = image.pixel(x, y);
      p[0] = line[x * 3 + FI_RGBA_RED] / 255.0f;
      p[1] = line[x * 3 + FI_RGBA_GREEN] / 255.0f;
      p[2] = line[x * 3 + FI_RGBA_BLUE] / 255.0f;
    }
  }
  FreeImage_Unload(rgb);
  return image;
}

inline void saveImage(const Image& image, const std::string& path) {
  FIBITMAP* rgb = FreeImage_Allocate(image.width, image.height, 24);
  if (rgb == nullptr) throw std::runtime_error("cannot allocate bitmap");
  for (int y = 0; y < image.height; ++y) {
    BYTE* line = FreeImage_GetScanLine(rgb, image.height - 1 - y);
    for (int x = 0; x < image.width; ++x) {
      const float* p = image.pixel(x, y);
      auto byte = [](float v) {
        return static_cast<BYTE>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
      };
      line[x * 3 + FI_RGBA_RED] = byte(p[0]);
      line[x * 3 + FI_RGBA_GREEN] = byte(p[1]);
      line[x * 3 + FI_RGBA_BLUE] = byte(p[2]);
    }
  }
  const bool ok = FreeImage_Save(FreeImage_GetFIFFromFilename(path.c_str()), rgb, path.c_str(), 0);
  FreeImage_Unload(rgb);
  if (!ok) throw std::runtime_error("cannot write image " + path);
}

// Box average by an integer factor (the remainder columns and rows are dropped).
inline Image boxDownscale(const Image& source, int factor) {
  Image out(source.width / factor, source.height / factor);
  const float scale = 1.0f / static_cast<float>(factor * factor);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx)
            sum += source.pixel(x * factor + dx, y * factor + dy)[c];
        out.pixel(x, y)[c] = sum * scale;
      }
  return out;
}

// The smallest integer box factor that brings the longer side to at most maxSide.
inline Image shrinkToAtMost(const Image& source, int maxSide) {
  const int longer = std::max(source.width, source.height);
  const int factor = (longer + maxSide - 1) / maxSide;
  return factor > 1 ? boxDownscale(source, factor) : source;
}

inline Image crop(const Image& source, int x0, int y0, int w, int h) {
  Image out(w, h);
  for (int y = 0; y < h; ++y)
    std::copy_n(source.pixel(x0, y0 + y), static_cast<size_t>(w) * 3, out.pixel(0, y));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Synthetic dirt. Radii of the specks in full-resolution pixels for each factor K: Fine dirt
// (K 1) about 1 to 7 pixels across, Medium (K 2) 3.5 to 14, Coarse (K 4) 7 to 28. A speck much
// smaller than K pixels lives in the detail that the reduced run adds back unchanged, so each
// class starts near the size its factor can still see.

inline void speckRadiusRange(int K, float& low, float& high) {
  low = K == 1 ? 0.6f : 0.875f * static_cast<float>(K);
  high = 3.5f * static_cast<float>(K);
}

struct Dirt {
  Image dusty;
  std::vector<float> alpha;  // coverage of the dirt per pixel, 0 where there is none
};

namespace detail {

inline void composite(Image& image, std::vector<float>& coverage, int x, int y, float a,
                      const float colour[3]) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height || a <= 0.0f) return;
  float* p = image.pixel(x, y);
  for (int c = 0; c < 3; ++c) p[c] = p[c] * (1.0f - a) + colour[c] * a;
  float& cov = coverage[static_cast<size_t>(y) * image.width + x];
  cov = 1.0f - (1.0f - cov) * (1.0f - a);
}

inline void dirtColour(std::mt19937& rng, bool bright, float colour[3]) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float base = bright ? 0.82f + 0.18f * u(rng) : 0.14f * u(rng);
  for (int c = 0; c < 3; ++c)
    colour[c] = std::min(1.0f, std::max(0.0f, base + (u(rng) - 0.5f) * 0.08f));
}

}  // namespace detail

// Draws dirt of the size class of factor K over a copy of the clean image. The number of
// specks follows the image area (about 10 per 96 x 96 pixels of the network's view); a few
// fibres are added. Deterministic for a given seed.
inline Dirt addDirt(const Image& clean, int K, uint32_t seed, float density = 10.0f) {
  Dirt dirt{clean, std::vector<float>(static_cast<size_t>(clean.width) * clean.height, 0.0f)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float area =
      static_cast<float>(clean.width) * clean.height / (static_cast<float>(K * K) * 96.0f * 96.0f);
  const int specks = std::max(6, static_cast<int>(std::lround(area * density)));
  const int fibres = std::max(1, specks / 15);
  float rLow, rHigh;
  speckRadiusRange(K, rLow, rHigh);
  const float twoPi = 6.2831853f;
  for (int s = 0; s < specks; ++s) {
    const float r0 = std::exp(std::log(rLow) + u(rng) * (std::log(rHigh) - std::log(rLow)));
    const float soft = 0.3f + r0 * (0.08f + 0.37f * u(rng));
    float amp[5], phase[5];
    for (int k = 0; k < 5; ++k) {
      amp[k] = r0 * 0.3f * u(rng) / std::sqrt(static_cast<float>(k + 2));
      phase[k] = twoPi * u(rng);
    }
    const bool lobe = u(rng) < 0.3f;
    const float lobeAngle = twoPi * u(rng), lobeDist = r0 * (0.5f + 0.7f * u(rng));
    const float lobeR = r0 * (0.4f + 0.4f * u(rng));
    const float opacity = u(rng) < 0.3f ? 0.25f + 0.75f * u(rng) : 0.6f + 0.4f * u(rng);
    float colour[3];
    detail::dirtColour(rng, u(rng) < 0.3f, colour);
    const float cx = u(rng) * clean.width, cy = u(rng) * clean.height;
    const int half = static_cast<int>(std::ceil(r0 * 1.7f + 2.0f * soft + 2.0f));
    for (int y = static_cast<int>(cy) - half; y <= static_cast<int>(cy) + half; ++y)
      for (int x = static_cast<int>(cx) - half; x <= static_cast<int>(cx) + half; ++x) {
        const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
        const float d = std::sqrt(dx * dx + dy * dy);
        const float th = std::atan2(dy, dx);
        float r = r0;
        for (int k = 0; k < 5; ++k) r += amp[k] * std::cos((k + 2) * th + phase[k]);
        float a = std::min(1.0f, std::max(0.0f, (r - d) / soft + 0.5f));
        if (lobe) {
          const float lx = dx - lobeDist * std::cos(lobeAngle),
                      ly = dy - lobeDist * std::sin(lobeAngle);
          a = std::max(
              a,
              std::min(1.0f, std::max(0.0f, (lobeR - std::sqrt(lx * lx + ly * ly)) / soft + 0.5f)));
        }
        detail::composite(dirt.dusty, dirt.alpha, x, y, a * opacity, colour);
      }
  }
  for (int f = 0; f < fibres; ++f) {
    const float length = (8.0f + 52.0f * u(rng)) * K;
    const float width = (0.6f + 1.4f * u(rng)) * std::pow(static_cast<float>(K), 0.85f);
    const float soft = 0.3f + width * (0.1f + 0.3f * u(rng));
    const float angle = twoPi * u(rng);
    const float bend = (u(rng) - 0.5f) * length;
    const float x0 = u(rng) * clean.width, y0 = u(rng) * clean.height;
    const float x2 = x0 + length * std::cos(angle), y2 = y0 + length * std::sin(angle);
    const float x1 = (x0 + x2) / 2 - bend * std::sin(angle),
                y1 = (y0 + y2) / 2 + bend * std::cos(angle);
    const float opacity = 0.4f + 0.6f * u(rng);
    float colour[3];
    detail::dirtColour(rng, u(rng) < 0.2f, colour);
    const int n = static_cast<int>(length * 2) + 8;
    std::vector<float> px(n), py(n);
    for (int i = 0; i < n; ++i) {
      const float t = static_cast<float>(i) / (n - 1);
      px[i] = (1 - t) * (1 - t) * x0 + 2 * (1 - t) * t * x1 + t * t * x2;
      py[i] = (1 - t) * (1 - t) * y0 + 2 * (1 - t) * t * y1 + t * t * y2;
    }
    const float margin = width + 2 * soft + 2;
    const int xs = static_cast<int>(std::floor(*std::min_element(px.begin(), px.end()) - margin));
    const int xe = static_cast<int>(std::ceil(*std::max_element(px.begin(), px.end()) + margin));
    const int ys = static_cast<int>(std::floor(*std::min_element(py.begin(), py.end()) - margin));
    const int ye = static_cast<int>(std::ceil(*std::max_element(py.begin(), py.end()) + margin));
    for (int y = ys; y <= ye; ++y)
      for (int x = xs; x <= xe; ++x) {
        if (x < 0 || y < 0 || x >= clean.width || y >= clean.height) continue;
        float best = 1e30f;
        for (int i = 0; i < n; ++i) {
          const float dx = x + 0.5f - px[i], dy = y + 0.5f - py[i];
          best = std::min(best, dx * dx + dy * dy);
        }
        const float a = std::min(1.0f, std::max(0.0f, (width / 2 - std::sqrt(best)) / soft + 0.5f));
        detail::composite(dirt.dusty, dirt.alpha, x, y, a * opacity, colour);
      }
  }
  return dirt;
}

// ---------------------------------------------------------------------------------------------
// Sharp dirt: what dust lying on film looks like in a scan. Opaque specks and hairs with hard
// edges at sub-pixel positions, softened only by the scanner's optics (a Gaussian of about half a
// pixel). Their outline is detail finer than K pixels at "Coarse dirt" and "Medium dirt".

namespace detail {

// A rectangle of coverage values laid over the image at (x0, y0).
struct CoveragePatch {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<float> cover;
};

constexpr int kSubsamples = 4;  // per pixel and direction

// Coverage of a shape over the pixels of [x0, x0 + w) x [y0, y0 + h), sampled 4 x 4 times per
// pixel; `inside(x, y)` tells whether an image position lies in the shape.
template <typename Inside>
CoveragePatch sampledCoverage(int x0, int y0, int w, int h, Inside inside) {
  CoveragePatch patch{x0, y0, w, h, std::vector<float>(static_cast<size_t>(w) * h, 0.0f)};
  const float step = 1.0f / kSubsamples;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int hits = 0;
      for (int j = 0; j < kSubsamples; ++j)
        for (int i = 0; i < kSubsamples; ++i)
          hits += inside(static_cast<float>(x0 + x) + (i + 0.5f) * step,
                         static_cast<float>(y0 + y) + (j + 0.5f) * step)
                      ? 1
                      : 0;
      patch.cover[static_cast<size_t>(y) * w + x] =
          static_cast<float>(hits) / (kSubsamples * kSubsamples);
    }
  return patch;
}

// The scanner's blur: a separable Gaussian of `sigma` pixels over the patch (which carries a
// margin of empty pixels, so nothing is lost at its edges).
inline void blurPatch(CoveragePatch& patch, float sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
  std::vector<float> taps(2 * radius + 1);
  float sum = 0.0f;
  for (int k = -radius; k <= radius; ++k)
    sum += taps[k + radius] = std::exp(-0.5f * k * k / (sigma * sigma));
  for (float& t : taps) t /= sum;
  std::vector<float> pass(patch.cover.size(), 0.0f);
  const int w = patch.width, h = patch.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = 0.0f;
      for (int k = -radius; k <= radius; ++k)
        if (x + k >= 0 && x + k < w)
          v += taps[k + radius] * patch.cover[static_cast<size_t>(y) * w + x + k];
      pass[static_cast<size_t>(y) * w + x] = v;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = 0.0f;
      for (int k = -radius; k <= radius; ++k)
        if (y + k >= 0 && y + k < h)
          v += taps[k + radius] * pass[static_cast<size_t>(y + k) * w + x];
      patch.cover[static_cast<size_t>(y) * w + x] = std::min(1.0f, v);
    }
}

inline void compositePatch(Dirt& dirt, const CoveragePatch& patch, float opacity,
                           const float colour[3]) {
  for (int y = 0; y < patch.height; ++y)
    for (int x = 0; x < patch.width; ++x)
      composite(dirt.dusty, dirt.alpha, patch.x0 + x, patch.y0 + y,
                patch.cover[static_cast<size_t>(y) * patch.width + x] * opacity, colour);
}

// Distance from (px, py) to the segment from a to b.
inline float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float length2 = dx * dx + dy * dy;
  float t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0f;
  t = std::min(1.0f, std::max(0.0f, t));
  const float ex = px - ax - t * dx, ey = py - ay - t * dy;
  return std::sqrt(ex * ex + ey * ey);
}

// A hair: a quadratic curve of the given width, sampled 4 x 4 times per pixel segment by segment.
inline CoveragePatch hairCoverage(const std::vector<float>& px, const std::vector<float>& py,
                                  float width) {
  const float margin = width / 2 + 3.0f;
  const int x0 = static_cast<int>(std::floor(*std::min_element(px.begin(), px.end()) - margin));
  const int x1 = static_cast<int>(std::ceil(*std::max_element(px.begin(), px.end()) + margin));
  const int y0 = static_cast<int>(std::floor(*std::min_element(py.begin(), py.end()) - margin));
  const int y1 = static_cast<int>(std::ceil(*std::max_element(py.begin(), py.end()) + margin));
  const int w = x1 - x0, h = y1 - y0, sw = w * kSubsamples, sh = h * kSubsamples;
  std::vector<uint8_t> inside(static_cast<size_t>(sw) * sh, 0);
  const float step = 1.0f / kSubsamples, half = width / 2;
  for (size_t i = 0; i + 1 < px.size(); ++i) {
    const int sx0 =
        std::max(0, static_cast<int>((std::min(px[i], px[i + 1]) - half - x0) * kSubsamples));
    const int sx1 = std::min(
        sw - 1, static_cast<int>((std::max(px[i], px[i + 1]) + half - x0) * kSubsamples) + 1);
    const int sy0 =
        std::max(0, static_cast<int>((std::min(py[i], py[i + 1]) - half - y0) * kSubsamples));
    const int sy1 = std::min(
        sh - 1, static_cast<int>((std::max(py[i], py[i + 1]) + half - y0) * kSubsamples) + 1);
    for (int sy = sy0; sy <= sy1; ++sy)
      for (int sx = sx0; sx <= sx1; ++sx) {
        uint8_t& in = inside[static_cast<size_t>(sy) * sw + sx];
        if (in == 0 && segmentDistance(x0 + (sx + 0.5f) * step, y0 + (sy + 0.5f) * step, px[i],
                                       py[i], px[i + 1], py[i + 1]) < half)
          in = 1;
      }
  }
  CoveragePatch patch{x0, y0, w, h, std::vector<float>(static_cast<size_t>(w) * h, 0.0f)};
  for (int sy = 0; sy < sh; ++sy)
    for (int sx = 0; sx < sw; ++sx)
      patch.cover[static_cast<size_t>(sy / kSubsamples) * w + sx / kSubsamples] +=
          inside[static_cast<size_t>(sy) * sw + sx] * (1.0f / (kSubsamples * kSubsamples));
  return patch;
}

}  // namespace detail

// Sharp dirt of the size class of factor K over a copy of the clean image: opaque specks with
// irregular hard outlines and hairs, at sub-pixel positions, blurred by `blur` pixels (the
// scanner's optics). About `density` specks per 96 x 96 pixels of the network's view and one hair
// per ten specks. Deterministic for a given seed.
inline Dirt addSharpDirt(const Image& clean, int K, uint32_t seed, float density = 6.0f,
                         float blur = 0.5f) {
  Dirt dirt{clean, std::vector<float>(static_cast<size_t>(clean.width) * clean.height, 0.0f)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float area =
      static_cast<float>(clean.width) * clean.height / (static_cast<float>(K * K) * 96.0f * 96.0f);
  const int specks = std::max(6, static_cast<int>(std::lround(area * density)));
  const int hairs = std::max(1, specks / 10);
  float rLow, rHigh;
  speckRadiusRange(K, rLow, rHigh);
  const float twoPi = 6.2831853f;
  for (int s = 0; s < specks; ++s) {
    const float r0 = std::exp(std::log(rLow) + u(rng) * (std::log(rHigh) - std::log(rLow)));
    float amp[5], phase[5];
    for (int k = 0; k < 5; ++k) {
      amp[k] = r0 * 0.3f * u(rng) / std::sqrt(static_cast<float>(k + 2));
      phase[k] = twoPi * u(rng);
    }
    const bool lobe = u(rng) < 0.3f;
    const float lobeAngle = twoPi * u(rng), lobeDist = r0 * (0.5f + 0.7f * u(rng));
    const float lobeR = r0 * (0.4f + 0.4f * u(rng));
    const float lx = lobeDist * std::cos(lobeAngle), ly = lobeDist * std::sin(lobeAngle);
    const float opacity = 0.85f + 0.15f * u(rng);
    float colour[3];
    detail::dirtColour(rng, u(rng) < 0.3f, colour);
    const float cx = u(rng) * clean.width, cy = u(rng) * clean.height;
    const int half = static_cast<int>(std::ceil(r0 * 2.1f)) + 3;  // outline and lobe
    auto inside = [&](float x, float y) {
      const float dx = x - cx, dy = y - cy;
      if (lobe && (dx - lx) * (dx - lx) + (dy - ly) * (dy - ly) < lobeR * lobeR) return true;
      float r = r0;
      const float th = std::atan2(dy, dx);
      for (int k = 0; k < 5; ++k) r += amp[k] * std::cos((k + 2) * th + phase[k]);
      return dx * dx + dy * dy < r * r;
    };
    detail::CoveragePatch patch =
        detail::sampledCoverage(static_cast<int>(cx) - half, static_cast<int>(cy) - half,
                                2 * half + 1, 2 * half + 1, inside);
    if (blur > 0) detail::blurPatch(patch, blur);
    detail::compositePatch(dirt, patch, opacity, colour);
  }
  for (int f = 0; f < hairs; ++f) {
    const float length = (10.0f + 60.0f * u(rng)) * K;
    const float width = (0.7f + 1.8f * u(rng)) * std::pow(static_cast<float>(K), 0.85f);
    const float angle = twoPi * u(rng);
    const float bend = (u(rng) - 0.5f) * length;
    const float x0 = u(rng) * clean.width, y0 = u(rng) * clean.height;
    const float x2 = x0 + length * std::cos(angle), y2 = y0 + length * std::sin(angle);
    const float x1 = (x0 + x2) / 2 - bend * std::sin(angle),
                y1 = (y0 + y2) / 2 + bend * std::cos(angle);
    const float opacity = 0.85f + 0.15f * u(rng);
    float colour[3];
    detail::dirtColour(rng, u(rng) < 0.2f, colour);
    const int n = static_cast<int>(length) + 8;
    std::vector<float> px(n), py(n);
    for (int i = 0; i < n; ++i) {
      const float t = static_cast<float>(i) / (n - 1);
      px[i] = (1 - t) * (1 - t) * x0 + 2 * (1 - t) * t * x1 + t * t * x2;
      py[i] = (1 - t) * (1 - t) * y0 + 2 * (1 - t) * t * y1 + t * t * y2;
    }
    detail::CoveragePatch patch = detail::hairCoverage(px, py, width);
    if (blur > 0) detail::blurPatch(patch, blur);
    detail::compositePatch(dirt, patch, opacity, colour);
  }
  return dirt;
}

// A night sky without dirt: dark graded background, noise and round Gaussian stars of many
// brightnesses and sizes.
inline Image starField(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.004f);
  Image sky(width, height);
  const float base = 0.01f + 0.04f * u(rng);
  const float tint[3] = {0.7f + 0.3f * u(rng), 0.7f + 0.3f * u(rng), 0.8f + 0.2f * u(rng)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        sky.pixel(x, y)[c] = (base + 0.03f * y / height) * tint[c] + noise(rng);
  const int stars = width * height / 400;
  for (int s = 0; s < stars; ++s) {
    const float flux = std::exp(std::log(0.05f) + u(rng) * (std::log(3.0f) - std::log(0.05f)));
    const float sigma = 0.45f + 1.1f * u(rng);
    const float cx = u(rng) * width, cy = u(rng) * height;
    float colour[3];
    for (int c = 0; c < 3; ++c) colour[c] = (0.75f + 0.25f * u(rng)) * std::min(1.0f, flux);
    const int half = static_cast<int>(std::ceil(sigma * 3.5f)) + 1;
    for (int y = static_cast<int>(cy) - half; y <= static_cast<int>(cy) + half; ++y)
      for (int x = static_cast<int>(cx) - half; x <= static_cast<int>(cx) + half; ++x) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
        const float g = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
        for (int c = 0; c < 3; ++c)
          sky.pixel(x, y)[c] = std::min(1.0f, sky.pixel(x, y)[c] + g * colour[c]);
      }
  }
  for (float& v : sky.samples) v = std::min(1.0f, std::max(0.0f, v));
  return sky;
}

namespace detail {

// Unit-variance Gaussian noise smoothed by a Gaussian of `sigma` pixels (grains of about twice
// that size), rescaled to unit variance again.
inline std::vector<float> grainField(int width, int height, float sigma, std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> field(static_cast<size_t>(width) * height);
  for (float& v : field) v = normal(rng);
  const int radius = static_cast<int>(std::ceil(3.0f * sigma));
  std::vector<float> taps(2 * radius + 1);
  for (int k = -radius; k <= radius; ++k)
    taps[k + radius] = std::exp(-0.5f * k * k / (sigma * sigma));
  std::vector<float> pass(field.size());
  auto blur = [&](const std::vector<float>& in, std::vector<float>& out, int dx, int dy) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float sum = 0.0f, weight = 0.0f;
        for (int k = -radius; k <= radius; ++k) {
          const int sx = std::min(width - 1, std::max(0, x + k * dx));
          const int sy = std::min(height - 1, std::max(0, y + k * dy));
          sum += taps[k + radius] * in[static_cast<size_t>(sy) * width + sx];
          weight += taps[k + radius];
        }
        out[static_cast<size_t>(y) * width + x] = sum / weight;
      }
  };
  blur(field, pass, 1, 0);
  blur(pass, field, 0, 1);
  double square = 0;
  for (float v : field) square += static_cast<double>(v) * v;
  const float scale = square > 0 ? static_cast<float>(std::sqrt(field.size() / square)) : 0.0f;
  for (float& v : field) v *= scale;
  return field;
}

}  // namespace detail

// Film grain added to a clean photograph (the grain is part of the photograph, not dirt):
// grains of about 2 x `size` pixels, a standard deviation of `strength` 8-bit levels in the
// mid-tones, less towards black and white, mostly the same in the three channels.
inline Image addGrain(const Image& clean, uint32_t seed, float strength, float size) {
  std::mt19937 rng(seed);
  const std::vector<float> shared = detail::grainField(clean.width, clean.height, size, rng);
  std::vector<float> colour[3];
  for (auto& c : colour) c = detail::grainField(clean.width, clean.height, size, rng);
  Image grainy = clean;
  const float shareAll = 0.85f, shareOne = 0.5f;  // grain shared by the channels and each own
  const float amplitude = strength / 255.0f / std::sqrt(shareAll * shareAll + shareOne * shareOne);
  for (size_t p = 0; p < shared.size(); ++p)
    for (int c = 0; c < 3; ++c) {
      float& v = grainy.samples[p * 3 + c];
      const float tone = 2.0f * std::sqrt(std::max(0.0f, v * (1.0f - v)));
      const float grain = shareAll * shared[p] + shareOne * colour[c][p];
      v = std::min(1.0f, std::max(0.0f, v + amplitude * tone * grain));
    }
  return grainy;
}

// ---------------------------------------------------------------------------------------------
// The two filters under test.

// How the network's output reaches the full resolution at "Coarse dirt" and "Medium dirt".
enum class Composition {
  Product,       // as the engine composes it (factor -K, with the facade's outline mend)
  AddedDetail,   // the tile plus the enlarged change, computed here (the engine without the mend)
  Fill,          // factor +K: the network's own fill, enlarged, blended by its mask
  FillWideMask,  // Fill with the mask widened by a maximum over (2K + 1) x (2K + 1) pixels
  Hybrid  // the fill where the mask is strongly open, the added change where it is weakly open
};

inline const char* compositionName(Composition c) {
  switch (c) {
    case Composition::Product:
      return "as the engine composes (factor -K, with its outline mend if set)";
    case Composition::AddedDetail:
      return "tile plus enlarged change (the engine without its outline mend)";
    case Composition::Fill:
      return "the network's fill blended by its mask (factor +K)";
    case Composition::FillWideMask:
      return "the network's fill blended by its mask widened by K pixels";
    case Composition::Hybrid:
      return "the fill where the mask is strongly open, the added change where weakly";
  }
  return "";
}

// The mask channel of a 4-channel result widened by a maximum over a square of `radius`.
inline void widenMask(image_template<float>& result, int radius) {
  const int w = result.width, h = result.height;
  std::vector<float> rows(static_cast<size_t>(w) * h), mask(rows.size());
  for (size_t p = 0; p < mask.size(); ++p) mask[p] = result.data[p * 4 + 3];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float m = -1e30f;
      for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k)
        m = std::max(m, mask[static_cast<size_t>(y) * w + k]);
      rows[static_cast<size_t>(y) * w + x] = m;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float m = -1e30f;
      for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k)
        m = std::max(m, rows[static_cast<size_t>(k) * w + x]);
      result.data[(static_cast<size_t>(y) * w + x) * 4 + 3] = m;
    }
}

// `input` with its right and bottom edges repeated up to a multiple of K: what the tiled run
// reduces, as its tiles repeat the edge pixels.
inline Image padToMultiple(const Image& input, int K) {
  Image padded((input.width + K - 1) / K * K, (input.height + K - 1) / K * K);
  for (int y = 0; y < padded.height; ++y)
    for (int x = 0; x < padded.width; ++x)
      std::copy_n(input.pixel(std::min(x, input.width - 1), std::min(y, input.height - 1)), 3,
                  padded.pixel(x, y));
  return padded;
}

// Adds the detail that reducing `input` by K removes (input - enlarged box mean) to the colours of
// a plain tiled run's result: the tile plus the enlarged change at every pixel, whatever the
// mask (what the engine's factor -K gives without a mend), or with `mend` only the share of it
// the mend form keeps (the engine's own rule, takeOutResidual in NNInference/DetailMend.h). The
// reduction is taken over the whole photograph, its right and bottom edges repeated up to a
// multiple of K; the tiled run reduces tile by tile on the same grid, so only the outermost
// pixels can differ slightly.
// With a mend that reads the model's output at its resolution (gateOnChange, maskBlockReach),
// `lowOut` is that output: the model run on the photograph reduced by K (4 channels).
inline void addRemovedDetail(const Image& input, int K, image_template<float>& result,
                             const DetailMend* mend = nullptr,
                             const image_template<float>* lowOut = nullptr) {
  Image padded = padToMultiple(input, K);
  Image low = boxDownscale(padded, K);
  // The residual as the tiled run keeps it: the enlarged reduced image minus the image.
  std::vector<float> residual(padded.samples.size());
  imageUpscaleBilinear(low.samples.data(), residual.data(), low.width, low.height, padded.width,
                       padded.height, 3);
  for (size_t i = 0; i < residual.size(); ++i) residual[i] -= padded.samples[i];
  const image_template<float> residualView(padded.width, padded.height, 3, residual.data());
  const bool readsLow = mend != nullptr && detailMendApplies(result.channels, 3) &&
                        (mend->gateOnChange || mend->maskBlockReach >= 0);
  if (readsLow && (lowOut == nullptr || lowOut->width != low.width ||
                   lowOut->height != low.height || lowOut->channels != 4))
    throw std::runtime_error("the mend needs the model's output at its resolution");
  // Without a model output at the reduced size the form's gate reads the removed detail alone;
  // the block grid is the reduced image's either way.
  std::vector<float> noOutput;
  image_template<float> output = lowOut != nullptr ? *lowOut : image_template<float>();
  if (lowOut == nullptr) {
    noOutput.assign(static_cast<size_t>(low.width) * low.height * 4, 0.0f);
    output = image_template<float>(low.width, low.height, 4, noOutput.data());
  }
  if (!takeOutResidual(result, residualView, K, mend, low.view(), output))
    throw std::runtime_error("out of memory bringing back the removed detail");
}

// What the product shows at full strength without a brush mask: the tiled run of the dirt
// network (engine/dirt_run.h), the clamp, and the blend weighted by the network's fourth channel.
inline Image runNetwork(Varnetic& facade, Image input, int K,
                        Composition composition = Composition::Product,
                        const DetailMend& mend = DetailMend()) {
  // The model's own output at its resolution, for a mend that reads it: the photograph reduced
  // by K as the tiled run reduces it, run on the same tile grid at factor 1. Run first and
  // copied: the facade's next run reuses its result's block.
  std::vector<float> lowSamples;
  image_template<float> lowOut;
  if (composition == Composition::Hybrid && K > 1 &&
      (mend.gateOnChange || mend.maskBlockReach >= 0)) {
    Image low = boxDownscale(padToMultiple(input, K), K);
    const image_template<float> out = facade.predictByTilesImageFloat(
        low.view(), kDirtTileSize, kDirtTileStep, 1, nullptr, nullptr);
    if (out.data == nullptr || out.width != low.width || out.height != low.height)
      throw std::runtime_error("reduced run failed: " + facade.getErrorText(1024));
    lowSamples.assign(out.data, out.data + out.sampleCount());
    lowOut = image_template<float>(out.width, out.height, out.channels, lowSamples.data());
  }
  const int factor = composition == Composition::Product ? DirtRunFactor(K) : K;
  image_template<float> result = facade.predictByTilesImageFloat(
      input.view(), kDirtTileSize, kDirtTileStep, factor, nullptr, nullptr);
  if (result.data == nullptr || result.width != input.width || result.height != input.height)
    throw std::runtime_error("tiled run failed: " + facade.getErrorText(1024));
  if (composition == Composition::FillWideMask && K > 1 && result.channels == 4)
    widenMask(result, K);
  if ((composition == Composition::AddedDetail || composition == Composition::Hybrid) && K > 1)
    addRemovedDetail(input, K, result, composition == Composition::Hybrid ? &mend : nullptr,
                     lowOut.data != nullptr ? &lowOut : nullptr);
  result.clamp();
  Image out = input;
  image_template<float> outView = out.view();
  ElementThreadLinearBlendRun(result, input.view(), outView, nullptr, 1.0f);
  return out;
}

// input + (after - before) enlarged by K with the engine's bilinear rule, clamped to [0, 1]: how a
// change made on the image reduced by K reaches the full resolution in the tiled run while the
// detail the reduction removed stays.
inline Image addEnlargedChange(const Image& input, const Image& before, const Image& after, int K) {
  Image change(before.width, before.height);
  for (size_t i = 0; i < change.samples.size(); ++i)
    change.samples[i] = after.samples[i] - before.samples[i];
  const int width = change.width * K, height = change.height * K;
  std::vector<float> enlarged(static_cast<size_t>(width) * height * 3);
  imageUpscaleBilinear(change.samples.data(), enlarged.data(), change.width, change.height, width,
                       height, 3);
  Image out = input;
  for (int y = 0; y < std::min(input.height, height); ++y)
    for (int x = 0; x < std::min(input.width, width); ++x)
      for (int c = 0; c < 3; ++c) {
        float& v = out.pixel(x, y)[c];
        v = std::min(1.0f,
                     std::max(0.0f, v + enlarged[(static_cast<size_t>(y) * width + x) * 3 + c]));
      }
  return out;
}

// A classic dust filter: on the image reduced by K, a pixel whose luminance differs from the
// median of its 9 x 9 neighbourhood by more than a threshold takes the median; the change is
// enlarged back and added to the full-resolution image (so untouched detail stays). The default
// threshold (0.2) gave this filter its best PSNR on photographs of the training packages.
inline Image medianFilter(const Image& input, int K, float threshold = 0.2f, int radius = 4) {
  Image low = K > 1 ? boxDownscale(input, K) : input;
  Image fixedLow = low;
  std::vector<float> window[3];
  for (int y = 0; y < low.height; ++y)
    for (int x = 0; x < low.width; ++x) {
      for (auto& w : window) w.clear();
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          const int sx = std::min(low.width - 1, std::max(0, x + dx));
          const int sy = std::min(low.height - 1, std::max(0, y + dy));
          for (int c = 0; c < 3; ++c) window[c].push_back(low.pixel(sx, sy)[c]);
        }
      float median[3];
      for (int c = 0; c < 3; ++c) {
        auto mid = window[c].begin() + window[c].size() / 2;
        std::nth_element(window[c].begin(), mid, window[c].end());
        median[c] = *mid;
      }
      const float* p = low.pixel(x, y);
      const float lum = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
      const float medLum = 0.299f * median[0] + 0.587f * median[1] + 0.114f * median[2];
      if (std::fabs(lum - medLum) > threshold) std::copy_n(median, 3, fixedLow.pixel(x, y));
    }
  return K == 1 ? fixedLow : addEnlargedChange(input, low, fixedLow, K);
}

// A filter that cleans the image reduced by K perfectly: its change is enlarged and added back,
// so the dirt's detail finer than K pixels stays. Shows how much of the residual the reduced run
// itself leaves at that factor.
inline Image perfectReducedRun(const Image& dusty, const Image& clean, int K) {
  if (K == 1) return clean;
  return addEnlargedChange(dusty, boxDownscale(dusty, K), boxDownscale(clean, K), K);
}

// ---------------------------------------------------------------------------------------------
// Metrics.

struct Scores {
  double psnr = 0;      // against the clean photograph, dB
  double residual = 0;  // share of the dust error left on dust pixels
  double damage = 0;    // mean absolute change in 8-bit levels more than 3 pixels from any dust
  double rim = 0;       // mean absolute error in 8-bit levels just outside the dust (a halo)
  double outline = 0;   // share of the dust error left on the outer pixels of the dirt
};

inline double psnr(const Image& a, const Image& b) {
  double mse = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const double d = a.samples[i] - b.samples[i];
    mse += d * d;
  }
  mse /= static_cast<double>(a.samples.size());
  return mse <= 0 ? 99.0 : 10.0 * std::log10(1.0 / mse);
}

// Pixels within `radius` (square window) of a pixel whose dirt coverage is above `coverage`.
inline std::vector<uint8_t> nearDirt(const Dirt& dirt, int w, int h, float coverage, int radius) {
  std::vector<uint8_t> near(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (dirt.alpha[static_cast<size_t>(y) * w + x] > coverage)
        for (int dy = -radius; dy <= radius; ++dy)
          for (int dx = -radius; dx <= radius; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && yy >= 0 && xx < w && yy < h) near[static_cast<size_t>(yy) * w + xx] = 1;
          }
  return near;
}

// Outer pixels of the dirt: dust pixels (coverage above 1 %) within 2 pixels (square window) of a
// pixel that is not dust. There a removed speck leaves its outline when its edge stays.
inline std::vector<uint8_t> dirtOutline(const Dirt& dirt, int w, int h) {
  std::vector<uint8_t> outer(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!(dirt.alpha[static_cast<size_t>(y) * w + x] > 0.01f)) continue;
      bool edge = false;
      for (int dy = -2; dy <= 2 && !edge; ++dy)
        for (int dx = -2; dx <= 2 && !edge; ++dx) {
          const int xx = x + dx, yy = y + dy;
          edge = xx >= 0 && yy >= 0 && xx < w && yy < h &&
                 !(dirt.alpha[static_cast<size_t>(yy) * w + xx] > 0.01f);
        }
      outer[static_cast<size_t>(y) * w + x] = edge ? 1 : 0;
    }
  return outer;
}

// Dust pixels: coverage above 1 %. Far pixels: no coverage within 3 pixels (square window). Rim
// pixels: coverage at most 1 % within 2 pixels of a dust pixel. Outline: dirtOutline.
inline Scores score(const Image& out, const Image& clean, const Dirt& dirt) {
  Scores s;
  s.psnr = psnr(out, clean);
  const int w = clean.width, h = clean.height;
  const std::vector<uint8_t> near = nearDirt(dirt, w, h, 0.0f, 3);
  const std::vector<uint8_t> ring = nearDirt(dirt, w, h, 0.01f, 2);
  const std::vector<uint8_t> outer = dirtOutline(dirt, w, h);
  double left = 0, before = 0, change = 0, halo = 0, edgeLeft = 0, edgeBefore = 0;
  size_t far = 0, rim = 0;
  for (size_t p = 0; p < near.size(); ++p) {
    if (dirt.alpha[p] > 0.01f) {
      for (int c = 0; c < 3; ++c) {
        const double e = std::fabs(out.samples[p * 3 + c] - clean.samples[p * 3 + c]);
        const double d = std::fabs(dirt.dusty.samples[p * 3 + c] - clean.samples[p * 3 + c]);
        left += e;
        before += d;
        if (outer[p]) {
          edgeLeft += e;
          edgeBefore += d;
        }
      }
    } else if (ring[p]) {
      for (int c = 0; c < 3; ++c)
        halo += std::fabs(out.samples[p * 3 + c] - clean.samples[p * 3 + c]);
      ++rim;
    }
    if (!near[p]) {
      for (int c = 0; c < 3; ++c)
        change += std::fabs(out.samples[p * 3 + c] - dirt.dusty.samples[p * 3 + c]);
      ++far;
    }
  }
  s.residual = before > 0 ? left / before : 0.0;
  s.outline = edgeBefore > 0 ? edgeLeft / edgeBefore : 0.0;
  s.damage = far > 0 ? change * 255.0 / (static_cast<double>(far) * 3.0) : 0.0;
  s.rim = rim > 0 ? halo * 255.0 / (static_cast<double>(rim) * 3.0) : 0.0;
  return s;
}

// Mean absolute change in 8-bit levels over the whole image.
inline double meanChange(const Image& out, const Image& in) {
  double sum = 0;
  for (size_t i = 0; i < in.samples.size(); ++i) sum += std::fabs(out.samples[i] - in.samples[i]);
  return sum * 255.0 / static_cast<double>(in.samples.size());
}

// ---------------------------------------------------------------------------------------------
// One evaluation over a set of clean photographs: every photograph gets dirt of each size and is
// run at the matching factor; the star field (if not empty) runs at every factor without dirt.

struct PhotoResult {
  Scores dusty, network;
  double cleanChange = 0;  // mean change of the photograph without dirt (when measured)
  double medianPsnr = 0;   // PSNR of the median filter's result
};

struct SizeRow {
  int K = 0;
  Scores dusty, network, median;  // averaged over the photographs
  Scores perfectReduced;          // perfectReducedRun, averaged likewise
  double starNetwork = 0, starMedian = 0;
  double cleanChange = 0;           // mean over the photographs, when measured
  std::vector<PhotoResult> photos;  // per photograph, for the worst cases

  // Worst cases over the photographs.
  double worstGain() const {
    double worst = 1e9;
    for (const PhotoResult& p : photos) worst = std::min(worst, p.network.psnr - p.dusty.psnr);
    return worst;
  }
  double worstGainOverMedian() const {
    double worst = 1e9;
    for (const PhotoResult& p : photos) worst = std::min(worst, p.network.psnr - p.medianPsnr);
    return worst;
  }
  double worstResidual() const { return worstOf(&PhotoResult::network, &Scores::residual); }
  double worstDamage() const { return worstOf(&PhotoResult::network, &Scores::damage); }
  double worstRim() const { return worstOf(&PhotoResult::network, &Scores::rim); }
  double worstOutline() const { return worstOf(&PhotoResult::network, &Scores::outline); }
  double worstCleanChange() const {
    double worst = 0;
    for (const PhotoResult& p : photos) worst = std::max(worst, p.cleanChange);
    return worst;
  }

 private:
  double worstOf(Scores PhotoResult::*which, double Scores::*metric) const {
    double worst = 0;
    for (const PhotoResult& p : photos) worst = std::max(worst, (p.*which).*metric);
    return worst;
  }
};

struct EvaluationOptions {
  float medianThreshold = 0.2f;
  int medianRadius = 4;
  bool cleanRuns = false;  // also run every photograph without dirt (clean change)
  bool sharpDirt = false;  // addSharpDirt instead of addDirt
  Composition composition = Composition::Product;
  DetailMend mend;                   // the form of the hybrid composition
  std::vector<int> scales{4, 2, 1};  // the dirt sizes' K to evaluate
};

inline std::vector<SizeRow> evaluate(Varnetic& facade, const std::vector<Image>& photos,
                                     const Image& stars, uint32_t seed,
                                     const EvaluationOptions& options = EvaluationOptions()) {
  std::vector<SizeRow> rows;
  const float threshold = options.medianThreshold;
  const int radius = options.medianRadius;
  for (int K : options.scales) {
    SizeRow row;
    row.K = K;
    const double f = 1.0 / static_cast<double>(photos.size());
    for (size_t i = 0; i < photos.size(); ++i) {
      const uint32_t dirtSeed = seed + static_cast<uint32_t>(i * 31 + K);
      const Dirt dirt = options.sharpDirt ? addSharpDirt(photos[i], K, dirtSeed)
                                          : addDirt(photos[i], K, dirtSeed);
      PhotoResult one;
      one.dusty = score(dirt.dusty, photos[i], dirt);
      one.network = score(runNetwork(facade, dirt.dusty, K, options.composition, options.mend),
                          photos[i], dirt);
      if (options.cleanRuns)
        one.cleanChange = meanChange(
            runNetwork(facade, photos[i], K, options.composition, options.mend), photos[i]);
      const Scores m = score(medianFilter(dirt.dusty, K, threshold, radius), photos[i], dirt);
      one.medianPsnr = m.psnr;
      const Scores p = score(perfectReducedRun(dirt.dusty, photos[i], K), photos[i], dirt);
      const std::pair<Scores*, const Scores*> sums[] = {{&row.dusty, &one.dusty},
                                                        {&row.network, &one.network},
                                                        {&row.median, &m},
                                                        {&row.perfectReduced, &p}};
      for (const auto& [sum, part] : sums) {
        sum->psnr += part->psnr * f;
        sum->residual += part->residual * f;
        sum->damage += part->damage * f;
        sum->rim += part->rim * f;
        sum->outline += part->outline * f;
      }
      row.cleanChange += one.cleanChange * f;
      row.photos.push_back(one);
    }
    if (!stars.samples.empty()) {
      row.starNetwork =
          meanChange(runNetwork(facade, stars, K, options.composition, options.mend), stars);
      row.starMedian = meanChange(medianFilter(stars, K, threshold, radius), stars);
    }
    rows.push_back(row);
  }
  return rows;
}

inline const char* sizeName(int K) {
  return K == 4 ? "Coarse dirt" : K == 2 ? "Medium dirt" : "Fine dirt";
}

// Limits a row must meet. The defaults are the product's targets: residual at most 0.25, PSNR
// at least 4 dB above both the dusty input and the median filter, damage at most 0.5 levels,
// star-field change at most 0.25 levels.
struct Targets {
  double maxResidual = 0.25;
  double minGainOverDusty = 4.0;
  double minGainOverMedian = 4.0;
  double maxDamage = 0.5;
  double maxStarChange = 0.25;
};

inline bool meetsTargets(const SizeRow& r, std::string* why = nullptr,
                         const Targets& t = Targets()) {
  std::string text;
  if (!(r.network.residual <= t.maxResidual))
    text += " residual " + std::to_string(r.network.residual);
  if (!(r.network.psnr >= r.dusty.psnr + t.minGainOverDusty))
    text += " psnr gain over dusty " + std::to_string(r.network.psnr - r.dusty.psnr);
  if (!(r.network.psnr >= r.median.psnr + t.minGainOverMedian))
    text += " psnr gain over median " + std::to_string(r.network.psnr - r.median.psnr);
  if (!(r.network.damage <= t.maxDamage)) text += " damage " + std::to_string(r.network.damage);
  if (!(r.starNetwork <= t.maxStarChange)) text += " star change " + std::to_string(r.starNetwork);
  if (why != nullptr) *why = text;
  return text.empty();
}

// The goals every photograph of an evaluation set must meet: first do no harm (the cleaned
// photograph at least 1 dB closer to the clean one than the dusty input and closer than the
// median filter's result; pixels away from dust, photographs without dirt and star fields changed
// by at most the given mean levels), then leave little dirt; on sharp dirt in smooth photographs
// also leave no trace (little of the dirt and of its outline).
struct Goals {
  double minGainOverDusty = 1.0;
  double minGainOverMedian = 0.0;
  double maxDamage = 0.5;
  double maxCleanChange = 0.25;
  double maxStarChange = 0.25;
  double maxResidual = 0.25;
  double maxTraceResidual = 0.2;
  double maxOutline = 0.2;
};

inline bool doesNoHarm(const SizeRow& r, std::string* why = nullptr, const Goals& g = Goals()) {
  std::string text;
  if (!(r.worstGain() >= g.minGainOverDusty))
    text += " worst psnr gain over dusty " + std::to_string(r.worstGain());
  if (!(r.worstGainOverMedian() > g.minGainOverMedian))
    text += " worst psnr gain over median " + std::to_string(r.worstGainOverMedian());
  if (!(r.worstDamage() <= g.maxDamage)) text += " worst damage " + std::to_string(r.worstDamage());
  if (!(r.worstCleanChange() <= g.maxCleanChange))
    text += " worst clean change " + std::to_string(r.worstCleanChange());
  if (!(r.starNetwork <= g.maxStarChange)) text += " star change " + std::to_string(r.starNetwork);
  if (why != nullptr) *why = text;
  return text.empty();
}

inline bool leavesLittleDirt(const SizeRow& r, std::string* why = nullptr,
                             const Goals& g = Goals()) {
  const bool ok = r.worstResidual() <= g.maxResidual;
  if (why != nullptr) *why = ok ? "" : " worst residual " + std::to_string(r.worstResidual());
  return ok;
}

inline bool leavesNoTrace(const SizeRow& r, std::string* why = nullptr, const Goals& g = Goals()) {
  std::string text;
  if (!(r.worstResidual() <= g.maxTraceResidual))
    text += " worst residual " + std::to_string(r.worstResidual());
  if (!(r.worstOutline() <= g.maxOutline))
    text += " worst outline " + std::to_string(r.worstOutline());
  if (why != nullptr) *why = text;
  return text.empty();
}

}  // namespace zveval
