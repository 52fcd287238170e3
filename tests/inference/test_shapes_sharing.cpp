// Output shapes, the buffer-sharing plan and buffer allocation of the sizing pass.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/NNModel.h"
#include "support/ModelStreamWriter.h"
#include "support/OpenCLTestContext.h"
#include "support/TestFolders.h"

using zvtest::ConvolutionParams;
using zvtest::ModelStreamWriter;

namespace {

// Weights hold one value per pair of input and output channels, the count of a kernel covering a
// single position: pointWise(16, 4) gives 64 weights and 4 biases. The cast comes before the
// multiplication so that the product is formed in size_t. The tests here compare shapes, plans and
// messages, not output samples, so the constant 0.5 has no bearing on them.
ConvolutionParams pointWise(int inputChannels, int outputChannels, int strides = 1) {
  ConvolutionParams p;
  p.strides = strides;
  p.inputChannels = inputChannels;
  p.outputChannels = outputChannels;
  p.weights.assign(size_t(inputChannels) * outputChannels, 0.5f);
  p.bias.assign(size_t(outputChannels), 0.0f);
  return p;
}

class SharingTest : public ::testing::Test {
 protected:
  // oclErrorLog is global and outlives a test, so it is emptied before and after each one;
  // otherwise the reshape test could find text another test left there.
  void SetUp() override {
    ASSERT_TRUE(cl.ok());
    oclErrorLog.clear();
  }
  void TearDown() override { oclErrorLog.clear(); }

  bool load(const ModelStreamWriter& writer) {
    std::istringstream stream(writer.bytes());
    return model.loadModelFromStream(cl.context, cl.device, stream);
  }
  // The plan only: no program, no buffers.
  bool plan(int width, int height, int defaultChannels = 3) {
    model.setInputsSizes({{width, height, defaultChannels}});
    return model.calculateImageSizes(nullptr, nullptr, defaultChannels);
  }
  // One entry per layer in layer order: the index of the layer whose buffer it takes over, or -1
  // when it has its own. The index names the buffer's owner and not the direct predecessor, so a
  // chain 0, 1, 2 in one buffer reads -1, 0, 0.
  std::vector<int> colocations() const {
    std::vector<int> result;
    for (const NNLayer* layer : model.layers) result.push_back(layer->colocationIndex);
    return result;
  }
  // The counterpart of colocations(): indices of the images that own their buffer. The two should
  // agree, an owner being a layer whose colocation index is -1.
  std::vector<int> owners() const {
    std::vector<int> result;
    for (size_t i = 0; i < model.images.size(); ++i)
      if (model.images[i]->owned) result.push_back(static_cast<int>(i));
    return result;
  }
  std::vector<int> shape(int layer) const {
    const NNImage& image = *model.images[layer];
    return {image.width, image.height, image.channels};
  }

  // Members are destroyed in reverse order, so the model goes first, while the OpenCL context it
  // was loaded with and the vector its callback writes to still exist. Keep model last.
  zvtest::OpenCLTestContext cl;
  std::vector<std::string> errors;
  NNModel model{[this](std::string text) { errors.push_back(text); }};
};

// A single size is repeated up to inputCount, but a longer list is kept whole: two sizes stay two
// even with inputCount 1.
TEST_F(SharingTest, OneSizeServesEveryDeclaredInput) {
  model.inputCount = 2;
  model.setInputsSizes({{7, 5, 3}});
  ASSERT_EQ(model.inputsSizes.size(), 2u);
  EXPECT_EQ(model.inputsSizes[1].width, 7);
  model.inputCount = 1;
  model.setInputsSizes({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(model.inputsSizes.size(), 2u);
}

TEST_F(SharingTest, InputLayerWithoutChannelsTakesTheDefault) {
  ModelStreamWriter writer(5);
  writer.addInput(0);
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(6, 4, 5));
  EXPECT_EQ(shape(0), (std::vector<int>{6, 4, 5}));
  EXPECT_TRUE(model.buffersAllocated);
  EXPECT_EQ(model.currentWidth, 6);
  EXPECT_EQ(model.currentHeight, 4);
}

// Each tensor has one reader, so both activations may overwrite their input. Layer 2 records 0 and
// not 1 because layer 1 has no buffer of its own to lend.
TEST_F(SharingTest, InPlaceChainRunsInTheInputBuffer) {
  ModelStreamWriter writer(5);
  writer.addPlain("lre1", {writer.addPlain("relu", {writer.addInput()})});
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(4, 4));
  EXPECT_EQ(colocations(), (std::vector<int>{-1, 0, 0}));
  EXPECT_EQ(owners(), (std::vector<int>{0}));
}

// Here add reads the input again after relu has run, so relu must not overwrite it and gets buffer
// 1. From there lre1 and add can work in place, which leaves two owners.
TEST_F(SharingTest, SecondReaderOfTheInputStopsTheFirstInPlaceStep) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  const int relu = writer.addPlain("relu", {in});
  const int lre1 = writer.addPlain("lre1", {relu});
  writer.addPlain("add ", {lre1, in});
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(4, 4));
  EXPECT_EQ(colocations(), (std::vector<int>{-1, -1, 1, 1}));
  EXPECT_EQ(owners(), (std::vector<int>{0, 1}));
}

// A convolution cannot write into the buffer it reads, so it takes one released earlier: b reuses
// the input's buffer while reading a, and c reuses a's while reading b. Once a is an output its
// contents must survive the run, and buffer 0 is in use by b, so c needs a new one (-1).
TEST_F(SharingTest, AnOutputBufferIsNeverReused) {
  for (const bool firstIsOutput : {false, true}) {
    NNModel fresh([this](std::string text) { errors.push_back(text); });
    ModelStreamWriter writer(5);
    const int in = writer.addInput();
    const int a = writer.addConvolution("co2d", in, pointWise(3, 3));
    const int b = writer.addConvolution("co2d", a, pointWise(3, 3));
    const int c = writer.addConvolution("co2d", b, pointWise(3, 3));
    writer.outputLayers = firstIsOutput ? std::vector<int32_t>{a, c} : std::vector<int32_t>{c};
    std::istringstream stream(writer.bytes());
    ASSERT_TRUE(fresh.loadModelFromStream(cl.context, cl.device, stream));
    fresh.setInputsSizes({{4, 4, 3}});
    ASSERT_TRUE(fresh.calculateImageSizes(nullptr, nullptr, 3));
    EXPECT_EQ(fresh.layers[2]->colocationIndex, 0);
    EXPECT_EQ(fresh.layers[3]->colocationIndex, firstIsOutput ? -1 : 1) << firstIsOutput;
    EXPECT_EQ(fresh.layers[1]->isOutput, firstIsOutput);
    EXPECT_TRUE(fresh.layers[3]->isOutput);
  }
}

TEST_F(SharingTest, BufferWithTwoReadersIsFreeOnlyAfterBothArePlanned) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  const int a = writer.addConvolution("co2d", in, pointWise(3, 3));
  const int b = writer.addConvolution("co2d", a, pointWise(3, 3));
  const int c = writer.addConvolution("co2d", a, pointWise(3, 3));
  const int d = writer.addConvolution("co2d", c, pointWise(3, 3));
  // As an output, b keeps the input's buffer it took over, so a's buffer is the one left for d to
  // reuse.
  writer.outputLayers = {b, d};
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(4, 4));
  // c still reads a, so it cannot take a's buffer; d can once both readers are planned.
  EXPECT_EQ(colocations(), (std::vector<int>{-1, -1, 0, -1, 1}));
  EXPECT_EQ(model.layers[1]->consumerCount, 2 + 1);  // two readers, plus d's inherited reference
}

// Layers 0 and 2 share a buffer but differ in size: 64 x 64 x 16 = 65536 elements against 64 x 64
// x 32 = 131072. The owner must be allocated for the larger, or the second convolution would write
// past its end. bufferSize counts elements, while OpenCL reports bytes, here 524288.
TEST_F(SharingTest, SharedBufferIsSizedForTheLargestTensor) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput(16);
  const int a = writer.addConvolution("co2d", in, pointWise(16, 4));
  writer.addConvolution("co2d", a, pointWise(4, 32));
  ASSERT_TRUE(load(writer));
  model.setInputsSizes({{64, 64, 16}});
  ASSERT_TRUE(model.calculateImageSizes(cl.context, cl.device, 3))
      << ::testing::PrintToString(errors);
  EXPECT_EQ(colocations(), (std::vector<int>{-1, -1, 0}));
  EXPECT_EQ(model.images[0]->bufferSize, 64 * 64 * 32);
  size_t bytes = 0;
  ASSERT_EQ(
      clGetMemObjectInfo(model.images[0]->buffer, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr),
      CL_SUCCESS);
  EXPECT_EQ(bytes, size_t(64) * 64 * 32 * sizeof(float));
  EXPECT_EQ(model.images[2]->buffer, model.images[0]->buffer);
  // Both images hold the same handle, but only the lender is marked as its owner.
  EXPECT_FALSE(model.images[2]->owned);
  EXPECT_NE(model.images[1]->buffer, model.images[0]->buffer);
}

// Reader counts, colocations and buffer sizes left by the first pass must not leak into the next.
// The 8 x 8 pass needs 192 elements for the input and the 5 x 3 pass 45, so a size that only ever
// grew would differ from the fresh model's.
TEST_F(SharingTest, SecondPassWithANewSizeGivesTheSamePlanAsAFirstPass) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  const int a = writer.addConvolution("co2d", in, pointWise(3, 8));
  const int b = writer.addPlain("relu", {a});
  writer.addPlain("add ", {b, in});
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(8, 8));
  ASSERT_TRUE(plan(5, 3));
  const std::vector<int> second = colocations();
  const std::vector<int> secondOwners = owners();
  const int32_t secondBuffer = model.images[0]->bufferSize;

  NNModel fresh([](std::string) {});
  std::istringstream stream(writer.bytes());
  ASSERT_TRUE(fresh.loadModelFromStream(cl.context, cl.device, stream));
  fresh.setInputsSizes({{5, 3, 3}});
  ASSERT_TRUE(fresh.calculateImageSizes(nullptr, nullptr, 3));
  std::vector<int> first;
  for (const NNLayer* layer : fresh.layers) first.push_back(layer->colocationIndex);
  EXPECT_EQ(second, first);
  EXPECT_EQ(secondBuffer, fresh.images[0]->bufferSize);
  EXPECT_EQ(secondOwners.size(), 2u);
}

// buffersAllocated tells that the pass completed, not that memory exists: without a context it is
// true while the handles stay null.
TEST_F(SharingTest, WithoutAContextThePlanIsMadeAndBuffersAreOnlyLinked) {
  ModelStreamWriter writer(5);
  writer.addPlain("relu", {writer.addInput()});
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(4, 4));
  EXPECT_TRUE(model.buffersAllocated);
  EXPECT_EQ(model.images[0]->buffer, nullptr);
  EXPECT_EQ(model.images[1]->buffer, nullptr);
  EXPECT_EQ(model.program, nullptr);
}

// Sizes in the log are element counts, 4 x 4 x 3 = 48, and image index -1 marks a layer that
// borrows from no other. A real context is passed because the allocation line is expected as well
// as the planning lines.
TEST_F(SharingTest, PlanAndAllocationAreLogged) {
  model.logFileName = kVarneticLogFile;
  ModelStreamWriter writer(5);
  writer.addPlain("relu", {writer.addInput()});
  ASSERT_TRUE(load(writer));
  model.setInputsSizes({{4, 4, 3}});
  ASSERT_TRUE(model.calculateImageSizes(cl.context, cl.device, 3));
  const std::string log = zvtest::readFile(zvtest::testTempFolder() + kVarneticLogFile);
  EXPECT_NE(log.find("Alloc:layer 0, image index -1, current image size 48\n"), std::string::npos);
  EXPECT_NE(log.find("Coloc:layer 1, image index 0, buffer size 48, current image size 48 steal "
                     "from 0\n"),
            std::string::npos);
  EXPECT_NE(log.find("Allocating CL:layer 0, image index -1, allocated size 48, current image "
                     "size 48\n"),
            std::string::npos);
}

struct ShapeCase {
  const char* name;
  std::vector<int> expected;
};

// All layers read the same 5 x 7 x 4 input, so each rule is checked on its own. Odd sides show the
// rounding: halving gives 2 x 3, rounded down. The split's end is exclusive, so 1 to 3 keeps two
// channels.
TEST_F(SharingTest, GenericShapeRules) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput(4);
  writer.addConvolution("co2d", in, pointWise(4, 6, 2));  // 1: strides 2, loaded channels
  writer.addPlain("ups2", {in});                          // 2
  writer.addPlain("gavg", {in});                          // 3
  writer.addSplit(in, 1, 3);                              // 4
  writer.addPlain("elu ", {in});                          // 5
  writer.addPooling("avg2", in, 2, 2);                    // 6
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(5, 7));
  EXPECT_EQ(shape(1), (std::vector<int>{2, 3, 6}));
  EXPECT_EQ(shape(2), (std::vector<int>{10, 14, 4}));
  EXPECT_EQ(shape(3), (std::vector<int>{1, 1, 4}));
  EXPECT_EQ(shape(4), (std::vector<int>{5, 7, 2}));
  EXPECT_EQ(shape(5), (std::vector<int>{5, 7, 4}));
  EXPECT_EQ(shape(6), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(model.layers[1]->sourceWidth, 5);
  EXPECT_EQ(model.layers[1]->inputChannels, 4);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

TEST_F(SharingTest, AddRecordsTheChannelsOfItsInputs) {
  ModelStreamWriter writer(5);
  // The one size given to plan() is repeated for both inputs. Its 3 channels give way to the count
  // an input layer declares, so b is 6 x 2 x 1.
  writer.inputCount = 2;
  const int a = writer.addInput(3);
  const int b = writer.addInput(1);
  writer.addPlain("add ", {a, b});
  writer.addPlain("mult", {a, b});
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(6, 2));
  EXPECT_EQ(shape(1), (std::vector<int>{6, 2, 1}));
  EXPECT_EQ(shape(2), (std::vector<int>{6, 2, 3}));
  EXPECT_EQ(model.layers[2]->inputChannels2, 1);
  // Zero stands for an absent third input.
  EXPECT_EQ(model.layers[2]->inputChannels3, 0);
  EXPECT_EQ(model.layers[3]->inputChannels2, 1);
  EXPECT_EQ(shape(3), (std::vector<int>{6, 2, 3}));
}

// The target holds 2 x 2 x 2 = 8 elements but the input 4 x 2 x 3 = 24. The mismatch goes to both
// logs, yet the pass succeeds and the layer keeps its input's width and height.
TEST_F(SharingTest, ReshapeWithAnotherElementCountIsReportedAndSizedGenerically) {
  ModelStreamWriter writer(5);
  writer.addTarget("Resh", writer.addInput(), 2, 2, 2);
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(4, 2));
  EXPECT_NE(oclErrorLog.find("Reshape calculateOutputSize error: 2x2x2 != 24\n"),
            std::string::npos);
  EXPECT_EQ(errors, std::vector<std::string>{"NNModel Unknown layer in calculateImageSizes"});
  EXPECT_EQ(model.images[1]->width, 4);
  EXPECT_EQ(model.images[1]->height, 2);
}

// 65536 x 65536 is 2^32 elements, more than a 32-bit count can hold. Unlike a reshape mismatch,
// this fails the pass.
TEST_F(SharingTest, TensorsTooLargeForABufferAreRefused) {
  ModelStreamWriter writer(5);
  writer.addTarget("Tile", writer.addInput(), 1 << 16, 1 << 16, 1);
  ASSERT_TRUE(load(writer));
  EXPECT_FALSE(plan(4, 4));
  EXPECT_EQ(errors, std::vector<std::string>{"Tensor too large for layer 1: 65536x65536x1"});
  EXPECT_FALSE(model.buffersAllocated);

  NNModel doubled([this](std::string text) { errors.push_back(text); });
  ModelStreamWriter upsampling(5);
  upsampling.addPlain("ups2", {upsampling.addInput(1)});
  std::istringstream stream(upsampling.bytes());
  ASSERT_TRUE(doubled.loadModelFromStream(cl.context, cl.device, stream));
  // The input's 2^30 elements still pass, but doubling the width gives 2^31, one above the int32_t
  // maximum; the message shows such a side as -1.
  doubled.setInputsSizes({{1 << 30, 1, 1}});
  // Both models report into the same vector, so the first one's message has to go before the exact
  // comparison below.
  errors.clear();
  EXPECT_FALSE(doubled.calculateImageSizes(nullptr, nullptr, 1));
  EXPECT_EQ(errors, std::vector<std::string>{"Tensor too large for layer 1: -1x2x1"});
}

// A layer without inputs is accepted by the loader; the sizing pass is what refuses it.
TEST_F(SharingTest, UnconnectedLayerFailsThePass) {
  ModelStreamWriter writer(5);
  writer.addInput();
  writer.addLayer("relu", {});
  ASSERT_TRUE(load(writer));
  EXPECT_FALSE(plan(4, 4));
  EXPECT_EQ(errors, std::vector<std::string>{"Input not connected for layer 1"});
  EXPECT_FALSE(model.buffersAllocated);
}

// The convolution is written for 4 input channels but receives 3. This is reported without failing
// the pass, and the layer's count is replaced by the actual one.
TEST_F(SharingTest, ChannelMismatchIsReportedAndTheActualCountUsed) {
  ModelStreamWriter writer(5);
  writer.addConvolution("co2d", writer.addInput(3), pointWise(4, 2));
  ASSERT_TRUE(load(writer));
  ASSERT_TRUE(plan(4, 4));
  EXPECT_EQ(errors, std::vector<std::string>{"1: co2d Convolution channels mismatch!!!\n"});
  EXPECT_EQ(model.layers[1]->inputChannels, 3);
}

// The stream holds two input layers while the writer's inputCount is left alone, so the single
// size is not repeated and the second input layer finds none.
TEST_F(SharingTest, MissingInputSizeIsRefused) {
  ModelStreamWriter writer(5);
  writer.addInput();
  writer.addInput();
  ASSERT_TRUE(load(writer));
  EXPECT_FALSE(plan(4, 4));
  EXPECT_EQ(errors, std::vector<std::string>{"Input size missing for layer 1"});
}

TEST_F(SharingTest, FailedBuildFailsThePass) {
  ModelStreamWriter writer(5);
  writer.addLayer("Satu", {writer.addInput()}, zvtest::PayloadBuilder().float32(1).bytes());
  ASSERT_TRUE(load(writer));
  NNLayer& layer = *model.layers[1];
  // The source is replaced after loading and before sizing because the program is built during the
  // sizing pass. The build needs the real context passed below; with null arguments no program is
  // made.
  layer.kernelSource = "__kernel void kernel1( {";
  model.setInputsSizes({{4, 4, 3}});
  EXPECT_FALSE(model.calculateImageSizes(cl.context, cl.device, 3));
  ASSERT_FALSE(errors.empty());
  // Only the last message is compared, which leaves room for others reported before it.
  EXPECT_EQ(errors.back(), "Error compiling kernels!");
  EXPECT_FALSE(model.buffersAllocated);
}

}  // namespace
