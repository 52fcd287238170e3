#pragma once
// Visible damage: what the product changes on a photograph without any dirt, counted as a user
// would see it. A pixel is visibly changed when one of its colour channels moved by more than
// kVisibleLevels 8-bit levels; 8-connected changed pixels form a blob, and a blob of at least
// kVisibleMinPixels pixels is visible damage. Blobs touching a face or an eye are counted apart:
// there the product must change nothing. Used by evaluate_dirt --damage and its tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/evaluate_dirt.h"

namespace zveval {

constexpr int kVisibleLevels = 24;
constexpr int kVisibleMinPixels = 3;

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  // The same place in the photograph enlarged by `scale`: the box grows outwards, so every pixel
  // that covers part of the region stays inside it.
  Box scaled(double scale) const {
    return {static_cast<int>(std::floor(x0 * scale)), static_cast<int>(std::floor(y0 * scale)),
            static_cast<int>(std::ceil(x1 * scale)), static_cast<int>(std::ceil(y1 * scale))};
  }
  Box shifted(int dx, int dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
  Box clipped(int width, int height) const {
    return {std::max(0, x0), std::max(0, y0), std::min(width, x1), std::min(height, y1)};
  }
};

// Where the faces and the eyes of a photograph are, in its pixels. An eye is part of a face, so a
// blob on an eye counts in both.
struct Regions {
  std::vector<Box> faces, eyes;

  bool empty() const { return faces.empty() && eyes.empty(); }
  // The regions of the photograph enlarged by `scale`, then cropped at (x0, y0) to w x h; regions
  // the crop cuts away entirely are dropped.
  Regions placed(double scale, int x0, int y0, int w, int h) const {
    Regions out;
    const auto move = [&](const std::vector<Box>& from, std::vector<Box>& to) {
      for (const Box& b : from) {
        const Box moved = b.scaled(scale).shifted(-x0, -y0).clipped(w, h);
        if (!moved.empty()) to.push_back(moved);
      }
    };
    move(faces, out.faces);
    move(eyes, out.eyes);
    return out;
  }
};

struct Blob {
  Box box;          // bounding box of its pixels
  int pixels = 0;   // changed pixels in it
  int largest = 0;  // the largest change of a channel in it, in 8-bit levels
  bool inFace = false;
  bool inEye = false;
};

// A sample as the 8-bit value a saved photograph holds.
inline int level8(float v) {
  return static_cast<int>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
}

// Per pixel, the largest change over the colour channels in 8-bit levels.
inline std::vector<uint8_t> largestChange(const Image& result, const Image& clean) {
  std::vector<uint8_t> change(static_cast<size_t>(clean.width) * clean.height, 0);
  for (size_t p = 0; p < change.size(); ++p) {
    int largest = 0;
    for (int c = 0; c < 3; ++c)
      largest = std::max(
          largest, std::abs(level8(result.samples[p * 3 + c]) - level8(clean.samples[p * 3 + c])));
    change[p] = static_cast<uint8_t>(largest);
  }
  return change;
}

// The blobs of visible damage in `result` against the clean photograph, in the order of their
// first pixel (top to bottom, left to right). A blob is inside a face or an eye when one of its
// pixels lies in that region's box.
inline std::vector<Blob> findBlobs(const Image& result, const Image& clean,
                                   const Regions& regions = Regions(), int levels = kVisibleLevels,
                                   int minPixels = kVisibleMinPixels) {
  const int w = clean.width, h = clean.height;
  std::vector<uint8_t> change = largestChange(result, clean);
  // Marks changed pixels not yet taken into a blob.
  std::vector<uint8_t> open(change.size(), 0);
  for (size_t p = 0; p < change.size(); ++p) open[p] = change[p] > levels ? 1 : 0;
  const auto inAny = [](const std::vector<Box>& boxes, int x, int y) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.contains(x, y); });
  };
  std::vector<Blob> blobs;
  std::vector<uint32_t> stack;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      const size_t start = static_cast<size_t>(y0) * w + x0;
      if (!open[start]) continue;
      Blob blob;
      blob.box = {x0, y0, x0 + 1, y0 + 1};
      open[start] = 0;
      stack.assign(1, static_cast<uint32_t>(start));
      while (!stack.empty()) {
        const uint32_t p = stack.back();
        stack.pop_back();
        const int x = static_cast<int>(p % static_cast<uint32_t>(w));
        const int y = static_cast<int>(p / static_cast<uint32_t>(w));
        ++blob.pixels;
        blob.largest = std::max(blob.largest, static_cast<int>(change[p]));
        blob.box = {std::min(blob.box.x0, x), std::min(blob.box.y0, y),
                    std::max(blob.box.x1, x + 1), std::max(blob.box.y1, y + 1)};
        blob.inEye = blob.inEye || inAny(regions.eyes, x, y);
        blob.inFace = blob.inFace || blob.inEye || inAny(regions.faces, x, y);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const size_t n = static_cast<size_t>(ny) * w + nx;
            if (!open[n]) continue;
            open[n] = 0;
            stack.push_back(static_cast<uint32_t>(n));
          }
      }
      if (blob.pixels >= minPixels) blobs.push_back(blob);
    }
  return blobs;
}

// Blobs, their pixels, and how many of them touch a face or an eye.
struct DamageCount {
  int blobs = 0;
  long long pixels = 0;
  int inFaces = 0;
  int inEyes = 0;

  void add(const Blob& b) {
    ++blobs;
    pixels += b.pixels;
    inFaces += b.inFace ? 1 : 0;
    inEyes += b.inEye ? 1 : 0;
  }
  void add(const DamageCount& c) {
    blobs += c.blobs;
    pixels += c.pixels;
    inFaces += c.inFaces;
    inEyes += c.inEyes;
  }
};

inline DamageCount countOf(const std::vector<Blob>& blobs) {
  DamageCount count;
  for (const Blob& b : blobs) count.add(b);
  return count;
}

// Which of two counts shows the worse damage: more blobs in eyes, then in faces, then more
// damaged pixels, then more blobs (the order in which a candidate network is judged).
inline bool worseThan(const DamageCount& a, const DamageCount& b) {
  if (a.inEyes != b.inEyes) return a.inEyes > b.inEyes;
  if (a.inFaces != b.inFaces) return a.inFaces > b.inFaces;
  if (a.pixels != b.pixels) return a.pixels > b.pixels;
  return a.blobs > b.blobs;
}

}  // namespace zveval
