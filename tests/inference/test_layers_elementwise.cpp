// Element-wise, scalar and mixing layers ("Clip", "SwNL", "AX+B", "Satu", "Mix2", "mix3") on the
// device against the plain C++ formulas.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "NNInference/NNImage.h"
#include "support/LayerTestRunner.h"

namespace {

using zvtest::LayerTestRunner;
using zvtest::ModelStreamWriter;
using zvtest::layerref::Tensor;
namespace ref = zvtest::layerref;

// ---------------------------------------------------------------------------------------------
// One-input layers.

struct UnaryCase {
  const char* name;
  int width, height, channels;
  // Chosen per layer so that the interesting parts of the curve are hit, such as samples below 0
  // and above 1 for "Clip".
  float lo, hi;  // range of the random input
  // Adds the layer under test behind the given input index and returns the new layer's index,
  // which the test uses to fetch the output.
  std::function<int(ModelStreamWriter&, int)> addLayer;
  // Computes the expected image from the same input. It has to carry the same constants as
  // addLayer, since nothing links the two.
  std::function<Tensor(const Tensor&)> reference;
};

void PrintTo(const UnaryCase& c, std::ostream* os) { *os << c.name; }

class UnaryLayerTest : public ::testing::TestWithParam<UnaryCase> {};

// One body serves quite different layers, because the case itself brings the function that writes
// the layer and the one that predicts its result. The fixed seed gives a case the same input on
// each run.
TEST_P(UnaryLayerTest, MatchesReference) {
  const UnaryCase& c = GetParam();
  std::mt19937 rng(42);
  const Tensor input = ref::randomTensor(rng, c.width, c.height, c.channels, c.lo, c.hi);
  ModelStreamWriter writer;
  const int in = writer.addInput(c.channels);
  const int layer = c.addLayer(writer, in);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_LE(zvtest::maxDifference(runner.output(layer), c.reference(input)), 2e-5f)
      << runner.errors();
}

// The modes follow from the rows below: 0 leaves samples as they are, 1 applies the logarithmic
// mapping and 2 the exponential one.
int addSwitch(ModelStreamWriter& w, int in, int mode) { return w.addSwitchableNonLinear(in, mode); }

// The first "Clip" row stores limits of -7 and 7 but is compared with the same clip01 reference as
// the row storing 0 and 1, so the stored limits must have no effect on the result. The channel
// counts 3, 4, 5 and 6 vary how samples fall into groups of four. The four-channel "Satu" row has
// a channel beyond the three colours, which the layer is to leave alone.
INSTANTIATE_TEST_SUITE_P(
    Layers, UnaryLayerTest,
    ::testing::Values(
        UnaryCase{"clip_c3_prime", 13, 3, 3, -0.5f, 1.5f,
                  [](ModelStreamWriter& w, int in) { return w.addClip(in, -7.0f, 7.0f); },
                  [](const Tensor& source) { return ref::mapSamples(source, ref::clip01); }},
        UnaryCase{"clip_c4", 8, 4, 4, -1.0f, 2.0f,
                  [](ModelStreamWriter& w, int in) { return w.addClip(in, 0.0f, 1.0f); },
                  [](const Tensor& source) { return ref::mapSamples(source, ref::clip01); }},
        UnaryCase{"swnl_log_with_negatives", 11, 5, 3, -0.2f, 1.0f,
                  [](ModelStreamWriter& w, int in) { return addSwitch(w, in, 1); },
                  [](const Tensor& source) { return ref::mapSamples(source, ref::logMapping); }},
        UnaryCase{"swnl_exp_c5", 7, 7, 5, 0.0f, 1.0f,
                  [](ModelStreamWriter& w, int in) { return addSwitch(w, in, 2); },
                  [](const Tensor& source) { return ref::mapSamples(source, ref::expMapping); }},
        UnaryCase{"swnl_identity", 9, 2, 3, -1.0f, 1.0f,
                  [](ModelStreamWriter& w, int in) { return addSwitch(w, in, 0); },
                  [](const Tensor& source) { return source; }},
        UnaryCase{"axplusb_c3", 17, 3, 3, -1.0f, 1.0f,
                  [](ModelStreamWriter& w, int in) {
                    // Factor first, then offset: a sample of 0.5 becomes 2.5 x 0.5 - 0.75 = 0.5.
                    return w.addFloatArguments("AX+B", {in}, {2.5f, -0.75f});
                  },
                  [](const Tensor& source) { return ref::linear(source, 2.5f, -0.75f); }},
        UnaryCase{"axplusb_c6", 5, 4, 6, -1.0f, 1.0f,
                  [](ModelStreamWriter& w, int in) {
                    // A negative factor reverses the order of the samples: 1 becomes -0.25 and -1
                    // becomes 0.75.
                    return w.addFloatArguments("AX+B", {in}, {-0.5f, 0.25f});
                  },
                  [](const Tensor& source) { return ref::linear(source, -0.5f, 0.25f); }},
        UnaryCase{
            "saturation_boost", 13, 5, 3, 0.0f, 1.0f,
            [](ModelStreamWriter& w, int in) { return w.addFloatArguments("Satu", {in}, {1.7f}); },
            [](const Tensor& source) { return ref::saturation(source, 1.7f); }},
        UnaryCase{
            "saturation_zero_greys", 6, 3, 3, 0.0f, 1.0f,
            [](ModelStreamWriter& w, int in) { return w.addFloatArguments("Satu", {in}, {0.0f}); },
            [](const Tensor& source) { return ref::saturation(source, 0.0f); }},
        UnaryCase{
            "saturation_c4_keeps_fourth", 7, 3, 4, 0.0f, 1.0f,
            [](ModelStreamWriter& w, int in) { return w.addFloatArguments("Satu", {in}, {0.5f}); },
            [](const Tensor& source) { return ref::saturation(source, 0.5f); }}),
    zvtest::CaseName());

// Feeds the same four samples to three layers and checks exact end points that random input would
// hardly ever hit.
TEST(ElementwiseLayer, EdgeValuesOfClipAndTheLogarithmicPair) {
  Tensor input(4, 1, 1);
  // One above the range, one below it, and the two end points; the indices used in the checks
  // below refer to this order.
  input.data = {1.5f, -0.2f, 0.0f, 1.0f};
  ModelStreamWriter writer;
  const int in = writer.addInput(1);
  const int clip = writer.addClip(in, 0.0f, 1.0f);
  const int toLog = writer.addSwitchableNonLinear(in, 1);
  const int toExp = writer.addSwitchableNonLinear(in, 2);
  // Results of all three layers are read after the run, so each is declared an output and not just
  // the last one.
  writer.outputLayers = {clip, toLog, toExp};
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  const Tensor clipped = runner.output(clip);
  EXPECT_FLOAT_EQ(clipped.data[0], 1.0f);
  EXPECT_FLOAT_EQ(clipped.data[1], 0.0f);
  const Tensor logged = runner.output(toLog);
  EXPECT_FLOAT_EQ(logged.data[1], 0.0f);  // negative samples map to 0
  EXPECT_NEAR(logged.data[2], 0.0f, 1e-6f);
  EXPECT_NEAR(logged.data[3], 1.0f, 1e-5f);
  const Tensor exped = runner.output(toExp);
  // 0 and 1 are fixed points of both mappings, so the logarithmic and the exponential check expect
  // the same two values.
  EXPECT_NEAR(exped.data[2], 0.0f, 1e-6f);
  EXPECT_NEAR(exped.data[3], 1.0f, 1e-5f);
}

// An identity has work to do only when its output lives in another buffer. The test builds one
// layer of each kind in a single chain and tells them apart by comparing buffers.
TEST(ElementwiseLayer, SwitchIdentityOnASharedBufferLaunchesNothingAndOnItsOwnBufferCopies) {
  std::mt19937 rng(5);
  const Tensor input = ref::randomTensor(rng, 5, 3, 3);
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  // The later reader of the input keeps the first identity off the input's buffer (it copies);
  // the second identity works in place on the first one's buffer (it launches nothing).
  const int identity = writer.addSwitchableNonLinear(in, 0);
  const int copy = writer.addSwitchableNonLinear(identity, 0);
  // Reads the input again after both identities, which is what keeps the input's buffer from being
  // reused. It also makes the result depend on the copy: the sum is twice the input only if both
  // identities passed the samples on.
  const int later = writer.addPlain("add ", {copy, in});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  NNModel& model = runner.model();
  EXPECT_NE(model.images[identity]->buffer, model.images[in]->buffer);
  EXPECT_EQ(model.images[copy]->buffer, model.images[identity]->buffer);
  // Compared with zero tolerance, because copying a float and adding it to itself are both exact.
  EXPECT_EQ(zvtest::maxDifference(runner.output(later), ref::linear(input, 2.0f, 0.0f)), 0.0f);
}

// Mode 3 passes load and size; the value is rejected when the layer is run. The try block
// therefore wraps run alone, and the two earlier steps are asserted to succeed.
TEST(ElementwiseLayer, SwitchOutsideZeroToTwoThrows) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  writer.addSwitchableNonLinear(in, 3);
  LayerTestRunner runner;
  const Tensor input(4, 4, 3);
  ASSERT_TRUE(runner.load(writer) && runner.size({input})) << runner.errors();
  try {
    runner.run({input});
    // Reached only if run returned normally. An exception of another type is not caught here and
    // fails the test through GoogleTest.
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Switchable NonLin invalid settings");
  }
}

// Checks settings that are in place right after load. The flag states that a layer may work in
// place, not that it will: here five layers read the same input, and as the shared-buffer test
// shows, a later reader keeps a layer off its input's buffer.
TEST(ElementwiseLayer, InPlaceFlagsAndLocalSizesPerCode) {
  struct Expect {
    int layer;
    bool inPlace;
    int localX;
  };
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  const int clip = writer.addClip(in, 0.0f, 1.0f);
  const int swnl = writer.addSwitchableNonLinear(in, 1);
  const int axb = writer.addFloatArguments("AX+B", {in}, {1.0f, 0.0f});
  const int satu = writer.addFloatArguments("Satu", {in}, {1.0f});
  // The same input serves as both sources, which is enough here because nothing is run.
  const int mix = writer.addFloatArguments("Mix2", {in, in}, {1, 1, 0, 1, 0, 0});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer)) << runner.errors();
  const Expect expect[] = {
      {clip, true, 16}, {swnl, true, 32}, {axb, true, 32}, {satu, true, 32}, {mix, true, 8}};
  for (const Expect& e : expect) {
    const NNLayer& layer = *runner.model().layers[e.layer];
    EXPECT_EQ(layer.inPlace, e.inPlace) << layer.getOperationName();
    EXPECT_EQ(layer.localSizeX, e.localX) << layer.getOperationName();
    EXPECT_EQ(layer.kernelDimensions, kernelDimensions2D) << layer.getOperationName();
  }
  // As many kernels as there are accepted modes, 0 to 2.
  EXPECT_EQ(runner.model().layers[swnl]->kernelCount, 3);
}

// ---------------------------------------------------------------------------------------------
// Detail mixers.

struct Mix2Case {
  const char* name;
  // In the rows the values stand in the order mix1, mix2, bias, limit2, gate2, blackMask.
  ref::Mix2Params params;
  // Range of the random detail. Together with limit2 and gate2 it decides which branch of the
  // formula a row exercises.
  float detailLo, detailHi;
};

void PrintTo(const Mix2Case& c, std::ostream* os) { *os << c.name; }

class Mix2LayerTest : public ::testing::TestWithParam<Mix2Case> {};

// Writes the same parameters to the stream and to the reference, then compares the mix of two
// random images of equal size.
TEST_P(Mix2LayerTest, MatchesReference) {
  const Mix2Case& c = GetParam();
  std::mt19937 rng(11);
  const Tensor base = ref::randomTensor(rng, 13, 4, 3, 0.0f, 1.0f);
  const Tensor detail = ref::randomTensor(rng, 13, 4, 3, c.detailLo, c.detailHi);
  const ref::Mix2Params& p = c.params;
  ModelStreamWriter writer;
  // Must match the number of addInput calls and of tensors passed to loadAndRun, which are given
  // in the same order: base first, then detail.
  writer.inputCount = 2;
  const int a = writer.addInput(3);
  const int b = writer.addInput(3);
  // The stream holds a bare list of floats without names, so their order is the whole contract
  // with the layer. Swapping two of them would still load but mix differently.
  const int mix = writer.addFloatArguments(
      "Mix2", {a, b}, {p.mix1, p.mix2, p.bias, p.limit2, p.gate2, p.blackMask});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {base, detail})) << runner.errors();
  EXPECT_LE(zvtest::maxDifference(runner.output(mix), ref::mix2(base, detail, p)), 2e-5f);
}

// In "gate_halves" the detail stays within 0.3, below the gate of 0.5. In "ramp_region" the limit
// of 5 is out of reach for details up to 0.5, which leaves the gate and the ramp to be tested on
// their own. The last row is the only one with a black mask above 0.
INSTANTIATE_TEST_SUITE_P(
    Layers, Mix2LayerTest,
    ::testing::Values(
        // Every detail below the gate: half of it is added.
        Mix2Case{"gate_halves", {1.0f, 0.8f, 0.0f, 10.0f, 0.5f, 0.0f}, -0.3f, 0.3f},
        // limit2 0.1 clips large details before the gate and the ramp.
        Mix2Case{"limit_then_ramp", {0.9f, 1.2f, 0.05f, 0.1f, 0.06f, 0.0f}, -0.8f, 0.8f},
        Mix2Case{"ramp_region", {1.0f, 1.0f, 0.0f, 5.0f, 0.2f, 0.0f}, -0.5f, 0.5f},
        Mix2Case{"black_mask", {1.3f, 0.5f, 0.1f, 1.0f, 0.05f, 0.6f}, -0.2f, 0.2f}),
    zvtest::CaseName());

// Isolates the limit with a single pixel. The middle channel counts twice in the level, and the
// detail is scaled as a whole by limit / level = 0.1 / 0.4 = 0.25, so each channel becomes 0.4 x
// 0.25 = 0.1. The base is 0, both mix factors are 1 and the bias is 0, so that value comes out
// unchanged.
TEST(MixLayer, Mix2WithDetailLevelAboveTheLimitScalesItToTheLimit) {
  Tensor base(1, 1, 3), detail(1, 1, 3);
  detail.data = {0.4f, 0.4f, 0.4f};  // level (0.4 + 0.8 + 0.4) / 4 = 0.4
  ModelStreamWriter writer;
  writer.inputCount = 2;
  const int a = writer.addInput(3);
  const int b = writer.addInput(3);
  // limit 0.1, gate 0.01: the scaled detail (level 0.1) passes the gate unchanged.
  const int mix = writer.addFloatArguments("Mix2", {a, b}, {1.0f, 1.0f, 0.0f, 0.1f, 0.01f, 0.0f});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {base, detail})) << runner.errors();
  for (float v : runner.output(mix).data) EXPECT_NEAR(v, 0.1f, 1e-6f);
}

struct Mix3Case {
  const char* name;
  // In the rows the values stand in the order mix1, mix2, mix3, bias, brightness,
  // highlightThreshold.
  ref::Mix3Params params;
};

void PrintTo(const Mix3Case& c, std::ostream* os) { *os << c.name; }

class Mix3LayerTest : public ::testing::TestWithParam<Mix3Case> {};

// Like the Mix2 test with a second detail image. The two details are drawn separately, so a layer
// that swapped them would fail in the row where mix2 and mix3 differ.
TEST_P(Mix3LayerTest, MatchesReference) {
  const Mix3Case& c = GetParam();
  std::mt19937 rng(12);
  const Tensor base = ref::randomTensor(rng, 11, 5, 3, 0.0f, 1.0f);
  const Tensor d2 = ref::randomTensor(rng, 11, 5, 3, -0.2f, 0.2f);
  const Tensor d3 = ref::randomTensor(rng, 11, 5, 3, -0.2f, 0.2f);
  const ref::Mix3Params& p = c.params;
  ModelStreamWriter writer;
  writer.inputCount = 3;
  const int a = writer.addInput(3);
  const int b = writer.addInput(3);
  const int d = writer.addInput(3);
  const int mix = writer.addFloatArguments(
      "mix3", {a, b, d}, {p.mix1, p.mix2, p.mix3, p.bias, p.brightness, p.highlightThreshold});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {base, d2, d3})) << runner.errors();
  EXPECT_LE(zvtest::maxDifference(runner.output(mix), ref::mix3(base, d2, d3, p)), 2e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, Mix3LayerTest,
    ::testing::Values(Mix3Case{"plain", {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 2.0f}},
                      Mix3Case{"highlights_rolled_off", {1.1f, 0.7f, 1.3f, 0.05f, 1.4f, 0.6f}},
                      Mix3Case{"low_threshold", {0.9f, 0.5f, 0.5f, -0.05f, 1.0f, 0.2f}}),
    zvtest::CaseName());

// Tests the reference formula itself, without a device, since the mix3 comparisons rely on it.
// With q = 0.5, 0.4 stays as it is and 0.5 maps to itself. 0.7 gives 0.06 + 0.5 + 0.07 = 0.63, a
// rise of 0.13 over 0.2, or 0.65 on average: the mean of slope 1 below the curve and 0.3 above it.
TEST(MixLayer, HighlightCurveJoinsBothLinesSmoothly) {
  const float q = 0.5f;
  EXPECT_FLOAT_EQ(ref::highlightCurve(0.4f, q), 0.4f);
  EXPECT_NEAR(ref::highlightCurve(q, q), q, 1e-6f);
  EXPECT_NEAR(ref::highlightCurve(q + 0.2f, q), 0.2f * 0.3f + q + 0.2f * 0.7f / 2, 1e-6f);
}

// Both mixers in one program: each must compute with its own helper functions.
TEST(MixLayer, Mix2AndMix3LiveInOneModel) {
  std::mt19937 rng(13);
  const Tensor base = ref::randomTensor(rng, 7, 3, 3, 0.0f, 1.0f);
  const Tensor d2 = ref::randomTensor(rng, 7, 3, 3, -0.3f, 0.3f);
  const Tensor d3 = ref::randomTensor(rng, 7, 3, 3, -0.3f, 0.3f);
  const ref::Mix2Params p2{1.0f, 0.8f, 0.02f, 0.2f, 0.05f, 0.3f};
  const ref::Mix3Params p3{1.1f, 0.7f, 1.3f, 0.05f, 1.4f, 0.6f};
  // Both orders are tried, because a clash between helper functions could depend on which mixer
  // comes first in the program.
  for (bool mix2First : {true, false}) {
    ModelStreamWriter writer;
    writer.inputCount = 3;
    const int a = writer.addInput(3);
    const int b = writer.addInput(3);
    const int d = writer.addInput(3);
    // Wrapped in a lambda because the call appends a layer to the stream at once; the order of the
    // two calls further down sets the order of the layers.
    const auto add2 = [&] {
      return writer.addFloatArguments(
          "Mix2", {a, b}, {p2.mix1, p2.mix2, p2.bias, p2.limit2, p2.gate2, p2.blackMask});
    };
    const auto add3 = [&] {
      return writer.addFloatArguments(
          "mix3", {a, b, d},
          {p3.mix1, p3.mix2, p3.mix3, p3.bias, p3.brightness, p3.highlightThreshold});
    };
    const int first = mix2First ? add2() : add3();
    const int second = mix2First ? add3() : add2();
    // Translates position back to kind: when mix3 was added first, the Mix2 result is the second
    // layer.
    const int two = mix2First ? first : second;
    const int three = mix2First ? second : first;
    writer.outputLayers = {first, second};
    LayerTestRunner runner;
    ASSERT_TRUE(runner.loadAndRun(writer, {base, d2, d3})) << runner.errors();
    // Both mixers read a and b, so if the first one wrote its result over a shared input, the
    // second comparison would fail as well.
    EXPECT_LE(zvtest::maxDifference(runner.output(two), ref::mix2(base, d2, p2)), 2e-5f);
    EXPECT_LE(zvtest::maxDifference(runner.output(three), ref::mix3(base, d2, d3, p3)), 2e-5f);
  }
}

}  // namespace
