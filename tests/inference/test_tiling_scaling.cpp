/*
 * Checks the image reduction and enlargement routines against values worked out by hand, then uses
 * those two routines to check the split into a low image and a residual. The hand-built sources
 * are pixel-interleaved: the channels of a pixel lie side by side, pixels run along the row, and
 * rows follow one another. The split is the reduction, then the enlargement back to the source
 * size, minus the source, so a mistake in either basic routine can also show up there. Output
 * vectors that must be filled, or left untouched, are often preset to -1, a value the expected
 * results do not contain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "NNInference/ImageScaling.h"

namespace {

TEST(ImageScaling, DownscaleIntegralAveragesEachBlock) {
  // 4 x 2 x 2 source: channel 0 = x + 10 y, channel 1 = 100.
  std::vector<float> source;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      source.push_back(static_cast<float>(x + 10 * y));
      source.push_back(100.0f);
    }
  std::vector<float> low(2 * 1 * 2, -1.0f);
  imageDownscaleIntegral(image_template<float>(4, 2, 2, source.data()),
                         image_template<float>(2, 1, 2, low.data()), 2);
  // The first 2 x 2 block holds 0, 1, 10 and 11, so its mean is 5.5; the second gives 30 / 4 =
  // 7.5. Index 2 is the second pixel's channel 0, since each low pixel takes two floats.
  EXPECT_FLOAT_EQ(low[0], (0 + 1 + 10 + 11) / 4.0f);
  EXPECT_FLOAT_EQ(low[1], 100.0f);
  EXPECT_FLOAT_EQ(low[2], (2 + 3 + 12 + 13) / 4.0f);
  EXPECT_FLOAT_EQ(low[3], 100.0f);
}

TEST(ImageScaling, DownscaleIntegralDoesNothingForEmptyShapes) {
  std::vector<float> source(8, 1.0f);
  std::vector<float> low(4, -1.0f);
  imageDownscaleIntegral(image_template<float>(2, 2, 2, source.data()),
                         image_template<float>(0, 1, 2, low.data()), 2);
  // Here the source alone has no channels while the destination still describes a real pixel, so
  // the routine must look at the source's shape too before it writes.
  imageDownscaleIntegral(image_template<float>(2, 2, 0, source.data()),
                         image_template<float>(1, 1, 2, low.data()), 2);
  EXPECT_EQ(low, std::vector<float>(4, -1.0f));
}

struct UpscaleCase {
  std::vector<float> source;
  int sourceWidth;
  int destinationWidth;
  // Must hold destinationWidth samples, because the output buffer is sized from this vector and
  // not from destinationWidth.
  std::vector<float> expected;
};

class UpscaleRowTest : public ::testing::TestWithParam<UpscaleCase> {};

// One row, one channel: the quarter-pixel offset applies to every factor.
TEST_P(UpscaleRowTest, FollowsTheQuarterPixelRule) {
  const UpscaleCase& c = GetParam();
  std::vector<float> out(c.expected.size(), -1.0f);
  // With one row in and out, both vertical neighbours are row 0, so the result depends on the
  // horizontal weights alone.
  imageUpscaleBilinear(c.source.data(), out.data(), c.sourceWidth, 1, c.destinationWidth, 1, 1);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
}

// Positions outside the source take the edge sample. For factor 2, x = 0 gives u = -0.25 and so 0,
// x = 1 gives u = 0.25 and 0.25 * 4 = 1, and x = 3 gives u = 1.25, past the last sample, and so 4.
INSTANTIATE_TEST_SUITE_P(
    ImageScaling, UpscaleRowTest,
    ::testing::Values(
        // factor 2: u = x / 2 - 0.25
        UpscaleCase{{0, 4}, 2, 4, {0, 1, 3, 4}},
        // factor 1 keeps the offset: 0.25 of the left neighbour, 0.75 of the sample itself
        UpscaleCase{{0, 4, 8}, 3, 3, {0, 3, 7}},
        // factor 4: u = x / 4 - 0.25
        UpscaleCase{{0, 8}, 2, 8, {0, 0, 2, 4, 6, 8, 8, 8}}));

TEST(ImageScaling, UpscaleWeighsFourNeighboursPerChannel) {
  // 2 x 2 x 2 source to 4 x 4: sample (1, 1) has u = v = 0.25.
  const std::vector<float> source = {0, 10, 4, 20, 8, 30, 12, 40};
  std::vector<float> out(4 * 4 * 2);
  imageUpscaleBilinear(source.data(), out.data(), 2, 2, 4, 4, 2);
  // The weights sum to 1. Channel 0 comes to 0.75 + 1.5 + 0.75 = 3 and channel 1 to 17.5, so
  // mixed-up channels would be noticed.
  const float w00 = 0.75f * 0.75f, w10 = 0.25f * 0.75f, w01 = 0.75f * 0.25f, w11 = 0.0625f;
  const size_t at = (1 * 4 + 1) * 2;
  EXPECT_FLOAT_EQ(out[at], 0 * w00 + 4 * w10 + 8 * w01 + 12 * w11);
  EXPECT_FLOAT_EQ(out[at + 1], 10 * w00 + 20 * w10 + 30 * w01 + 40 * w11);
  // Corners repeat the edge samples.
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  // Pixel 15 is the last of the 16; its u and v are 1.25, beyond the last source sample, so the
  // weights fall on the corner value.
  EXPECT_FLOAT_EQ(out[(15) * 2 + 1], 40.0f);
}

TEST(ImageScaling, UpscaleDoesNothingWithoutDestinationOrChannels) {
  const std::vector<float> source = {1, 2, 3, 4};
  std::vector<float> out(8, -1.0f);
  imageUpscaleBilinear(source.data(), out.data(), 2, 2, 0, 2, 1);
  imageUpscaleBilinear(source.data(), out.data(), 2, 2, 2, 0, 1);
  imageUpscaleBilinear(source.data(), out.data(), 2, 2, 2, 2, 0);
  EXPECT_EQ(out, std::vector<float>(8, -1.0f));
}

TEST(ImageScaling, NonDestructiveDownscaleGivesLowAndResidual) {
  // 5 x 3 x 2 source, factor 2: low is 2 x 1.
  std::vector<float> source;
  for (int i = 0; i < 5 * 3 * 2; ++i) source.push_back(std::sin(static_cast<float>(i)));
  const image_template<float> image(5, 3, 2, source.data());
  image_template<float> low, residual;
  ASSERT_TRUE(imageNonDestructiveDownscale(image, 2, low, residual));
  EXPECT_EQ(low.shape(), "(2, 1, 2)");
  EXPECT_EQ(residual.shape(), "(5, 3, 2)");
  std::vector<float> expectedLow(2 * 1 * 2);
  // 5 / 2 and 3 / 2 round down to 2 and 1, leaving a column and a row without a full block; the
  // split must treat them as the plain reduction does.
  imageDownscaleIntegral(image, image_template<float>(2, 1, 2, expectedLow.data()), 2);
  for (size_t i = 0; i < expectedLow.size(); ++i) EXPECT_FLOAT_EQ(low.data[i], expectedLow[i]);
  std::vector<float> upscaled(5 * 3 * 2);
  // The enlargement goes back to 5 x 3, a ratio of 2.5 by 3 and not the factor 2, so that the
  // residual covers the odd column and row as well.
  imageUpscaleBilinear(low.data, upscaled.data(), 2, 1, 5, 3, 2);
  for (size_t i = 0; i < upscaled.size(); ++i)
    EXPECT_NEAR(residual.data[i], upscaled[i] - source[i], 1e-6f) << i;
  // Reused images are released and sized again.
  ASSERT_TRUE(imageNonDestructiveDownscale(image, 1, low, residual));
  EXPECT_EQ(low.shape(), "(5, 3, 2)");
  releaseImage(low);
  releaseImage(residual);
  EXPECT_EQ(low.data, nullptr);
  EXPECT_EQ(low.shape(), "(0, 0, 0)");
}

// The tiled run keeps the residual in the tile's own block: the same bytes as the enlarged low
// image minus the tile, computed apart, for each reduction factor; rows wider than a band.
TEST(ImageScaling, ResidualInTheSourceBlockIsTheEnlargedLowMinusTheSource) {
  for (const int factor : {2, 4}) {
    SCOPED_TRACE(factor);
    const int w = 48, h = 40, c = 3;
    std::vector<float> source(static_cast<size_t>(w) * h * c);
    for (size_t i = 0; i < source.size(); ++i) source[i] = std::sin(0.37f * static_cast<float>(i));
    // The call overwrites its input with the residual, so it gets a copy and the untouched source
    // stays available for the expected values.
    std::vector<float> block = source;
    image_template<float> image(w, h, c, block.data()), low;
    ASSERT_TRUE(imageNonDestructiveDownscaleInPlace(image, factor, low));
    ASSERT_EQ(low.shape(), image_template<float>(w / factor, h / factor, c, nullptr).shape());
    std::vector<float> expected(source.size());
    imageUpscaleBilinear(low.data, expected.data(), low.width, low.height, w, h, c);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const float residual = expected[i] - source[i];
      // Comparing bytes is stricter than ==, as it also tells 0.0 from -0.0. Counting the
      // differences gives one failure instead of up to 5760.
      differing += std::memcmp(&residual, &block[i], sizeof(float)) != 0;
    }
    EXPECT_EQ(differing, 0u);
    // low is allocated by the split and has to be released on each pass; image merely points into
    // block, which the vector frees.
    releaseImage(low);
  }
}

}  // namespace
