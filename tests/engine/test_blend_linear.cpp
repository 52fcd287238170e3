/*
 * Checks the linear blend of a network result into its source, and the limiting of samples to 0 to
 * 1. A table of uniform images covers the arithmetic; separate tests cover alpha, blending in
 * place, NaN, odd sizes and images that do not match. The expected mix is source + weight *
 * (network - source), where the weight is strength times mask / 255, times the network's alpha if
 * it has one. OwnedImage supplies the pixels and a guard sample behind them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/blend.h"

namespace {

// An image over a vector that carries a guard sample after the pixels, to catch writes beyond.
struct OwnedImage {
  std::vector<float> samples;
  image_template<float> image;
  // fill goes to the pixels and the last sample is then set to -7. image points into samples, so
  // the vector must not be resized.
  OwnedImage(int w, int h, int c, float fill) : samples(static_cast<size_t>(w) * h * c + 1, fill) {
    samples.back() = -7.0f;
    image = image_template<float>(w, h, c, samples.data());
  }
  float guard() const { return samples.back(); }
};

// One row of the table; net and unprocessed fill every sample of their images, so one expected
// value holds for the whole output.
struct BlendCase {
  const char* name;
  float net;
  float unprocessed;
  int maskValue;  // -1: no mask
  float strength;
  float expected;
};

class LinearBlendTable : public ::testing::TestWithParam<BlendCase> {};

TEST_P(LinearBlendTable, GivesWeightedMixLimitedToUnit) {
  const BlendCase& c = GetParam();
  OwnedImage net(4, 3, 3, c.net), src(4, 3, 3, c.unprocessed), out(4, 3, 3, 0.5f);
  std::vector<uint8_t> mask(12, static_cast<uint8_t>(c.maskValue < 0 ? 0 : c.maskValue));
  ElementThreadLinearBlendRun(net.image, src.image, out.image,
                              c.maskValue < 0 ? nullptr : mask.data(), c.strength);
  for (int i = 0; i < 36; ++i) EXPECT_NEAR(out.samples[i], c.expected, 1e-6f) << c.name << " " << i;
  EXPECT_EQ(out.guard(), -7.0f);
}

// halfMask weighs 51 / 255 = 0.2, giving 0.2 + 0.2 * 0.6 = 0.32. strengthAboveOne gives 0.2 + 3 *
// 0.4 = 1.4, limited to 1: the result is limited, not the weight, which would give 0.6. The names
// become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinearBlendTable,
    ::testing::Values(BlendCase{"strength0", 0.9f, 0.2f, 255, 0.0f, 0.2f},
                      BlendCase{"mask0", 0.9f, 0.2f, 0, 1.0f, 0.2f},
                      BlendCase{"full", 0.9f, 0.2f, 255, 1.0f, 0.9f},
                      BlendCase{"noMaskIsFull", 0.9f, 0.2f, -1, 1.0f, 0.9f},
                      BlendCase{"half", 0.8f, 0.2f, 255, 0.5f, 0.5f},
                      BlendCase{"halfMask", 0.8f, 0.2f, 51, 1.0f, 0.32f},
                      BlendCase{"netAboveOne", 1.7f, 0.2f, 255, 1.0f, 1.0f},
                      BlendCase{"netBelowZero", -0.6f, 0.2f, 255, 1.0f, 0.0f},
                      BlendCase{"strengthAboveOne", 0.6f, 0.2f, 255, 3.0f, 1.0f}),
    [](const ::testing::TestParamInfo<BlendCase>& param) { return param.param.name; });

TEST(LinearBlend, FourChannelNetworkScalesWeightByItsAlphaAndOutputAlphaIsOne) {
  // The output starts at 0.3, so the alpha of 1 checked at the end must have been written by the
  // blend.
  OwnedImage net(2, 1, 4, 0.0f), src(2, 1, 3, 0.0f), out(2, 1, 4, 0.3f);
  // pixel 0: net 1.0 with alpha 0.25; pixel 1: alpha 0 keeps the source.
  for (int c = 0; c < 3; ++c) {
    net.samples[c] = 1.0f;
    net.samples[4 + c] = 1.0f;
    src.samples[c] = 0.0f;
    src.samples[3 + c] = 0.4f;
  }
  net.samples[3] = 0.25f;
  net.samples[7] = 0.0f;
  ElementThreadLinearBlendRun(net.image, src.image, out.image, nullptr, 1.0f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(out.samples[c], 0.25f, 1e-6f);
    EXPECT_NEAR(out.samples[4 + c], 0.4f, 1e-6f);
  }
  EXPECT_EQ(out.samples[3], 1.0f);
  EXPECT_EQ(out.samples[7], 1.0f);
}

TEST(LinearBlend, InPlaceBlendUsesEachPixelsOwnSource) {
  OwnedImage net(5, 2, 3, 0.0f), work(5, 2, 3, 0.0f);
  for (int i = 0; i < 30; ++i) {
    net.samples[i] = 1.0f;
    work.samples[i] = static_cast<float>(i) / 40.0f;
  }
  std::vector<uint8_t> mask(10, 255);
  // Source and output are the same image. Every sample differs, so reading one already overwritten
  // would show; sample 20 goes from 0.5 to 0.5 + 0.5 * 0.5 = 0.75.
  ElementThreadLinearBlendRun(net.image, work.image, work.image, mask.data(), 0.5f);
  for (int i = 0; i < 30; ++i)
    EXPECT_NEAR(work.samples[i], 0.5f + 0.5f * (static_cast<float>(i) / 40.0f), 1e-6f);
  EXPECT_EQ(work.guard(), -7.0f);
}

// Limiting to 0 to 1 must not turn a NaN into a number: comparisons with NaN are false, so the
// order of the limit's comparisons matters.
TEST(LinearBlend, NaNSampleStaysNaN) {
  OwnedImage net(1, 1, 3, std::numeric_limits<float>::quiet_NaN()), src(1, 1, 3, 0.2f),
      out(1, 1, 3, 0.0f);
  ElementThreadLinearBlendRun(net.image, src.image, out.image, nullptr, 1.0f);
  EXPECT_TRUE(std::isnan(out.samples[0]));
}

TEST(LinearBlend, OddSizesCoverEveryPixelAndNothingBeyond) {
  for (int n : {1, 9, 10, 11, 23, 101}) {
    // The output starts at -1, so a pixel left out at the end of a row shows as clearly as a write
    // to the guard.
    OwnedImage net(n, 1, 3, 0.75f), src(n, 1, 3, 0.25f), out(n, 1, 3, -1.0f);
    ElementThreadLinearBlendRun(net.image, src.image, out.image, nullptr, 1.0f);
    for (int i = 0; i < n * 3; ++i) ASSERT_FLOAT_EQ(out.samples[i], 0.75f) << n << " " << i;
    EXPECT_EQ(out.guard(), -7.0f) << n;
  }
}

TEST(LinearBlend, MismatchedImagesWriteNothing) {
  OwnedImage net(2, 2, 3, 0.9f), src(3, 3, 3, 0.1f), out(3, 3, 3, 0.5f);
  // Going ahead would read past the network image's 12 samples, so the blend has to leave the
  // output as it was.
  ElementThreadLinearBlendRun(net.image, src.image, out.image, nullptr, 1.0f);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(out.samples[i], 0.5f);
}

// The network's result is clamped in bands of rows: every sample as image_template::clamp does
// it (NaN kept, below 0 to 0, above 1 to 1), none beyond the image, in an image of many bands.
TEST(ClampToUnit, EverySampleOfEveryBandAsTheWholeImageClamp) {
  // 257 is prime, so the rows cannot be split into equal bands of several rows.
  const int w = 13, h = 257, c = 4;
  OwnedImage banded(w, h, c, 0.0f), whole(w, h, c, 0.0f);
  const float edgeValues[] = {-2.0f,
                              -0.0f,
                              0.25f,
                              1.0f,
                              1.5f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()};
  // The 7 edge values and 5 small offsets combine into a pattern of 35 samples. The guard is left
  // out, and as a negative value it would become 0 if the last band ran too far.
  for (size_t i = 0; i + 1 < banded.samples.size(); ++i)
    banded.samples[i] = whole.samples[i] = edgeValues[i % 7] + 0.001f * static_cast<float>(i % 5);
  ClampToUnit(banded.image);
  whole.image.clamp();
  size_t differing = 0;
  for (size_t i = 0; i + 1 < banded.samples.size(); ++i)
    differing += std::memcmp(&banded.samples[i], &whole.samples[i], sizeof(float)) != 0;
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(banded.samples[3], 1.0f) << "1.003 clamped";
  EXPECT_EQ(banded.guard(), -7.0f);
}

}  // namespace
