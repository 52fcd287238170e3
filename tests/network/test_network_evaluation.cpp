// The small evaluation: held-out photograph crops with synthetic dirt of each size, run through
// the product's tiled prediction at the matching dirt size, and star fields without dirt. Fails
// when the shipped network (or the engine or exporter under it) does worse than it measured.
//
// Every limit is derived from what the shipped network measures here (tools/training/STAGES.md,
// Results): the measured value with a margin beside it, but never beyond a target of the product
// that the network holds (a limit then stays at the target). A network that ships anew measures
// these again and sets the limits from its own figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "NNInference/ImageScaling.h"
#include "network/ShippedModels.h"
#include "tools/evaluate_dirt.h"

namespace {

// Margins of the limits: small against what a broken network, exporter or engine changes, large
// against the floating-point order of other processors and OpenCL builds.
constexpr double kResidualMargin = 0.01;  // share of the dust error
constexpr double kGainMargin = 0.15;      // dB
constexpr double kLevelsMargin = 0.03;    // 8-bit levels (damage, clean change, star field)

// A limit on a figure that must stay low: the measured value plus the margin, but not beyond the
// target when the network holds it.
double upperLimit(double measured, double margin, double target) {
  return measured <= target ? std::min(measured + margin, target) : measured + margin;
}
// A limit on a figure that must stay high (PSNR gains).
double lowerLimit(double measured, double margin, double target) {
  return measured >= target ? std::max(measured - margin, target) : measured - margin;
}

// What the shipped network measured on one set at one dirt size.
struct Measured {
  int K;
  double residual;        // share of the dust error left
  double gainOverDusty;   // PSNR dB
  double gainOverMedian;  // PSNR dB
  double damage;          // levels, more than 3 pixels from the dirt
  double cleanChange;     // levels, the crops without dirt
  double starField;       // levels, the star field without dirt
};

// The product's targets: PSNR at least 1 dB above the dusty input and above the median filter,
// damage at most 0.5 levels, clean photographs and star fields changed by at most 0.25 levels,
// residual at most 0.25.
constexpr Measured kTargets = {0, 0.25, 1.0, 0.0, 0.5, 0.25, 0.25};

zveval::Targets limitsOf(const Measured& m) {
  zveval::Targets t;
  t.maxResidual = upperLimit(m.residual, kResidualMargin, kTargets.residual);
  t.minGainOverDusty = lowerLimit(m.gainOverDusty, kGainMargin, kTargets.gainOverDusty);
  t.minGainOverMedian = lowerLimit(m.gainOverMedian, kGainMargin, kTargets.gainOverMedian);
  t.maxDamage = upperLimit(m.damage, kLevelsMargin, kTargets.damage);
  t.maxStarChange = upperLimit(m.starField, kLevelsMargin, kTargets.starField);
  return t;
}
double cleanChangeLimitOf(const Measured& m) {
  return upperLimit(m.cleanChange, kLevelsMargin, kTargets.cleanChange);
}

const Measured* measuredAt(const std::vector<Measured>& table, int K) {
  for (const Measured& m : table)
    if (m.K == K) return &m;
  return nullptr;
}

void print(const std::string& what, const zveval::SizeRow& r) {
  std::cout << what << ", " << zveval::sizeName(r.K) << ": residual " << r.network.residual
            << ", gain over dusty " << r.network.psnr - r.dusty.psnr << " dB, over median "
            << r.network.psnr - r.median.psnr << " dB, damage " << r.network.damage
            << ", clean change " << r.cleanChange << ", star field " << r.starNetwork << "\n";
}

// Checks one row against the limits derived from the measured figures.
void expectWithinLimits(const std::string& what, const zveval::SizeRow& r,
                        const std::vector<Measured>& table) {
  print(what, r);
  const Measured* m = measuredAt(table, r.K);
  ASSERT_NE(m, nullptr) << what << ": no measured figures for K " << r.K;
  std::string why;
  EXPECT_TRUE(zveval::meetsTargets(r, &why, limitsOf(*m)))
      << what << ", " << zveval::sizeName(r.K) << ":" << why;
  EXPECT_LE(r.cleanChange, cleanChangeLimitOf(*m))
      << what << ", " << zveval::sizeName(r.K) << ": clean change";
}

zveval::Image fixture(const char* name) {
  return zveval::loadImage(zvnet::sourcePath(std::string("tests/network/fixtures/") + name));
}

class SmallEvaluation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FreeImage_Initialise(FALSE); }
  static void TearDownTestSuite() { FreeImage_DeInitialise(); }
};

// Three 256 x 192 crops of dense texture (bark, fur, foliage) from photographs reduced to at most
// 1536 pixels, and a star field. The figures are means over the three crops.
TEST_F(SmallEvaluation, ShippedNetworkHoldsItsFiguresOnReducedPhotographs) {
  // Measured with the shipped network (soup 73h) through the product's outline mend, the tiles'
  // margins beyond the photograph mirrored. A crop this small is mostly margin to the network at
  // "Coarse dirt" (64 x 48 pixels reduced), so its figures there follow what the margin holds.
  const std::vector<Measured> measured = {
      {4, 0.7009, 3.491, 3.663, 0.0196, 0.0551, 0.0023},
      {2, 0.4567, 4.552, 1.249, 0.1712, 0.1765, 0.1497},
      {1, 0.3202, 7.615, 1.855, 0.0407, 0.0310, 0.0060},
  };
  zvnet::LoadedModel model("Qosh");
  ASSERT_TRUE(model.ok()) << model.error;
  std::vector<zveval::Image> clean;
  for (const char* name : {"heldout_bark.png", "heldout_dog.png", "heldout_autumn.png"})
    clean.push_back(fixture(name));
  for (const auto& p : clean) ASSERT_EQ(p.width * p.height, 256 * 192);
  zveval::EvaluationOptions options;
  options.cleanRuns = true;
  const std::vector<zveval::SizeRow> rows =
      zveval::evaluate(*model.facade, clean, zveval::starField(256, 256, 11), 3, options);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) expectWithinLimits("reduced crops", r, measured);
}

// Photographs at their own resolution where a dust filter most easily does harm: dense detail (a
// crop of rocks, twigs and leaves) and film grain (a crop of sky and cables, and a star field, with
// grain added). Each crop on its own.
TEST_F(SmallEvaluation, DetailedAndGrainyPhotographsComeToNoMoreHarm) {
  struct Case {
    const char* file;
    float grainStrength, grainSize;  // film grain added, 8-bit levels and pixels
    std::vector<Measured> measured;  // with the shipped network (soup 73h), as above
  };
  const Case cases[] = {
      // The rocks still do harm (gain below 1 dB at "Coarse dirt" and "Medium dirt"; earlier
      // networks did more): the limits keep it from growing.
      {"heldout_detail_rocks.png",
       0.0f,
       0.0f,
       {{4, 0.9884, 0.022, 2.651, 0.0708, 0.1478, 0.0000},
        {2, 0.9756, -0.137, 3.795, 0.1411, 0.1455, 0.0000},
        {1, 0.7696, 1.986, 5.783, 0.0972, 0.1062, 0.0000}}},
      {"heldout_sky_cables.png",
       6.0f,
       0.6f,
       {{4, 0.6132, 4.258, 10.494, 0.0000, 0.0000, 0.0022},
        {2, 0.5165, 4.198, 9.729, 0.0000, 0.0000, 0.0903},
        {1, 0.3126, 8.891, 3.194, 0.0000, 0.0000, 0.0109}}},
  };
  zvnet::LoadedModel model("Qosh");
  ASSERT_TRUE(model.ok()) << model.error;
  zveval::EvaluationOptions options;
  options.cleanRuns = true;
  for (const Case& c : cases) {
    zveval::Image photo = fixture(c.file);
    ASSERT_EQ(photo.width * photo.height, 256 * 256) << c.file;
    zveval::Image stars;
    if (c.grainStrength > 0) {
      photo = zveval::addGrain(photo, 17, c.grainStrength, c.grainSize);
      stars = zveval::addGrain(zveval::starField(256, 256, 11), 18, c.grainStrength, c.grainSize);
    }
    for (const zveval::SizeRow& r : zveval::evaluate(*model.facade, {photo}, stars, 5, options))
      expectWithinLimits(c.file, r, c.measured);
  }
}

// Film grain is part of the photograph: it has the asked strength in the mid-tones, grains larger
// than a pixel, and less of it towards black and white.
TEST(EvaluationMetrics, FilmGrainHasItsStrengthAndSize) {
  const int side = 256;
  for (const float size : {0.5f, 1.0f}) {
    zveval::Image grey(side, side, 0.5f), dark(side, side, 0.05f);
    const zveval::Image grainy = zveval::addGrain(grey, 3, 6.0f, size);
    const zveval::Image grainyDark = zveval::addGrain(dark, 3, 6.0f, size);
    double square = 0, neighbour = 0, darkSquare = 0;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x + 1 < side; ++x) {
        const double d = 255.0 * (grainy.pixel(x, y)[1] - 0.5f);
        const double next = 255.0 * (grainy.pixel(x + 1, y)[1] - 0.5f);
        square += d * d;
        neighbour += d * next;
        const double e = 255.0 * (grainyDark.pixel(x, y)[1] - 0.05f);
        darkSquare += e * e;
      }
    const double n = side * (side - 1.0);
    EXPECT_NEAR(std::sqrt(square / n), 6.0, 0.6) << "size " << size;
    EXPECT_GT(neighbour / square, size < 0.75f ? 0.2 : 0.6)
        << "size " << size;  // grains, not pixels
    EXPECT_LT(std::sqrt(darkSquare / n), 0.5 * std::sqrt(square / n)) << "size " << size;
  }
}

// The metrics themselves: a filter that does nothing leaves all of the dust error and no damage;
// one that returns the clean photograph leaves none.
TEST(EvaluationMetrics, ResidualAndDamageOfTheTwoExtremes) {
  zveval::Image clean(64, 48, 0.5f);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) clean.pixel(x, y)[1] = static_cast<float>(x) / 64.0f;
  const zveval::Dirt dirt = zveval::addDirt(clean, 1, 5);
  double dirtCover = 0;
  for (float a : dirt.alpha) dirtCover += a;
  ASSERT_GT(dirtCover, 1.0);

  const zveval::Scores untouched = zveval::score(dirt.dusty, clean, dirt);
  EXPECT_DOUBLE_EQ(untouched.residual, 1.0);
  EXPECT_DOUBLE_EQ(untouched.damage, 0.0);
  const zveval::Scores perfect = zveval::score(clean, clean, dirt);
  EXPECT_DOUBLE_EQ(perfect.residual, 0.0);
  EXPECT_EQ(perfect.psnr, 99.0);
  EXPECT_EQ(perfect.rim, 0.0);
  // Changing every far pixel by one level counts as one level of damage.
  zveval::Image shifted = dirt.dusty;
  for (float& v : shifted.samples) v += 1.0f / 255.0f;
  EXPECT_NEAR(zveval::score(shifted, clean, dirt).damage, 1.0, 1e-4);
  // A clean result one level too bright has a rim of one level around every speck.
  zveval::Image halo = clean;
  for (float& v : halo.samples) v += 1.0f / 255.0f;
  EXPECT_NEAR(zveval::score(halo, clean, dirt).rim, 1.0, 1e-4);
  EXPECT_GT(untouched.rim, 0.0);  // the soft edges of the dirt reach into the rim
}

// The evaluation enlarges a change made at 1/K the way the tiled run does (the engine's
// bilinear rule with its quarter-pixel offset), so the median filter and the perfect reduced run
// are compared on the product's terms.
TEST(EvaluationMetrics, EnlargedChangeFollowsTheEnginesUpscale) {
  for (int K : {2, 4}) {
    const int w = 9, h = 7;
    zveval::Image before(w, h), after(w, h), input(w * K, h * K, 0.5f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          after.pixel(x, y)[c] = 0.04f * static_cast<float>((x * 7 + y * 3 + c * 5) % 11) - 0.2f;
    std::vector<float> engine(static_cast<size_t>(w * K) * h * K * 3);
    imageUpscaleBilinear(after.samples.data(), engine.data(), w, h, w * K, h * K, 3);
    const zveval::Image out = zveval::addEnlargedChange(input, before, after, K);
    for (size_t i = 0; i < engine.size(); ++i)
      ASSERT_NEAR(out.samples[i], 0.5f + engine[i], 1e-6) << "K " << K << " sample " << i;
  }
}

// The mend's rule: the share of a pixel that is the network's own fill, from the enlarged mask and,
// with a gate, the size of the removed detail.
TEST(EvaluationMetrics, MendFillShareGrowsWithTheMaskAndTheRemovedDetail) {
  struct Case {
    DetailMend form;
    float mask, detail, share;
  };
  const DetailMend plain;                                 // as stage 10 and 11 were trained
  const DetailMend gated{0.5f, 1.0f, 0.2f, 0.4f, false};  // the stricter form measured
  for (const Case& c :
       {Case{plain, -1.0f, 0.0f, 0.0f}, Case{plain, 0.5f, 0.9f, 0.0f},
        Case{plain, 0.75f, 0.0f, 0.5f}, Case{plain, 0.9f, 0.0f, 0.8f},
        Case{plain, 1.0f, 0.0f, 1.0f}, Case{plain, 3.0f, 0.0f, 1.0f}, Case{gated, 3.0f, 0.1f, 0.0f},
        Case{gated, 3.0f, 0.2f, 0.0f}, Case{gated, 3.0f, 0.3f, 0.5f}, Case{gated, 3.0f, 0.4f, 1.0f},
        Case{gated, 0.75f, 0.3f, 0.25f}, Case{gated, 0.5f, 0.9f, 0.0f}}) {
    SCOPED_TRACE(testing::Message()
                 << "gate " << c.form.gateHigh << " mask " << c.mask << " detail " << c.detail);
    EXPECT_NEAR(detailMendFillShare(c.form, c.mask, c.detail), c.share, 1e-6f);
  }
}

// The hybrid composition brings back the removed detail by the network's mask and the mend's rule,
// with the gate reading each pixel's own detail or the largest of its block of the reduction; the
// plain composition brings all of it back whatever the mask.
TEST(EvaluationMetrics, HybridCompositionBringsBackTheDetailByTheMask) {
  const int K = 4, w = 23, h = 18;  // not a multiple of K: the padded edge is covered too
  zveval::Image input(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        input.pixel(x, y)[c] = (x < 12 ? 0.05f : 0.005f) *  // sharp detail left, soft right
                               static_cast<float>((x * 5 + y * 3 + c * 7) % 13);
  const DetailMend forms[] = {{0.5f, 1.0f, 0.0f, 0.0f, false},
                              {0.5f, 1.0f, 0.1f, 0.25f, false},
                              {0.5f, 1.0f, 0.1f, 0.25f, true},
                              {0.5f, 1.0f, 0.1f, 0.25f, true, 1}};
  for (const DetailMend& form : forms)
    for (const float mask : {-1.0f, 0.5f, 0.75f, 0.9f, 1.0f, 3.0f}) {
      SCOPED_TRACE(testing::Message()
                   << "gate " << form.gateHigh << (form.gateOnBlock ? " block" : "") << " reach "
                   << form.gateBlockReach << " mask " << mask);
      std::vector<float> base(static_cast<size_t>(w) * h * 4), plain, hybrid;
      for (size_t p = 0; p < base.size() / 4; ++p) {
        for (int k = 0; k < 3; ++k) base[p * 4 + k] = 0.3f + 0.1f * static_cast<float>(k);
        base[p * 4 + 3] = mask;
      }
      plain = hybrid = base;
      image_template<float> plainView(w, h, 4, plain.data()), hybridView(w, h, 4, hybrid.data());
      zveval::addRemovedDetail(input, K, plainView);
      zveval::addRemovedDetail(input, K, hybridView, &form);
      // The removed detail's largest channel at each pixel, then what the gate reads.
      std::vector<float> largest(static_cast<size_t>(w) * h, 0.0f), gate(largest.size(), 0.0f);
      for (size_t p = 0; p < largest.size(); ++p)
        for (int k = 0; k < 3; ++k)
          largest[p] = std::max(largest[p], std::fabs(plain[p * 4 + k] - base[p * 4 + k]));
      const int r = form.gateBlockReach;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int j = std::max(0, (y / K - r) * K); j < std::min(h, (y / K + r + 1) * K); ++j)
            for (int i = std::max(0, (x / K - r) * K); i < std::min(w, (x / K + r + 1) * K); ++i)
              if (form.gateOnBlock || (i == x && j == y))
                gate[static_cast<size_t>(y) * w + x] = std::max(
                    gate[static_cast<size_t>(y) * w + x], largest[static_cast<size_t>(j) * w + i]);
      int kept = 0, replaced = 0;
      for (size_t p = 0; p < largest.size(); ++p) {
        const float share = detailMendFillShare(form, mask, gate[p]);
        kept += share == 0.0f ? 1 : 0;
        replaced += share == 1.0f ? 1 : 0;
        ASSERT_EQ(plain[p * 4 + 3], mask);
        ASSERT_EQ(hybrid[p * 4 + 3], mask);
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(hybrid[p * 4 + k] - base[p * 4 + k],
                      (1 - share) * (plain[p * 4 + k] - base[p * 4 + k]), 1e-6)
              << "pixel " << p;
      }
      if (mask >= 1.0f && form.gateHigh > form.gateLow) {
        EXPECT_GT(kept, 0);      // small detail stays under a fully open mask
        EXPECT_GT(replaced, 0);  // large detail goes
      }
      EXPECT_GT(*std::max_element(largest.begin(), largest.end()), 0.25f);  // detail to bring back
    }
}

// The mend forms that read the model's output at its resolution: the gate on the size of the
// model's change (per block, times its clamped mask, the largest over the blocks around) and the
// mask widened by blocks. Only the blocks around a strong change, or around an open mask, lose
// their detail; everywhere else it all comes back.
TEST(EvaluationMetrics, MendReadsTheModelsChangeAndMaskPerBlock) {
  const int K = 4, w = 23, h = 18;  // reduced: 6 x 5 blocks, the last row and column padded
  zveval::Image input(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        input.pixel(x, y)[c] = 0.05f * static_cast<float>((x * 5 + y * 3 + c * 7) % 13);
  const zveval::Image low = zveval::boxDownscale(zveval::padToMultiple(input, K), K);
  ASSERT_EQ(low.width, 6);
  ASSERT_EQ(low.height, 5);
  struct Case {
    const char* what;
    DetailMend form;
    float change;     // added to block (2, 2)'s colours by the model
    float blockMask;  // the model's mask there (elsewhere -1)
    float pixelMask;  // the enlarged mask every pixel of the result holds
    int reach;        // blocks this far from (2, 2) lose their detail; -1 none
  };
  const Case cases[] = {
      {"strong change, open mask", {0.5f, 1.0f, 0.05f, 0.1f, false, 1, true}, 0.3f, 3.0f, 3.0f, 1},
      {"strong change, own block", {0.5f, 1.0f, 0.05f, 0.1f, false, 0, true}, 0.3f, 3.0f, 3.0f, 0},
      {"small change", {0.5f, 1.0f, 0.05f, 0.1f, false, 1, true}, 0.04f, 3.0f, 3.0f, -1},
      {"change under a closed mask",
       {0.5f, 1.0f, 0.05f, 0.1f, false, 1, true},
       0.3f,
       -1.0f,
       3.0f,
       -1},
      {"pixel mask closed", {0.5f, 1.0f, 0.05f, 0.1f, false, 1, true}, 0.3f, 3.0f, -1.0f, -1},
      {"mask widened by a block",
       {0.5f, 1.0f, 0.0f, 0.0f, false, 0, false, false, 1},
       0.0f,
       3.0f,
       -1.0f,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> lowSamples(static_cast<size_t>(low.width) * low.height * 4);
    for (int b = 0; b < low.width * low.height; ++b) {
      const bool changed = b == 2 * low.width + 2;
      for (int k = 0; k < 3; ++k)
        lowSamples[b * 4 + k] = low.samples[b * 3 + k] + (changed ? c.change : 0.0f);
      lowSamples[b * 4 + 3] = changed ? c.blockMask : -1.0f;
    }
    const image_template<float> lowOut(low.width, low.height, 4, lowSamples.data());
    std::vector<float> base(static_cast<size_t>(w) * h * 4), plain, mended;
    for (size_t p = 0; p < base.size() / 4; ++p) {
      for (int k = 0; k < 3; ++k) base[p * 4 + k] = 0.3f;
      base[p * 4 + 3] = c.pixelMask;
    }
    plain = mended = base;
    image_template<float> plainView(w, h, 4, plain.data()), mendedView(w, h, 4, mended.data());
    zveval::addRemovedDetail(input, K, plainView);
    zveval::addRemovedDetail(input, K, mendedView, &c.form, &lowOut);
    int replaced = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool near =
            c.reach >= 0 && std::abs(x / K - 2) <= c.reach && std::abs(y / K - 2) <= c.reach;
        const size_t p = static_cast<size_t>(y) * w + x;
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(mended[p * 4 + k], near ? base[p * 4 + k] : plain[p * 4 + k], 1e-6)
              << x << ", " << y;
        replaced += near ? 1 : 0;
      }
    EXPECT_EQ(replaced, c.reach < 0 ? 0 : (2 * c.reach + 1) * (2 * c.reach + 1) * K * K);
  }
  // Without the model's output at its resolution the form cannot be applied.
  std::vector<float> result(static_cast<size_t>(w) * h * 4, 0.3f);
  image_template<float> view(w, h, 4, result.data());
  EXPECT_THROW(zveval::addRemovedDetail(input, K, view, &cases[0].form), std::runtime_error);
}

// What each mend form leaves of a sharp speck on a flat area with a network that fills perfectly
// at its resolution (grey with its mask open on the blocks the speck darkens and one block around,
// its input with the mask closed elsewhere): the largest error in levels after the blend. The
// tile plus the enlarged change leaves the speck's outline as a dark ring with a light halo; the
// forms that read the network's change reach the whole ring.
TEST(EvaluationMetrics, MendFormsOnASharpSpeckOnAFlatArea) {
  constexpr float kGrey = 0.6f;
  const float cx = 60.4f, cy = 40.7f, radius = 9.3f;
  struct Case {
    const char* what;
    DetailMend form;
    bool mend;
    float lowest, highest;  // bounds of the largest error left, in levels
  };
  const Case cases[] = {
      {"tile plus enlarged change", {}, false, 50.0f, 255.0f},
      {"gate on the removed detail per block", {0.5f, 1.0f, 0.2f, 0.4f, true}, true, 20.0f, 255.0f},
      {"gate on the network's change, a block around",
       {0.5f, 1.0f, 0.06f, 0.12f, false, 1, true},
       true,
       0.0f,
       10.0f},
      {"that with the mask widened by a block",
       {0.5f, 1.0f, 0.06f, 0.12f, false, 1, true, false, 1},
       true,
       0.0f,
       10.0f},
      {"gate on the network's change, its own block",
       {0.5f, 1.0f, 0.03f, 0.06f, false, 0, true},
       true,
       20.0f,
       255.0f},
      {"gate on the change against the block's detail, 1 to 2",
       {0.5f, 1.0f, 1.0f, 2.0f, false, 1, true, true},
       true,
       0.0f,
       40.0f},
      {"gate on the change against the block's detail, 2 to 4",
       {0.5f, 1.0f, 2.0f, 4.0f, false, 1, true, true},
       true,
       40.0f,
       255.0f},
  };
  for (const int K : {4, 2}) {
    const int w = 120, h = 80;
    zveval::Image input(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int inside = 0;  // coverage sampled 4 x 4 per pixel: a hard edge at a sub-pixel position
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            const float dx = x + (i + 0.5f) / 4 - cx, dy = y + (j + 0.5f) / 4 - cy;
            inside += dx * dx + dy * dy < radius * radius ? 1 : 0;
          }
        const float cover = static_cast<float>(inside) / 16.0f;
        for (int c = 0; c < 3; ++c) input.pixel(x, y)[c] = kGrey * (1 - cover) + 0.05f * cover;
      }
    const zveval::Image low = zveval::boxDownscale(input, K);
    std::vector<float> lowSamples(static_cast<size_t>(low.width) * low.height * 4);
    for (int y = 0; y < low.height; ++y)
      for (int x = 0; x < low.width; ++x) {
        bool near = false;
        for (int j = std::max(0, y - 1); j <= std::min(low.height - 1, y + 1); ++j)
          for (int i = std::max(0, x - 1); i <= std::min(low.width - 1, x + 1); ++i)
            near = near || low.pixel(i, j)[0] < kGrey - 0.5f / 255.0f;
        float* o = &lowSamples[(static_cast<size_t>(y) * low.width + x) * 4];
        for (int c = 0; c < 3; ++c) o[c] = near ? kGrey : low.pixel(x, y)[c];
        o[3] = near ? 1.0f : -1.0f;
      }
    const image_template<float> lowOut(low.width, low.height, 4, lowSamples.data());
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", K " << K);
      // The network's output enlarged (factor +K), the detail brought back by the form, the blend.
      std::vector<float> result(static_cast<size_t>(w) * h * 4);
      imageUpscaleBilinear(lowSamples.data(), result.data(), low.width, low.height, w, h, 4);
      image_template<float> view(w, h, 4, result.data());
      zveval::addRemovedDetail(input, K, view, c.mend ? &c.form : nullptr,
                               c.mend ? &lowOut : nullptr);
      float worst = 0.0f;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const float* r = &result[(static_cast<size_t>(y) * w + x) * 4];
          const float m = std::min(1.0f, std::max(0.0f, r[3]));
          for (int k = 0; k < 3; ++k) {
            const float in = input.pixel(x, y)[k];
            const float out = in + m * (std::min(1.0f, std::max(0.0f, r[k])) - in);
            worst = std::max(worst, std::fabs(out - kGrey) * 255.0f);
          }
        }
      std::cout << "  " << c.what << ", K " << K << ": " << worst << " levels left\n";
      EXPECT_GE(worst, c.lowest);
      EXPECT_LE(worst, c.highest);
    }
  }
}

// The engine's outline mend and the tool's hybrid composition with the same form are one rule:
// the shipped network's result through the tiled run with its mend (factor -K) and through the
// tool (the network run on the photograph reduced by K and at factor +K, the removed detail taken
// over the whole photograph and brought back by the form) are the same up to the order of float
// sums (the engine reduces the tile's mirrored margin pixel by pixel in mirrored order, the tool
// mirrors the reduced photograph), so every figure the tool measures is the engine's. The
// photograph is one tile at both sizes and its outermost pixels are flat, as far as the mend reads
// around a block (its contrast gate's median, three blocks, and one more) at the largest factor, so
// that the tool's whole-photograph reduction and the tile's see the same surroundings. Without the
// mend the engine gives another result there (the mend is at work).
TEST_F(SmallEvaluation, EnginesMendGivesTheToolsHybridFigures) {
  zvnet::LoadedModel model("Qosh");
  ASSERT_TRUE(model.ok()) << model.error;
  const zveval::Image photo = fixture("heldout_bark.png");
  ASSERT_EQ(photo.width, 256);
  ASSERT_EQ(photo.height, 192);
  const auto flatFrame = [](zveval::Image& image) {
    constexpr int kFrame = 4 * (kOutlineMend.contrastReach + 1);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (std::min({x, y, image.width - 1 - x, image.height - 1 - y}) < kFrame)
          std::fill_n(image.pixel(x, y), 3, 0.45f);
  };
  for (const int K : {4, 2}) {
    SCOPED_TRACE(zveval::sizeName(K));
    zveval::Dirt dirt = zveval::addSharpDirt(photo, K, 21);
    zveval::Image clean = photo;
    flatFrame(dirt.dusty);
    flatFrame(clean);
    model.facade->setDetailMend(kOutlineMend);
    const zveval::Image engine = zveval::runNetwork(*model.facade, dirt.dusty, K);
    const zveval::Image tool =
        zveval::runNetwork(*model.facade, dirt.dusty, K, zveval::Composition::Hybrid, kOutlineMend);
    model.facade->setDetailMend(std::nullopt);
    const zveval::Image plain = zveval::runNetwork(*model.facade, dirt.dusty, K);
    model.facade->setDetailMend(kOutlineMend);
    // A thousandth of a level: far below what a composition that differs changes, far above the
    // rounding of sums taken in another order.
    constexpr float kRounding = 1e-3f / 255.0f;
    size_t differing = 0, mended = 0;
    for (size_t i = 0; i < engine.samples.size(); ++i) {
      differing += std::fabs(engine.samples[i] - tool.samples[i]) > kRounding;
      mended += engine.samples[i] != plain.samples[i];
    }
    EXPECT_EQ(differing, 0u) << "of " << engine.samples.size() << " samples";
    EXPECT_GT(mended, 100u);
    const zveval::Scores e = zveval::score(engine, clean, dirt),
                         t = zveval::score(tool, clean, dirt);
    std::cout << "  " << zveval::sizeName(K) << ": outline " << e.outline << " (tool " << t.outline
              << ", without the mend " << zveval::score(plain, clean, dirt).outline
              << "), residual " << e.residual << " (tool " << t.residual << ")\n";
    EXPECT_NEAR(e.psnr, t.psnr, 1e-4);
    EXPECT_NEAR(e.residual, t.residual, 1e-5);
    EXPECT_NEAR(e.outline, t.outline, 1e-5);
    EXPECT_NEAR(e.damage, t.damage, 1e-4);
  }
}

// A perfect reduced run removes all dirt at K 1 and leaves only the dirt's fine detail otherwise.
TEST(EvaluationMetrics, PerfectReducedRunLeavesOnlyFineDetail) {
  zveval::Image clean(128, 96, 0.45f);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) clean.pixel(x, y)[2] = static_cast<float>(y) / 128.0f;
  for (int K : {1, 2, 4}) {
    const zveval::Dirt dirt = zveval::addDirt(clean, K, 9);
    const double left =
        zveval::score(zveval::perfectReducedRun(dirt.dusty, clean, K), clean, dirt).residual;
    if (K == 1) {
      EXPECT_EQ(left, 0.0);
    } else {
      EXPECT_GT(left, 0.02) << "K " << K;
      EXPECT_LT(left, 0.6) << "K " << K;
    }
  }
}

}  // namespace
