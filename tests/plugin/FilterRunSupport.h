#pragma once
// Documents for filter runs and the check that a run retouched the layer as the C interface
// retouches the same pixels: inside the selection only, with the depth's own precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/fixtures/EngineFixtures.h"
#include "tests/plugin/host/FilterHost.h"

namespace zvfilter {

using zvhost::Document;
using zvhost::Plane;

// A small dusty layer of mode (dark 2 x 2 specks on a smooth gradient).
inline Document dustyDocument(int16_t mode, int width = 48, int height = 40) {
  zvfix::Picture picture = zvfix::smoothPicture(width, height);
  zvfix::addDarkSpecks(picture);
  return zvhost::makeDocument(mode, width, height, picture.rgb);
}

// The sample as the plug-in reads it into its float image.
inline float hostFloat(const Plane& plane, int x, int y) {
  const unsigned char* p = plane.at(x, y);
  if (plane.depth == 8) return static_cast<float>(*p) / 255.0f;
  if (plane.depth == 16) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v) * (1.0f / 32768.0f);
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// The work rectangle's pixels as RGBA floats (alpha 1), rows top to bottom.
inline std::vector<float> workPixels(const Document& d, const VRect& r) {
  std::vector<float> rgba;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      for (int c = 0; c < 3; ++c) rgba.push_back(hostFloat(d.colour[c], x, y));
      rgba.push_back(1.0f);
    }
  return rgba;
}

inline bool selected(const Document& d, int x, int y) {
  if (!d.selection) return true;
  const VRect& b = d.selectionBounds;
  if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) return false;
  return d.selection->value(x, y) >= 0.5;
}

// What a sample of the depth holds for the float x written by the plug-in: how far a written
// sample may lie from x (8-bit rounds, 16-bit truncates, floats are exact).
inline double stepOf(int depth) {
  return depth == 8 ? 0.5 / 255.0 + 1e-6 : depth == 16 ? 1.0 / 32768.0 : 0.0;
}

// Expects every selected sample of `after` to be the reference's value (RGBA floats of the work
// rectangle) at the depth's precision, and every other sample to be byte-identical to `before`.
// Reports the first mismatch only. Returns how many selected samples changed.
inline int expectRetouchedLike(const Document& before, const Document& after, const VRect& r,
                               const std::vector<float>& reference) {
  int changed = 0;
  const double step = stepOf(after.depth);
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x)
      for (size_t c = 0; c < after.colour.size(); ++c) {
        const Plane& was = before.colour[c];
        const Plane& now = after.colour[c];
        const bool same = std::memcmp(was.at(x, y), now.at(x, y), now.sampleBytes()) == 0;
        const std::string where =
            std::to_string(x) + "," + std::to_string(y) + " plane " + std::to_string(c);
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        if (!inside || !selected(before, x, y)) {
          if (!same) {
            ADD_FAILURE() << "unselected sample changed at " << where;
            return changed;
          }
          continue;
        }
        const size_t i = (static_cast<size_t>(y - r.top) * (r.right - r.left) + (x - r.left)) * 4;
        const double expected = reference[i + c];
        const double got = now.value(x, y);
        // Floats are exact; 16-bit samples are truncated, bytes rounded.
        const bool fits = after.depth == 32   ? static_cast<float>(got) == reference[i + c]
                          : after.depth == 16 ? got <= expected + 1e-9 && got > expected - step
                                              : std::fabs(got - expected) <= step;
        if (!fits) {
          ADD_FAILURE() << "sample at " << where << " is " << got << ", the reference " << expected;
          return changed;
        }
        if (!same) ++changed;
      }
  return changed;
}

// A run that plays back the plug-in's keys without showing the window.
inline zvhost::RunOptions quietRun(int size = 1, bool mask = false, double strengthPercent = 100) {
  zvhost::RunOptions options;
  options.playback = zvhost::scriptingKeys(size, mask, strengthPercent);
  options.playInfo = 0;
  return options;
}

// Everything of the layer: colour planes, transparency and layer mask.
inline std::vector<unsigned char> layerBytes(const Document& d) {
  std::vector<unsigned char> all;
  for (const Plane& p : d.colour) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  if (d.transparency)
    all.insert(all.end(), d.transparency->bytes.begin(), d.transparency->bytes.end());
  if (d.layerMask) all.insert(all.end(), d.layerMask->bytes.begin(), d.layerMask->bytes.end());
  return all;
}

}  // namespace zvfilter
