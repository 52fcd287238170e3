// Switchable blur ("IIRB", "SBlu"): every filter the switch selects on the device against the
// plain C++ formulas, with the border, range-limit and parameter edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "NNInference/NNLayer.h"
#include "support/LayerTestRunner.h"

namespace {

using zvtest::LayerTestRunner;
using zvtest::ModelStreamWriter;
using zvtest::layerref::Tensor;
namespace ref = zvtest::layerref;

// Filters channel 0 of the YUV image and leaves the two colour channels as converted. The radius
// is p0 cut to a whole number and at least 1 (0.4 gives 1), and the threshold is scaled to
// histogram levels: 0.2 becomes 51.2.
Tensor lumaMedianReference(const Tensor& input, float p0, float p1) {
  const Tensor yuv = ref::rgbToYuv(input);
  return ref::yuvToRgb(ref::rangeMedian(yuv, int(std::max(1.0f, p0)), 256.0f * p1, 0, 1));
}

// Maps the switch to the plain C++ formula that the device result must match. The values 0, 5 and
// -1 used by the cases all end in the default, the recursive blur.
Tensor blurReference(int switchValue, const Tensor& input, float p0, float p1) {
  const int radius = int(std::max(1.0f, p0));
  switch (switchValue) {
    case 1:
      // The threshold enters as an inverse square: p1 = 0.5 gives 0.04 and 0.2 gives 0.25. At p1 =
      // 0 the float division yields infinity, which the bilateral_threshold_zero case exercises.
      return ref::bilateral(input, 0.5f * p0, 0.01f / (p1 * p1));
    case 2:
      return ref::rangeMedian(input, radius, 256.0f * p1, 0, input.channels);
    case 3:
      return lumaMedianReference(input, p0, p1);
    case 4:
      return ref::rangeBox(input, radius, 256.0f * p1);
    default:
      return ref::recursiveBlur(input, ref::recursiveBlurWeight(p0), p1);
  }
}

// One filter run: the layer code, the switch value, the two float arguments of the layer and the
// size of the random input.
struct BlurCase {
  const char* name;
  const char* code;
  int switchValue;
  float p0, p1;
  int width, height, channels;
};

// GoogleTest finds this through the namespace of BlurCase, so it has to stay next to the type;
// without it a failing case would be printed as raw bytes.
void PrintTo(const BlurCase& c, std::ostream* os) { *os << c.name; }

// Loads a one-layer blur model with the given switch; returns the blur's layer index.
int addBlur(ModelStreamWriter& writer, const BlurCase& c) {
  const int in = writer.addInput(c.channels);
  return writer.addFloatArguments(c.code, {in}, {c.p0, c.p1});
}

class BlurLayerTest : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurLayerTest, MatchesReference) {
  const BlurCase& c = GetParam();
  std::mt19937 rng(31);
  const Tensor input = ref::randomTensor(rng, c.width, c.height, c.channels, 0.0f, 1.0f);
  ModelStreamWriter writer;
  const int layer = addBlur(writer, c);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer)) << runner.errors();
  // The switch is not part of the written stream, so it is set on the loaded layer; it has to be
  // in place before the run, which picks the filter.
  runner.model().layers[layer]->nonLinearMode = c.switchValue;
  ASSERT_TRUE(runner.size({input}) && runner.run({input})) << runner.errors();
  EXPECT_LE(
      zvtest::maxDifference(runner.output(layer), blurReference(c.switchValue, input, c.p0, c.p1)),
      1e-4f)
      << runner.errors();
}

// Besides typical settings, the cases cover thresholds of zero and below, a p0 under 1, four
// channels, and windows larger than the image: radius 3 spans 7 pixels on images of 2x3 and 3x2.
INSTANTIATE_TEST_SUITE_P(
    Layers, BlurLayerTest,
    ::testing::Values(BlurCase{"iirb_strong_limited", "IIRB", 0, 10.0f, 0.05f, 13, 7, 3},
                      BlurCase{"iirb_weak_p0_zero", "IIRB", 0, 0.0f, 1.0f, 11, 4, 3},
                      BlurCase{"iirb_negative_threshold", "IIRB", 0, 4.0f, -0.01f, 6, 5, 2},
                      BlurCase{"iirb_c4_prime", "IIRB", 0, 3.0f, 0.5f, 17, 3, 4},
                      BlurCase{"sblu_recursive_default", "SBlu", 0, 6.0f, 0.1f, 9, 9, 3},
                      BlurCase{"sblu_switch5_recursive", "SBlu", 5, 6.0f, 0.1f, 9, 4, 3},
                      BlurCase{"sblu_switch_minus1_recursive", "SBlu", -1, 2.0f, 0.2f, 5, 8, 3},
                      BlurCase{"bilateral", "SBlu", 1, 2.0f, 0.2f, 13, 6, 3},
                      BlurCase{"bilateral_c4_keeps_fourth", "SBlu", 1, 3.0f, 0.5f, 7, 5, 4},
                      BlurCase{"bilateral_threshold_zero", "SBlu", 1, 2.0f, 0.0f, 6, 4, 3},
                      BlurCase{"median_radius2", "SBlu", 2, 2.0f, 0.1f, 13, 7, 3},
                      BlurCase{"median_tight_range", "SBlu", 2, 1.0f, 0.01f, 11, 5, 3},
                      BlurCase{"median_p0_below_one_radius1", "SBlu", 2, 0.4f, 1.0f, 7, 4, 3},
                      BlurCase{"median_window_larger_than_image", "SBlu", 2, 3.0f, 1.0f, 2, 3, 3},
                      BlurCase{"median_c4", "SBlu", 2, 2.0f, 0.3f, 8, 3, 4},
                      BlurCase{"luma_median", "SBlu", 3, 2.0f, 0.2f, 13, 6, 3},
                      BlurCase{"luma_median_tight", "SBlu", 3, 1.0f, 0.02f, 7, 7, 3},
                      BlurCase{"box", "SBlu", 4, 2.0f, 0.05f, 13, 6, 3},
                      BlurCase{"box_wide_threshold", "SBlu", 4, 1.0f, 0.5f, 5, 5, 3},
                      BlurCase{"box_window_larger_than_image", "SBlu", 4, 3.0f, 0.1f, 3, 2, 3},
                      BlurCase{"box_threshold_zero", "SBlu", 4, 1.0f, 0.0f, 7, 3, 3}),
    zvtest::CaseName());

// Checks the reference formula itself, without a device. Strengths 0 and 1 give the same weight
// close to 1, and a larger strength lowers it, to about 0.2 at 10.
TEST(BlurLayer, RecursiveWeightFollowsTheStrength) {
  EXPECT_FLOAT_EQ(ref::recursiveBlurWeight(0.0f), 0.9999f);
  EXPECT_FLOAT_EQ(ref::recursiveBlurWeight(1.0f), 0.9999f);
  EXPECT_NEAR(ref::recursiveBlurWeight(10.0f), 0.199f, 0.001f);
}

// A pixel whose level no neighbour shares within the threshold gets the lowest level of its
// range from the median.
TEST(BlurLayer, MedianOfALonePixelIsTheLowestLevelOfItsRange) {
  Tensor input(5, 5, 3);
  for (float& v : input.data) v = 0.2f;
  // The single bright pixel sits in the middle, so the 3x3 windows of all its neighbours lie fully
  // inside the image.
  for (int c = 0; c < 3; ++c) input.at(2, 2, c) = 0.9f;
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  const int layer = writer.addFloatArguments("SBlu", {in}, {1.0f, 0.02f});  // 5.12 levels
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer));
  runner.model().layers[layer]->nonLinearMode = 2;
  ASSERT_TRUE(runner.size({input}) && runner.run({input})) << runner.errors();
  const Tensor out = runner.output(layer);
  const int q = ref::histogramLevel(0.9f);  // 229
  // The level 229 less 5.12 is 223.88, cut to 223, so the expected output is 223/255, about 0.875,
  // and not the pixel's own 0.9.
  EXPECT_FLOAT_EQ(out.at(2, 2, 0), float(int(float(q) - 5.12f)) / 255.0f);
  // Its neighbours see eight samples at their own level: the lone bright pixel is out of range.
  EXPECT_FLOAT_EQ(out.at(1, 1, 0), float(ref::histogramLevel(0.2f)) / 255.0f);
}

TEST(BlurLayer, LumaMedianLeavesTheInputAsTheYuvRoundTrip) {
  std::mt19937 rng(32);
  const Tensor input = ref::randomTensor(rng, 6, 4, 3, 0.0f, 1.0f);
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  const int layer = writer.addFloatArguments("SBlu", {in}, {1.0f, 0.2f});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer));
  runner.model().layers[layer]->nonLinearMode = 3;
  ASSERT_TRUE(runner.size({input}) && runner.run({input})) << runner.errors();
  // Reads the output of the input layer, not of the blur: this filter converts its source buffer
  // to YUV and back in place, so another layer reading that buffer afterwards would see the
  // converted values.
  EXPECT_LE(zvtest::maxDifference(runner.output(in), ref::yuvToRgb(ref::rgbToYuv(input))), 1e-5f);
}

TEST(BlurLayer, SlotsLocalSizesAndInPlaceFlags) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  const int iirb = writer.addFloatArguments("IIRB", {in}, {2.0f, 0.1f});
  const int sblu = writer.addFloatArguments("SBlu", {in}, {2.0f, 0.1f});
  // Neither blur feeds the other, so both are named as outputs.
  writer.outputLayers = {iirb, sblu};
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer));
  ASSERT_TRUE(runner.size({Tensor(4, 4, 3)})) << runner.errors();
  const NNLayer& recursive = *runner.model().layers[iirb];
  const NNLayer& switchable = *runner.model().layers[sblu];
  EXPECT_EQ(recursive.kernelCount, 2);
  EXPECT_TRUE(recursive.inPlace);
  EXPECT_EQ(switchable.kernelCount, 8);
  EXPECT_FALSE(switchable.inPlace);
  for (const NNLayer* layer : {&recursive, &switchable}) {
    EXPECT_EQ(layer->localSizeX, 32);
    EXPECT_EQ(layer->localSizeY, 1);
    EXPECT_EQ(layer->kernelDimensions, kernelDimensions2D);
    for (int k = 0; k < layer->kernelCount; ++k) EXPECT_NE(layer->kernels[k], nullptr) << k;
  }
  // Kernel names join the layer index and the slot: "SBlu" is layer 2 here, and 7 is the last of
  // its eight slots.
  EXPECT_NE(switchable.kernelSource.find("kernel2_7"), std::string::npos);
}

// The other filters need the "SBlu" slots: on an "IIRB" layer they fail and say so.
TEST(BlurLayer, FilterSwitchOnRecursiveOnlyLayerFails) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  const int layer = writer.addFloatArguments("IIRB", {in}, {2.0f, 0.1f});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer));
  runner.model().layers[layer]->nonLinearMode = 2;
  const Tensor input(4, 4, 3);
  // Sizing still succeeds with the unsupported switch, because the mismatch is noticed when the
  // layer runs.
  ASSERT_TRUE(runner.size({input}));
  EXPECT_FALSE(runner.run({input}));
  // The message joins the layer index, 1, and the code without a space.
  EXPECT_NE(runner.errors().find("Error processing layer 1IIRB"), std::string::npos)
      << runner.errors();
}

}  // namespace
