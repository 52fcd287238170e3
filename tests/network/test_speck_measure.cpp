// The per-speck measure of evaluate_dirt --specks: where the specks go, how each is scored and how
// the categories and their worst are formed. No network runs here: the "filters" are made up from
// the clean and the dusty photograph.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/speck_measure.h"

namespace {

using zveval::Image;

// A small photograph: uniform grey of `level`, or with `stripes` alternating every 2 columns
// between level and level + stripes (detail).
Image background(int w, int h, float level, float stripes = 0.0f) {
  Image image(w, h, level);
  if (stripes > 0)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x / 2) % 2 == 1)
          for (int c = 0; c < 3; ++c) image.pixel(x, y)[c] = level + stripes;
  return image;
}

int countOf(const std::vector<zveval::Speck>& specks, zveval::Verdict v) {
  int n = 0;
  for (const zveval::Speck& s : specks) n += zveval::verdictOf(s.dirtLeft) == v ? 1 : 0;
  return n;
}

// A result that restores the clean photograph scores every speck removed, the untouched dusty
// input every speck left, and one half-way between the two every speck partly removed.
TEST(SpeckMeasure, ScoresTheCleanResultRemovedTheInputLeftAndHalfWayPartly) {
  const Image clean = background(320, 240, 0.45f);
  for (int K : {1, 2}) {
    zveval::SpeckDirt placed = zveval::placeSpecks(clean, K, 11);
    ASSERT_GE(placed.specks.size(), 10u) << "K " << K;
    Image half = clean;
    for (size_t i = 0; i < half.samples.size(); ++i)
      half.samples[i] = 0.5f * (clean.samples[i] + placed.dirt.dusty.samples[i]);
    struct Case {
      const char* what;
      const Image* result;
      zveval::Verdict verdict;
    };
    const Case cases[] = {{"clean", &clean, zveval::Verdict::Removed},
                          {"dusty", &placed.dirt.dusty, zveval::Verdict::Left},
                          {"half-way", &half, zveval::Verdict::Partly}};
    for (const Case& c : cases) {
      zveval::scoreSpecks(*c.result, clean, placed);
      EXPECT_EQ(countOf(placed.specks, c.verdict), static_cast<int>(placed.specks.size()))
          << c.what << ", K " << K;
    }
  }
}

// A speck is scored on its own: restoring one speck's surroundings leaves every other speck
// untouched, and the ring 2 pixels around a speck counts (a halo there is dirt left).
TEST(SpeckMeasure, EachSpeckIsScoredAloneWithItsRing) {
  // No pixel belongs to two specks, and every pixel of dirt belongs to one, at every size.
  for (int K : {1, 2, 4})
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Image flat = background(448, 336, 0.3f + 0.1f * static_cast<float>(seed));
      const zveval::SpeckDirt many = zveval::placeSpecks(flat, K, seed);
      std::vector<int> owner(flat.samples.size() / 3, -1);
      for (size_t s = 0; s < many.specks.size(); ++s)
        for (uint32_t p : many.specks[s].region) {
          ASSERT_EQ(owner[p], -1) << "K " << K << ", pixel " << p << " of specks " << owner[p]
                                  << " and " << s;
          owner[p] = static_cast<int>(s);
        }
      for (size_t p = 0; p < owner.size(); ++p)
        if (many.dirt.alpha[p] > 0.01f) {
          ASSERT_GE(owner[p], 0) << "K " << K << ", dirt pixel " << p;
        }
    }

  const Image clean = background(240, 200, 0.7f);
  zveval::SpeckDirt placed = zveval::placeSpecks(clean, 1, 3);
  ASSERT_GE(placed.specks.size(), 4u);
  // Clean everything but the first speck: it alone is left.
  Image result = clean;
  for (uint32_t p : placed.specks[0].region)
    for (int c = 0; c < 3; ++c) result.samples[p * 3 + c] = placed.dirt.dusty.samples[p * 3 + c];
  zveval::scoreSpecks(result, clean, placed);
  EXPECT_EQ(zveval::verdictOf(placed.specks[0].dirtLeft), zveval::Verdict::Left);
  for (size_t s = 1; s < placed.specks.size(); ++s) EXPECT_EQ(placed.specks[s].dirtLeft, 0.0);

  // A clean fill with a dark halo just outside the speck: the halo is dirt left.
  Image halo = clean;
  for (uint32_t p : placed.specks[1].region)
    if (placed.dirt.alpha[p] <= 0.01f)
      for (int c = 0; c < 3; ++c) halo.samples[p * 3 + c] = 0.0f;
  zveval::scoreSpecks(halo, clean, placed);
  EXPECT_GE(placed.specks[1].dirtLeft, zveval::kRemovedBelow);
}

// Tone and detail come from the clean photograph where the speck lies; a speck with nothing to
// see against its background is not placed.
TEST(SpeckMeasure, CategoriesFollowTheBackgroundUnderTheSpeck) {
  struct Case {
    const char* what;
    Image clean;
    zveval::Tone tone;
    zveval::Texture texture;
  };
  const Case cases[] = {
      {"light flat", background(240, 160, 0.85f), zveval::Tone::Light, zveval::Texture::Flat},
      {"mid flat", background(240, 160, 0.5f), zveval::Tone::Mid, zveval::Texture::Flat},
      {"dark striped", background(240, 160, 0.05f, 0.2f), zveval::Tone::Dark,
       zveval::Texture::Textured},
  };
  for (const Case& c : cases) {
    const zveval::SpeckDirt placed = zveval::placeSpecks(c.clean, 1, 5);
    ASSERT_FALSE(placed.specks.empty()) << c.what;
    for (const zveval::Speck& s : placed.specks) {
      EXPECT_EQ(s.tone, c.tone) << c.what;
      EXPECT_EQ(s.texture, c.texture) << c.what;
    }
  }
  // A dark speck on a light flat patch of a photograph that is dark and striped elsewhere.
  Image mixed = background(480, 320, 0.05f, 0.2f);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x)
      for (int c = 0; c < 3; ++c) mixed.pixel(x, y)[c] = 0.85f;
  const zveval::SpeckDirt placed = zveval::placeSpecks(mixed, 1, 9);
  int darkOnLight = 0;
  for (const zveval::Speck& s : placed.specks)
    // Specks whose surroundings lie wholly on the light patch.
    if (s.x + 20 <= 240 && s.y + 20 <= 160 && s.colour == zveval::SpeckColour::Dark) {
      EXPECT_EQ(s.tone, zveval::Tone::Light) << s.x << "," << s.y;
      EXPECT_EQ(s.texture, zveval::Texture::Flat) << s.x << "," << s.y;
      ++darkOnLight;
    }
  EXPECT_GT(darkOnLight, 0);
  // On a near-white wall a white speck is placed only where it can be seen (the scores of one
  // that is not would divide by next to nothing); the ones that would vanish leave their cells
  // empty.
  const Image wall = background(480, 320, 0.91f);
  const zveval::SpeckDirt onWall = zveval::placeSpecks(wall, 1, 5);
  EXPECT_LT(onWall.specks.size(), static_cast<size_t>((480 / 40) * (320 / 40)));
  int whites = 0;
  for (const zveval::Speck& s : onWall.specks) {
    if (s.colour != zveval::SpeckColour::White) continue;
    // The luminance the speck moves per unit of its coverage (its contrast where whole).
    double difference = 0, cover = 0;
    for (uint32_t p : s.region) {
      const float* d = &onWall.dirt.dusty.samples[p * 3];
      difference += std::fabs(0.299f * d[0] + 0.587f * d[1] + 0.114f * d[2] - 0.91f);
      cover += onWall.dirt.alpha[p];
    }
    ASSERT_GT(cover, 0.0) << s.x << "," << s.y;
    EXPECT_GE(difference / cover, 0.05) << s.x << "," << s.y;
    ++whites;
  }
  EXPECT_GT(whites, 0);
}

// Sizes against the dirt size's range: the bands follow the radius, and all three occur.
TEST(SpeckMeasure, SizeBandsFollowTheDirtSizesRange) {
  const Image clean = background(640, 480, 0.4f);
  for (int K : {1, 2, 4}) {
    float low, high;
    zveval::speckRadiusRange(K, low, high);
    int bands[3] = {0, 0, 0};
    for (const zveval::Speck& s : zveval::placeSpecks(clean, K, 21).specks) {
      if (s.shape == zveval::Shape::Hair) {
        EXPECT_GE(s.radius, 1.0f);
        EXPECT_LE(s.radius, 2.0f);
        continue;
      }
      const zveval::SizeBand expected = s.radius < low     ? zveval::SizeBand::Below
                                        : s.radius <= high ? zveval::SizeBand::Inside
                                                           : zveval::SizeBand::Above;
      EXPECT_EQ(s.band, expected) << "K " << K << " radius " << s.radius;
      ++bands[static_cast<int>(s.band)];
    }
    if (K < 4) {  // enough cells for every band
      for (int b = 0; b < 3; ++b) EXPECT_GT(bands[b], 0) << "K " << K << " band " << b;
    }
  }
}

// The worst category is taken among specks inside the range with enough specks; hairs apart.
TEST(SpeckMeasure, WorstCategoryIgnoresSpecksOutsideTheRangeAndSmallCategories) {
  std::vector<zveval::Speck> specks;
  auto add = [&](int n, zveval::SpeckColour colour, zveval::Tone tone, zveval::SizeBand band,
                 zveval::Shape shape, double dirtLeft) {
    for (int i = 0; i < n; ++i) {
      zveval::Speck s;
      s.colour = colour;
      s.tone = tone;
      s.band = band;
      s.shape = shape;
      s.dirtLeft = dirtLeft;
      specks.push_back(s);
    }
  };
  using C = zveval::SpeckColour;
  using T = zveval::Tone;
  using B = zveval::SizeBand;
  using S = zveval::Shape;
  add(30, C::Dark, T::Light, B::Inside, S::Round, 0.05);   // removed
  add(24, C::White, T::Light, B::Inside, S::Round, 0.05);  // removed ...
  add(6, C::White, T::Light, B::Inside, S::Round, 0.9);    // ... but 6 of 30 left: 80 %
  add(30, C::Grey, T::Mid, B::Above, S::Round, 0.95);      // outside the range: not the worst
  add(5, C::Dark, T::Dark, B::Inside, S::Round, 0.95);     // too few to be the worst
  add(30, C::Dark, T::Mid, B::Inside, S::Hair, 0.5);       // hairs: partly
  const zveval::SpeckCategories cats = zveval::categorise(specks);
  const zveval::Category* worst = zveval::worstSpeckCategory(cats);
  ASSERT_NE(worst, nullptr);
  EXPECT_EQ(worst->name, "white on light, flat");
  EXPECT_NEAR(worst->tally.removedShare(), 0.8, 1e-9);
  EXPECT_EQ(cats.allInRange.count(), 65);
  const zveval::Category* hair = zveval::worstHairCategory(cats);
  ASSERT_NE(hair, nullptr);
  EXPECT_EQ(hair->name, "dark hair on mid");
  EXPECT_EQ(hair->tally.partly, 30);
  EXPECT_EQ(cats.bands[static_cast<int>(B::Above)].tally.left, 30);
}

}  // namespace
