// Convolution, pooling, resampling, global pooling and dense layers on the device against the
// plain C++ formulas.
#include <gtest/gtest.h>

#include <random>

#include "NNInference/NNLayer.h"
#include "support/LayerTestRunner.h"

namespace {

using zvtest::ConvolutionParams;
using zvtest::LayerTestRunner;
using zvtest::ModelStreamWriter;
using zvtest::layerref::Tensor;
namespace ref = zvtest::layerref;

// Shared by the filter and dense tests, whose outputs are sums of weighted samples and so gather
// rounding differences between the device and the reference. The pooling tests use the tighter
// literal 1e-5 instead.
constexpr float kTolerance = 2e-4f;

// ---------------------------------------------------------------------------------------------
// Filters with weights: "depw", "sepa", "co2d".

struct FilterCase {
  // Printed by PrintTo, so a failing case shows up under this text and not as a dump of the
  // struct's bytes.
  const char* name;
  // Chooses the reference formula and is also the layer code written to the model stream. The test
  // compares it exactly, and a code other than "depw" or "sepa" is treated as a full convolution.
  const char* code;
  int filterWidth, filterHeight;
  int strides;
  // Reaches the reference only in the full convolution. The depthwise and separable references
  // take no dilation, so rows with those codes must keep 1 here for both sides to compute the same
  // thing.
  int dilation;
  // A "depw" row's outputChannels is not read: the layer has as many outputs as inputs, and the
  // rows simply repeat the input count.
  int inputChannels, outputChannels;
  // Codes are four characters long, so the trailing space in "elu " belongs to the code.
  const char* activation;
  // Goes into the stream as a setting of the whole model (writer.strideOffsetMode), not into the
  // layer's own parameters, and is handed to the reference as well. The rows that set it all have
  // strides 2.
  bool strideOffsetMode;
  int width, height;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as FilterCase.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterLayerTest : public ::testing::TestWithParam<FilterCase> {};

// Builds one random layer, computes the expected image with the plain formula and then runs the
// same weights through a one-layer model on the device. Both sides read their weights and bias
// from params, so a difference comes from the computation and not from the data.
TEST_P(FilterLayerTest, MatchesReference) {
  const FilterCase& c = GetParam();
  // A fresh generator with a fixed seed per case: the data does not depend on which other cases
  // ran. The draws share this one sequence, so changing their order or number changes all values
  // drawn afterwards.
  std::mt19937 rng(1234);
  const Tensor input = ref::randomTensor(rng, c.width, c.height, c.inputChannels);
  const std::string code = c.code;
  // The cast makes this product and the weight counts built from it size_t arithmetic. A 3 x 3
  // filter gives 9 taps.
  const size_t taps = size_t(c.filterWidth) * c.filterHeight;

  ConvolutionParams params;
  params.strides = c.strides;
  params.dilation = c.dilation;
  params.activation = c.activation;
  params.filterWidth = c.filterWidth;
  params.filterHeight = c.filterHeight;
  params.inputChannels = c.inputChannels;
  Tensor expected;
  if (code == "depw") {
    params.outputChannels = 1;  // multiplier of the weight count
    // One filter per input channel and no mixing between channels: 3 x 3 taps and 3 channels make
    // 27 weights, with one bias value for each channel.
    params.weights = ref::randomValues(rng, taps * c.inputChannels);
    params.bias = ref::randomValues(rng, c.inputChannels);
    expected = ref::depthwise(input, params.weights, params.bias, c.filterWidth, c.filterHeight,
                              c.strides, c.strideOffsetMode, c.activation);
  } else if (code == "sepa") {
    // Two weight sets: a filter for each input channel, then a 1 x 1 mix from inputs to outputs.
    // For 3 x 3 taps from 3 to 5 channels that is 9 x 3 = 27 and 3 x 5 = 15 weights. The bias
    // belongs to the outputs, so there are 5 values and none for the step in between.
    params.outputChannels = c.outputChannels;
    params.weights = ref::randomValues(rng, taps * c.inputChannels);
    params.pointwiseWeights = ref::randomValues(rng, size_t(c.inputChannels) * c.outputChannels);
    params.bias = ref::randomValues(rng, c.outputChannels);
    expected = ref::separable(input, params.weights, params.pointwiseWeights, params.bias,
                              c.filterWidth, c.filterHeight, c.outputChannels, c.strides,
                              c.strideOffsetMode, c.activation);
  } else {
    params.outputChannels = c.outputChannels;
    // Each output channel has its own weight for each tap of each input channel: 3 x 3 taps from 3
    // to 4 channels need 9 x 3 x 4 = 108 weights.
    params.weights = ref::randomValues(rng, taps * c.inputChannels * c.outputChannels);
    params.bias = ref::randomValues(rng, c.outputChannels);
    expected =
        ref::conv2d(input, params.weights, params.bias, c.filterWidth, c.filterHeight,
                    c.outputChannels, c.strides, c.dilation, c.strideOffsetMode, c.activation);
  }

  ModelStreamWriter writer;
  writer.strideOffsetMode = c.strideOffsetMode ? 1 : 0;
  const int in = writer.addInput(c.inputChannels);
  // The returned index is the layer's place in the model and is what runner.output needs further
  // down.
  const int layer = writer.addConvolution(code, in, params);

  LayerTestRunner runner;
  // The ASSERT macros leave the test at once, so a device that is not ready is reported here and
  // not as a confusing load or compute failure.
  ASSERT_TRUE(runner.deviceReady());
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_LE(zvtest::maxDifference(runner.output(layer), expected), kTolerance) << runner.errors();
}

// A row reads: name, code, filter width and height, strides, dilation, input and output channels,
// activation, offset mode, image width and height. The first blocked row is thus a 3 x 3 filter at
// strides 1 and dilation 1 from 5 to 8 channels with "relu", no offset, on a 13 x 5 image. The
// image sizes and channel counts are chosen to reach particular paths of the kernels, so changing
// a number can leave a path untested while the row still passes.
INSTANTIATE_TEST_SUITE_P(
    Layers, FilterLayerTest,
    ::testing::Values(
        FilterCase{"depw_3x3_c3_prime", "depw", 3, 3, 1, 1, 3, 3, "line", false, 13, 7},
        FilterCase{"depw_5x3_c8_relu", "depw", 5, 3, 1, 1, 8, 8, "relu", false, 9, 6},
        FilterCase{"depw_3x3_stride2_odd", "depw", 3, 3, 2, 1, 5, 5, "elu ", false, 11, 9},
        FilterCase{"depw_3x3_stride2_offset", "depw", 3, 3, 2, 1, 4, 4, "line", true, 10, 8},
        FilterCase{"depw_2x2_even_filter", "depw", 2, 2, 1, 1, 3, 3, "lre1", false, 7, 7},
        FilterCase{"sepa_3x3_c3_to_5", "sepa", 3, 3, 1, 1, 3, 5, "line", false, 17, 5},
        FilterCase{"sepa_3x3_c8_float4", "sepa", 3, 3, 1, 1, 8, 6, "lre3", false, 12, 7},
        FilterCase{"sepa_5x5_stride2", "sepa", 5, 5, 2, 1, 4, 3, "sigm", false, 13, 11},
        FilterCase{"sepa_3x3_stride2_offset", "sepa", 3, 3, 2, 1, 6, 2, "relu", true, 9, 8},
        FilterCase{"co2d_3x3_relu", "co2d", 3, 3, 1, 1, 3, 4, "relu", false, 11, 5},
        FilterCase{"co2d_3x3_dilation2_c8", "co2d", 3, 3, 1, 2, 8, 3, "elu ", false, 13, 9},
        FilterCase{"co2d_3x3_stride2_offset", "co2d", 3, 3, 2, 1, 4, 2, "line", true, 10, 6},
        FilterCase{"co2d_4x4_stride2_offset", "co2d", 4, 4, 2, 1, 3, 2, "sigm", true, 10, 6},
        FilterCase{"co2d_1x1_stride2", "co2d", 1, 1, 2, 1, 5, 3, "lre1", false, 9, 7},
        // 31 = 3 x 8 + 4 + 3 input channels: every kind of channel group in the tap loop.
        FilterCase{"co2d_3x3_c31_every_group", "co2d", 3, 3, 1, 1, 31, 6, "relu", false, 9, 7},
        // Four groups of eight and one of four, at strides 2; sixteen outputs in blocks of eight.
        FilterCase{"co2d_3x3_c36_stride2", "co2d", 3, 3, 2, 1, 36, 16, "line", false, 11, 8},
        FilterCase{"co2d_3x3_c48_dilation2", "co2d", 3, 3, 1, 2, 48, 5, "relu", false, 10, 9},
        // The register-blocked kernel (eight output channels or more): widths that leave a
        // partial item at the row's end and items touching both borders, channel counts that
        // pad the last vector or the last block, every blocking (1 to 5 vectors, several
        // blocks), strides, offsets, dilation, other filter sizes and the 1 x 1 filter.
        FilterCase{"blocked_3x3_c5_to_8_one_vector", "co2d", 3, 3, 1, 1, 5, 8, "relu", false, 13,
                   5},
        FilterCase{"blocked_3x3_c7_to_12_padded_vector", "co2d", 3, 3, 1, 1, 7, 12, "lre1", false,
                   11, 4},
        FilterCase{"blocked_3x3_c27_to_24_padded_to_32", "co2d", 3, 3, 1, 1, 27, 24, "relu", false,
                   17, 6},
        FilterCase{"blocked_3x3_c9_to_48_narrower_than_an_item", "co2d", 3, 3, 1, 1, 9, 48, "elu ",
                   false, 5, 4},
        FilterCase{"blocked_3x3_c6_to_80_five_vectors", "co2d", 3, 3, 1, 1, 6, 80, "line", false, 9,
                   3},
        FilterCase{"blocked_3x3_c3_to_100_two_blocks", "co2d", 3, 3, 1, 1, 3, 100, "lre3", false, 7,
                   3},
        FilterCase{"blocked_3x3_stride2", "co2d", 3, 3, 2, 1, 5, 16, "relu", false, 19, 7},
        FilterCase{"blocked_3x3_stride2_offset", "co2d", 3, 3, 2, 1, 4, 32, "line", true, 18, 6},
        FilterCase{"blocked_3x3_dilation2", "co2d", 3, 3, 1, 2, 10, 16, "sigm", false, 12, 7},
        FilterCase{"blocked_4x4_stride2_offset", "co2d", 4, 4, 2, 1, 3, 8, "line", true, 11, 7},
        FilterCase{"blocked_2x2", "co2d", 2, 2, 1, 1, 6, 20, "relu", false, 10, 5},
        FilterCase{"blocked_1x1_c13_to_24", "co2d", 1, 1, 1, 1, 13, 24, "line", false, 10, 3},
        FilterCase{"blocked_1x1_stride2", "co2d", 1, 1, 2, 1, 6, 16, "relu", false, 9, 5},
        FilterCase{"blocked_3x3_single_pixel", "co2d", 3, 3, 1, 1, 4, 16, "line", false, 1, 1},
        // The items at the left and right borders run the blocked code on samples read with a
        // bounds check: taps reaching one, two (dilation 2) or three columns (stride 2 at the
        // row's end) beyond the image, a last item with a row remainder and the 48- to 80-channel
        // blockings of the wider network.
        FilterCase{"blocked_3x3_c5_to_48_row_remainder", "co2d", 3, 3, 1, 1, 5, 48, "relu", false,
                   23, 4},
        FilterCase{"blocked_3x3_c3_to_64_stride2_odd_width", "co2d", 3, 3, 2, 1, 3, 64, "line",
                   false, 25, 5},
        FilterCase{"blocked_3x3_c7_to_80_dilation2_borders", "co2d", 3, 3, 1, 2, 7, 80, "lre1",
                   false, 21, 6},
        FilterCase{"blocked_3x3_c4_to_36_dilation2_padded_block", "co2d", 3, 3, 1, 2, 4, 36, "relu",
                   false, 17, 5},
        FilterCase{"blocked_5x5_c3_to_32_two_columns_beyond", "co2d", 5, 5, 1, 1, 3, 32, "line",
                   false, 19, 6},
        FilterCase{"blocked_3x3_c6_to_64_stride2_offset_even_width", "co2d", 3, 3, 2, 1, 6, 64,
                   "elu ", true, 26, 5}),
    zvtest::CaseName());

// ---------------------------------------------------------------------------------------------
// Pooling and resampling: "avg2" (three sources), "maxp", "ups2", "upsb", "gavg", "gmax".

struct PoolCase {
  const char* name;
  const char* code;
  // Read only for "avg2" and "maxp". The other codes have no such parameters, and their rows carry
  // 1 and 0 as fillers.
  int strides, poolSize;
  int width, height, channels;
};

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

// Maps a case to its reference formula. The last return catches whatever code was not matched
// before, so a new code needs its own line here or it would be compared with the global maximum.
Tensor poolReference(const PoolCase& c, const Tensor& input) {
  const std::string code = c.code;
  if (code == "avg2") {
    // Strides are tested first, so the pool size matters only at strides 1, where 3 selects the 3
    // x 3 average and other sizes the 2 x 2 one.
    if (c.strides == 2) return ref::averagePool2x2Strides2(input);
    return c.poolSize == 3 ? ref::averagePool3x3Strides1(input)
                           : ref::averagePool2x2Strides1(input);
  }
  // This reference takes neither strides nor pool size, so "maxp" rows have to stay at 2 and 2 to
  // describe what is being compared.
  if (code == "maxp") return ref::maxPool2x2(input);
  if (code == "ups2") return ref::upsampleNearest(input);
  if (code == "upsb") return ref::upsampleBilinear(input);
  if (code == "gavg") return ref::globalAverage(input);
  return ref::globalMax(input);
}

class PoolLayerTest : public ::testing::TestWithParam<PoolCase> {};

// Same scheme as the filter test but without weights: the input is the only random data, and the
// reference is computed directly in the final comparison.
TEST_P(PoolLayerTest, MatchesReference) {
  const PoolCase& c = GetParam();
  std::mt19937 rng(99);
  // Most of this range lies below zero, so many 2 x 2 windows hold only negative samples. A
  // maximum that started from 0 and not from the first sample would then give a visibly wrong
  // result.
  const Tensor input = ref::randomTensor(rng, c.width, c.height, c.channels, -2.0f, 0.5f);
  ModelStreamWriter writer;
  const int in = writer.addInput(c.channels);
  const std::string code = c.code;
  // The two pooling codes store strides and a pool size in the stream; the others are written with
  // nothing but their code and input list.
  const int layer = (code == "avg2" || code == "maxp")
                        ? writer.addPooling(code, in, c.strides, c.poolSize)
                        : writer.addPlain(code, {in});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_LE(zvtest::maxDifference(runner.output(layer), poolReference(c, input)), 1e-5f)
      << runner.errors();
}

// A row reads: name, code, strides, pool size, width, height, channels. Odd sizes at strides 2,
// such as 5 x 7, leave a last column and row without a partner, which tests how the border is
// handled. The one-row "upsb" image has no second row to interpolate with.
INSTANTIATE_TEST_SUITE_P(Layers, PoolLayerTest,
                         ::testing::Values(PoolCase{"avg2_stride2_odd", "avg2", 2, 2, 5, 7, 3},
                                           PoolCase{"avg2_stride2_even_c4", "avg2", 2, 2, 34, 6, 4},
                                           PoolCase{"avg2_3x3_stride1_prime", "avg2", 1, 3, 13, 5,
                                                    3},
                                           PoolCase{"avg2_2x2_stride1", "avg2", 1, 2, 11, 4, 2},
                                           PoolCase{"maxp_odd", "maxp", 2, 2, 9, 7, 5},
                                           PoolCase{"maxp_c8", "maxp", 2, 2, 16, 4, 8},
                                           PoolCase{"ups2_prime", "ups2", 1, 0, 7, 3, 3},
                                           PoolCase{"upsb_prime", "upsb", 1, 0, 7, 5, 3},
                                           PoolCase{"upsb_c4_one_row", "upsb", 1, 0, 6, 1, 4},
                                           PoolCase{"gavg_c3", "gavg", 1, 0, 9, 7, 3},
                                           PoolCase{"gavg_c37_prime", "gavg", 1, 0, 5, 3, 37},
                                           PoolCase{"gmax_negative_c5", "gmax", 1, 0, 11, 3, 5},
                                           PoolCase{"gmax_c64", "gmax", 1, 0, 4, 4, 64}),
                         zvtest::CaseName());

// Pins down the border rule with one sample. The window around (0, 0) has nine taps; the four at
// columns -1 and 0 and rows -1 and 0 all land on the corner when coordinates are clamped to the
// image. Counting outside taps as zero would give 9 / 9 = 1, and averaging just the four samples
// inside would give 9 / 4 = 2.25.
TEST(PoolLayer, CornerOfTheThreeByThreeAverageCountsTheCornerFourTimes) {
  Tensor input(3, 3, 1);
  input.at(0, 0, 0) = 9.0f;  // every other sample 0
  ModelStreamWriter writer;
  const int in = writer.addInput(1);
  const int layer = writer.addPooling("avg2", in, 1, 3);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_NEAR(runner.output(layer).at(0, 0, 0), 4.0f, 1e-5f);  // 4 x 9 / 9
}

// The stream itself is well formed, so load succeeds; the unsupported strides come to light in
// size, which returns false. Both messages are checked: one names the missing kernel and the other
// the layer without source.
TEST(PoolLayer, AverageWithStrideThreeHasNoKernelAndTheBuildFails) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  writer.addPooling("avg2", in, 3, 3);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer));
  EXPECT_FALSE(runner.size({Tensor(9, 9, 3)}));
  EXPECT_NE(runner.errors().find("kernel not found avg2"), std::string::npos) << runner.errors();
  EXPECT_NE(runner.errors().find("No kernel source for layer avg2"), std::string::npos);
}

// Checks the settings each layer has right after load, with no image sizes given and nothing run.
TEST(PoolLayer, KernelTextAndLaunchDefaultsPerCode) {
  struct Expect {
    const char* code;
    int localX;
    kernelDimensionsEnum mode;
  };
  ModelStreamWriter writer;
  const int in = writer.addInput(4);
  writer.addPooling("avg2", in, 2, 2);
  writer.addPooling("maxp", in, 2, 2);
  writer.addPlain("upsb", {in});
  writer.addPlain("gmax", {in});
  // 4 inputs x 2 outputs = 8 weights, followed by 2 bias values.
  writer.addDense(in, "line", 4, 2, std::vector<float>(8, 0.5f), {0.0f, 0.0f});
  // Must follow the order in which the layers were added above, because the loop pairs the two by
  // position.
  const Expect expect[] = {{"avg2", 16, kernelDimensions2D},
                           {"maxp", 16, kernelDimensions2D},
                           {"upsb", 16, kernelDimensions2D},
                           {"gmax", 32, kernelDimensionsChannels},
                           {"dens", 16, kernelDimensionsChannels}};
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer)) << runner.errors();
  for (int i = 0; i < 5; ++i) {
    // Layer 0 is the input, so the first expected entry belongs to layer 1.
    const NNLayer& layer = *runner.model().layers[i + 1];
    EXPECT_EQ(layer.getOperationName(), expect[i].code);
    EXPECT_EQ(layer.localSizeX, expect[i].localX) << expect[i].code;
    EXPECT_EQ(layer.kernelDimensions, expect[i].mode) << expect[i].code;
    // These layers read several input samples for one output value, so writing over the input
    // could destroy samples that are still needed.
    EXPECT_FALSE(layer.inPlace) << expect[i].code;
  }
}

// ---------------------------------------------------------------------------------------------
// Dense.

struct DenseCase {
  const char* name;
  // The product of the three is the dense layer's input count: 2 x 2 x 3 makes 12 inputs.
  int width, height, channels;
  int outputChannels;
  const char* activation;
};

void PrintTo(const DenseCase& c, std::ostream* os) { *os << c.name; }

class DenseLayerTest : public ::testing::TestWithParam<DenseCase> {};

// The image is flattened, so the weight count follows from the whole tensor and not from its
// channels: 12 inputs and 5 outputs take 60 weights. Because the weights are random, reading the
// floats in a different order than the reference would change the result.
TEST_P(DenseLayerTest, UsesEveryInputFloatInStorageOrder) {
  const DenseCase& c = GetParam();
  std::mt19937 rng(7);
  const Tensor input = ref::randomTensor(rng, c.width, c.height, c.channels);
  const int inputCount = c.width * c.height * c.channels;
  const auto weights = ref::randomValues(rng, size_t(inputCount) * c.outputChannels);
  const auto bias = ref::randomValues(rng, c.outputChannels);
  ModelStreamWriter writer;
  const int in = writer.addInput(c.channels);
  const int layer = writer.addDense(in, c.activation, inputCount, c.outputChannels, weights, bias);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  const Tensor out = runner.output(layer);
  EXPECT_LE(zvtest::maxDifference(
                out, ref::dense(input, weights, bias, inputCount, c.outputChannels, c.activation)),
            kTolerance);
}

// The rows cover an image with several pixels, a plain vector of 16 channels, and an output count
// (13) that does not divide evenly into vectors of four.
INSTANTIATE_TEST_SUITE_P(Layers, DenseLayerTest,
                         ::testing::Values(DenseCase{"twelve_inputs_2x2x3", 2, 2, 3, 5, "line"},
                                           DenseCase{"vector_1x1x16_sigmoid", 1, 1, 16, 7, "sigm"},
                                           DenseCase{"prime_outputs_relu", 3, 1, 2, 13, "relu"}),
                         zvtest::CaseName());

// A stream asking for more inputs than the tensor holds reads only what is there.
TEST(DenseLayer, InputCountAboveTheTensorSizeIsReportedAndBounded) {
  std::mt19937 rng(8);
  const Tensor input = ref::randomTensor(rng, 2, 2, 2);
  // Weights for the 12 inputs the stream claims, while the 2 x 2 x 2 tensor holds 8 floats.
  const auto weights = ref::randomValues(rng, 12 * 3);
  const std::vector<float> bias = {0.1f, 0.2f, 0.3f};
  ModelStreamWriter writer;
  const int in = writer.addInput(2);
  const int layer = writer.addDense(in, "line", 12, 3, weights, bias);
  LayerTestRunner runner;
  // The mismatch does not stop the run: loadAndRun still returns true, and the problem appears
  // only as a message in errors().
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_NE(runner.errors().find("Dense input count mismatch: 12 > 8"), std::string::npos)
      << runner.errors();
  // Weights are stored input by input, three per input, so the first 8 x 3 = 24 values are exactly
  // those of the inputs that exist. Had they been stored output by output, a prefix would mix up
  // the wrong weights. The bias is per output and stays whole.
  std::vector<float> firstEight(weights.begin(), weights.begin() + 8 * 3);
  EXPECT_LE(zvtest::maxDifference(runner.output(layer),
                                  ref::dense(input, firstEight, bias, 8, 3, "line")),
            kTolerance);
}

}  // namespace
