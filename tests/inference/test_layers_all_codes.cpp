// Every operation code of the model stream in one network: the texts of all layers share one
// program, so their helper functions and macros must coexist, and every layer must run.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <set>

#include "NNInference/LayerKinds.h"
#include "NNInference/NNLayer.h"
#include "support/LayerTestRunner.h"

namespace {

using zvtest::ConvolutionParams;
using zvtest::LayerTestRunner;
using zvtest::ModelStreamWriter;
using zvtest::layerref::Tensor;
namespace ref = zvtest::layerref;

// Fills a 3x3 "relu" filter with random weights in the amounts its kind needs. A full one from 3
// to 4 channels takes 9*12 = 108 weights and 4 biases. A depthwise one on 4 channels takes 9*4 =
// 36 and 4 biases. A separable one from 4 to 3 takes 36, another 4*3 = 12 point-wise weights and 3
// biases.
ConvolutionParams filter(std::mt19937& rng, int inputChannels, int outputChannels,
                         bool depthwise = false, bool separable = false) {
  ConvolutionParams p;
  p.activation = "relu";
  p.filterWidth = 3;
  p.filterHeight = 3;
  p.inputChannels = inputChannels;
  // A depthwise filter stores 1 here, and its bias below is counted by input channels instead.
  p.outputChannels = depthwise ? 1 : outputChannels;
  const size_t taps = 9;
  const size_t perTap =
      depthwise || separable ? inputChannels : size_t(inputChannels) * outputChannels;
  // Each draw advances the shared generator, so adding or moving one changes the values of
  // everything drawn after it.
  p.weights = ref::randomValues(rng, taps * perTap, -0.3f, 0.3f);
  if (separable)
    p.pointwiseWeights =
        ref::randomValues(rng, size_t(inputChannels) * outputChannels, -0.5f, 0.5f);
  p.bias = ref::randomValues(rng, depthwise ? inputChannels : outputChannels, -0.1f, 0.1f);
  return p;
}

// Layer indices of the network that holds every code.
struct EveryCode {
  // buildEveryCode fills this by position, so the order of the fields must match its return list;
  // two swapped names would still compile and point the checks at the wrong layers.
  int in, co2d, depw, sepa, avg, maxp, ups2, upsb, avg3, avg1, add, subt, mult, elu, lre1, lre3,
      relu, clip, swnl, axb, satu, iirb, sblu1, sblu2, conc2, conc3, spli, grpn, tile, resh, tpos,
      gavg, gmax, dens, column, mmul, tpos1000;
};

// Chains the codes so that every result fits the next layer. Sizes in the comments below assume
// the 8x6x3 input that both tests use.
EveryCode buildEveryCode(ModelStreamWriter& writer, std::mt19937& rng) {
  const int in = writer.addInput(3);
  const int co2d = writer.addConvolution("co2d", in, filter(rng, 3, 4));
  const int depw = writer.addConvolution("depw", co2d, filter(rng, 4, 4, true));
  const int sepa = writer.addConvolution("sepa", depw, filter(rng, 4, 3, false, true));
  const int avg = writer.addPooling("avg2", sepa, 2, 2);
  const int maxp = writer.addPooling("maxp", sepa, 2, 2);
  // Both upsamplings bring the pooled images back to the input's size, which "subt" and "mult"
  // need because they take the input as their second operand.
  const int ups2 = writer.addPlain("ups2", {avg});
  const int upsb = writer.addPlain("upsb", {maxp});
  const int avg3 = writer.addPooling("avg2", ups2, 1, 3);
  const int avg1 = writer.addPooling("avg2", upsb, 1, 2);
  const int add = writer.addPlain("add ", {avg3, avg1});
  const int subt = writer.addPlain("subt", {add, in});
  const int mult = writer.addPlain("mult", {subt, in});
  const int elu = writer.addPlain("elu ", {mult});
  const int lre1 = writer.addPlain("lre1", {elu});
  const int lre3 = writer.addPlain("lre3", {lre1});
  const int relu = writer.addPlain("relu", {lre3});
  const int clip = writer.addClip(relu, 0.0f, 1.0f);
  const int swnl = writer.addSwitchableNonLinear(clip, 1);
  const int axb = writer.addFloatArguments("AX+B", {swnl}, {0.9f, 0.05f});
  const int satu = writer.addFloatArguments("Satu", {axb}, {1.2f});
  const int mix2 =
      writer.addFloatArguments("Mix2", {satu, in}, {1.0f, 0.5f, 0.0f, 0.3f, 0.05f, 0.2f});
  const int mix3 =
      writer.addFloatArguments("mix3", {mix2, in, satu}, {1.0f, 0.2f, 0.2f, 0.0f, 1.1f, 0.7f});
  const int iirb = writer.addFloatArguments("IIRB", {mix3}, {3.0f, 0.1f});
  const int sblu1 = writer.addFloatArguments("SBlu", {iirb}, {2.0f, 0.2f});
  const int sblu2 = writer.addFloatArguments("SBlu", {sblu1}, {1.0f, 0.1f});
  const int conc2 = writer.addPlain("conc", {sblu2, in});
  // Three inputs of 3, 3 and 6 channels give 12 here, as conc2 already joins two images of 3
  // channels.
  const int conc3 = writer.addPlain("conc", {sblu2, in, conc2});
  // Keeps channels 2 to 7 of the 12, the end being exclusive. The 6 that remain match the six
  // values in each array of the group normalization.
  const int spli = writer.addSplit(conc3, 2, 8);
  const int grpn = writer.addGroupNorm(spli, 2, ref::randomValues(rng, 6, 0.5f, 1.5f),
                                       ref::randomValues(rng, 6, -0.2f, 0.2f));
  // 16x12 holds the 8x6 image twice in each direction, with the 6 channels unchanged.
  const int tile = writer.addTarget("Tile", grpn, 16, 12, 6);
  // A reshape has to keep the number of values: 16*12*6 and 32*6*6 are both 1152.
  const int resh = writer.addTarget("Resh", tile, 32, 6, 6);
  // Moves the width of 32 into the channels, so the global poolings after it give 32 values each,
  // the input count of the dense layer.
  const int tpos = writer.addTranspose(resh, 1);
  const int gavg = writer.addPlain("gavg", {tpos});
  const int gmax = writer.addPlain("gmax", {tpos});
  const int dens = writer.addDense(gavg, "sigm", 32, 5, ref::randomValues(rng, 32 * 5),
                                   ref::randomValues(rng, 5));
  // Turns the 32 maxima into a column, so that the product with the 32 averages shrinks to a
  // single value.
  const int column = writer.addTarget("Resh", gmax, 1, 32, 1);
  const int mmul = writer.addPlain("mmul", {gavg, column});
  // Reads resh rather than tpos, and its result keeps the 32x6x6 shape. It must stay the last
  // layer added, since the run test derives the layer count from its index.
  const int tpos1000 = writer.addTranspose(resh, 1000);
  return {in,   co2d, depw, sepa, avg,  maxp, ups2, upsb, avg3,   avg1,  add,     subt,  mult,
          elu,  lre1, lre3, relu, clip, swnl, axb,  satu, iirb,   sblu1, sblu2,   conc2, conc3,
          spli, grpn, tile, resh, tpos, gavg, gmax, dens, column, mmul,  tpos1000};
}

TEST(AllLayerCodes, OneNetworkWithEveryCodeBuildsAndRuns) {
  std::mt19937 rng(77);
  ModelStreamWriter writer;
  const EveryCode l = buildEveryCode(writer, rng);
  // Intermediate results read back below are outputs too, so no later layer reuses their buffers.
  writer.outputLayers = {l.dens, l.mmul, l.tpos1000, l.sblu1, l.sblu2, l.gavg, l.gmax};

  const Tensor input = ref::randomTensor(rng, 8, 6, 3, 0.0f, 1.0f);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.loadAndRun(writer, {input})) << runner.errors();
  ASSERT_EQ(runner.model().layers.size(), size_t(l.tpos1000 + 1));

  struct Shape {
    int layer, width, height, channels;
  };
  const Shape shapes[] = {
      {l.dens, 1, 1, 5}, {l.mmul, 1, 1, 1}, {l.tpos1000, 32, 6, 6}, {l.sblu1, 8, 6, 3}};
  for (const Shape& s : shapes) {
    const Tensor out = runner.output(s.layer);
    EXPECT_EQ(out.width, s.width) << s.layer;
    EXPECT_EQ(out.height, s.height) << s.layer;
    EXPECT_EQ(out.channels, s.channels) << s.layer;
    // A NaN or an infinity from an earlier layer tends to spread down the chain, so checking a few
    // late outputs covers much of the network.
    for (float v : out.data) EXPECT_TRUE(std::isfinite(v)) << "layer " << s.layer;
  }
  // The dot product of the global average and the global maximum, both read back.
  const Tensor averages = runner.output(l.gavg);
  const Tensor maxima = runner.output(l.gmax);
  // Summed in double, so the rounding of the host adds next to nothing to the tolerance.
  double dot = 0.0;
  for (int c = 0; c < 32; ++c) dot += double(averages.data[c]) * maxima.data[c];
  EXPECT_NEAR(runner.output(l.mmul).data[0], dot, 1e-4);
  // The second switchable blur follows the first with the same recursive filter.
  const Tensor first = runner.output(l.sblu1);
  // The reference starts from the first blur as read back from the device, so deviations of the
  // layers before it do not count. Strength 1 and threshold 0.1 repeat the arguments given to
  // sblu2.
  EXPECT_LE(zvtest::maxDifference(runner.output(l.sblu2),
                                  ref::recursiveBlur(first, ref::recursiveBlurWeight(1.0f), 0.1f)),
            1e-5f);
}

// Launch defaults each code's kernel text sets, and the kernels created for it.
TEST(AllLayerCodes, LaunchDefaultsAndKernelsPerCode) {
  // One row per code, shared by all layers of that code in the network, whatever their arguments
  // are.
  struct Expect {
    const char* code;
    int localX;
    kernelDimensionsEnum mode;
    bool inPlace;
    int kernelCount;
  };
  const Expect table[] = {
      {"elu ", 16, kernelDimensions2D, true, 1},
      {"relu", 16, kernelDimensions2D, true, 1},
      {"lre1", 16, kernelDimensions2D, true, 1},
      {"lre3", 16, kernelDimensions2D, true, 1},
      {"avg2", 16, kernelDimensions2D, false, 1},
      {"maxp", 16, kernelDimensions2D, false, 1},
      {"ups2", 16, kernelDimensions2D, false, 1},
      {"upsb", 16, kernelDimensions2D, false, 1},
      {"depw", 16, kernelDimensions2D, false, 1},
      {"co2d", 32, kernelDimensions2D, false, 1},
      {"sepa", 32, kernelDimensions2D, false, 1},
      {"spli", 32, kernelDimensions2D, false, 1},
      {"Tile", 32, kernelDimensions2D, false, 1},
      {"Satu", 32, kernelDimensions2D, true, 1},
      {"AX+B", 32, kernelDimensions2D, true, 1},
      {"mult", 8, kernelDimensions2D, true, 1},
      {"add ", 8, kernelDimensions2D, true, 1},
      {"subt", 8, kernelDimensions2D, true, 1},
      {"Mix2", 8, kernelDimensions2D, true, 1},
      {"mix3", 8, kernelDimensions2D, true, 1},
      {"Resh", 8, kernelDimensions2D, true, 1},
      {"tpos", 8, kernelDimensions2D, false, 1},
      {"conc", 8, kernelDimensions2D, false, 1},
      {"Clip", 16, kernelDimensions2D, true, 1},
      {"mmul", 16, kernelDimensionsChannels, false, 1},
      {"dens", 16, kernelDimensionsChannels, false, 1},
      {"gavg", 32, kernelDimensionsChannels, false, 1},
      {"gmax", 32, kernelDimensionsChannels, false, 1},
      {"grpn", 8, kernelDimensions2D, true, 6},
      {"IIRB", 32, kernelDimensions2D, true, 2},
      {"SBlu", 32, kernelDimensions2D, false, 8},
      {"SwNL", 32, kernelDimensions2D, true, 3},
  };
  std::mt19937 rng(78);
  ModelStreamWriter writer;
  // The returned indices are not needed, as the loop below finds its row by the code of each
  // layer.
  buildEveryCode(writer, rng);
  LayerTestRunner runner;
  ASSERT_TRUE(runner.load(writer)) << runner.errors();
  // Sizing the model is enough to create the kernels, so nothing is run and the tensor serves for
  // its dimensions alone.
  ASSERT_TRUE(runner.size({Tensor(8, 6, 3)})) << runner.errors();
  std::set<std::string> seen;
  // Starts at 1 because layer 0 is the model input, which has no kernels and no row in the table.
  for (size_t i = 1; i < runner.model().layers.size(); ++i) {
    const NNLayer& layer = *runner.model().layers[i];
    const std::string code = layer.getOperationName();
    const Expect* expect = nullptr;
    for (const Expect& e : table)
      if (code == e.code) expect = &e;
    // Stops the test at a code without a row; the checks below would otherwise read through a null
    // pointer.
    ASSERT_NE(expect, nullptr) << code;
    seen.insert(code);
    EXPECT_EQ(layer.localSizeX, expect->localX) << code;
    EXPECT_EQ(layer.localSizeY, 1) << code;
    EXPECT_EQ(layer.kernelDimensions, expect->mode) << code;
    EXPECT_EQ(layer.inPlace, expect->inPlace) << code;
    EXPECT_EQ(layer.kernelCount, expect->kernelCount) << code;
    for (int k = 0; k < expect->kernelCount; ++k) EXPECT_NE(layer.kernels[k], nullptr) << code << k;
    // Counts the used input slots from the front; a negative index marks a free one, and ten
    // bounds the search.
    int connected = 0;
    while (connected < 10 && layer.inbound[connected] >= 0) ++connected;
    EXPECT_GE(connected, layer.kind->inputs.least) << code;
    EXPECT_LE(connected, layer.kind->inputs.most) << code;
  }
  // The set counts repeated codes such as "avg2" or "SBlu" once, so equal sizes mean that no row
  // of the table went unused.
  EXPECT_EQ(seen.size(), std::size(table));
  // The network holds every code of the layer table besides the input.
  EXPECT_EQ(seen.size() + 1, allLayerKinds().size());
}

}  // namespace
