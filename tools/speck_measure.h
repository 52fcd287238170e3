#pragma once
// What the user sees: single specks and hairs placed at known places on a clean photograph, one
// per cell of a grid (so no two touch and each is scored alone), run through the product, and
// each scored removed, partly removed or left by the dirt left on and around it. Specks are
// grouped by their colour, the clean photograph's tone and detail where they lie, their size
// against the dirt size's range and their shape; hairs form groups of their own. Used by
// evaluate_dirt --specks and by the evaluation's tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/evaluate_dirt.h"

namespace zveval {

enum class SpeckColour { Dark, White, Grey };  // grey: half-transparent
enum class Tone { Dark, Mid, Light };          // of the clean photograph around the speck
enum class Texture { Flat, Textured };         // of the clean photograph around the speck
enum class SizeBand { Below, Inside, Above };  // the speck's radius against the dirt size's range
enum class Shape { Round, Irregular, Diamond, Hair };

inline const char* nameOf(SpeckColour c) {
  return c == SpeckColour::Dark ? "dark" : c == SpeckColour::White ? "white" : "grey";
}
inline const char* nameOf(Tone t) {
  return t == Tone::Dark ? "dark" : t == Tone::Mid ? "mid" : "light";
}
inline const char* nameOf(Texture t) { return t == Texture::Flat ? "flat" : "textured"; }
inline const char* nameOf(SizeBand b) {
  return b == SizeBand::Below ? "below" : b == SizeBand::Inside ? "inside" : "above";
}
inline const char* nameOf(Shape s) {
  return s == Shape::Round       ? "round"
         : s == Shape::Irregular ? "irregular"
         : s == Shape::Diamond   ? "diamond"
                                 : "hair";
}

// A speck is removed when less than this share of its dirt is left, left when at least the
// second share is; partly removed between.
constexpr double kRemovedBelow = 0.2;
constexpr double kLeftFrom = 0.8;

// Local tone by the clean photograph's mean luminance around the speck, local detail by the
// standard deviation of that luminance in 8-bit levels (the scan sets' grain alone gives about
// 2.5 levels, so a flat area with grain stays flat).
constexpr float kDarkBelow = 1.0f / 3.0f, kLightFrom = 2.0f / 3.0f;
constexpr float kTexturedFrom = 6.0f;
// A speck whose colour at its opacity differs from the clean photograph under it by less than
// this in luminance (speckContrast) is not placed: there is nothing to see (a white speck on a
// white wall).
constexpr float kMinContrast = 0.06f;

struct Speck {
  SpeckColour colour = SpeckColour::Dark;
  Tone tone = Tone::Mid;
  Texture texture = Texture::Flat;
  SizeBand band = SizeBand::Inside;
  Shape shape = Shape::Round;
  float radius = 0;  // nominal radius in pixels; a hair's width
  int x = 0, y = 0;  // centre
  // Pixel indices of the speck's dirt (coverage above 1 %) and the pixels within 2 pixels of it
  // (square window): where its dirt left is summed.
  std::vector<uint32_t> region;
  double dirtLeft = 0;  // sum of |result - clean| over the region against |dusty - clean|
};

enum class Verdict { Removed, Partly, Left };

inline Verdict verdictOf(double dirtLeft) {
  return dirtLeft < kRemovedBelow ? Verdict::Removed
         : dirtLeft < kLeftFrom   ? Verdict::Partly
                                  : Verdict::Left;
}

struct SpeckDirt {
  Dirt dirt;
  std::vector<Speck> specks;
};

// The side of a grid cell at factor K: about 6 specks per 96 x 96 pixels of the network's view at
// "Fine dirt", as the sharp-dirt sets draw, 9 at "Medium dirt" and 12 at "Coarse dirt" (more
// specks per photograph there); wide enough for the largest speck of the size ("above" its range)
// and its ring.
inline int speckCell(int K) { return K == 4 ? 112 : K == 2 ? 64 : 40; }

namespace detail {

inline float luminance(const float* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

// Mean and standard deviation (in 8-bit levels) of the clean photograph's luminance over the
// square of half-side `half` around (cx, cy), clipped to the image.
inline void localToneAndDetail(const Image& clean, int cx, int cy, int half, float& mean,
                               float& detail) {
  double sum = 0, square = 0;
  size_t n = 0;
  for (int y = std::max(0, cy - half); y <= std::min(clean.height - 1, cy + half); ++y)
    for (int x = std::max(0, cx - half); x <= std::min(clean.width - 1, cx + half); ++x) {
      const double l = luminance(clean.pixel(x, y));
      sum += l;
      square += l * l;
      ++n;
    }
  mean = n > 0 ? static_cast<float>(sum / n) : 0.0f;
  const double variance = n > 0 ? std::max(0.0, square / n - (sum / n) * (sum / n)) : 0.0;
  detail = static_cast<float>(std::sqrt(variance) * 255.0);
}

// How far the speck's colour at its opacity stands from the clean photograph under it: the mean
// of opacity x |luminance(colour) - luminance(clean)| over the pixels it touches, weighted by
// its coverage (so a speck smaller than a pixel counts with the contrast it has where whole).
inline float speckContrast(const Image& clean, const CoveragePatch& patch, float opacity,
                           const float colour[3]) {
  const float own = luminance(colour);
  double sum = 0, weight = 0;
  for (int y = 0; y < patch.height; ++y)
    for (int x = 0; x < patch.width; ++x) {
      const float cover = patch.cover[static_cast<size_t>(y) * patch.width + x];
      const int ix = patch.x0 + x, iy = patch.y0 + y;
      if (cover <= 0.01f || ix < 0 || iy < 0 || ix >= clean.width || iy >= clean.height) continue;
      sum += cover * opacity * std::fabs(own - luminance(clean.pixel(ix, iy)));
      weight += cover;
    }
  return weight > 0 ? static_cast<float>(sum / weight) : 0.0f;
}

// The pixels of the patch with coverage above 1 % and those within 2 pixels of them.
inline std::vector<uint32_t> speckRegion(const CoveragePatch& patch, float opacity, int width,
                                         int height) {
  std::vector<uint32_t> region;
  const int x0 = patch.x0 - 2, y0 = patch.y0 - 2, w = patch.width + 4, h = patch.height + 4;
  std::vector<uint8_t> marked(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < patch.height; ++y)
    for (int x = 0; x < patch.width; ++x)
      if (patch.cover[static_cast<size_t>(y) * patch.width + x] * opacity > 0.01f)
        for (int dy = 0; dy <= 4; ++dy)
          for (int dx = 0; dx <= 4; ++dx) marked[static_cast<size_t>(y + dy) * w + x + dx] = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int ix = x0 + x, iy = y0 + y;
      if (marked[static_cast<size_t>(y) * w + x] && ix >= 0 && iy >= 0 && ix < width && iy < height)
        region.push_back(static_cast<uint32_t>(iy) * static_cast<uint32_t>(width) +
                         static_cast<uint32_t>(ix));
    }
  return region;
}

}  // namespace detail

// Specks and hairs of the size class of factor K laid over a copy of the clean image, one per
// cell of speckCell(K) pixels (cells that do not fit whole are left empty): one in six a hair of
// 1 to 2 pixels width, the others round, irregular or diamond-shaped, a third each; dark, white or
// half-transparent grey, a third each; radii a fifth below the dirt size's range (down to half its
// lowest radius), three fifths inside it and a fifth above it (up to 1.75 times its highest),
// log-uniform within each band. Dark and white specks are 85-100 % opaque; grey ones 45-60 %,
// darker than a light background and lighter than a dark one. All are blurred by half a pixel as
// by a scanner. Deterministic for a given seed.
inline SpeckDirt placeSpecks(const Image& clean, int K, uint32_t seed) {
  SpeckDirt out{
      Dirt{clean, std::vector<float>(static_cast<size_t>(clean.width) * clean.height, 0.0f)}, {}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const int cell = speckCell(K);
  float rLow, rHigh;
  speckRadiusRange(K, rLow, rHigh);
  const float twoPi = 6.2831853f;
  for (int cy0 = 0; cy0 + cell <= clean.height; cy0 += cell)
    for (int cx0 = 0; cx0 + cell <= clean.width; cx0 += cell) {
      Speck speck;
      const float pick = u(rng);
      speck.colour = pick < 1.0f / 3   ? SpeckColour::Dark
                     : pick < 2.0f / 3 ? SpeckColour::White
                                       : SpeckColour::Grey;
      const bool hair = u(rng) < 1.0f / 6;
      const float shapePick = u(rng), bandPick = u(rng), sizePick = u(rng);
      float colour[3];
      detail::dirtColour(rng, speck.colour == SpeckColour::White, colour);
      float opacity = 0.85f + 0.15f * u(rng);
      const float greyPick = u(rng), greyOpacity = 0.45f + 0.15f * u(rng);
      const float centreX = u(rng), centreY = u(rng);
      detail::CoveragePatch patch;
      float reach;  // how far the shape reaches from its centre, in pixels
      float cx, cy;
      auto placeCentre = [&](float r) {
        // The centre moves within the cell as far as the shape, its blur and its ring allow.
        const float room = std::max(0.0f, cell / 2.0f - (std::ceil(r) + 6.0f));
        cx = cx0 + cell / 2.0f + (2 * centreX - 1) * room;
        cy = cy0 + cell / 2.0f + (2 * centreY - 1) * room;
      };
      if (hair) {
        speck.shape = Shape::Hair;
        speck.band = SizeBand::Inside;
        speck.radius = 1.0f + u(rng);  // the hair's width
        const float length = (0.4f + 0.3f * u(rng)) * (cell - 12);
        const float angle = twoPi * u(rng), bend = (u(rng) - 0.5f) * 0.4f * length;
        reach = length / 2 + std::fabs(bend) / 2 + speck.radius;
        placeCentre(reach);
        const float ex = std::cos(angle) * length / 2, ey = std::sin(angle) * length / 2;
        const float x0 = cx - ex, y0 = cy - ey, x2 = cx + ex, y2 = cy + ey;
        const float x1 = cx - bend * std::sin(angle), y1 = cy + bend * std::cos(angle);
        const int n = static_cast<int>(length) + 8;
        std::vector<float> px(n), py(n);
        for (int i = 0; i < n; ++i) {
          const float t = static_cast<float>(i) / (n - 1);
          px[i] = (1 - t) * (1 - t) * x0 + 2 * (1 - t) * t * x1 + t * t * x2;
          py[i] = (1 - t) * (1 - t) * y0 + 2 * (1 - t) * t * y1 + t * t * y2;
        }
        patch = detail::hairCoverage(px, py, speck.radius);
      } else {
        speck.shape = shapePick < 1.0f / 3   ? Shape::Round
                      : shapePick < 2.0f / 3 ? Shape::Irregular
                                             : Shape::Diamond;
        speck.band = bandPick < 0.2f   ? SizeBand::Below
                     : bandPick < 0.8f ? SizeBand::Inside
                                       : SizeBand::Above;
        const float low = speck.band == SizeBand::Below    ? 0.5f * rLow
                          : speck.band == SizeBand::Inside ? rLow
                                                           : rHigh;
        const float high = speck.band == SizeBand::Below    ? rLow
                           : speck.band == SizeBand::Inside ? rHigh
                                                            : 1.75f * rHigh;
        const float r0 = std::exp(std::log(low) + sizePick * (std::log(high) - std::log(low)));
        speck.radius = r0;
        float amp[5], phase[5];
        for (int k = 0; k < 5; ++k) {
          amp[k] = r0 * 0.3f * u(rng) / std::sqrt(static_cast<float>(k + 2));
          phase[k] = twoPi * u(rng);
        }
        const bool lobe = u(rng) < 0.3f;
        const float lobeAngle = twoPi * u(rng), lobeDist = r0 * (0.5f + 0.3f * u(rng));
        const float lobeR = r0 * (0.35f + 0.25f * u(rng));
        const float turn = twoPi * u(rng);
        // A diamond of half-diagonal 1.25 r0 has about the area of a disc of radius r0.
        reach = speck.shape == Shape::Irregular ? 1.7f * r0
                : speck.shape == Shape::Diamond ? 1.25f * r0
                                                : r0;
        placeCentre(reach);
        const float lx = lobeDist * std::cos(lobeAngle), ly = lobeDist * std::sin(lobeAngle);
        const float ct = std::cos(turn), st = std::sin(turn);
        auto inside = [&](float x, float y) {
          const float dx = x - cx, dy = y - cy;
          if (speck.shape == Shape::Round) return dx * dx + dy * dy < r0 * r0;
          if (speck.shape == Shape::Diamond)
            return std::fabs(ct * dx + st * dy) + std::fabs(-st * dx + ct * dy) < 1.25f * r0;
          if (lobe && (dx - lx) * (dx - lx) + (dy - ly) * (dy - ly) < lobeR * lobeR) return true;
          float r = r0;
          const float th = std::atan2(dy, dx);
          for (int k = 0; k < 5; ++k) r += amp[k] * std::cos((k + 2) * th + phase[k]);
          return dx * dx + dy * dy < r * r;
        };
        const int half = static_cast<int>(std::ceil(reach)) + 3;
        patch = detail::sampledCoverage(static_cast<int>(cx) - half, static_cast<int>(cy) - half,
                                        2 * half + 1, 2 * half + 1, inside);
      }
      detail::blurPatch(patch, 0.5f);
      speck.x = static_cast<int>(cx);
      speck.y = static_cast<int>(cy);
      float mean, detailLevels;
      detail::localToneAndDetail(clean, speck.x, speck.y, static_cast<int>(std::ceil(reach)) + 4,
                                 mean, detailLevels);
      speck.tone = mean < kDarkBelow ? Tone::Dark : mean < kLightFrom ? Tone::Mid : Tone::Light;
      speck.texture = detailLevels < kTexturedFrom ? Texture::Flat : Texture::Textured;
      if (speck.colour == SpeckColour::Grey) {
        const float level = mean > 0.5f ? 0.2f + 0.15f * greyPick : 0.65f + 0.15f * greyPick;
        for (float& c : colour) c = level;
        opacity = greyOpacity;
      }
      if (detail::speckContrast(clean, patch, opacity, colour) < kMinContrast) continue;
      speck.region = detail::speckRegion(patch, opacity, clean.width, clean.height);
      detail::compositePatch(out.dirt, patch, opacity, colour);
      out.specks.push_back(std::move(speck));
    }
  return out;
}

// Each speck's dirt left in `result`: the sum of |result - clean| over its region against the
// sum of |dusty - clean| there.
inline void scoreSpecks(const Image& result, const Image& clean, SpeckDirt& placed) {
  for (Speck& s : placed.specks) {
    double left = 0, before = 0;
    for (uint32_t p : s.region)
      for (int c = 0; c < 3; ++c) {
        const size_t i = static_cast<size_t>(p) * 3 + c;
        left += std::fabs(result.samples[i] - clean.samples[i]);
        before += std::fabs(placed.dirt.dusty.samples[i] - clean.samples[i]);
      }
    s.dirtLeft = before > 0 ? left / before : 0.0;
  }
}

// The change outside the specks: on pixels with no dirt within 3 pixels (square window), the
// mean absolute change in 8-bit levels and the share of pixels whose largest channel changed by
// more than 3 levels.
struct OutsideChange {
  double meanLevels = 0;
  double shareOver3 = 0;
};

inline OutsideChange outsideChange(const Image& result, const Dirt& dirt) {
  const int w = dirt.dusty.width, h = dirt.dusty.height;
  const std::vector<uint8_t> near = nearDirt(dirt, w, h, 0.0f, 3);
  double sum = 0;
  size_t far = 0, over = 0;
  for (size_t p = 0; p < near.size(); ++p) {
    if (near[p]) continue;
    float largest = 0;
    for (int c = 0; c < 3; ++c) {
      const float d = std::fabs(result.samples[p * 3 + c] - dirt.dusty.samples[p * 3 + c]);
      sum += d;
      largest = std::max(largest, d);
    }
    ++far;
    if (largest * 255.0f > 3.0f) ++over;
  }
  OutsideChange c;
  if (far > 0) {
    c.meanLevels = sum * 255.0 / (static_cast<double>(far) * 3.0);
    c.shareOver3 = static_cast<double>(over) / static_cast<double>(far);
  }
  return c;
}

// ---------------------------------------------------------------------------------------------
// Tallies by category.

struct Tally {
  int removed = 0, partly = 0, left = 0;
  double dirtLeft = 0;  // summed, for the mean

  int count() const { return removed + partly + left; }
  double removedShare() const { return count() > 0 ? static_cast<double>(removed) / count() : 0; }
  void add(const Speck& s) {
    const Verdict v = verdictOf(s.dirtLeft);
    (v == Verdict::Removed ? removed : v == Verdict::Partly ? partly : left) += 1;
    dirtLeft += s.dirtLeft;
  }
};

// Categories with fewer specks than this are shown but not taken as the worst: a handful of
// specks says little about a share.
constexpr int kMinSpecksForWorst = 20;

// The targets: every category of specks inside the dirt size's range at least 90 % removed,
// every category of hairs at least 80 %.
constexpr double kSpeckTarget = 0.9, kHairTarget = 0.8;

struct Category {
  std::string name;
  Tally tally;
};

// The categories of one dirt size: specks inside the range by colour, tone and detail (the ones
// the worst is taken from), and by shape; all specks by size band; hairs by colour and tone
// (the hairs' worst) and by detail.
struct SpeckCategories {
  std::vector<Category> inRange, shapes, bands, hairs, hairDetail;
  Tally allInRange, allHairs;
};

inline SpeckCategories categorise(const std::vector<Speck>& specks) {
  SpeckCategories cats;
  const SpeckColour colours[] = {SpeckColour::Dark, SpeckColour::White, SpeckColour::Grey};
  const Tone tones[] = {Tone::Dark, Tone::Mid, Tone::Light};
  const Texture textures[] = {Texture::Flat, Texture::Textured};
  for (SpeckColour c : colours)
    for (Tone t : tones) {
      for (Texture x : textures)
        cats.inRange.push_back(
            {std::string(nameOf(c)) + " on " + nameOf(t) + ", " + nameOf(x), {}});
      cats.hairs.push_back({std::string(nameOf(c)) + " hair on " + nameOf(t), {}});
    }
  for (Shape s : {Shape::Round, Shape::Irregular, Shape::Diamond})
    cats.shapes.push_back({nameOf(s), {}});
  for (SizeBand b : {SizeBand::Below, SizeBand::Inside, SizeBand::Above})
    cats.bands.push_back({std::string(nameOf(b)) + " the range", {}});
  for (Texture x : textures) cats.hairDetail.push_back({std::string("hair on ") + nameOf(x), {}});
  for (const Speck& s : specks) {
    const int c = static_cast<int>(s.colour), t = static_cast<int>(s.tone),
              x = static_cast<int>(s.texture);
    if (s.shape == Shape::Hair) {
      cats.hairs[static_cast<size_t>(c * 3 + t)].tally.add(s);
      cats.hairDetail[static_cast<size_t>(x)].tally.add(s);
      cats.allHairs.add(s);
      continue;
    }
    cats.bands[static_cast<size_t>(s.band)].tally.add(s);
    if (s.band != SizeBand::Inside) continue;
    cats.inRange[static_cast<size_t>((c * 3 + t) * 2 + x)].tally.add(s);
    cats.shapes[static_cast<size_t>(s.shape)].tally.add(s);
    cats.allInRange.add(s);
  }
  return cats;
}

// The category with the smallest share removed among those with at least kMinSpecksForWorst
// specks, or nullptr when none has that many.
inline const Category* worstOf(const std::vector<const std::vector<Category>*>& groups) {
  const Category* worst = nullptr;
  for (const std::vector<Category>* group : groups)
    for (const Category& c : *group)
      if (c.tally.count() >= kMinSpecksForWorst &&
          (worst == nullptr || c.tally.removedShare() < worst->tally.removedShare()))
        worst = &c;
  return worst;
}

inline const Category* worstSpeckCategory(const SpeckCategories& cats) {
  return worstOf({&cats.inRange, &cats.shapes});
}
inline const Category* worstHairCategory(const SpeckCategories& cats) {
  return worstOf({&cats.hairs, &cats.hairDetail});
}

// ---------------------------------------------------------------------------------------------
// One measure over a set of clean photographs at the given dirt sizes.

struct SpeckRow {
  int K = 0;
  std::vector<Speck> specks;        // of every photograph, scored
  std::vector<PhotoResult> photos;  // the whole-photograph scores, for the existing targets
  std::vector<OutsideChange> outside;
  int skipped = 0;  // cells left empty for lack of contrast
};

inline std::vector<SpeckRow> measureSpecks(Varnetic& facade, const std::vector<Image>& photos,
                                           uint32_t seed, const EvaluationOptions& options) {
  std::vector<SpeckRow> rows;
  for (int K : options.scales) {
    SpeckRow row;
    row.K = K;
    for (size_t i = 0; i < photos.size(); ++i) {
      SpeckDirt placed =
          placeSpecks(photos[i], K, seed + 7919u + static_cast<uint32_t>(i * 31 + K));
      const Image result =
          runNetwork(facade, placed.dirt.dusty, K, options.composition, options.mend);
      scoreSpecks(result, photos[i], placed);
      PhotoResult one;
      one.dusty = score(placed.dirt.dusty, photos[i], placed.dirt);
      one.network = score(result, photos[i], placed.dirt);
      one.medianPsnr =
          psnr(medianFilter(placed.dirt.dusty, K, options.medianThreshold, options.medianRadius),
               photos[i]);
      row.photos.push_back(one);
      row.outside.push_back(outsideChange(result, placed.dirt));
      const int cells = (photos[i].width / speckCell(K)) * (photos[i].height / speckCell(K));
      row.skipped += cells - static_cast<int>(placed.specks.size());
      for (Speck& s : placed.specks) {
        s.region.clear();
        s.region.shrink_to_fit();
        row.specks.push_back(std::move(s));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zveval
