/*
 * Feeds hand-built byte streams to the model loader and checks the layers, header values and
 * errors that come out. A shared fixture holds the OpenCL context, one model and the list its
 * error callback fills, and wraps the bytes in a stream for loading. Tests assemble streams with a
 * writer, use raw payloads where a record must be irregular, and cut or patch the bytes to damage
 * them. Failure takes two routes: most damage gives a false result, one text and an emptied model,
 * while an unknown code or a convolution without weights throws and keeps the layers read before
 * it.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "NNInference/NNLayer_Blur.h"
#include "NNInference/NNLayer_LinAlg.h"
#include "NNInference/NNLayer_NonLinear.h"
#include "NNInference/NNLayer_Operations.h"
#include "NNInference/NNModel.h"
#include "support/ModelStreamWriter.h"
#include "support/OpenCLTestContext.h"

using zvtest::ConvolutionParams;
using zvtest::ModelStreamWriter;
using zvtest::PayloadBuilder;

namespace {

class ModelLoaderTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // device.
  void SetUp() override { ASSERT_TRUE(cl.ok()) << "no OpenCL device"; }

  // Returns the loader's verdict and lets its exceptions through. Error texts end up in errors,
  // which is not cleared between calls.
  bool load(const std::string& bytes) {
    std::istringstream stream(bytes);
    return model.loadModelFromStream(cl.context, cl.device, stream);
  }

  static ConvolutionParams conv3x3(int inputChannels, int outputChannels) {
    ConvolutionParams p;
    p.filterWidth = p.filterHeight = 3;
    p.inputChannels = inputChannels;
    p.outputChannels = outputChannels;
    // One weight per filter cell, input and output channel: 3 inputs and 4 outputs need 9 * 3 * 4
    // = 108.
    p.weights.assign(size_t(9) * inputChannels * outputChannels, 0.5f);
    p.bias.assign(outputChannels, 0.25f);
    return p;
  }

  // Members are destroyed in reverse order, so the model goes first, while the context and the
  // error list its callback writes to still exist.
  zvtest::OpenCLTestContext cl;
  std::vector<std::string> errors;
  NNModel model{[this](std::string text) { errors.push_back(text); }};
};

// What the loader should report for each file version when the writer is always given the same
// settings. Fields an older layout does not carry come back as fixed defaults.
struct VersionCase {
  int version;
  // Version 0 gives 0 and versions 1 and 2 give 19000; from version 3 on the written 4242 comes
  // back.
  int expectedTimestamp;
  int expectedInputCount;
  int expectedStrideOffset;
  int expectedInputChannels;
  int expectedDilation;
};

// The parameter interface is mixed in separately because the base fixture is already a test class
// and is shared with tests that take no parameter.
class ModelVersionTest : public ModelLoaderTest,
                         public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ModelVersionTest, HeaderWordsAndVersionDependentPayloads) {
  const VersionCase c = GetParam();
  ModelStreamWriter writer(c.version);
  // These settings, and the 5 channels below, differ from the defaults, so a default coming back
  // shows that the version does not store the value.
  writer.modelTimestamp = 4242;
  writer.inputCount = 2;
  writer.strideOffsetMode = 1;
  const int input = writer.addInput(5);
  // The weights are sized for the channel count the loader will arrive at, not for the 5 given to
  // the writer. Below version 4 that is 3, so the convolution holds 9 * 3 * 2 = 54 weights instead
  // of 90.
  ConvolutionParams conv = conv3x3(c.expectedInputChannels, 2);
  conv.dilation = 2;
  writer.addConvolution("co2d", input, conv);

  ASSERT_TRUE(load(writer.bytes())) << ::testing::PrintToString(errors);
  EXPECT_TRUE(errors.empty());
  // The version is kept in a global, so it reflects the latest load and not a particular model.
  EXPECT_EQ(globalModelFileVersion, c.version);
  EXPECT_EQ(model.modelTimestamp, c.expectedTimestamp);
  EXPECT_EQ(model.inputCount, c.expectedInputCount);
  EXPECT_EQ(model.strideOffsetMode, c.expectedStrideOffset);
  ASSERT_EQ(model.layers.size(), 2u);
  EXPECT_EQ(model.layerCount, 2);
  EXPECT_EQ(model.layers[0]->outputChannels, c.expectedInputChannels);
  EXPECT_EQ(model.layers[0]->inputChannels, c.expectedInputChannels);
  EXPECT_EQ(model.layers[1]->dilationRate, c.expectedDilation);
  EXPECT_EQ(model.layers[1]->weightsCount, 9 * c.expectedInputChannels * 2);
  EXPECT_EQ(model.layers[1]->inbound[0], 0);
  // Slots without an input hold -1, which is why 0 can stand for the first layer.
  EXPECT_EQ(model.layers[1]->inbound[1], -1);
}

// The stride offset and timestamp are read from version 3, the input count and input channels from
// version 4, and the dilation from version 2. Versions 5 and 7 expect the same values as 4.
INSTANTIATE_TEST_SUITE_P(
    AllLayouts, ModelVersionTest,
    ::testing::Values(VersionCase{0, 0, 1, 0, 3, 1}, VersionCase{1, 19000, 1, 0, 3, 1},
                      VersionCase{2, 19000, 1, 0, 3, 2}, VersionCase{3, 4242, 1, 1, 3, 2},
                      VersionCase{4, 4242, 2, 1, 5, 2}, VersionCase{5, 4242, 2, 1, 5, 2},
                      VersionCase{7, 4242, 2, 1, 5, 2}));

TEST_F(ModelLoaderTest, VersionFiveReadsOutputIndicesAndAcceptsAnEmptyList) {
  ModelStreamWriter writer(5);
  const int input = writer.addInput(3);
  const int relu = writer.addPlain("relu", {input});
  writer.addPlain("elu ", {relu});
  writer.outputLayers = {1, 2};
  ASSERT_TRUE(load(writer.bytes()));
  EXPECT_EQ(model.outputLayers, (std::vector<int32_t>{1, 2}));

  // Unloading first keeps the list of the first load from being mistaken for the result of the
  // second. The writer still holds its three layers, so only the list differs.
  model.unload();
  writer.outputLayers.clear();
  ASSERT_TRUE(load(writer.bytes()));
  EXPECT_TRUE(model.outputLayers.empty());
}

TEST_F(ModelLoaderTest, FreshLayerFieldsHaveTheirInitialValues) {
  ModelStreamWriter writer(5);
  const int input = writer.addInput(3);
  writer.addPlain("relu", {input});
  writer.addFloatArguments("SBlu", {input}, {1.0f, 2.0f});
  writer.addSwitchableNonLinear(input, 2);
  writer.addFloatArguments("IIRB", {input}, {3.0f, 4.0f});
  ASSERT_TRUE(load(writer.bytes()));
  // The "relu" record sets none of these fields, so the values seen are the ones a layer starts
  // with.
  const NNLayer& relu = *model.layers[1];
  EXPECT_EQ(relu.operation, fourCC("relu"));
  EXPECT_EQ(relu.activation, fourCC("line"));
  EXPECT_EQ(relu.strides, 1);
  EXPECT_EQ(relu.dilationRate, 1);
  EXPECT_EQ(relu.targetWidth, 1);
  EXPECT_EQ(relu.colocationIndex, -1);
  EXPECT_EQ(relu.medianCoef, 256);
  EXPECT_EQ(relu.kernelCount, 1);
  EXPECT_EQ(relu.kernelDimensions, kernelDimensions2D);
  EXPECT_EQ(relu.weightsBuffer, nullptr);
  EXPECT_FALSE(relu.cacheValid);
  // These three kinds of layer replace the initial kernel count of 1: "SBlu" uses 8, the
  // switchable non-linear layer 3 and "IIRB" 2.
  EXPECT_EQ(model.layers[2]->kernelCount, 8);
  EXPECT_EQ(model.layers[3]->kernelCount, 3);
  EXPECT_EQ(model.layers[4]->kernelCount, 2);
  EXPECT_EQ(model.layers[2]->arguments, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(model.layers[3]->nonLinearMode, 2);
  EXPECT_EQ(model.name, "Varnetic");
  EXPECT_TRUE(model.useProgramCache);
}

TEST_F(ModelLoaderTest, EveryCodeGetsItsClassAndPayload) {
  ModelStreamWriter writer(5);
  // The input is layer 0, so the numbers at the line ends below are positions in model.layers. A
  // layer inserted in the middle shifts every later check.
  const int in = writer.addInput(4);
  writer.addPooling("avg2", in, 2, 2);  // 1
  writer.addPooling("maxp", in, 2, 2);  // 2
  ConvolutionParams depw;
  depw.filterWidth = depw.filterHeight = 3;
  depw.inputChannels = 4;
  // For a depthwise layer this counts outputs per input channel, so 3 * 3 * 4 * 1 gives the 36
  // weights, while the bias has one entry for each of the 4 input channels.
  depw.outputChannels = 1;
  depw.weights.assign(36, 0.1f);
  depw.bias.assign(4, 0.0f);
  writer.addConvolution("depw", in, depw);                                     // 3
  writer.addGroupNorm(in, 2, {1, 2, 3, 4}, {5, 6, 7, 8});                      // 4
  writer.addSplit(in, 1, 3);                                                   // 5
  writer.addFloatArguments("Satu", {in}, {0.5f});                              // 6
  writer.addFloatArguments("AX+B", {in}, {2.0f, 3.0f});                        // 7
  writer.addPlain("add ", {in, in});                                           // 8
  writer.addFloatArguments("Mix2", {in, in}, {1, 2, 3, 4, 5, 6});              // 9
  // The values run opposite to those of "Mix2" above, so mixed-up or reordered arguments would be
  // noticed.
  writer.addFloatArguments("mix3", {in, in, in}, {6, 5, 4, 3, 2, 1});          // 10
  writer.addClip(in, -1.0f, 2.0f);                                             // 11
  writer.addPlain("conc", {in, in});                                           // 12
  writer.addTarget("Tile", in, 8, 9, 10);                                      // 13
  writer.addTarget("Resh", in, 2, 3, 4);                                       // 14
  writer.addTranspose(in, 1000);                                               // 15
  writer.addPlain("mmul", {in, in});                                           // 16
  writer.addDense(in, "relu", 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {0.5f, -0.5f});  // 17
  writer.addPlain("gavg", {in});                                               // 18
  writer.addPlain("subt", {in, in});                                           // 19
  writer.addPlain("gmax", {in});                                               // 20
  writer.addPlain("ups2", {in});                                               // 21
  ASSERT_TRUE(load(writer.bytes())) << ::testing::PrintToString(errors);
  // The 21 layers added above plus the input.
  ASSERT_EQ(model.layers.size(), 22u);
  auto& L = model.layers;
  EXPECT_EQ(L[1]->strides, 2);
  EXPECT_EQ(L[1]->poolSize, 2);
  EXPECT_EQ(L[3]->outputChannels, 4);  // depthwise: output channels = input channels
  EXPECT_EQ(L[3]->weightsCount, 36);
  EXPECT_NE(L[3]->weightsBuffer, nullptr);
  EXPECT_EQ(L[4]->groups, 2);
  EXPECT_EQ(L[4]->weights, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(L[4]->bias, (std::vector<float>{5, 6, 7, 8}));
  EXPECT_EQ(L[4]->outputChannels, 4);
  EXPECT_EQ(L[5]->splitStart, 1);
  // The split starts at channel 1 and ends before channel 3, which leaves 2 channels.
  EXPECT_EQ(L[5]->outputChannels, 2);
  EXPECT_EQ(L[6]->arguments, (std::vector<float>{0.5f}));
  EXPECT_NE(dynamic_cast<NNLayer_LinearAXplusB*>(L[7]), nullptr);
  EXPECT_EQ(L[7]->arguments, (std::vector<float>{2.0f, 3.0f}));
  EXPECT_NE(dynamic_cast<NNLayer_Add*>(L[8]), nullptr);
  EXPECT_NE(dynamic_cast<NNLayer_Mix2*>(L[9]), nullptr);
  EXPECT_EQ(L[9]->arguments, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_NE(dynamic_cast<NNLayer_Mix3*>(L[10]), nullptr);
  EXPECT_EQ(L[10]->arguments, (std::vector<float>{6, 5, 4, 3, 2, 1}));
  auto* clip = dynamic_cast<NNLayer_Clip*>(L[11]);
  // A fatal check is needed because the pointer is used right after it; the casts that are only
  // compared with null can do with EXPECT.
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->clipMin, -1.0f);
  EXPECT_EQ(clip->clipMax, 2.0f);
  EXPECT_NE(dynamic_cast<NNLayer_Concatenate*>(L[12]), nullptr);
  EXPECT_NE(dynamic_cast<NNLayer_Tile*>(L[13]), nullptr);
  EXPECT_EQ(L[13]->targetWidth, 8);
  EXPECT_EQ(L[13]->targetHeight, 9);
  EXPECT_EQ(L[13]->targetChannels, 10);
  EXPECT_NE(dynamic_cast<NNLayer_Reshape*>(L[14]), nullptr);
  auto* transpose = dynamic_cast<NNLayer_Transpose*>(L[15]);
  ASSERT_NE(transpose, nullptr);
  EXPECT_EQ(transpose->transposeMode, 1000);
  EXPECT_NE(dynamic_cast<NNLayer_Matmul*>(L[16]), nullptr);
  auto* dense = dynamic_cast<NNLayer_Dense*>(L[17]);
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->activation, fourCC("relu"));
  EXPECT_EQ(dense->inputChannels, 4);
  EXPECT_EQ(dense->outputChannels, 2);
  // 4 inputs times 2 outputs give 8 weights, with one bias value per output.
  EXPECT_EQ(dense->weights.size(), 8u);
  EXPECT_EQ(dense->bias, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_NE(dense->weightsBuffer, nullptr);
  // "gavg" and "gmax" share one class, so the cast alone does not tell them apart.
  EXPECT_NE(dynamic_cast<NNLayer_GlobalPooling*>(L[18]), nullptr);
  EXPECT_NE(dynamic_cast<NNLayer_GlobalPooling*>(L[20]), nullptr);
  // "add " was given the same layer twice, and the loader keeps both slots instead of merging
  // them.
  EXPECT_EQ(L[8]->inbound[1], 0);
}

TEST_F(ModelLoaderTest, SeparableStoresTheThirdTrailingChannelWord) {
  // Version 2 stores no channel count for the input layer, so the input has the default 3
  // channels, matching the payload below.
  ModelStreamWriter writer(2);
  const int in = writer.addInput();
  // Depthwise part over 3 channels, then output 2, then the words 7, 9 and 3.
  PayloadBuilder p;
  // The 99 here and the 7 and 9 below differ from the right channel count, so taking it from the
  // wrong word would show up in inputChannels.
  p.int32(1).int32(1).int32(1).int32(1).code("relu").int32(99).int32(1).int32(1).int32(3);
  p.floats({1, 2, 3});
  // No word states the six pointwise weights, so the loader has to derive them from 2 outputs
  // times 3 channels. A wrong channel word would also misplace the bias that follows.
  p.int32(2).int32(7).int32(9).int32(3).floats({1, 2, 3, 4, 5, 6});
  p.int32(2).floats({0.1f, 0.2f});
  writer.addLayer("sepa", {in}, p.bytes());
  ASSERT_TRUE(load(writer.bytes())) << ::testing::PrintToString(errors);
  const NNLayer& sepa = *model.layers[1];
  EXPECT_EQ(sepa.inputChannels, 3);
  EXPECT_EQ(sepa.outputChannels, 2);
  EXPECT_EQ(sepa.weightsCount, 3);
  EXPECT_EQ(sepa.pointwiseCount, 6);
  EXPECT_NE(sepa.pointwiseBuffer, nullptr);
  EXPECT_EQ(sepa.activation, fourCC("relu"));
}

TEST_F(ModelLoaderTest, NullContextOrDeviceIsRefusedSilently) {
  ModelStreamWriter writer(5);
  writer.addInput();
  // Each call gets its own unread stream, so neither result depends on what the other consumed.
  std::istringstream a(writer.bytes()), b(writer.bytes());
  EXPECT_FALSE(model.loadModelFromStream(nullptr, cl.device, a));
  EXPECT_FALSE(model.loadModelFromStream(cl.context, nullptr, b));
  EXPECT_TRUE(errors.empty());
}

struct FailureCase {
  const char* name;
  std::string bytes;
  std::string expectedError;
};

std::string inputAndRelu(int version) {
  ModelStreamWriter writer(version);
  // The input is added while the argument is evaluated, before the "relu" record, so it becomes
  // layer 0 and "relu" layer 1.
  writer.addPlain("relu", {writer.addInput()});
  return writer.bytes();
}

// Runs while the tests are registered, before any fixture exists, so it only assembles bytes and
// touches neither the device nor the model. Each case damages one thing, so the expected text has
// a single cause.
std::vector<FailureCase> failureCases() {
  std::vector<FailureCase> cases;
  cases.push_back({"Empty", "", "Fatal NN error: Model has 0 size"});
  // Three bytes do not fill the first four-byte word, so this counts as an empty model even though
  // it begins like the magic.
  cases.push_back({"ThreeBytes", "NNi", "Fatal NN error: Model has 0 size"});
  {
    ModelStreamWriter w(5);
    cases.push_back({"NoLayers", w.bytes(), "Fatal NN error: No layers in model"});
  }
  {
    std::string bytes = inputAndRelu(5);
    // A version 5 header with an empty output list is nine four-byte words, so the first layer
    // marker starts at byte 36.
    bytes.replace(36, 4, "LAYZ");  // the marker after an empty output list
    cases.push_back({"BadMarker", bytes, "Fatal NN error: File corrupt"});
  }
  {
    const std::string bytes = inputAndRelu(5);
    // Dropping 44 bytes removes the whole "relu" record. The stream then ends neatly between
    // records, but the header still announces two layers.
    cases.push_back({"CutAfterFirstRecord", bytes.substr(0, bytes.size() - 44),
                     "Fatal NN error: Model truncated"});
    cases.push_back({"CutInsideRecordHeader", bytes.substr(0, bytes.size() - 3),
                     "Fatal NN error: Model truncated"});
    // Ten bytes end in the middle of the third header word.
    cases.push_back({"CutInHeader", bytes.substr(0, 10), "Fatal NN error: Model truncated"});
  }
  {
    ModelStreamWriter w(5);
    ConvolutionParams p;
    p.inputChannels = 3;
    p.outputChannels = 2;
    p.weights.assign(6, 1.0f);
    p.bias.assign(2, 0.0f);
    w.addConvolution("co2d", w.addInput(), p);
    const std::string bytes = w.bytes();
    // The payload ends with the bias count and two floats, 4 + 8 = 12 bytes. Cutting 2 bytes
    // splits the last float, while cutting 12 below removes the count as well.
    cases.push_back({"CutInsideLastPayload", bytes.substr(0, bytes.size() - 2),
                     "Fatal NN error: Model truncated"});
    cases.push_back({"CutBeforeLastBias", bytes.substr(0, bytes.size() - 12),
                     "Fatal NN error: Model truncated"});
  }
  {
    ModelStreamWriter w(5);
    w.addInput();
    w.overrideLayerCount = true;
    // The header promises fifty million layers but one record follows, so the load must end with
    // the truncation text.
    w.layerCountOverride = 50000000;
    cases.push_back({"HugeLayerCount", w.bytes(), "Fatal NN error: Model truncated"});
  }
  {
    // A weight count of 2^31 - 1 floats claimed by a stream of a few bytes.
    ModelStreamWriter w(5);
    PayloadBuilder p;
    // In bytes the claim is 4 * 2147483647 = 8589934588, which no longer fits in 32 bits.
    p.int32(1).int32(1).int32(1).int32(1).code("line").int32(1).int32(1).int32(1).int32(0x7fffffff);
    w.addLayer("co2d", {w.addInput()}, p.bytes());
    cases.push_back({"HugeWeightCount", w.bytes(), "Fatal NN error: Model truncated"});
  }
  {
    ModelStreamWriter w(5);
    PayloadBuilder p;
    p.int32(1).int32(1).int32(1).int32(1).code("line").int32(1).int32(1).int32(1).int32(2);
    // The two announced weights are present, so reading gets as far as the bias count. A negative
    // count is reported as corrupt, not as truncated.
    p.floats({1, 2}).int32(-4);
    w.addLayer("co2d", {w.addInput()}, p.bytes());
    cases.push_back({"NegativeBiasCount", w.bytes(), "Fatal NN error: File corrupt"});
  }
  {
    ModelStreamWriter w(5);
    w.addLayer("grpn", {w.addInput()}, PayloadBuilder().int32(1).int32(-2).bytes());
    cases.push_back({"NegativeGroupNormCount", w.bytes(), "Fatal NN error: File corrupt"});
  }
  {
    ModelStreamWriter w(5);
    w.addInput();
    // With a single layer only index 0 is valid. The first entry passes, and the text names the 3
    // that does not.
    w.outputLayers = {0, 3};
    cases.push_back({"OutputIndexNamesNoLayer", w.bytes(),
                     "Fatal NN error: Output layer index out of range: 3"});
  }
  {
    ModelStreamWriter w(5);
    w.addInput();
    // In an inbound list -1 means an empty slot, but an output list has no such meaning for it.
    w.outputLayers = {-1};
    cases.push_back(
        {"NegativeOutputIndex", w.bytes(), "Fatal NN error: Output layer index out of range: -1"});
  }
  {
    // The header is spelled out word by word to claim 200000000 output indices with none
    // following, next to a layer count of 1.
    std::string bytes = PayloadBuilder()
                            .code("NNin")
                            .int32(5)
                            .int32(0)
                            .int32(0)
                            .int32(0)
                            .int32(0)
                            .int32(0)
                            .int32(1)
                            .int32(200000000)
                            .bytes();
    cases.push_back({"HugeOutputCount", bytes, "Fatal NN error: Model truncated"});
  }
  {
    // Version 4 is the first that stores the input count, and here it exceeds the single layer in
    // the stream.
    ModelStreamWriter w(4);
    w.inputCount = 1000000000;
    w.addInput();
    cases.push_back({"InputCountAboveLayerCount", w.bytes(), "Fatal NN error: File corrupt"});
  }
  // "relu" is layer 1, so it may only read layer 0 or leave a slot at -1. Its first slot is valid,
  // so the second is at fault: itself, a layer after it, or a value below -1. The 1 ending the
  // text is the index of the refused layer.
  for (int bad : {1, 2, -2}) {
    ModelStreamWriter w(5);
    const int in = w.addInput();
    w.addPlain("relu", {in, bad});
    cases.push_back({bad == 1   ? "InboundSelf"
                     : bad == 2 ? "InboundLater"
                                : "InboundBelowMinusOne",
                     w.bytes(), "Fatal NN error: load layer error, model corrupt:1"});
  }
  return cases;
}

class ModelFailureTest : public ModelLoaderTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ModelFailureTest, RefusedWithItsTextAndUnloaded) {
  EXPECT_FALSE(load(GetParam().bytes));
  // Comparing the whole list also proves that exactly one text was reported.
  EXPECT_EQ(errors, std::vector<std::string>{GetParam().expectedError});
  EXPECT_TRUE(model.layers.empty());
  EXPECT_EQ(model.layerCount, 0);
  EXPECT_TRUE(model.outputLayers.empty());
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, ModelFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ModelLoaderTest, StreamEndingExactlyAfterTheLastRecordLoads) {
  // The counterpart of the cut streams above: reaching the end of the data right after the last
  // record is not an error.
  EXPECT_TRUE(load(inputAndRelu(5)));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ModelLoaderTest, StreamWithoutMagicUsesTheFirstWordAsLayerCount) {
  const std::string bytes = inputAndRelu(0);
  // The length is passed explicitly because the text would otherwise end at its first zero byte.
  // Low byte first, the word is 2, the number of layers.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
  ASSERT_TRUE(load(bytes));
  EXPECT_EQ(model.modelTimestamp, 0);
  EXPECT_EQ(globalModelFileVersion, 0);
  EXPECT_EQ(model.layers[0]->outputChannels, 3);
}

TEST_F(ModelLoaderTest, UnknownCodeThrowsAndKeepsEarlierLayers) {
  ModelStreamWriter writer(5);
  writer.addLayer("abcd", {writer.addInput()});
  try {
    load(writer.bytes());
    // Reached only if load() returns, so a plain false result fails the test too.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NNLayer creation error: abcd");
  }
  // The input was already stored when the second record failed. Nothing unloads it, so whoever
  // catches the exception finds a partly loaded model.
  EXPECT_EQ(model.layers.size(), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ModelLoaderTest, ConvolutionWithoutAnyWeightsThrows) {
  ModelStreamWriter writer(5);
  ConvolutionParams p;
  // A 0x0 filter gives a weight count of zero, so the stream is well formed and the failure comes
  // from setting up the layer, not from reading it.
  p.filterWidth = p.filterHeight = 0;
  p.inputChannels = 3;
  p.outputChannels = 2;
  writer.addConvolution("co2d", writer.addInput(), p);
  // The inner handler checks the text and throws again, so that the outer macro can still check
  // the type.
  EXPECT_THROW(
      {
        try {
          load(writer.bytes());
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "Failed to init layer");
          throw;
        }
      },
      std::logic_error);
  EXPECT_EQ(model.layers.size(), 1u);  // the failing layer is discarded
}

TEST_F(ModelLoaderTest, NegativeLayerCountLoadsNothingAndCompilingThenFails) {
  ModelStreamWriter writer(5);
  writer.overrideLayerCount = true;
  writer.layerCountOverride = -3;
  // A negative count means no records are read and the load succeeds. The mismatch surfaces only
  // in compileKernels, which compares 0 loaded layers with -3.
  ASSERT_TRUE(load(writer.bytes()));
  EXPECT_TRUE(model.layers.empty());
  EXPECT_FALSE(model.compileKernels(cl.context, cl.device, false));
  EXPECT_EQ(errors,
            std::vector<std::string>{"CompileKernels Error: Not all layers loaded: 0 of -3\n"});
}

TEST_F(ModelLoaderTest, LayerWithoutInputsIsValid) {
  ModelStreamWriter writer(5);
  writer.addInput();
  // An empty inbound list leaves every slot at -1, which the loader accepts; it does not ask for
  // at least one input.
  writer.addLayer("relu", {});
  EXPECT_TRUE(load(writer.bytes()));
}

TEST_F(ModelLoaderTest, UnloadEmptiesTheModelAndReleasesTheProgram) {
  ASSERT_TRUE(load(inputAndRelu(5)));
  // The input size must be set before image sizes are calculated. That call leaves a program
  // behind, so the unload below has something to release.
  model.setInputsSizes({{4, 4, 3}});
  ASSERT_TRUE(model.calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_NE(model.program, nullptr);
  model.unload();
  EXPECT_TRUE(model.layers.empty());
  EXPECT_TRUE(model.images.empty());
  EXPECT_EQ(model.layerCount, 0);
  EXPECT_EQ(model.program, nullptr);
}

// Damaged streams (bytes flipped, cut anywhere) are refused with a text or a load exception and
// never read past their end; a successful load holds every layer the header announced.
TEST_F(ModelLoaderTest, DamagedStreamsAreRefusedCleanly) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput(3);
  ConvolutionParams conv = conv3x3(3, 4);
  const int c = writer.addConvolution("co2d", in, conv);
  writer.addGroupNorm(c, 2, {1, 1, 1, 1}, {0, 0, 0, 0});
  writer.addDense(c, "relu", 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0});
  writer.addFloatArguments("Mix2", {c, in}, {1, 2, 3, 4, 5, 6});
  // Layers 0 to 4 are the input, convolution, normalisation, dense and mix, so 4 names the last
  // one.
  writer.outputLayers = {4};
  const std::string good = writer.bytes();
  // A fixed seed makes a failing round repeatable, and the round number in the message identifies
  // it.
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    if (round % 2 == 0) {
      // The remainder is below the full size, so the stream always loses at least one byte and may
      // become empty.
      bytes.resize(rng() % bytes.size());
    } else {
      // Positions can repeat and a new byte can equal the old one or land in a weight, so some of
      // these streams still load.
      for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    errors.clear();
    // A load that threw in an earlier round can leave layers behind, which would spoil the check
    // for an empty model.
    model.unload();
    bool loaded = false;
    try {
      loaded = load(bytes);
    } catch (const std::exception&) {
      continue;  // unknown code, or a convolution left without weights
    }
    if (loaded) {
      // The sign is tested first because a damaged count can be negative and still load, with no
      // layers. Cast to size_t, -3 would become a huge number.
      EXPECT_TRUE(model.layerCount < 0 || model.layers.size() == size_t(model.layerCount));
    } else {
      EXPECT_FALSE(errors.empty()) << "round " << round;
      EXPECT_TRUE(model.layers.empty());
    }
  }
}

TEST(OperationName, StopsAtTheFirstZeroByte) {
  EXPECT_EQ(getOperationName(fourCC("elu ")), "elu ");
  EXPECT_EQ(getOperationName(fourCC("co2d")), "co2d");
  // The lowest byte is the first character, so 0x6261 reads as "ab" and the two zero bytes above
  // it end the name. A trailing space, as in "elu ", is kept.
  EXPECT_EQ(getOperationName(int32_t('a' | ('b' << 8))), "ab");
  EXPECT_EQ(getOperationName(0), "");
  NNLayer layer(fourCC("AX+B"));
  EXPECT_EQ(layer.getOperationName(), "AX+B");
}

}  // namespace
