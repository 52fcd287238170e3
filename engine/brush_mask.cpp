#include "engine/brush_mask.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

using Wide = __int128;

// Fixed-point scale of the projection: 256 (8 bits) for segments up to 256 pixels long; a longer
// segment gets the power of two at or above its length, so the nearest point still moves along
// it in steps of at most one pixel and a fast stroke paints its whole capsule.
int64_t projectionScale(int64_t squaredLength) {
  int64_t scale = 256;
  while (scale * scale < squaredLength) scale *= 2;
  return scale;
}

// The nearest point of segment AB for the projection numerator n = ((P - A) . (B - A)) x scale
// and l = |B - A|^2: A before the segment, B after it, else A + (B - A) x t / scale with each
// division truncating toward zero.
template <typename Int>
inline void nearestOnSegment(Int n, int64_t l, int64_t scale, int64_t ax, int64_t ay, int64_t dx,
                             int64_t dy, int64_t& x, int64_t& y) {
  if (l == 0) {
    x = ax, y = ay;
    return;
  }
  const Int t = n / l;
  if (t < 0) {
    x = ax, y = ay;
  } else if (t > scale) {
    x = ax + dx, y = ay + dy;
  } else {
    x = ax + static_cast<int64_t>(dx * t / scale);
    y = ay + static_cast<int64_t>(dy * t / scale);
  }
}

// The rows of the brush step; Int holds the projection numerator (64 bits suffice at scale 256).
template <typename Int>
void paintBox(uint8_t* mask, int width, int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t ax,
              int64_t ay, int64_t dx, int64_t dy, int radius, bool raise) {
  const int64_t l = dx * dx + dy * dy;
  const int64_t scale = projectionScale(l);
  const int64_t r2 = int64_t(radius) * radius;
  for (int64_t py = y0; py <= y1; ++py) {
    uint8_t* row = mask + py * width;
    // The numerator moves by scale x dx per column.
    Int n = (Int(x0 - ax) * dx + Int(py - ay) * dy) * scale;
    const Int columnStep = Int(dx) * scale;
    for (int64_t px = x0; px <= x1; ++px, n += columnStep) {
      int64_t x = 0, y = 0;
      nearestOnSegment<Int>(n, l, scale, ax, ay, dx, dy, x, y);
      const int64_t ex = px - x, ey = py - y;
      const int64_t d2 = ex * ex + ey * ey;
      if (d2 > r2) continue;
      const int64_t whole = static_cast<int64_t>(std::sqrt(static_cast<double>(d2)));
      const int f =
          static_cast<int>(255.0f - static_cast<float>(whole * 255) / static_cast<float>(radius));
      if (f <= 0) continue;
      const int step = std::min(2 * f, 255);
      uint8_t& m = row[px];
      m = raise ? static_cast<uint8_t>(std::min(m + step, 255))
                : static_cast<uint8_t>(std::max(m - step, 0));
    }
  }
}

}  // namespace

int pDistance(int px, int py, int ax, int ay, int bx, int by) {
  const int64_t dx = int64_t(bx) - ax, dy = int64_t(by) - ay;
  const int64_t l = dx * dx + dy * dy;
  const int64_t scale = projectionScale(l);
  const Wide n = (Wide(int64_t(px) - ax) * dx + Wide(int64_t(py) - ay) * dy) * scale;
  int64_t x = 0, y = 0;
  nearestOnSegment<Wide>(n, l, scale, ax, ay, dx, dy, x, y);
  const Wide ex = px - x, ey = py - y;
  const Wide d2 = ex * ex + ey * ey;
  return d2 > INT_MAX ? INT_MAX : static_cast<int>(d2);
}

void PaintMaskSegment(uint8_t* mask, int width, int height, int ax, int ay, int bx, int by,
                      int radius, bool raise) {
  if (mask == nullptr || width <= 0 || height <= 0 || radius <= 0) return;
  const int64_t r = radius;
  const int64_t x0 = std::max<int64_t>(std::min<int64_t>(ax, bx) - r, 0);
  const int64_t x1 = std::min<int64_t>(std::max<int64_t>(ax, bx) + r, width - 1);
  const int64_t y0 = std::max<int64_t>(std::min<int64_t>(ay, by) - r, 0);
  const int64_t y1 = std::min<int64_t>(std::max<int64_t>(ay, by) + r, height - 1);
  if (x0 > x1 || y0 > y1) return;
  const int64_t dx = int64_t(bx) - ax, dy = int64_t(by) - ay;
  if (projectionScale(dx * dx + dy * dy) == 256)
    paintBox<int64_t>(mask, width, x0, x1, y0, y1, ax, ay, dx, dy, radius, raise);
  else
    paintBox<Wide>(mask, width, x0, x1, y0, y1, ax, ay, dx, dy, radius, raise);
}

void FillMask(uint8_t* mask, int width, int height, uint8_t value) {
  if (mask == nullptr || width <= 0 || height <= 0) return;
  std::memset(mask, value, static_cast<size_t>(width) * static_cast<size_t>(height));
}

void InvertMask(uint8_t* mask, int width, int height) {
  if (mask == nullptr || width <= 0 || height <= 0) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) mask[i] = static_cast<uint8_t>(255 - mask[i]);
}
