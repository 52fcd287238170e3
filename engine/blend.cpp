#include "engine/blend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/ParallelRows.h"

namespace {

// Limits to [0, 1]; a NaN passes through unchanged.
inline float limitUnit(float v) {
  if (v > 1.0f) return 1.0f;
  if (v < 0.0f) return 0.0f;
  return v;
}

// A blend of the photograph's sample u: limited to [0, 1], or to [0, u] where u is above 1 (a
// float photograph of a high dynamic range), so that the blend never clips such a sample. A
// sample that is infinite or NaN stays as the photograph has it (the network saw it limited).
inline float limitBlend(float v, float u) {
  if (!std::isfinite(u)) return u;
  const float top = u > 1.0f ? u : 1.0f;
  if (v > top) return top;
  if (v < 0.0f) return 0.0f;
  return v;
}

// The weight of the network per pixel, strength x mask / 255, and the blend of one pixel's RGB.
// Every blend of the engine computes its pixels here, so all give the same bytes.
class PixelBlend {
 public:
  // The weight of mask value m.
  static float maskWeight(float strength, int m) {
    return strength * static_cast<float>(m) / 255.0f;
  }
  // Without a mask every pixel weighs nullMaskWeight.
  PixelBlend(const uint8_t* mask, float strength, float nullMaskWeight)
      : mask_(mask), nullMaskWeight_(nullMaskWeight) {
    for (int m = 0; m < 256; ++m) maskWeight_[m] = maskWeight(strength, m);
  }
  float weight(size_t pixel) const {
    return mask_ != nullptr ? maskWeight_[mask_[pixel]] : nullMaskWeight_;
  }
  // r := n x w + u x (1 - w), limited to [0, 1] (to [0, u] for u above 1); r may be n or u.
  static void rgb(const float* n, const float* u, float w, float* r) {
    const float keep = 1.0f - w;
    const float r0 = limitBlend(n[0] * w + u[0] * keep, u[0]);
    const float r1 = limitBlend(n[1] * w + u[1] * keep, u[1]);
    const float r2 = limitBlend(n[2] * w + u[2] * keep, u[2]);
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
  }

 private:
  const uint8_t* mask_;
  float nullMaskWeight_;
  float maskWeight_[256];
};

// Runs job(first, end) over disjoint bands of the pixels of a width x height image, whole rows
// each, on the processors the process may run on.
template <typename Job>
void forEachPixelBand(int width, int height, const Job& job) {
  const size_t rowPixels = static_cast<size_t>(width);
  forEachRowBand(height, [&](int first, int end) {
    job(static_cast<size_t>(first) * rowPixels, static_cast<size_t>(end) * rowPixels);
  });
}

// Pixels [first, end) of the linear blend.
void linearBlendRange(const ElementThreadLinearBlend& job, size_t first, size_t end) {
  const image_template<float>& net = *job.net;
  const image_template<float>& unprocessed = *job.unprocessed;
  image_template<float>& out = *job.out;
  const int netChannels = net.channels;
  const int srcChannels = unprocessed.channels;
  const int outChannels = out.channels;
  const PixelBlend blend(job.mask, job.strength, job.strength);
  if (netChannels == 4 && srcChannels == 3 && outChannels == 3) {
    // The usual shapes: network RGB + alpha, RGB source and output.
    const float* n = net.data + first * 4;
    const float* u = unprocessed.data + first * 3;
    float* o = out.data + first * 3;
    for (size_t p = first; p < end; ++p, n += 4, u += 3, o += 3) {
      // Every input sample of the pixel is read before writing: out may be the unprocessed image.
      float r[3];
      blend.rgb(n, u, blend.weight(p) * n[3], r);
      o[0] = r[0];
      o[1] = r[1];
      o[2] = r[2];
    }
    return;
  }
  for (size_t p = first; p < end; ++p) {
    float w = blend.weight(p);
    const float* n = net.data + p * netChannels;
    if (netChannels == 4) w *= n[3];
    const float* u = unprocessed.data + p * srcChannels;
    float* o = out.data + p * outChannels;
    // Read every input sample of the pixel before writing: out may be the unprocessed image.
    float result[3];
    for (int c = 0; c < 3; ++c) {
      const float nv = n[std::min(c, netChannels - 1)];
      const float uv = u[std::min(c, srcChannels - 1)];
      result[c] = limitBlend(nv * w + uv * (1.0f - w), uv);
    }
    for (int c = 0; c < 3 && c < outChannels; ++c) o[c] = result[c];
    if (outChannels == 4) o[3] = 1.0f;
  }
}

size_t pixelCount(const image_template<float>& image) {
  if (image.width <= 0 || image.height <= 0) return 0;
  return static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

// Source block [first, end) of destination index i along an axis of srcLen -> dstLen: from
// floor(i x src / dst) (the previous block's end) to floor((i + 1) x src / dst). A destination
// larger than the source would meet empty blocks; those take the one source pixel at their start.
inline void boxSpan(int64_t srcLen, int64_t dstLen, int64_t i, int64_t& first, int64_t& end) {
  first = std::min(i * srcLen / dstLen, srcLen - 1);
  end = std::min((i + 1) * srcLen / dstLen, srcLen);
  if (end < first + 1) end = first + 1;
}

void boxAverage(const image_template<float>& src, image_template<float>& dst) {
  const int W = src.width, H = src.height, w = dst.width, h = dst.height;
  if (src.data == nullptr || dst.data == nullptr || W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  const int sc = src.channels, dc = dst.channels;
  if (sc < 3 || dc < 3) return;
  // Each destination row is one band's alone and is summed in the same order as in one loop, so
  // the result does not depend on the number of bands.
  if (w == W && h == H) {
    forEachRowBand(h, [&](int first, int end) {
      const size_t endPixel = static_cast<size_t>(end) * W;
      for (size_t p = static_cast<size_t>(first) * W; p < endPixel; ++p) {
        for (int c = 0; c < 3; ++c) dst.data[p * dc + c] = src.data[p * sc + c];
        if (dc == 4) dst.data[p * dc + 3] = 1.0f;
      }
    });
    return;
  }
  forEachRowBand(h, [&](int first, int end) {
    for (int j = first; j < end; ++j) {
      int64_t y0 = 0, y1 = 0;
      boxSpan(H, h, j, y0, y1);
      for (int i = 0; i < w; ++i) {
        int64_t x0 = 0, x1 = 0;
        boxSpan(W, w, i, x0, x1);
        float sum[3] = {0, 0, 0};
        for (int64_t y = y0; y < y1; ++y) {
          const float* row = src.data + (static_cast<size_t>(y) * W) * sc;
          for (int64_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) sum[c] += row[x * sc + c];
        }
        const float count = static_cast<float>((x1 - x0) * (y1 - y0));
        float* d = dst.data + (static_cast<size_t>(j) * w + i) * dc;
        for (int c = 0; c < 3; ++c) d[c] = sum[c] / count;
        if (dc == 4) d[3] = 1.0f;
      }
    }
  });
}

// Display rows [firstRow, endRow) of the brushing preview, columns [firstColumn, endColumn).
void brushPreviewRows(const ElementThreadBrushBlendResize& job, int firstRow, int endRow,
                      uint64_t firstColumn, uint64_t endColumn) {
  const uint64_t W = job.fullWidth, H = job.fullHeight;
  const uint64_t w = job.displayWidth, h = job.displayHeight;
  const int nc = job.networkChannels;
  uint64_t y0 = H * firstRow / h;
  for (int j = firstRow; j < endRow; ++j) {
    uint64_t y1 = H * (j + 1) < h ? 1 : H * (j + 1) / h;
    if (y1 > H) y1 = H;
    // Where the column before firstColumn ended, as a loop from column 0 has it.
    uint64_t x0 = firstColumn == 0 ? 0 : std::min(W * firstColumn < w ? 1 : W * firstColumn / w, W);
    for (uint64_t i = firstColumn; i < endColumn; ++i) {
      uint64_t x1 = W * (i + 1) < w ? 1 : W * (i + 1) / w;
      if (x1 > W) x1 = W;
      // An empty block (only possible for a preview larger than the image) takes one pixel.
      const uint64_t bx0 = std::min(x0, W - 1), by0 = std::min(y0, H - 1);
      const uint64_t bx1 = std::max(x1, bx0 + 1), by1 = std::max(y1, by0 + 1);
      float s[3] = {0, 0, 0}, n[3] = {0, 0, 0};
      for (uint64_t y = by0; y < by1; ++y) {
        for (uint64_t x = bx0; x < bx1; ++x) {
          const size_t p = static_cast<size_t>(y * W + x);
          for (int c = 0; c < 3; ++c) {
            s[c] += job.source[p * 3 + c];
            n[c] += job.network[p * nc + std::min(c, nc - 1)];
          }
        }
      }
      const float area = static_cast<float>((bx1 - bx0) * (by1 - by0));
      for (int c = 0; c < 3; ++c) {
        s[c] /= area;
        n[c] /= area;
      }
      const float m = job.mask != nullptr ? job.mask[W * by0 + bx0] / 255.0f : 1.0f;
      const float a = job.strength;
      float* d = job.display + (static_cast<size_t>(j) * w + i) * 4;
      d[0] = s[0];
      d[1] = limitUnit((std::fabs(n[0] - s[0]) + std::fabs(n[1] - s[1])) * 10.0f * a * m +
                       s[1] * (1.0f - m));
      d[2] = limitUnit(std::fabs(n[2] - s[2]) * 10.0f * a * m + s[2] * (1.0f - m));
      d[3] = 1.0f;
      x0 = x1;
    }
    y0 = y1;
  }
}

}  // namespace

void PreviewBlendBasis(const image_template<float>& net, const image_template<float>& source,
                       const uint8_t* mask, image_template<float>& previewSource,
                       image_template<float>& previewChange) {
  const int W = source.width, H = source.height;
  const int w = previewSource.width, h = previewSource.height;
  if (net.data == nullptr || source.data == nullptr || previewSource.data == nullptr ||
      previewChange.data == nullptr || W <= 0 || H <= 0 || w <= 0 || h <= 0 ||
      source.channels != 3 || net.channels < 3 || net.width != W || net.height != H ||
      previewSource.channels != 3 || previewChange.channels != 3 || previewChange.width != w ||
      previewChange.height != h)
    return;
  const int nc = net.channels;
  forEachRowBand(h, [&](int firstRow, int endRow) {
    for (int j = firstRow; j < endRow; ++j) {
      int64_t y0 = 0, y1 = 0;
      boxSpan(H, h, j, y0, y1);
      for (int i = 0; i < w; ++i) {
        int64_t x0 = 0, x1 = 0;
        boxSpan(W, w, i, x0, x1);
        float u[3] = {0, 0, 0}, d[3] = {0, 0, 0};
        for (int64_t y = y0; y < y1; ++y) {
          const size_t row = static_cast<size_t>(y) * static_cast<size_t>(W);
          for (int64_t x = x0; x < x1; ++x) {
            const size_t p = row + static_cast<size_t>(x);
            const float* s3 = source.data + p * 3;
            const float* n = net.data + p * nc;
            float weight = mask != nullptr ? static_cast<float>(mask[p]) / 255.0f : 1.0f;
            if (nc == 4) weight *= n[3];
            for (int c = 0; c < 3; ++c) {
              u[c] += s3[c];
              d[c] += weight * (n[c] - s3[c]);
            }
          }
        }
        const float count = static_cast<float>((x1 - x0) * (y1 - y0));
        const size_t o = (static_cast<size_t>(j) * w + i) * 3;
        for (int c = 0; c < 3; ++c) {
          previewSource.data[o + c] = u[c] / count;
          previewChange.data[o + c] = d[c] / count;
        }
      }
    }
  });
}

void PreviewBlendView(const image_template<float>& previewSource,
                      const image_template<float>& previewChange, float strength, float left,
                      float top, float spanX, float spanY, image_template<float>& out) {
  const int pw = previewSource.width, ph = previewSource.height;
  const int w = out.width, h = out.height;
  if (previewSource.data == nullptr || previewChange.data == nullptr || out.data == nullptr ||
      pw <= 0 || ph <= 0 || w <= 0 || h <= 0 || out.channels != 4)
    return;
  const float stepX = spanX / static_cast<float>(w), stepY = spanY / static_cast<float>(h);
  std::vector<int> columns(static_cast<size_t>(w));
  for (int i = 0; i < w; ++i)
    columns[static_cast<size_t>(i)] = std::clamp(
        static_cast<int>(std::floor(left + (static_cast<float>(i) + 0.5f) * stepX)), 0, pw - 1);
  forEachRowBand(h, [&](int firstRow, int endRow) {
    for (int j = firstRow; j < endRow; ++j) {
      const int y = std::clamp(
          static_cast<int>(std::floor(top + (static_cast<float>(j) + 0.5f) * stepY)), 0, ph - 1);
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(pw);
      float* o = out.data + static_cast<size_t>(j) * static_cast<size_t>(w) * 4;
      for (int i = 0; i < w; ++i, o += 4) {
        const size_t p = (row + static_cast<size_t>(columns[static_cast<size_t>(i)])) * 3;
        for (int c = 0; c < 3; ++c)
          o[c] = limitUnit(previewSource.data[p + c] + strength * previewChange.data[p + c]);
        o[3] = 1.0f;
      }
    }
  });
}

void ElementThreadLinearBlendRun(const image_template<float>& net,
                                 const image_template<float>& unprocessed,
                                 image_template<float>& out, const uint8_t* mask, float strength) {
  const size_t n = pixelCount(out);
  if (n == 0 || out.data == nullptr || net.data == nullptr || unprocessed.data == nullptr) return;
  // Every image must hold the output's pixels; anything else would read beyond a block.
  if (pixelCount(net) < n || pixelCount(unprocessed) < n || net.channels < 1 ||
      unprocessed.channels < 1 || out.channels < 3)
    return;
  ElementThreadLinearBlend job;
  job.net = &net;
  job.out = &out;
  job.unprocessed = &unprocessed;
  job.mask = mask;
  job.strength = strength;
  forEachPixelBand(out.width, out.height,
                   [&](size_t first, size_t end) { linearBlendRange(job, first, end); });
}

bool BlendIntoNetworkResult(image_template<float>& net, const image_template<float>& source,
                            const uint8_t* mask, float strength, bool changeAlpha) {
  const size_t n = pixelCount(net);
  if (n == 0 || net.data == nullptr || source.data == nullptr || net.channels != 4 ||
      source.channels != 3 || source.width != net.width || source.height != net.height)
    return false;
  // No mask is a mask of 255 everywhere: the weight of a full mask value, not the bare strength
  // (the two differ in the last bit for some strengths).
  const PixelBlend blend(mask, strength, PixelBlend::maskWeight(strength, 255));
  forEachPixelBand(net.width, net.height, [&](size_t first, size_t end) {
    float* o = net.data + first * 4;
    const float* u = source.data + first * 3;
    for (size_t p = first; p < end; ++p, o += 4, u += 3) {
      blend.rgb(o, u, blend.weight(p) * o[3], o);
      o[3] = !changeAlpha || ChangedPixel(o, u) ? 1.0f : 0.0f;
    }
  });
  return true;
}

namespace {

// The halo over n pixels of rows of W, on whatever holds each pixel's alpha mark.
template <typename Mark>
void addHalo(Mark* marks, int64_t stride, int64_t W, int64_t n, Mark unchanged, Mark changed,
             Mark halo) {
  for (int64_t p = W + 1; p <= n - W - 2; ++p) {
    Mark& mark = marks[p * stride];
    if (mark != unchanged) continue;
    if (marks[(p - 1) * stride] == changed || marks[(p + 1) * stride] == changed ||
        marks[(p - W) * stride] == changed || marks[(p + W) * stride] == changed)
      mark = halo;
  }
}

}  // namespace

void AddChangeHalo(image_template<float>& rgba) {
  if (rgba.data == nullptr || rgba.channels != 4) return;
  const int64_t W = rgba.width;
  addHalo(rgba.data + 3, 4, W, W * int64_t(rgba.height), 0.0f, 1.0f, 0.99f);
}

void AddChangeHaloCodes(uint8_t* codes, int width, int height) {
  if (codes == nullptr) return;
  addHalo<uint8_t>(codes, 1, width, int64_t(width) * height, 0, 1, 2);
}

bool ComposeIntoSource(const ResultComposition& composition, const float* net, int netStride,
                       int netChannels, int x, int y, int width, int height,
                       image_template<float>& source) {
  if (net == nullptr || source.data == nullptr || netChannels != 4 || source.channels != 3 ||
      x < 0 || y < 0 || width < 0 || height < 0 || x + width > source.width ||
      y + height > source.height)
    return false;
  // As in BlendIntoNetworkResult: no mask weighs as a mask value of 255.
  const PixelBlend blend(composition.mask, composition.strength,
                         PixelBlend::maskWeight(composition.strength, 255));
  const size_t W = static_cast<size_t>(source.width);
  forEachRowBand(height, [&](int first, int end) {
    for (int r = first; r < end; ++r) {
      const size_t row = static_cast<size_t>(y + r) * W + static_cast<size_t>(x);
      const float* from = net + static_cast<size_t>(r) * netStride * 4;
      float* u = source.data + row * 3;
      for (int i = 0; i < width; ++i, from += 4, u += 3) {
        // The network's pixel clamped as ClampToUnit clamps it, then made gray as MakeGray does.
        float n[4];
        for (int c = 0; c < 4; ++c) {
          float v = from[c];
          if (v < 0.0f)
            v = 0.0f;
          else if (v > 1.0f && (c == 3 || !composition.colourAboveOne))
            v = 1.0f;
          n[c] = v;
        }
        if (composition.gray) n[0] = n[1] = n[2] = (n[0] + n[1] + n[2]) / 3.0f;
        const size_t p = row + static_cast<size_t>(i);
        float o[3];
        PixelBlend::rgb(n, u, blend.weight(p) * n[3], o);
        if (composition.changed != nullptr) composition.changed[p] = ChangedPixel(o, u) ? 1 : 0;
        u[0] = o[0];
        u[1] = o[1];
        u[2] = o[2];
      }
    }
  });
  return true;
}

void ElementThreadBrushBlendResizeRun(const image_template<float>& net,
                                      const image_template<float>& source, const uint8_t* mask,
                                      float strength, image_template<float>& display) {
  BrushPreviewRectangleRun(net, source, mask, strength, display, 0, 0, source.width, source.height);
}

PixelRectangle BrushPreviewRectangleRun(const image_template<float>& net,
                                        const image_template<float>& source, const uint8_t* mask,
                                        float strength, image_template<float>& display, int x0,
                                        int y0, int x1, int y1) {
  const int w = display.width, h = display.height;
  const int W = source.width, H = source.height;
  if (display.data == nullptr || net.data == nullptr || source.data == nullptr || w <= 0 ||
      h <= 0 || display.channels != 4 || source.channels != 3 || net.channels < 1 || W <= 0 ||
      H <= 0 || net.width != W || net.height != H)
    return PixelRectangle();
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, W), y1 = std::min(y1, H);
  if (x0 >= x1 || y0 >= y1) return PixelRectangle();
  ElementThreadBrushBlendResize job;
  job.displayWidth = w;
  job.displayHeight = h;
  job.fullWidth = W;
  job.fullHeight = H;
  job.strength = strength;
  job.mask = mask;
  job.network = net.data;
  job.display = display.data;
  job.source = source.data;
  job.networkChannels = net.channels;
  // Display index k's block starts near k x size / displaySize: one more on each side covers the
  // rounding (making a pixel again that did not change gives the same samples).
  const auto first = [](int64_t full, int64_t size, int64_t displaySize) {
    return std::max<int64_t>(full * displaySize / size - 1, 0);
  };
  const auto end = [](int64_t full, int64_t size, int64_t displaySize) {
    return std::min<int64_t>((full * displaySize + size - 1) / size + 1, displaySize);
  };
  const int firstRow = static_cast<int>(first(y0, H, h));
  const int endRow = static_cast<int>(end(y1, H, h));
  const uint64_t firstColumn = static_cast<uint64_t>(first(x0, W, w));
  const uint64_t endColumn = static_cast<uint64_t>(end(x1, W, w));
  forEachRowBand(endRow - firstRow, [&](int a, int b) {
    brushPreviewRows(job, firstRow + a, firstRow + b, firstColumn, endColumn);
  });
  return PixelRectangle{static_cast<int>(firstColumn), firstRow, static_cast<int>(endColumn),
                        endRow};
}

void ResizeImageForDisplay34(const image_template<float>& src, image_template<float>& dst) {
  if (dst.channels != 4) return;
  boxAverage(src, dst);
}

void BoxAverage33(const image_template<float>& src, image_template<float>& dst) {
  if (dst.channels != 3) return;
  boxAverage(src, dst);
}

bool IsGrayImage(const image_template<float>& image) {
  if (image.data == nullptr || image.channels != 3 || image.width <= 0 || image.height <= 0)
    return false;
  // Bands stop once any band has found a coloured pixel (most photographs: at once).
  std::atomic<bool> coloured{false};
  const size_t rowPixels = static_cast<size_t>(image.width);
  forEachRowBand(image.height, [&](int first, int end) {
    for (int y = first; y < end && !coloured.load(std::memory_order_relaxed); ++y) {
      const float* p = image.data + static_cast<size_t>(y) * rowPixels * 3;
      for (size_t i = 0; i < rowPixels; ++i, p += 3)
        if (p[0] != p[1] || p[0] != p[2]) {
          coloured = true;
          return;
        }
    }
  });
  return !coloured;
}

void MakeGray(image_template<float>& image) {
  const int c = image.channels;
  if (image.data == nullptr || c < 3 || pixelCount(image) == 0) return;
  forEachPixelBand(image.width, image.height, [&](size_t first, size_t end) {
    float* p = image.data + first * c;
    for (size_t i = first; i < end; ++i, p += c) p[0] = p[1] = p[2] = (p[0] + p[1] + p[2]) / 3.0f;
  });
}

void ClampToUnit(image_template<float>& image, bool colourAboveOne) {
  if (image.data == nullptr || pixelCount(image) == 0 || image.channels < 1) return;
  const size_t rowSamples = static_cast<size_t>(image.width) * image.channels;
  forEachRowBand(image.height, [&](int first, int end) {
    // Each band of rows clamps its samples as image_template::clamp clamps the whole image.
    image_template<float> band(image.width, end - first, image.channels,
                               image.data + first * rowSamples);
    if (!colourAboveOne) {
      band.clamp();
      return;
    }
    const size_t samples = band.sampleCount();
    for (size_t i = 0; i < samples; ++i) {
      float& v = band.data[i];
      if (v < 0.0f)
        v = 0.0f;
      else if (v > 1.0f && static_cast<int>(i % static_cast<size_t>(image.channels)) >= 3)
        v = 1.0f;
    }
  });
}
