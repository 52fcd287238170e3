#pragma once
// Clean synthetic photographs for the visible-damage measure: things a dust filter must keep that
// real photographs hold too few of. A flag with white five-pointed stars, dark glossy surfaces
// with rectangular, streak and dot highlights, glossy beads with catchlights, rivets, buttons and
// regular dot patterns. Every shape is drawn with 4 x 4 samples per pixel and the whole picture
// softened by half a pixel, as a lens and a sensor would. Deterministic.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/evaluate_dirt.h"

namespace zveval {
namespace synthetic {

constexpr float kPi = 3.14159265f;
constexpr int kSamples = 4;  // per pixel and direction

struct Rgb {
  float r = 0, g = 0, b = 0;
};

inline Rgb scaled(Rgb c, float f) { return {c.r * f, c.g * f, c.b * f}; }
inline Rgb mixed(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Paints a shape over the pixels of [x0, x1) x [y0, y1): `shade(x, y, colour)` tells for an image
// position whether it lies in the shape and, if so, its colour there. Each pixel takes the mean
// colour of its samples inside the shape over their share.
template <typename Shade>
void paint(Image& image, float x0, float y0, float x1, float y1, Shade shade) {
  const int xs = std::max(0, static_cast<int>(std::floor(x0)));
  const int ys = std::max(0, static_cast<int>(std::floor(y0)));
  const int xe = std::min(image.width, static_cast<int>(std::ceil(x1)) + 1);
  const int ye = std::min(image.height, static_cast<int>(std::ceil(y1)) + 1);
  const float step = 1.0f / kSamples;
  for (int y = ys; y < ye; ++y)
    for (int x = xs; x < xe; ++x) {
      Rgb sum;
      int hits = 0;
      for (int j = 0; j < kSamples; ++j)
        for (int i = 0; i < kSamples; ++i) {
          Rgb c;
          if (!shade(x + (i + 0.5f) * step, y + (j + 0.5f) * step, c)) continue;
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
          ++hits;
        }
      if (hits == 0) continue;
      const float share = static_cast<float>(hits) / (kSamples * kSamples);
      float* p = image.pixel(x, y);
      p[0] = p[0] * (1 - share) + sum.r / (kSamples * kSamples);
      p[1] = p[1] * (1 - share) + sum.g / (kSamples * kSamples);
      p[2] = p[2] * (1 - share) + sum.b / (kSamples * kSamples);
    }
}

// The whole image through a Gaussian of `sigma` pixels, edges repeated; samples clamped to [0, 1].
inline Image softened(const Image& source, float sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
  std::vector<float> taps(2 * radius + 1);
  float total = 0;
  for (int k = -radius; k <= radius; ++k)
    total += taps[k + radius] = std::exp(-0.5f * k * k / (sigma * sigma));
  for (float& t : taps) t /= total;
  Image pass(source.width, source.height), out(source.width, source.height);
  const auto blur = [&](const Image& in, Image& to, int dx, int dy) {
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x)
        for (int c = 0; c < 3; ++c) {
          float v = 0;
          for (int k = -radius; k <= radius; ++k) {
            const int sx = std::min(in.width - 1, std::max(0, x + k * dx));
            const int sy = std::min(in.height - 1, std::max(0, y + k * dy));
            v += taps[k + radius] * in.pixel(sx, sy)[c];
          }
          to.pixel(x, y)[c] = std::min(1.0f, std::max(0.0f, v));
        }
  };
  blur(source, pass, 1, 0);
  blur(pass, out, 0, 1);
  return out;
}

// Fills the image from a colour per pixel centre.
template <typename Colour>
void fill(Image& image, Colour colour) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const Rgb c = colour(x + 0.5f, y + 0.5f);
      float* p = image.pixel(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
}

// Whether (x, y) lies in the five-pointed star of outer radius `outer` around (cx, cy), one point
// up; the inner vertices at 0.382 of the outer radius, as a regular star has them.
inline bool inStar(float x, float y, float cx, float cy, float outer) {
  float vx[10], vy[10];
  for (int k = 0; k < 10; ++k) {
    const float r = k % 2 == 0 ? outer : 0.382f * outer;
    const float a = -kPi / 2 + k * kPi / 5;
    vx[k] = cx + r * std::cos(a);
    vy[k] = cy + r * std::sin(a);
  }
  bool inside = false;
  for (int i = 0, j = 9; i < 10; j = i++)
    if ((vy[i] > y) != (vy[j] > y) && x < (vx[j] - vx[i]) * (y - vy[i]) / (vy[j] - vy[i]) + vx[i])
      inside = !inside;
  return inside;
}

// A flag of `height` pixels (1.9 times as wide) filling the picture but for a margin of sky:
// thirteen red and white stripes, a blue field over seven of them with five rows of six white
// stars between four rows of five, and the cloth's folds as a soft rise and fall of brightness.
inline Image flag(int height) {
  const int margin = std::max(8, height / 10);
  const float flagW = 1.9f * height, flagH = static_cast<float>(height);
  Image image(static_cast<int>(flagW) + 2 * margin, height + 2 * margin);
  const float left = static_cast<float>(margin), top = static_cast<float>(margin);
  fill(image, [&](float, float y) {
    return mixed({0.55f, 0.70f, 0.90f}, {0.75f, 0.84f, 0.95f}, y / image.height);
  });
  const auto folds = [&](float x, float y) {
    const float u = (x - left) / flagW, v = (y - top) / flagH;
    return 0.88f + 0.12f * std::sin(2 * kPi * (1.6f * u + 0.25f * v) + 0.7f);
  };
  const Rgb red{0.70f, 0.11f, 0.17f}, white{0.96f, 0.96f, 0.95f}, blue{0.12f, 0.17f, 0.42f};
  const float stripe = flagH / 13, fieldW = 0.76f * flagH, fieldH = 7 * stripe;
  paint(image, left, top, left + flagW, top + flagH, [&](float x, float y, Rgb& c) {
    if (x < left || x >= left + flagW || y < top || y >= top + flagH) return false;
    const int band = static_cast<int>((y - top) / stripe);
    c = scaled(band % 2 == 0 ? red : white, folds(x, y));
    if (x < left + fieldW && y < top + fieldH) c = scaled(blue, folds(x, y));
    return true;
  });
  const float outer = 0.0308f * flagH * 1.1f;  // a star's outer radius
  for (int row = 0; row < 9; ++row) {
    const int count = row % 2 == 0 ? 6 : 5;
    for (int k = 0; k < count; ++k) {
      const float cx = left + fieldW * ((row % 2 == 0 ? 1.0f : 2.0f) + 2 * k) / 12.0f;
      const float cy = top + fieldH * (row + 1) / 10.0f;
      paint(image, cx - outer, cy - outer, cx + outer, cy + outer, [&](float x, float y, Rgb& c) {
        if (!inStar(x, y, cx, cy, outer)) return false;
        c = scaled(white, folds(x, y));
        return true;
      });
    }
  }
  return softened(image, 0.5f);
}

// A glossy sphere of radius `r` around (cx, cy): diffuse shading of `base` lit from the upper
// left, a faint rim from the room, and a catchlight: a round one, or with `window` the
// rectangular reflection of a window (two panes). Also the soft shadow it casts.
inline void sphere(Image& image, float cx, float cy, float r, Rgb base, bool window = false) {
  const float lx = -0.45f, ly = -0.55f, lz = 0.70f;  // towards the light
  paint(image, cx - r, cy - r, cx + r, cy + r, [&](float x, float y, Rgb& c) {
    const float nx = (x - cx) / r, ny = (y - cy) / r, d2 = nx * nx + ny * ny;
    if (d2 >= 1) return false;
    const float nz = std::sqrt(1 - d2);
    const float diffuse = std::max(0.0f, nx * lx + ny * ly + nz * lz);
    c = scaled(base, 0.18f + 0.85f * diffuse);
    c = mixed(c, {0.6f, 0.6f, 0.65f}, 0.25f * std::pow(1 - nz, 3.0f));
    // The catchlight: where the surface mirrors the light towards the camera.
    const float hx = nx + 0.38f, hy = ny + 0.42f;
    bool light;
    if (window) {
      const float half = 0.16f, gap = 0.025f;
      light = std::fabs(hx) < half && std::fabs(hy) < 0.7f * half && std::fabs(hx) > gap;
    } else {
      const float spot = std::max(0.15f, 0.9f / r);  // at least 0.9 px in radius
      light = hx * hx + hy * hy < spot * spot;
    }
    if (light) c = {0.98f, 0.98f, 0.97f};
    return true;
  });
}

// Black glossy surfaces: a helmet (a dark dome on a grey ground) and a car's flank, with the
// highlights such surfaces show: the rectangular reflection of windows at several sizes, long
// streaks along curves and creases, and dots of point lights.
inline Image helmet() {
  Image image(640, 480);
  fill(image, [&](float x, float y) {
    return mixed({0.42f, 0.43f, 0.45f}, {0.58f, 0.57f, 0.55f}, (x + y) / 1120.0f);
  });
  const float cx = 320, cy = 290, rx = 235, ry = 205;
  paint(image, cx - rx, cy - ry, cx + rx, cy + ry * 0.7f, [&](float x, float y, Rgb& c) {
    const float u = (x - cx) / rx, v = (y - cy) / ry;
    if (u * u + v * v >= 1 || v > 0.55f) return false;
    const float nz = std::sqrt(std::max(0.0f, 1 - u * u - v * v));
    c = mixed({0.035f, 0.035f, 0.04f}, {0.16f, 0.16f, 0.18f}, std::pow(1 - nz, 2.0f));
    return true;
  });
  // The visor's edge: a dark band with a thin bright streak along it.
  paint(image, cx - rx, cy + 0.30f * ry, cx + rx, cy + 0.56f * ry, [&](float x, float y, Rgb& c) {
    const float u = (x - cx) / rx, v = (y - cy) / ry;
    if (u * u + v * v >= 1 || v < 0.34f || v > 0.55f) return false;
    c = {0.015f, 0.015f, 0.02f};
    if (std::fabs(v - 0.37f) < 0.006f) c = {0.75f, 0.75f, 0.78f};
    return true;
  });
  const Rgb light{0.95f, 0.95f, 0.93f};
  // Window reflections: rectangles of four panes, three sizes.
  const float windows[][3] = {{200, 150, 40}, {390, 175, 18}, {290, 235, 8}};
  for (const auto& wdw : windows) {
    const float x0 = wdw[0], y0 = wdw[1], side = wdw[2], bar = std::max(1.0f, side / 12);
    paint(image, x0, y0, x0 + side, y0 + 0.7f * side, [&](float x, float y, Rgb& c) {
      if (x < x0 || x >= x0 + side || y < y0 || y >= y0 + 0.7f * side) return false;
      if (side > 10 &&
          (std::fabs(x - x0 - side / 2) < bar / 2 || std::fabs(y - y0 - 0.35f * side) < bar / 2))
        return false;
      c = scaled(light, 0.92f);
      return true;
    });
  }
  // Streaks along the dome: arcs 1 to 3 px wide.
  const float streaks[][4] = {
      {0.86f, 3.6f, 4.3f, 2.5f}, {0.72f, 3.9f, 4.6f, 1.5f}, {0.93f, 4.9f, 5.6f, 1.0f}};
  for (const auto& s : streaks) {
    const float k = s[0], a0 = s[1], a1 = s[2], width = s[3];
    paint(image, cx - rx, cy - ry, cx + rx, cy + ry, [&](float x, float y, Rgb& c) {
      const float u = (x - cx) / rx, v = (y - cy) / ry;
      const float a = std::atan2(v, u) + 2 * kPi, rr = std::sqrt(u * u + v * v);
      const float dist = std::fabs(rr - k) * std::min(rx, ry);
      if (dist > width / 2 || a < a0 || a > a1) return false;
      c = scaled(light, 0.85f);
      return true;
    });
  }
  // Dots of point lights, 1 to 4 px across.
  const float dots[][3] = {{250, 120, 2.0f}, {420, 140, 1.2f}, {455, 260, 0.7f},
                           {180, 300, 1.5f}, {350, 320, 0.9f}, {230, 205, 0.6f}};
  for (const auto& d : dots)
    paint(image, d[0] - d[2], d[1] - d[2], d[0] + d[2], d[1] + d[2], [&](float x, float y, Rgb& c) {
      if ((x - d[0]) * (x - d[0]) + (y - d[1]) * (y - d[1]) >= d[2] * d[2]) return false;
      c = light;
      return true;
    });
  return softened(image, 0.5f);
}

inline Image carBody() {
  Image image(768, 384);
  // Black paint graded by the panel's curve, the street's light above it, tarmac below.
  fill(image, [&](float, float y) {
    if (y < 60) return mixed(Rgb{0.62f, 0.66f, 0.70f}, Rgb{0.50f, 0.52f, 0.55f}, y / 60.0f);
    if (y > 330) return Rgb{0.20f, 0.20f, 0.21f};
    const float t = (y - 60) / 270.0f;
    return mixed({0.10f, 0.10f, 0.11f}, {0.02f, 0.02f, 0.025f}, std::sqrt(t));
  });
  const Rgb light{0.94f, 0.94f, 0.92f};
  // The crease along the flank: a bright streak over a dark line; a roof-line streak; a door seam.
  paint(image, 0, 150, 768, 160, [&](float x, float y, Rgb& c) {
    const float line = 154 + 6 * std::sin(x / 768.0f * kPi);
    if (std::fabs(y - line) < 0.9f) return (c = scaled(light, 0.9f)), true;
    if (y > line + 0.9f && y < line + 3.0f) return (c = {0.0f, 0.0f, 0.0f}), true;
    return false;
  });
  paint(image, 40, 70, 740, 76, [&](float x, float y, Rgb& c) {
    if (x < 40 || x > 740 || std::fabs(y - 73 - 0.004f * (x - 390)) > 1.6f) return false;
    c = scaled(light, 0.8f);
    return true;
  });
  paint(image, 380, 62, 383, 330, [&](float x, float, Rgb& c) {
    if (std::fabs(x - 381.5f) > 0.6f) return false;
    c = {0.0f, 0.0f, 0.0f};
    return true;
  });
  // Rectangular reflections of the buildings' windows across the paint: rows at three sizes.
  const float sizes[] = {24, 12, 6};
  for (int row = 0; row < 3; ++row) {
    const float side = sizes[row], y0 = 190.0f + 45.0f * row;
    for (int k = 0; k < 8; ++k) {
      const float x0 = 60.0f + k * (side * 3.2f) + row * 40.0f;
      paint(image, x0, y0, x0 + side, y0 + side * 0.6f, [&](float x, float y, Rgb& c) {
        if (x < x0 || x >= x0 + side || y < y0 || y >= y0 + side * 0.6f) return false;
        c = scaled(light, 0.55f + 0.05f * k);
        return true;
      });
    }
  }
  // A door handle's chrome and dots of lights along the sill.
  paint(image, 560, 120, 620, 132, [&](float x, float y, Rgb& c) {
    if (x < 562 || x > 618 || y < 122 || y > 130) return false;
    c = mixed({0.3f, 0.3f, 0.32f}, light, std::fabs(y - 126) < 1.2f ? 1.0f : 0.2f);
    return true;
  });
  for (int k = 0; k < 10; ++k) {
    const float dx = 90.0f + 64.0f * k, dy = 300, r = 0.6f + 0.25f * (k % 5);
    paint(image, dx - r, dy - r, dx + r, dy + r, [&](float x, float y, Rgb& c) {
      if ((x - dx) * (x - dx) + (y - dy) * (y - dy) >= r * r) return false;
      c = light;
      return true;
    });
  }
  return softened(image, 0.5f);
}

// Glossy beads and spheres with catchlights on dark velvet: rows of radii from 3 to 40 px in
// red, green, blue, amber, black and pearl, some with a window's rectangular catchlight.
inline Image beads() {
  Image image(640, 480);
  fill(image, [&](float x, float y) {
    const float t = 0.5f + 0.5f * std::sin(x * 0.02f + y * 0.013f);
    return mixed({0.05f, 0.05f, 0.10f}, {0.09f, 0.08f, 0.16f}, t);
  });
  const Rgb colours[] = {{0.75f, 0.08f, 0.08f}, {0.10f, 0.55f, 0.15f}, {0.12f, 0.25f, 0.75f},
                         {0.85f, 0.55f, 0.10f}, {0.06f, 0.06f, 0.06f}, {0.85f, 0.83f, 0.78f}};
  const float radii[] = {3, 4.5f, 6.5f, 10, 16};
  float y = 18;
  for (int row = 0; row < 5; ++row) {
    const float r = radii[row];
    float x = 14 + r;
    for (int k = 0; x + r < 626; ++k) {
      sphere(image, x, y + r, r, colours[(k + row) % 6], (k % 3 == 2) && r >= 6);
      x += 2 * r + std::max(3.0f, r * 0.6f);
    }
    y += 2 * r + 14;
  }
  sphere(image, 110, 400, 40, colours[4], true);
  sphere(image, 250, 410, 32, colours[0]);
  sphere(image, 380, 405, 36, colours[5], true);
  sphere(image, 530, 400, 42, colours[2]);
  return softened(image, 0.5f);
}

// Rivets on a brushed metal plate, buttons with four holes on cloth, and regular dot patterns:
// dark dots on white paper and light dots on a dark ground.
inline Image rivetsAndDots() {
  Image image(640, 480);
  fill(image, [&](float x, float y) {
    if (x < 320) {
      const float brush = 0.02f * std::sin(y * 1.7f + std::sin(y * 0.31f) * 3.0f);
      return Rgb{0.55f + brush, 0.56f + brush, 0.58f + brush};
    }
    if (y < 200) return Rgb{0.62f, 0.50f, 0.38f};  // cloth
    if (y < 340) return Rgb{0.94f, 0.93f, 0.90f};  // paper
    return Rgb{0.10f, 0.11f, 0.13f};
  });
  // Rivets: domes lit from the upper left, with a shadow and a highlight dot.
  for (int row = 0; row < 9; ++row)
    for (int col = 0; col < 6; ++col) {
      const float r = row < 3 ? 2.5f : row < 6 ? 4.0f : 6.5f;
      const float cx = 30.0f + col * 50.0f, cy = 28.0f + row * 50.0f;
      paint(image, cx - r, cy - r, cx + r + 2, cy + r + 2, [&](float x, float y, Rgb& c) {
        const float nx = (x - cx) / r, ny = (y - cy) / r, d2 = nx * nx + ny * ny;
        if (d2 >= 1) {
          const float sx = nx - 0.3f, sy = ny - 0.3f;
          if (sx * sx + sy * sy >= 1) return false;
          c = {0.30f, 0.30f, 0.32f};  // shadow
          return true;
        }
        const float nz = std::sqrt(1 - d2);
        const float diffuse = std::max(0.0f, -0.5f * nx - 0.5f * ny + 0.7f * nz);
        c = scaled({0.75f, 0.76f, 0.78f}, 0.35f + 0.75f * diffuse);
        if ((nx + 0.35f) * (nx + 0.35f) + (ny + 0.35f) * (ny + 0.35f) < 0.06f) c = {1, 1, 1};
        return true;
      });
    }
  // Buttons with a rim and four holes.
  for (int k = 0; k < 5; ++k) {
    const float r = 7.0f + 3.0f * k, cx = 350.0f + k * 58.0f, cy = 100;
    const float hole = std::max(1.0f, r * 0.13f), offset = r * 0.3f;
    paint(image, cx - r, cy - r, cx + r, cy + r, [&](float x, float y, Rgb& c) {
      const float dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
      if (d >= r) return false;
      for (int h = 0; h < 4; ++h) {
        const float hx = (h % 2 ? 1 : -1) * offset, hy = (h / 2 ? 1 : -1) * offset;
        if ((dx - hx) * (dx - hx) + (dy - hy) * (dy - hy) < hole * hole)
          return (c = {0.15f, 0.10f, 0.07f}), true;
      }
      c = d > 0.8f * r ? Rgb{0.92f, 0.90f, 0.86f} : Rgb{0.84f, 0.82f, 0.78f};
      return true;
    });
  }
  // Dot patterns: dark dots every 8 px on paper, light dots every 10 px on the dark ground.
  const auto dots = [&](float x0, float y0, float x1, float y1, float pitch, float r, Rgb colour) {
    for (float cy = y0 + pitch / 2; cy < y1; cy += pitch)
      for (float cx = x0 + pitch / 2; cx < x1; cx += pitch)
        paint(image, cx - r, cy - r, cx + r, cy + r, [&](float x, float y, Rgb& c) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) >= r * r) return false;
          c = colour;
          return true;
        });
  };
  dots(330, 210, 480, 330, 8, 1.5f, {0.08f, 0.08f, 0.10f});
  dots(490, 210, 630, 330, 12, 2.5f, {0.10f, 0.10f, 0.12f});
  dots(330, 350, 480, 470, 10, 1.8f, {0.95f, 0.95f, 0.92f});
  dots(490, 350, 630, 470, 6, 1.0f, {0.92f, 0.88f, 0.40f});
  return softened(image, 0.5f);
}

}  // namespace synthetic
}  // namespace zveval
