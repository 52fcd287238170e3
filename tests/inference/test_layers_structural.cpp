// Structural layers ("conc", "spli", "Tile", "Resh", "tpos", "mmul") and the group normalisation
// ("grpn") on the device against the plain C++ formulas, with their shape errors.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "NNInference/NNLayer_Operations.h"
#include "support/LayerTestRunner.h"

namespace {

using zvtest::LayerTestRunner;
using zvtest::ModelStreamWriter;
using zvtest::layerref::Tensor;
namespace ref = zvtest::layerref;

// An empty part matches any text, so callers pass a real fragment. The shape-error tests use it
// because errors() may carry more text around the message they look for.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Concatenation.

struct ConcatCase {
  const char* name;
  std::vector<int> channels;  // one entry per input
  int width, height;
};

void PrintTo(const ConcatCase& c, std::ostream* os) { *os << c.name; }

class ConcatLayerTest : public ::testing::TestWithParam<ConcatCase> {};

TEST_P(ConcatLayerTest, JoinsChannelsInInboundOrder) {
  const ConcatCase& c = GetParam();
  // The seed is fixed, so a failing case draws the same values on every run.
  std::mt19937 rng(21);
  std::vector<Tensor> inputs;
  std::vector<const Tensor*> pointers;
  ModelStreamWriter writer;
  // Announces as many inputs as input layers are added below and tensors are handed to loadAndRun,
  // which is 3 for the channels {3, 1, 2}.
  writer.inputCount = static_cast<int>(c.channels.size());
  std::vector<int> ids;
  for (int channels : c.channels) {
    inputs.push_back(ref::randomTensor(rng, c.width, c.height, channels));
    ids.push_back(writer.addInput(channels));
  }
  // The addresses are taken only once the vector is complete. Growing it in the loop above can
  // move the tensors and would leave earlier pointers dangling.
  for (const Tensor& t : inputs) pointers.push_back(&t);
  const int layer = writer.addPlain("conc", ids);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, inputs)) << runner.errors();
  // Joining only copies values, so the comparison allows no difference at all.
  EXPECT_EQ(zvtest::maxDifference(runner.output(layer), ref::concatenate(pointers)), 0.0f);
  // The result has more channels than any single input, 8 for inputs of 3 and 5, so the layer must
  // not be flagged as working in place.
  EXPECT_FALSE(runner.model().layers[layer]->inPlace);
}

// The joints between inputs fall after channel 3, after channel 4, and after both channels 3 and
// 4, which covers joints on and off a multiple of four.
INSTANTIATE_TEST_SUITE_P(Layers, ConcatLayerTest,
                         ::testing::Values(ConcatCase{"two_3_and_5", {3, 5}, 13, 3},
                                           ConcatCase{"two_4_and_4", {4, 4}, 8, 2},
                                           ConcatCase{"three_3_1_2", {3, 1, 2}, 7, 5}),
                         zvtest::CaseName());

struct RejectedConcat {
  const char* name;
  // Indices of layers in the model, where 0 is the input and 1 to 3 are the "relu" layers. A -1
  // leaves a slot empty.
  std::vector<int> inbound;
};

void PrintTo(const RejectedConcat& c, std::ostream* os) { *os << c.name; }

class RejectedConcatTest : public ::testing::TestWithParam<RejectedConcat> {};

TEST_P(RejectedConcatTest, LoadFailsWithAnException) {
  ModelStreamWriter writer;
  // Four layers come before "conc", so every index from 0 to 3 names a valid earlier layer and
  // only the shape of the inbound list can be the cause of the failure.
  writer.addInput(3);
  writer.addPlain("relu", {0});
  writer.addPlain("relu", {0});
  writer.addPlain("relu", {0});
  writer.addPlain("conc", GetParam().inbound);
  LayerTestRunner runner;
  // A bad inbound list leaves load() as an exception, unlike the size mismatches further down,
  // which load and are then reported through errors().
  EXPECT_THROW(runner.load(writer), std::runtime_error);
}

// Four inputs and one input are both refused. The third case has three real inputs, but its third
// slot is empty while the fourth is filled.
INSTANTIATE_TEST_SUITE_P(Layers, RejectedConcatTest,
                         ::testing::Values(RejectedConcat{"four_inputs", {0, 1, 2, 3}},
                                           RejectedConcat{"one_input", {1}},
                                           RejectedConcat{"gap_before_third", {0, 1, -1, 2}}),
                         zvtest::CaseName());

// ---------------------------------------------------------------------------------------------
// Split, tile, reshape.

TEST(StructuralLayer, SplitTakesTheChannelRange) {
  std::mt19937 rng(22);
  const Tensor input = ref::randomTensor(rng, 11, 3, 4);
  ModelStreamWriter writer;
  const int in = writer.addInput(4);
  // The range excludes its end: 1 to 3 takes channels 1 and 2, and 3 to 4 below takes only channel
  // 3.
  const int middle = writer.addSplit(in, 1, 3);
  const int last = writer.addSplit(in, 3, 4);
  // Both splits read the input directly and neither feeds another layer. Both are listed as
  // outputs because the test reads both results.
  writer.outputLayers = {middle, last};
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_EQ(zvtest::maxDifference(runner.output(middle), ref::split(input, 1, 3)), 0.0f);
  EXPECT_EQ(zvtest::maxDifference(runner.output(last), ref::split(input, 3, 4)), 0.0f);
}

struct TileCase {
  const char* name;
  int width, height, channels;
  // Targets need not be multiples of the input. Going from 3x2 to 7x5, the last copy along each of
  // these axes can only be partial.
  int targetWidth, targetHeight, targetChannels;
};

void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

class TileLayerTest : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileLayerTest, RepeatsTheInput) {
  const TileCase& c = GetParam();
  std::mt19937 rng(23);
  const Tensor input = ref::randomTensor(rng, c.width, c.height, c.channels);
  ModelStreamWriter writer;
  const int in = writer.addInput(c.channels);
  const int layer = writer.addTarget("Tile", in, c.targetWidth, c.targetHeight, c.targetChannels);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_EQ(
      zvtest::maxDifference(runner.output(layer),
                            ref::tile(input, c.targetWidth, c.targetHeight, c.targetChannels)),
      0.0f);
}

INSTANTIATE_TEST_SUITE_P(Layers, TileLayerTest,
                         ::testing::Values(TileCase{"2x2x1_to_4x4x3", 2, 2, 1, 4, 4, 3},
                                           TileCase{"3x2x2_to_7x5x4", 3, 2, 2, 7, 5, 4},
                                           TileCase{"1x1x3_to_13x3x3", 1, 1, 3, 13, 3, 3}),
                         zvtest::CaseName());

TEST(StructuralLayer, ReshapeKeepsTheElementOrder) {
  std::mt19937 rng(24);
  const Tensor input = ref::randomTensor(rng, 4, 3, 2);
  ModelStreamWriter writer;
  const int in = writer.addInput(2);
  // Only the element count has to match: 4 * 3 * 2 and 1 * 6 * 4 are both 24.
  const int layer = writer.addTarget("Resh", in, 1, 6, 4);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_EQ(zvtest::maxDifference(runner.output(layer), ref::reshape(input, 1, 6, 4)), 0.0f);
}

TEST(StructuralLayer, ReshapeWithAnotherElementCountIsReported) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  writer.addTarget("Resh", in, 4, 4, 2);
  LayerTestRunner runner;
  // Loading succeeds because the input layer is declared by its channels alone. Width and height
  // arrive with size(), so the mismatch can only show there: 4 * 4 * 2 is 32, while 3 * 3 * 3 is
  // 27.
  ASSERT_TRUE(runner.load(writer));
  runner.size({Tensor(3, 3, 3)});
  EXPECT_TRUE(contains(runner.errors(), "Reshape calculateOutputSize error: 4x4x2 != 27"))
      << runner.errors();
}

// ---------------------------------------------------------------------------------------------
// Transpose and matrix product.

struct TransposeCase {
  const char* name;
  // The cases below use 1 and 1000. Another value such as 2 loads, but is reported once sizes are
  // calculated.
  int mode;
  int width, height, channels;
};

void PrintTo(const TransposeCase& c, std::ostream* os) { *os << c.name; }

class TransposeLayerTest : public ::testing::TestWithParam<TransposeCase> {};

TEST_P(TransposeLayerTest, SwapsTheAxesOfItsMode) {
  const TransposeCase& c = GetParam();
  std::mt19937 rng(25);
  const Tensor input = ref::randomTensor(rng, c.width, c.height, c.channels);
  ModelStreamWriter writer;
  const int in = writer.addInput(c.channels);
  const int layer = writer.addTranspose(in, c.mode);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_EQ(zvtest::maxDifference(runner.output(layer), ref::transpose(input, c.mode)), 0.0f);
}

// Width, height and channels differ within each case, so an exchange of the wrong two axes changes
// the shape and cannot go unnoticed.
INSTANTIATE_TEST_SUITE_P(Layers, TransposeLayerTest,
                         ::testing::Values(TransposeCase{"mode1_4x2x3", 1, 4, 2, 3},
                                           TransposeCase{"mode1_10x4x3", 1, 10, 4, 3},
                                           TransposeCase{"mode1000_10x4x3", 1000, 10, 4, 3},
                                           TransposeCase{"mode1000_5x7x2", 1000, 5, 7, 2}),
                         zvtest::CaseName());

TEST(StructuralLayer, TransposeWithAnUnknownModeIsReported) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  writer.addTranspose(in, 2);
  LayerTestRunner runner;
  // The loader accepts mode 2 as it stands; the error text appears only after size().
  ASSERT_TRUE(runner.load(writer));
  runner.size({Tensor(4, 4, 3)});
  EXPECT_TRUE(contains(runner.errors(), "Invalid transpose mode")) << runner.errors();
}

struct MatmulCase {
  const char* name;
  int rows, inner, columns;
};

void PrintTo(const MatmulCase& c, std::ostream* os) { *os << c.name; }

class MatmulLayerTest : public ::testing::TestWithParam<MatmulCase> {};

TEST_P(MatmulLayerTest, MultipliesRowsByTheSecondInput) {
  const MatmulCase& c = GetParam();
  std::mt19937 rng(26);
  // A matrix is a tensor of width 1 with its rows along the height and its columns along the
  // channels. The product needs the channels of the first to equal the height of the second, here
  // both c.inner.
  const Tensor a = ref::randomTensor(rng, 1, c.rows, c.inner);
  const Tensor b = ref::randomTensor(rng, 1, c.inner, c.columns);
  ModelStreamWriter writer;
  writer.inputCount = 2;
  const int ia = writer.addInput(c.inner);
  const int ib = writer.addInput(c.columns);
  const int layer = writer.addPlain("mmul", {ia, ib});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {a, b})) << runner.errors();
  // Each element is a sum of c.inner products, up to 16 here, and rounding may differ between
  // device and reference, so a small tolerance replaces the exact comparison.
  EXPECT_LE(zvtest::maxDifference(runner.output(layer), ref::matmul(a, b)), 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Layers, MatmulLayerTest,
                         ::testing::Values(MatmulCase{"2x3_by_3x2", 2, 3, 2},
                                           MatmulCase{"8x16_by_16x4", 8, 16, 4},
                                           MatmulCase{"7x5_by_5x13", 7, 5, 13}),
                         zvtest::CaseName());

TEST(StructuralLayer, MatmulChannelMismatchIsReported) {
  ModelStreamWriter writer;
  writer.inputCount = 2;
  const int a = writer.addInput(16);
  const int b = writer.addInput(4);
  writer.addPlain("mmul", {a, b});
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer));
  // The first matrix has 16 columns and the second 15 rows, which gives the "16 != 15" in the
  // text. The 4 channels of the second input play no part in the check.
  runner.size({Tensor(1, 8, 16), Tensor(1, 15, 4)});
  EXPECT_TRUE(
      contains(runner.errors(), "calculateOutputSize matmul error: channels don't match: 16 != 15"))
      << runner.errors();
}

// ---------------------------------------------------------------------------------------------
// Group normalisation.

struct GroupNormCase {
  const char* name;
  // The group count divides the channels in every case used, giving groups of 4, 2, 4, 1 and 3
  // channels.
  int width, height, channels, groups;
};

void PrintTo(const GroupNormCase& c, std::ostream* os) { *os << c.name; }

class GroupNormLayerTest : public ::testing::TestWithParam<GroupNormCase> {};

TEST_P(GroupNormLayerTest, NormalisesEachGroup) {
  const GroupNormCase& c = GetParam();
  std::mt19937 rng(27);
  Tensor input = ref::randomTensor(rng, c.width, c.height, c.channels, -1.0f, 1.0f);
  // Give every channel its own offset and spread so that per-group statistics matter.
  for (size_t i = 0; i < input.data.size(); ++i) {
    // Channels are interleaved, so the channel is the fastest running part of the index.
    const int channel = int(i % c.channels);
    // Channel 2, for example, is scaled by 1.1 and moved by 0.4, so its values run from about -0.7
    // to 1.5.
    input.data[i] = input.data[i] * (0.5f + 0.3f * channel) + 0.2f * channel;
  }
  // Scale and offset are given per channel, not per group. The scale stays at 0.5 or above, so no
  // channel is flattened to its offset.
  const auto gamma = ref::randomValues(rng, c.channels, 0.5f, 1.5f);
  const auto beta = ref::randomValues(rng, c.channels, -0.5f, 0.5f);
  ModelStreamWriter writer;
  const int in = writer.addInput(c.channels);
  const int layer = writer.addGroupNorm(in, c.groups, gamma, beta);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  EXPECT_LE(
      zvtest::maxDifference(runner.output(layer), ref::groupNorm(input, c.groups, gamma, beta)),
      2e-4f);
  // These checks pin the layer's setup, so a change to its kernel split, local size or in-place
  // flag fails here even if the numbers still agree.
  const NNLayer& norm = *runner.model().layers[layer];
  EXPECT_EQ(norm.kernelCount, 6);
  EXPECT_EQ(norm.localSizeX, 8);
  EXPECT_TRUE(norm.inPlace);
}

INSTANTIATE_TEST_SUITE_P(Layers, GroupNormLayerTest,
                         ::testing::Values(GroupNormCase{"c8_two_groups", 5, 3, 8, 2},
                                           GroupNormCase{"c6_three_groups_prime", 13, 2, 6, 3},
                                           GroupNormCase{"c4_one_group", 4, 4, 4, 1},
                                           GroupNormCase{"c3_per_channel", 7, 3, 3, 3},
                                           GroupNormCase{"c12_four_groups", 8, 5, 12, 4}),
                         zvtest::CaseName());

// Groups are normalised separately: shifting one group's input leaves the other group's output.
TEST(GroupNormLayer, GroupsAreIndependent) {
  std::mt19937 rng(28);
  const Tensor input = ref::randomTensor(rng, 6, 4, 8);
  Tensor shifted = input;
  // With 8 channels in 2 groups, channels 0 to 3 form the first group and are changed; channels 4
  // to 7 stay as they were.
  for (size_t i = 0; i < shifted.data.size(); ++i)
    if (i % 8 < 4) shifted.data[i] = shifted.data[i] * 3.0f + 5.0f;
  // A scale of 1 and an offset of 0 leave the normalised values as they are.
  const std::vector<float> gamma(8, 1.0f), beta(8, 0.0f);
  std::vector<Tensor> outputs;
  // The cast gives both list entries the same type, without which the type of the braced list
  // could not be deduced.
  for (const Tensor* t : {&input, static_cast<const Tensor*>(&shifted)}) {
    ModelStreamWriter writer;
    const int in = writer.addInput(8);
    const int layer = writer.addGroupNorm(in, 2, gamma, beta);
    LayerTestRunner runner;
    ASSERT_TRUE(runner.loadAndRun(writer, {*t})) << runner.errors();
    // The result is stored by value because the runner is destroyed at the end of each pass.
    outputs.push_back(runner.output(layer));
  }
  for (size_t i = 0; i < input.data.size(); ++i) {
    // The second group sees identical input in both passes, so its output must match exactly,
    // without a tolerance.
    if (i % 8 >= 4) {
      EXPECT_EQ(outputs[0].data[i], outputs[1].data[i]) << i;
    }
  }
  // With epsilon 0.01 the scaled group is not exactly the same after normalisation.
  EXPECT_GT(zvtest::maxDifference(outputs[0], outputs[1]), 0.0f);
}

}  // namespace
