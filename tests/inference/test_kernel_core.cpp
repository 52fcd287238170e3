// The core kernels on the device against the plain C++ formulas, through whole tiny models.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/ModelStreamWriter.h"
#include "support/ModelTestRun.h"
#include "support/ReferenceOps.h"

using zvtest::ConvolutionParams;
using zvtest::ModelStreamWriter;
using zvtest::ModelTestRun;
namespace ref = zvtest::ref;

namespace {

// Largest difference allowed for a single element; device and C++ may round floating point steps
// differently.
constexpr float kTolerance = 2e-4f;

// Each test gets its own OpenCL context and a generator with the same seed. Without a device the
// ASSERT in SetUp keeps the test body from running.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cl.ok()) << "no OpenCL device"; }
  zvtest::OpenCLTestContext cl;
  std::mt19937 rng{1234};
};

// The parameter pairs an activation code with a channel count.
class ActivationKernelTest : public KernelTest,
                             public ::testing::WithParamInterface<std::tuple<std::string, int>> {};

TEST_P(ActivationKernelTest, MatchesTheFormula) {
  const std::string code = std::get<0>(GetParam());
  const int channels = std::get<1>(GetParam());
  ModelStreamWriter writer(5);
  writer.addPlain(code, {writer.addInput(channels)});
  // The range covers both signs, since these activations differ from each other in how they treat
  // negative values.
  const ref::Tensor input = ref::randomTensor(rng, 5, 3, channels, -2.0f, 2.0f);

  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(5, 3)) << ::testing::PrintToString(run.errors);
  ASSERT_TRUE(run.run({input.data}));
  // The input is layer 0, so the activation's result is output 1.
  EXPECT_LE(ref::maxAbsDifference(ref::activation(input, code), run.output(1)), kTolerance);
}

// Combine forms each pairing of the 4 codes and 2 channel counts, 8 tests in total.
INSTANTIATE_TEST_SUITE_P(Codes, ActivationKernelTest,
                         ::testing::Combine(::testing::Values("elu ", "relu", "lre1", "lre3"),
                                            ::testing::Values(3, 4)));

// One pixel with one channel makes the negative branch visible by itself: factors 0.3 and 0.1 for
// the two leaky forms, 0 for relu, and e^-1 - 1, about -0.632, for elu.
TEST_F(KernelTest, ActivationsMapMinusOneAsDefined) {
  for (const auto& [code, expected] : std::vector<std::pair<std::string, float>>{
           {"lre3", -0.3f}, {"lre1", -0.1f}, {"relu", 0.0f}, {"elu ", std::exp(-1.0f) - 1.0f}}) {
    ModelStreamWriter writer(5);
    writer.addPlain(code, {writer.addInput(1)});
    ModelTestRun run(cl);
    ASSERT_TRUE(run.load(writer.bytes()));
    ASSERT_TRUE(run.size(1, 1, 1));
    ASSERT_TRUE(run.run({{-1.0f}}));
    const std::vector<float> out = run.output(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0], expected, 1e-5f) << code;
  }
}

// secondChannels may be smaller than channels; the cases below use that only for multiplication.
struct TwoInputCase {
  std::string code;
  int channels;
  int secondChannels;
};

class TwoInputKernelTest : public KernelTest, public ::testing::WithParamInterface<TwoInputCase> {};

TEST_P(TwoInputKernelTest, MatchesTheFormula) {
  const TwoInputCase c = GetParam();
  ModelStreamWriter writer(5);
  // The model has to declare two inputs, because run is given one data vector for each.
  writer.inputCount = 2;
  const int a = writer.addInput(c.channels);
  const int b = writer.addInput(c.secondChannels);
  writer.addPlain(c.code, {a, b});
  const ref::Tensor x = ref::randomTensor(rng, 4, 3, c.channels);
  const ref::Tensor y = ref::randomTensor(rng, 4, 3, c.secondChannels);

  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(4, 3)) << ::testing::PrintToString(run.errors);
  ASSERT_TRUE(run.run({x.data, y.data})) << ::testing::PrintToString(run.errors);
  // Whatever is neither addition nor subtraction is compared with multiplication, so a new code
  // needs its own branch here.
  const ref::Tensor expected = c.code == "add "   ? ref::add(x, y)
                               : c.code == "subt" ? ref::subtract(x, y)
                                                  : ref::multiply(x, y);
  EXPECT_LE(ref::maxAbsDifference(expected, run.output(2)), kTolerance);
}

// The last two cases multiply 4 channels by 1 and 6 by 2, so the second image has fewer channels
// than the first.
INSTANTIATE_TEST_SUITE_P(Codes, TwoInputKernelTest,
                         ::testing::Values(TwoInputCase{"add ", 3, 3}, TwoInputCase{"subt", 4, 4},
                                           TwoInputCase{"mult", 3, 3}, TwoInputCase{"mult", 4, 1},
                                           TwoInputCase{"mult", 6, 2}));

TEST_F(KernelTest, ReshapeKeepsTheElementOrder) {
  ModelStreamWriter writer(5);
  // The target holds as many values as the input: 4 * 3 * 2 = 24 = 6 * 2 * 2.
  writer.addTarget("Resh", writer.addInput(2), 6, 2, 2);
  const ref::Tensor input = ref::randomTensor(rng, 4, 3, 2);
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(4, 3));
  ASSERT_TRUE(run.run({input.data}));
  const NNImage& out = *run.model.images[1];
  EXPECT_EQ(out.width, 6);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.channels, 2);
  // The limit is zero because a reshape only moves values, so no rounding can excuse a difference.
  EXPECT_LE(ref::maxAbsDifference(ref::reshape(input, 6, 2, 2), run.output(1)), 0.0f);
}

// One convolution shape. The name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores.
struct ConvCase {
  const char* name;
  int inputChannels;
  int outputChannels;
  int filterWidth;
  int filterHeight;
  int strides;
  int dilation;
  bool strideOffset;
  const char* activation;
};

class ConvolutionKernelTest : public KernelTest, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(ConvolutionKernelTest, MatchesTheFormula) {
  const ConvCase c = GetParam();
  // The same settings go into two descriptions, this one for the reference and p for the model. A
  // new field has to be set in both, or the two sides compute different things.
  ref::Convolution conv;
  conv.filterWidth = c.filterWidth;
  conv.filterHeight = c.filterHeight;
  conv.outputChannels = c.outputChannels;
  conv.strides = c.strides;
  conv.dilation = c.dilation;
  conv.strideOffsetMode = c.strideOffset;
  conv.activation = c.activation;
  // Casting the first factor makes the whole product size_t. Filter5x3, for example, needs 5 * 3 *
  // 8 * 2 = 240 weights.
  conv.weights = ref::randomValues(
      rng, size_t(c.filterWidth) * c.filterHeight * c.inputChannels * c.outputChannels);
  conv.bias = ref::randomValues(rng, size_t(c.outputChannels));

  ModelStreamWriter writer(5);
  // The stride offset is set on the writer for the whole model and not with the convolution's own
  // parameters.
  writer.strideOffsetMode = c.strideOffset ? 1 : 0;
  ConvolutionParams p;
  p.strides = c.strides;
  p.dilation = c.dilation;
  p.activation = c.activation;
  p.outputChannels = c.outputChannels;
  p.filterWidth = c.filterWidth;
  p.filterHeight = c.filterHeight;
  p.inputChannels = c.inputChannels;
  p.weights = conv.weights;
  p.bias = conv.bias;
  writer.addConvolution("co2d", writer.addInput(c.inputChannels), p);

  // Width and height are unequal, so mixing them up would change the output's shape.
  const ref::Tensor input = ref::randomTensor(rng, 9, 7, c.inputChannels);
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(9, 7)) << ::testing::PrintToString(run.errors);
  ASSERT_TRUE(run.run({input.data})) << ::testing::PrintToString(run.errors);
  const ref::Tensor expected = ref::convolve(input, conv);
  const NNImage& out = *run.model.images[1];
  // The shapes must agree before the values are compared element by element, hence ASSERT and not
  // EXPECT.
  ASSERT_EQ(out.width, expected.width);
  ASSERT_EQ(out.height, expected.height);
  ASSERT_EQ(out.channels, expected.channels);
  EXPECT_LE(ref::maxAbsDifference(expected, run.output(1)), kTolerance);
}

// The cases vary filter size, stride, dilation and channel count. With dilation 2 a 3x3 filter
// spans (3 - 1) * 2 + 1 = 5 pixels, which still fits the 9 by 7 input. The lambda at the end takes
// the test name from the case.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ConvolutionKernelTest,
    ::testing::Values(ConvCase{"PointWise3", 3, 5, 1, 1, 1, 1, false, "line"},
                      ConvCase{"PointWise8Relu", 8, 4, 1, 1, 1, 1, false, "relu"},
                      ConvCase{"PointWiseStride2", 4, 3, 1, 1, 2, 1, false, "line"},
                      ConvCase{"Filter3x3C3", 3, 4, 3, 3, 1, 1, false, "line"},
                      ConvCase{"Filter3x3C4Elu", 4, 2, 3, 3, 1, 1, false, "elu "},
                      ConvCase{"Filter3x3C6Lre1", 6, 3, 3, 3, 1, 1, false, "lre1"},
                      ConvCase{"Filter2x2", 4, 2, 2, 2, 1, 1, false, "line"},
                      ConvCase{"Filter4x4", 3, 2, 4, 4, 1, 1, false, "lre3"},
                      ConvCase{"Filter5x3", 8, 2, 5, 3, 1, 1, false, "sigm"},
                      ConvCase{"Dilation2", 3, 2, 3, 3, 1, 2, false, "line"},
                      ConvCase{"Dilation3Filter2", 4, 2, 2, 2, 1, 3, false, "line"},
                      ConvCase{"Stride2", 3, 2, 3, 3, 2, 1, false, "relu"},
                      ConvCase{"Stride2Offset", 4, 2, 3, 3, 2, 1, true, "line"},
                      ConvCase{"Stride2EvenOffset", 3, 2, 4, 4, 2, 1, true, "line"},
                      ConvCase{"Stride3Dilation2", 5, 3, 3, 3, 3, 2, false, "line"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(KernelTest, CornerPixelOfA3x3ConvolutionSumsOnlyTheFourInsideTaps) {
  // All-ones input and weights: a corner sees 4 taps, an edge 6, the inside 9 (per channel).
  ModelStreamWriter writer(5);
  ConvolutionParams p;
  p.filterWidth = p.filterHeight = 3;
  p.inputChannels = 2;
  p.outputChannels = 1;
  // 3 * 3 taps for 2 input channels and 1 output channel make 18 weights. The input below also has
  // 18 values, from 3 * 3 pixels with 2 channels.
  p.weights.assign(18, 1.0f);
  p.bias = {0.0f};
  writer.addConvolution("co2d", writer.addInput(2), p);
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(3, 3));
  ASSERT_TRUE(run.run({std::vector<float>(18, 1.0f)}));
  // Two channels double the tap counts: 4 * 2 = 8 in a corner, 6 * 2 = 12 on an edge and 9 * 2 =
  // 18 in the middle. Small whole numbers are exact in float, so the comparison needs no
  // tolerance.
  EXPECT_EQ(run.output(1), (std::vector<float>{8, 12, 8, 12, 18, 12, 8, 12, 8}));
}

}  // namespace
