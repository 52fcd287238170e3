// The engine context on the machine's OpenCL runtime, with tiny networks from the stream writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/NNInference.h"
#include "support/ModelStreamWriter.h"
#include "support/TestFolders.h"

namespace {

using zvtest::ModelStreamWriter;

// input -> a x + b -> relu: layer 1 is the scalar layer, layer 2 the output.
std::string scaleModel(int channels, float a, float b) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput(channels);
  const int scaled = writer.addFloatArguments("AX+B", {in}, {a, b});
  // No output list is set; predict returns the result of this last layer.
  writer.addPlain("relu", {scaled});
  return writer.bytes();
}

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  // Values climb from 0 to 0.96 and start over at index 97, which keeps them small enough for the
  // tight tolerances of the tests.
  for (size_t i = 0; i < n; ++i) v[i] = 0.01f * static_cast<float>(i % 97);
  return v;
}

// Gives each test its own context, opened on device 0 with logging off. The error texts are shared
// by the whole process, so they are cleared before and after a test; otherwise a check for an
// exact message or an empty text could see what another test left.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearTexts();
    zvlErrorCallback = collectErrorMessage;
    // A failed assertion in SetUp keeps the test body from running, so the tests can rely on an
    // open context.
    ASSERT_TRUE(inference.initialize(0, false, "m", 0)) << oclErrorLog;
  }
  void TearDown() override { clearTexts(); }
  static void clearTexts() {
    oclErrorLog.clear();
    modelLogicErrorMessage.clear();
    oclErrorPrefix = "GPU ";
    currentPrefix.clear();
  }
  // Many tests pass a temporary string, which is gone once the call ends. Sizing and prediction
  // still work afterwards, so the context must not depend on the stream bytes after loading.
  bool load(const std::string& bytes) {
    return inference.loadModelFromMemory(bytes.data(), bytes.size());
  }
  NNInference inference;
};

TEST_F(ContextTest, RunsANetworkAndReturnsItsOutput) {
  ASSERT_TRUE(load(scaleModel(3, 2.0f, -0.5f)));
  // The order is fixed: load a model, size its images with allocate, then predict with the same
  // size.
  ASSERT_TRUE(inference.allocate(7, 5, 3)) << modelLogicErrorMessage;
  const std::vector<float> input = ramp(7 * 5 * 3);
  const float* out = inference.predict(input.data(), 7, 5, 3, false);
  ASSERT_NE(out, nullptr) << modelLogicErrorMessage;
  // The input falls on both sides of the relu bend at 0.25: 0.1 gives 2 * 0.1 - 0.5 = -0.3 and
  // ends as 0, while 0.4 gives 0.3.
  for (size_t i = 0; i < input.size(); ++i)
    EXPECT_NEAR(out[i], std::max(0.0f, 2.0f * input[i] - 0.5f), 1e-6f) << i;
  EXPECT_TRUE(modelLogicErrorMessage.empty());
  EXPECT_TRUE(inference.errorText.empty());
}

TEST_F(ContextTest, LoadRefusesNullDataAndClosedContexts) {
  const std::string bytes = scaleModel(3, 1.0f, 0.0f);
  EXPECT_FALSE(inference.loadModelFromMemory(nullptr, 10));
  // A context that was not initialized has no device; it refuses the load without leaving a text.
  NNInference closed;
  EXPECT_FALSE(closed.loadModelFromMemory(bytes.data(), bytes.size()));
  EXPECT_TRUE(closed.errorText.empty());
}

TEST_F(ContextTest, LoadWithLoggingNamesTheLogFileAndWritesTheResult) {
  NNInference logged;
  ASSERT_TRUE(logged.initialize(0, true, "m", 0));
  const std::string bytes = scaleModel(3, 1.0f, 0.0f);
  ASSERT_TRUE(logged.loadModelFromMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(logged.model.logFileName, "varnetic.log");
  const std::string text = zvtest::readFile(zvtest::testTempFolder() + "varnetic.log");
  // The 1 in this line is the result of the load, and the size is the length of the stream in
  // bytes.
  EXPECT_NE(text.find(" loadModel: 1  ModelSize:" + std::to_string(bytes.size()) + "\n\n"),
            std::string::npos);
  // TearDown clears only the texts, so a test that turns logging on has to turn the process-wide
  // flag off itself.
  globalLogging = false;
}

TEST_F(ContextTest, CorruptStreamFailsWithTheModelMessageInTheContextText) {
  // Just four bytes, so the stream ends before any layer can be read.
  const std::string bytes = "NNin";
  EXPECT_FALSE(load(bytes));
  EXPECT_FALSE(inference.errorText.empty());
}

TEST_F(ContextTest, AllocateChecksTheInputChannels) {
  ASSERT_TRUE(load(scaleModel(4, 1.0f, 0.0f)));
  EXPECT_EQ(inference.inputChannelCount(), 4);
  // The model takes 4 channels, so 3 are refused before any image is sized, and the same context
  // can be sized correctly right after.
  EXPECT_FALSE(inference.allocate(8, 8, 3));
  EXPECT_EQ(modelLogicErrorMessage,
            "NNInference error in allocate: input channels mismatch: got 3 expected 4");
  modelLogicErrorMessage.clear();
  ASSERT_TRUE(inference.allocate(8, 8, 4));
  EXPECT_TRUE(inference.model.buffersAllocated);
  // The same size again is taken as sized: the channels are not compared.
  EXPECT_TRUE(inference.allocate(8, 8, 3));
  EXPECT_TRUE(modelLogicErrorMessage.empty());
  // Once the images were released, the channels are checked again.
  inference.model.unload();
  // Clearing the mark by hand makes allocate treat the size as new, although it is still 8 x 8.
  // The unloaded model has no layers left, so the expected count is now 3 and not 4.
  inference.model.buffersAllocated = false;
  EXPECT_FALSE(inference.allocate(8, 8, 5));
  EXPECT_EQ(modelLogicErrorMessage,
            "NNInference error in allocate: input channels mismatch: got 5 expected 3");
}

TEST_F(ContextTest, AllocateDifferentSizesNamesTheMismatchingInput) {
  ModelStreamWriter writer(5);
  writer.inputCount = 2;
  const int a = writer.addInput(2);
  const int b = writer.addInput(2);
  writer.addPlain("add ", {a, b});
  ASSERT_TRUE(load(writer.bytes()));
  // Inputs are numbered from 0, so the message names the second one as input 1.
  EXPECT_FALSE(inference.allocateDifferentSizes({{4, 4, 2}, {4, 4, 3}}, false));
  EXPECT_EQ(modelLogicErrorMessage,
            "NNInference error in allocateDifferentSizes: input 1 channels mismatch: got 3 "
            "expected 2");
  modelLogicErrorMessage.clear();
  ASSERT_TRUE(inference.allocateDifferentSizes({{4, 4, 2}, {4, 4, 2}}, true));
  const std::vector<float> first = ramp(32), second(32, 1.0f);
  // The second input is a bare pointer without a size. It must hold as many floats as were sized
  // for it, here 4 * 4 * 2 = 32.
  const float* out = inference.predict2Inputs(
      image_template<float>(4, 4, 2, const_cast<float*>(first.data())), second.data(), false);
  ASSERT_NE(out, nullptr);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(out[i], first[i] + 1.0f, 1e-6f);
}

TEST_F(ContextTest, ThreeInputNetworkRuns) {
  ModelStreamWriter writer(5);
  writer.inputCount = 3;
  const int a = writer.addInput(1);
  const int b = writer.addInput(1);
  const int c = writer.addInput(1);
  // The inner call runs first and returns the index of a + b, which the outer layer then adds to
  // c.
  writer.addPlain("add ", {writer.addPlain("add ", {a, b}), c});
  ASSERT_TRUE(load(writer.bytes()));
  ASSERT_TRUE(inference.allocateDifferentSizes({{3, 2, 1}, {3, 2, 1}, {3, 2, 1}}, false));
  std::vector<float> x = ramp(6), y(6, 1.0f), z(6, 10.0f);
  const float* out = inference.predict3Inputs(image_template<float>(3, 2, 1, x.data()),
                                              image_template<float>(3, 2, 1, y.data()),
                                              image_template<float>(3, 2, 1, z.data()), false);
  ASSERT_NE(out, nullptr);
  // The other two images are constant 1 and 10, so every output is x + 11.
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(out[i], x[i] + 11.0f, 1e-5f);
  // A null image in any position must refuse the run, even when the network is sized and has just
  // run well; the middle one is tried here.
  EXPECT_EQ(inference.predict3Inputs(image_template<float>(3, 2, 1, x.data()),
                                     image_template<float>(3, 2, 1, nullptr),
                                     image_template<float>(3, 2, 1, z.data()), false),
            nullptr);
}

TEST_F(ContextTest, ModelWithoutLayersAcceptsThreeChannels) {
  // Nothing was loaded, so 3 is the fallback answer, and allocate checks against it as it would
  // against a real model.
  EXPECT_EQ(inference.inputChannelCount(), 3);
  EXPECT_FALSE(inference.allocate(4, 4, 4));
  EXPECT_EQ(modelLogicErrorMessage,
            "NNInference error in allocate: input channels mismatch: got 4 expected 3");
}

TEST_F(ContextTest, PredictBeforeSizingIsRefused) {
  ASSERT_TRUE(load(scaleModel(3, 1.0f, 0.0f)));
  const std::vector<float> input = ramp(12);
  // The channels match here, so the missing sizing is what gets reported.
  EXPECT_EQ(inference.predict(input.data(), 2, 2, 3, false), nullptr);
  EXPECT_EQ(modelLogicErrorMessage, "predict before calculateImagesSizes");
  modelLogicErrorMessage.clear();
  // The model is still unsized, yet the message is about the channels: that check comes before the
  // sizing check.
  EXPECT_EQ(inference.predict(input.data(), 2, 2, 1, false), nullptr);
  EXPECT_EQ(modelLogicErrorMessage, "NNInference predict error - input channel count mismatch");
}

TEST_F(ContextTest, RefusalsOnAClosedContextOrNullDataAreSilent) {
  ASSERT_TRUE(load(scaleModel(3, 1.0f, 0.0f)));
  ASSERT_TRUE(inference.allocate(2, 2, 3));
  // This context is loaded and sized, so the null input is the only reason for the refusal.
  EXPECT_EQ(inference.predict(nullptr, 2, 2, 3, false), nullptr);
  NNInference closed;
  const std::vector<float> input = ramp(12);
  EXPECT_FALSE(closed.allocate(2, 2, 3));
  EXPECT_EQ(closed.predict(input.data(), 2, 2, 3, false), nullptr);
  EXPECT_EQ(closed.predict2Inputs(image_template<float>(2, 2, 3, const_cast<float*>(input.data())),
                                  input.data(), false),
            nullptr);
  // Callers learn of these refusals from the return value alone, as none of the texts is touched.
  EXPECT_TRUE(modelLogicErrorMessage.empty());
  EXPECT_TRUE(oclErrorLog.empty());
  EXPECT_TRUE(closed.errorText.empty());
  EXPECT_TRUE(inference.errorText.empty());
}

TEST_F(ContextTest, ArgumentTableChangesTheLayerAndItsCache) {
  ASSERT_TRUE(load(scaleModel(1, 1.0f, 0.0f)));
  ASSERT_TRUE(inference.allocate(4, 1, 1));
  const std::vector<float> input = {0.1f, 0.2f, 0.3f, 0.4f};
  // This first run fills the layers' caches. If changing an argument did not drop them, the second
  // run would return these old values.
  ASSERT_NE(inference.predict(input.data(), 4, 1, 1, false), nullptr);
  // The tables are keyed by layer * 16 + slot, so key 16 is slot 0 of layer 1.
  inference.argumentOverrides[1 * 16 + 0] = 3.0f;  // a of layer 1
  inference.argumentOverrides[-16] = 9.0f;         // below -15: ignored
  inference.argumentOverrides[7 * 16] = 9.0f;      // no layer 7: ignored
  const float* out = inference.predict(input.data(), 4, 1, 1, false);
  ASSERT_NE(out, nullptr);
  // The factor went from 1 to 3 without loading or sizing again, and the next check shows that the
  // value was written into the layer itself.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], 3.0f * input[i], 1e-6f);
  EXPECT_EQ(inference.model.layers[1]->arguments[0], 3.0f);
}

TEST_F(ContextTest, InboundAndDisabledTablesRewireTheGraph) {
  ASSERT_TRUE(load(scaleModel(1, 2.0f, 0.0f)));
  ASSERT_TRUE(inference.allocate(4, 1, 1));
  const std::vector<float> input = {0.1f, 0.2f, 0.3f, 0.4f};
  ASSERT_NE(inference.predict(input.data(), 4, 1, 1, false), nullptr);
  // Key 2 * 16 + 0 = 32 is the first inbound slot of layer 2. It now names layer 0, so the
  // doubling layer is bypassed and the output drops from 2x to x.
  inference.inboundOverrides[2 * 16 + 0] = 0;  // relu reads the input directly
  const float* out = inference.predict(input.data(), 4, 1, 1, false);
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], input[i], 1e-6f);
  EXPECT_EQ(inference.model.layers[2]->inbound[0], 0);
  // Layer 1 can be disabled without harming the result, because since the rewiring no layer reads
  // it.
  inference.disabledOverrides[1] = true;
  ASSERT_NE(inference.predict(input.data(), 4, 1, 1, false), nullptr);
  EXPECT_TRUE(inference.model.layers[1]->disabled);
}

TEST_F(ContextTest, SwitchTableSetsTheLayerMode) {
  ASSERT_TRUE(load(scaleModel(1, 1.0f, 0.0f)));
  inference.switchOverrides[2 * 16 + 3] = 4;
  // Applies the tables directly, so the effect can be checked without sizing the model or running
  // it.
  inference.setArgumentsToModel();
  EXPECT_EQ(inference.model.layers[2]->nonLinearMode, 4);
}

TEST_F(ContextTest, ExceptionDuringPredictionBecomesAMessage) {
  ASSERT_TRUE(load(scaleModel(1, 1.0f, 0.0f)));
  ASSERT_TRUE(inference.allocate(4, 1, 1));
  // Key 25 is slot 9 of layer 1, past its last argument. Applying it throws inside predict, which
  // must catch the exception, return null and keep the exception's text in the message.
  inference.argumentOverrides[1 * 16 + 9] = 1.0f;  // the layer has two arguments
  const std::vector<float> input = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(inference.predict(input.data(), 4, 1, 1, false), nullptr);
  EXPECT_EQ(modelLogicErrorMessage, "OpenCL Predict Exception: setLayerArgumentsFloat 1");
}

TEST_F(ContextTest, MemoryNeededCountsOwningImagesOnly) {
  inference.model.images.push_back(new NNImage(512, 512, 16));
  inference.model.images.push_back(new NNImage(512, 512, 16));
  inference.model.images.push_back(new NNImage(512, 512, 16));
  inference.model.images[0]->owned = true;
  inference.model.images[1]->owned = true;
  const std::string text = inference.getNNEngineInformation(nullptr);
  // One image has 512 * 512 * 16 = 4194304 values, which at 4 bytes each is 16 Mb. Two are marked
  // as owned, giving 32; the third adds nothing.
  EXPECT_EQ(text, inference.engineInformation + "\nMemory needed: 32 Mb");
  // The marks were set by hand and not by an allocation, so they are taken back before the context
  // is destroyed along with its images.
  for (NNImage* image : inference.model.images) image->owned = false;
}

TEST_F(ContextTest, PredictWithLoggingWritesItsLines) {
  // A second context is needed because the fixture opened its own with logging off.
  NNInference logged;
  ASSERT_TRUE(logged.initialize(0, true, "m", 0));
  const std::string bytes = scaleModel(1, 1.0f, 0.0f);
  ASSERT_TRUE(logged.loadModelFromMemory(bytes.data(), bytes.size()));
  ASSERT_TRUE(logged.allocate(2, 1, 1));
  const std::vector<float> input = {0.5f, 0.25f};
  ASSERT_NE(logged.predict(input.data(), 2, 1, 1, false), nullptr);
  const std::string text = zvtest::readFile(zvtest::testTempFolder() + "varnetic.log");
  EXPECT_NE(text.find(" Going to read from gpu\n\n"), std::string::npos);
  EXPECT_NE(text.find(" predict finished: 1\n\n"), std::string::npos);
  globalLogging = false;
}

}  // namespace
