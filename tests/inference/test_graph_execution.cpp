// Graph execution: layer caches, marking and invalidation, dispatch, the kernel launcher and a
// small convolutional network end to end.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelLaunch.h"
#include "NNInference/NNModel.h"
#include "support/ModelStreamWriter.h"
#include "support/ModelTestRun.h"
#include "support/ReferenceOps.h"
#include "support/TestFolders.h"

using zvtest::ConvolutionParams;
using zvtest::ModelStreamWriter;
using zvtest::ModelTestRun;
namespace ref = zvtest::ref;

namespace {

// Records every launch and can refuse the first ones with given codes.
struct LaunchRecorder {
  // One captured launch. Dimensions the call does not use stay 0, and so do all local sizes when
  // the caller passes none.
  struct Launch {
    cl_uint dimensions;
    size_t global[3];
    size_t local[3];
  };
  // The hook is a plain function pointer and carries no object, so the recorded state has to be
  // static. Only one recorder should therefore be alive at a time.
  static std::vector<Launch> launches;
  static std::vector<cl_int> refusals;  // returned (and not enqueued) by the next launches

  static cl_int enqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions,
                        const size_t* offset, const size_t* global, const size_t* local,
                        cl_uint waitCount, const cl_event* waitList, cl_event* event) {
    Launch launch{dimensions, {0, 0, 0}, {0, 0, 0}};
    // The second condition keeps a dimension count above 3 from writing past the arrays.
    for (cl_uint d = 0; d < dimensions && d < 3; ++d) {
      launch.global[d] = global[d];
      launch.local[d] = local ? local[d] : 0;
    }
    // Recording comes before the refusal check, so refused attempts count as launches too. The
    // retry tests depend on this.
    launches.push_back(launch);
    // Each launch uses up one code from the front. A queued CL_SUCCESS reports success to the
    // caller while nothing reaches the device, which lets tests look at work sizes without a
    // usable kernel.
    if (!refusals.empty()) {
      const cl_int code = refusals.front();
      refusals.erase(refusals.begin());
      return code;
    }
    return clEnqueueNDRangeKernel(queue, kernel, dimensions, offset, global, local, waitCount,
                                  waitList, event);
  }

  // The lists outlive each recorder because they are static, so they are emptied here before the
  // hook goes in.
  LaunchRecorder() {
    launches.clear();
    refusals.clear();
    zvEnqueueKernel = &LaunchRecorder::enqueue;
  }
  // Puts the real OpenCL function back, also when a failed ASSERT leaves the test early; otherwise
  // later tests would still go through the recorder.
  ~LaunchRecorder() { zvEnqueueKernel = clEnqueueNDRangeKernel; }
};
std::vector<LaunchRecorder::Launch> LaunchRecorder::launches;
std::vector<cl_int> LaunchRecorder::refusals;

// Draws the weights first and then the bias from the shared generator, so the order of calls in a
// test decides the values. A 3x3 filter from 3 to 8 channels needs 3 * 3 * 3 * 8 = 216 weights.
ConvolutionParams randomConv(std::mt19937& rng, int inputChannels, int outputChannels, int filter,
                             const char* activation, int strides = 1) {
  ConvolutionParams p;
  p.strides = strides;
  p.activation = activation;
  p.inputChannels = inputChannels;
  p.outputChannels = outputChannels;
  p.filterWidth = p.filterHeight = filter;
  p.weights =
      ref::randomValues(rng, size_t(filter) * filter * inputChannels * outputChannels, -0.5f, 0.5f);
  p.bias = ref::randomValues(rng, size_t(outputChannels), -0.1f, 0.1f);
  return p;
}

// Copies the parameters for the reference formula so that both sides compute with the same
// weights. The input channel count is not carried over, and strideOffsetMode keeps its default.
ref::Convolution toReference(const ConvolutionParams& p) {
  ref::Convolution c;
  c.filterWidth = p.filterWidth;
  c.filterHeight = p.filterHeight;
  c.outputChannels = p.outputChannels;
  c.strides = p.strides;
  c.dilation = p.dilation;
  c.activation = p.activation;
  c.weights = p.weights;
  c.bias = p.bias;
  return c;
}

// GoogleTest builds a new fixture for each test, so each one gets its own context and a generator
// in the same starting state. The error log is global and is cleared on both sides of a test.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // usable context.
    ASSERT_TRUE(cl.ok());
    oclErrorLog.clear();
  }
  void TearDown() override { oclErrorLog.clear(); }
  zvtest::OpenCLTestContext cl;
  std::mt19937 rng{77};
};

TEST_F(GraphTest, SmallConvolutionalNetworkMatchesItsReference) {
  // input -> 3x3 conv (relu) -> 1x1 conv (lre1) -> elu -> 3x3 conv strides 2 -> add with a
  // 1x1 projection of the same strided input -> output.
  ModelStreamWriter writer(5);
  const ConvolutionParams c1 = randomConv(rng, 3, 8, 3, "relu");
  const ConvolutionParams c2 = randomConv(rng, 8, 4, 1, "lre1");
  const ConvolutionParams c3 = randomConv(rng, 4, 6, 3, "line", 2);
  const ConvolutionParams c4 = randomConv(rng, 4, 6, 1, "line", 2);
  // The writer returns the layer index, which serves both as input for later layers and as index
  // into the model's images. Channels go 3, 8, 4 and then 6 in both branches.
  const int in = writer.addInput(3);
  const int l1 = writer.addConvolution("co2d", in, c1);
  const int l2 = writer.addConvolution("co2d", l1, c2);
  const int l3 = writer.addPlain("elu ", {l2});
  const int l4 = writer.addConvolution("co2d", l3, c3);
  // Reads l3 just as l4 does. Both branches use stride 2 and give 6 channels, so their results
  // have the same shape and can be added.
  const int l5 = writer.addConvolution("co2d", l3, c4);
  const int out = writer.addPlain("add ", {l4, l5});
  writer.outputLayers = {out};

  const ref::Tensor input = ref::randomTensor(rng, 11, 9, 3, 0.0f, 1.0f);
  // Computed once and used by both branches of the reference, like the elu layer in the model.
  const ref::Tensor r3 = ref::activation(
      ref::convolve(ref::convolve(input, toReference(c1)), toReference(c2)), "elu ");
  const ref::Tensor expected =
      ref::add(ref::convolve(r3, toReference(c3)), ref::convolve(r3, toReference(c4)));

  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  // Sizing needs the loaded layers and running needs the sized images, so each step is an ASSERT
  // that ends the test on failure.
  ASSERT_TRUE(run.size(11, 9)) << ::testing::PrintToString(run.errors);
  ASSERT_TRUE(run.run({input.data})) << ::testing::PrintToString(run.errors);
  const NNImage& image = *run.model.images[out];
  // Stride 2 halves the 11 by 9 input with rounding down, which gives 5 by 4.
  ASSERT_EQ(image.width, 5);
  ASSERT_EQ(image.height, 4);
  ASSERT_EQ(image.channels, 6);
  EXPECT_LE(ref::maxAbsDifference(expected, run.output(out)), 2e-4f);
  EXPECT_TRUE(run.errors.empty());
}

TEST_F(GraphTest, SecondRunWithUnchangedInputLaunchesNothing) {
  ModelStreamWriter writer(5);
  // The calls are evaluated from the inside out: the input becomes layer 0, the convolution layer
  // 1 and the relu layer 2.
  writer.addPlain(
      "relu", {writer.addConvolution("co2d", writer.addInput(), randomConv(rng, 3, 4, 3, "line"))});
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(6, 5));
  const ref::Tensor input = ref::randomTensor(rng, 6, 5, 3);
  LaunchRecorder recorder;
  ASSERT_TRUE(run.run({input.data}));
  // One launch for the convolution and one for the relu. The second run must leave the count at 2,
  // because the last layer still holds a valid result and nothing before it is asked for.
  EXPECT_EQ(LaunchRecorder::launches.size(), 2u);
  const std::vector<float> first = run.output(2);
  ASSERT_TRUE(run.run({input.data}));
  EXPECT_EQ(LaunchRecorder::launches.size(), 2u);
  EXPECT_EQ(run.output(2), first);
  // The relu ran in place in the convolution's buffer: that layer lost its cache.
  EXPECT_EQ(run.model.layers[2]->colocationIndex, 1);
  EXPECT_FALSE(run.model.layers[1]->cacheValid);
  EXPECT_TRUE(run.model.layers[2]->cacheValid);
}

TEST_F(GraphTest, InPlaceLayerOnTheInputMakesTheNextRunUploadAgain) {
  ModelStreamWriter writer(5);
  writer.addPlain("relu", {writer.addInput(1)});
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(2, 1, 1));
  ASSERT_TRUE(run.run({{-1.0f, 2.0f}}));
  // The relu wrote its result into the input's own buffer, so that buffer no longer holds the
  // input and cannot count as cached.
  EXPECT_FALSE(run.model.layers[0]->cacheValid);
  // Forces the relu to run again. If the old buffer content of 0 and 2 were used, the output would
  // be 0 and 2 and not the 3 and 0 expected from the new values.
  run.model.invalidateLayer(1);
  ASSERT_TRUE(run.run({{3.0f, -4.0f}}));
  EXPECT_EQ(run.output(1), (std::vector<float>{3.0f, 0.0f}));
}

// The parameter says whether conv A is also an output, which decides if its buffer may be
// overwritten.
class ParameterChangeTest : public GraphTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ParameterChangeTest, RerunsWhatFollowsAndWhatSharingOverwrote) {
  // input -> conv A -> AX+B -> conv B; changing b reruns AX+B and conv B. When conv A is not an
  // output, AX+B works in place in conv A's buffer, so conv A has to run again too.
  const bool convAIsOutput = GetParam();
  ModelStreamWriter writer(5);
  const ConvolutionParams a = randomConv(rng, 3, 3, 3, "line");
  const ConvolutionParams b = randomConv(rng, 3, 2, 1, "line");
  const int in = writer.addInput();
  const int convA = writer.addConvolution("co2d", in, a);
  // Argument 0 is the factor and argument 1 the offset, so this layer starts as 2x + 0.5.
  const int axb = writer.addFloatArguments("AX+B", {convA}, {2.0f, 0.5f});
  const int convB = writer.addConvolution("co2d", axb, b);
  writer.outputLayers =
      convAIsOutput ? std::vector<int32_t>{convA, convB} : std::vector<int32_t>{convB};
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(5, 4)) << ::testing::PrintToString(run.errors);
  // Compares two truth values: the buffer is shared exactly when conv A is not an output. An
  // output has to keep its own values for the caller to read.
  EXPECT_EQ(run.model.layers[axb]->colocationIndex == convA, !convAIsOutput);
  const ref::Tensor input = ref::randomTensor(rng, 5, 4, 3);
  ASSERT_TRUE(run.run({input.data})) << ::testing::PrintToString(run.errors);

  // Created after the first run, so that only the launches of the rerun are counted.
  LaunchRecorder recorder;
  run.model.setLayerArgumentsFloat(axb, 1, 0.5f);  // the same value: nothing to redo
  EXPECT_TRUE(run.model.layers[convB]->cacheValid);
  run.model.setLayerArgumentsFloat(axb, 1, -1.0f);
  EXPECT_FALSE(run.model.layers[axb]->cacheValid);
  EXPECT_FALSE(run.model.layers[convB]->cacheValid);
  ASSERT_TRUE(run.run({input.data}));
  // The marks stay set after a run, which lets the test see which layers were chosen. Conv A is
  // marked only if AX+B had overwritten its buffer.
  EXPECT_EQ(run.model.layers[convA]->needsCalculation, !convAIsOutput);
  EXPECT_TRUE(run.model.layers[axb]->needsCalculation);
  EXPECT_TRUE(run.model.layers[convB]->needsCalculation);
  // Two launches are AX+B and conv B; the third is conv A when its result was lost.
  EXPECT_EQ(LaunchRecorder::launches.size(), convAIsOutput ? 2u : 3u);

  ref::Tensor scaled = ref::convolve(input, toReference(a));
  // Applies the changed offset: the factor is still 2 and b is now -1.
  for (float& v : scaled.data) v = 2.0f * v - 1.0f;
  EXPECT_LE(ref::maxAbsDifference(ref::convolve(scaled, toReference(b)), run.output(convB)), 2e-4f);
}

INSTANTIATE_TEST_SUITE_P(Sharing, ParameterChangeTest, ::testing::Bool());

TEST_F(GraphTest, SetLayerArgumentsFloatRejectsAnIndexOutsideTheVector) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  writer.addPlain("relu", {in});
  // The literal 1 is the index of the relu added just before; this relu becomes layer 2 and AX+B
  // layer 3.
  writer.addPlain("relu", {1});
  writer.addFloatArguments("AX+B", {2}, {1.0f, 2.0f});
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  // The vector has two entries, so 2 is the first index past the end; 5 lies well beyond it and -1
  // below it.
  for (int bad : {5, 2, -1}) {
    try {
      run.model.setLayerArgumentsFloat(3, bad, 1.0f);
      FAIL() << "no exception for " << bad;
    } catch (const std::runtime_error& e) {
      // The message carries the layer index 3 and not the rejected argument index.
      EXPECT_STREQ(e.what(), "setLayerArgumentsFloat 3");
    }
  }
  // A rejected call must leave the arguments as they were loaded.
  EXPECT_EQ(run.model.layers[3]->arguments, (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(GraphTest, MarkingStopsAtCachedAndDisabledLayers) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  const int a = writer.addPlain("relu", {in});
  const int b = writer.addPlain("elu ", {a});
  const int c = writer.addPlain("lre1", {b});
  writer.addPlain("lre3", {in});  // not needed by the last layer
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  NNModel& m = run.model;
  // Clears what loading may have set, so that a mark found later comes from the call under test.
  for (NNLayer* layer : m.layers) layer->needsCalculation = false;
  m.layers[b]->cacheValid = true;
  // Marking starts at the given layer and goes back through its inputs. It stops at b, whose
  // result is still valid, so a is not reached either.
  m.checkNeedsCalculation(c);
  EXPECT_TRUE(m.layers[c]->needsCalculation);
  EXPECT_FALSE(m.layers[b]->needsCalculation);
  EXPECT_FALSE(m.layers[a]->needsCalculation);

  m.layers[b]->cacheValid = false;
  m.layers[c]->needsCalculation = false;
  // With b no longer cached, marking goes on past it and now stops at a, so the input behind a
  // stays unmarked.
  m.layers[a]->disabled = true;
  m.checkNeedsCalculation(c);
  EXPECT_TRUE(m.layers[b]->needsCalculation);
  EXPECT_FALSE(m.layers[a]->needsCalculation);
  EXPECT_FALSE(m.layers[in]->needsCalculation);

  // Invalidation passes only through layers that are not disabled.
  for (NNLayer* layer : m.layers) layer->cacheValid = true;
  // Invalidation runs the other way, from a layer to its readers. Layer 4 reads the input directly
  // and loses its cache, while c can be reached only through the disabled a.
  m.invalidateLayer(in);
  EXPECT_FALSE(m.layers[in]->cacheValid);
  EXPECT_TRUE(m.layers[a]->cacheValid);  // disabled: untouched, and nothing beyond it
  EXPECT_TRUE(m.layers[c]->cacheValid);
  EXPECT_FALSE(m.layers[4]->cacheValid);
}

TEST_F(GraphTest, ModelWithoutOutputsComputesOnlyWhatTheLastLayerNeeds) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  writer.addPlain("elu ", {in});  // a side branch the last layer does not read
  writer.addConvolution("co2d", in, randomConv(rng, 3, 2, 1, "line"));
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(3, 3));
  LaunchRecorder recorder;
  ASSERT_TRUE(run.run({std::vector<float>(27, 0.5f)}));
  // No output layers were set, so the last layer, the convolution, is the only target. The elu
  // also reads the input but does not lie on the way to it, so it gets no launch and no valid
  // cache.
  EXPECT_EQ(LaunchRecorder::launches.size(), 1u);
  EXPECT_FALSE(run.model.layers[1]->cacheValid);
}

TEST_F(GraphTest, FirstFailingLayerStopsTheRunAndIsNamed) {
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  writer.addPlain("lre1", {writer.addPlain("relu", {in})});
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(4, 4));
  LaunchRecorder recorder;
  // This code is passed on without a second attempt, unlike the resource and work group codes
  // tested further down, so a single launch is recorded.
  LaunchRecorder::refusals = {CL_INVALID_KERNEL_ARGS};
  EXPECT_FALSE(run.run({std::vector<float>(48, 1.0f)}));
  // The layer index and its code are joined without a space. The model reports just this one
  // message, while the OpenCL error name goes to the global log.
  EXPECT_EQ(run.errors, std::vector<std::string>{"Varnetic\nError processing layer 1relu"});
  EXPECT_FALSE(run.model.layers[1]->cacheValid);
  // Layer 2 was never started, since the run ends at the first failure.
  EXPECT_FALSE(run.model.layers[2]->cacheValid);
  EXPECT_EQ(LaunchRecorder::launches.size(), 1u);
  EXPECT_NE(oclErrorLog.find("executeKernel error: CL_INVALID_KERNEL_ARGS\n"), std::string::npos);
}

TEST_F(GraphTest, RunGuards) {
  ModelStreamWriter writer(5);
  writer.addPlain("relu", {writer.addInput()});
  ModelTestRun run(cl);
  // The guard messages are looked for in this file, so the name is set before anything runs.
  run.model.logFileName = kVarneticLogFile;
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(2, 2));
  std::vector<float> input(12, 1.0f);
  EXPECT_FALSE(run.model.processImage(nullptr, input.data(), false));
  EXPECT_FALSE(run.model.processImage(cl.queue, nullptr, false));
  const std::string log = zvtest::readFile(zvtest::testTempFolder() + kVarneticLogFile);
  EXPECT_NE(log.find("processImage Error: no command_queue"), std::string::npos);
  EXPECT_NE(log.find("processImage Error: copyFrom source data"), std::string::npos);
  // The first source is valid and the second missing; the number at the end of the message tells
  // which one.
  EXPECT_FALSE(run.model.process2Inputs(cl.queue, input.data(), nullptr, false));
  EXPECT_NE(zvtest::readFile(zvtest::testTempFolder() + kVarneticLogFile)
                .find("process2Inputs Error: copyFrom source data 2"),
            std::string::npos);

  // The model holds its images as raw pointers, so the image is deleted before its entry is
  // dropped; popping alone would leak it. The list is then one shorter than the layer list, and
  // processLayers must refuse to run.
  delete run.model.images.back();
  run.model.images.pop_back();
  EXPECT_FALSE(run.model.processLayers(cl.queue, false));
  EXPECT_EQ(run.errors.back(), "processLayers error: images vector size mismatch");
}

TEST_F(GraphTest, ThreeInputDispatchPassesTheInputsInInboundOrder) {
  // "mix3" takes three inputs; with mix1 = 1, mix2 = 1, mix3 = 1, bias 0, brightness 1 and a high
  // highlight threshold it adds the three images.
  ModelStreamWriter writer(5);
  writer.inputCount = 3;
  // Declarators are evaluated from left to right, so a, b and c are layers 0, 1 and 2 and the mix
  // layer is 3.
  const int a = writer.addInput(3), b = writer.addInput(3), c = writer.addInput(3);
  writer.addFloatArguments("mix3", {a, b, c}, {1, 1, 1, 0, 1, 100});
  ModelTestRun run(cl);
  ASSERT_TRUE(run.load(writer.bytes()));
  ASSERT_TRUE(run.size(2, 2)) << ::testing::PrintToString(run.errors);
  // The ranges keep each sum at or below 0.3 + 0.1 + 0.1 = 0.5, far from the highlight threshold
  // of 100.
  const ref::Tensor x = ref::randomTensor(rng, 2, 2, 3, 0, 0.3f);
  const ref::Tensor y = ref::randomTensor(rng, 2, 2, 3, -0.1f, 0.1f);
  const ref::Tensor z = ref::randomTensor(rng, 2, 2, 3, -0.1f, 0.1f);
  ASSERT_TRUE(run.run({x.data, y.data, z.data})) << ::testing::PrintToString(run.errors);
  EXPECT_LE(ref::maxAbsDifference(ref::add(ref::add(x, y), z), run.output(3)), 1e-5f);
}

struct WorkSizeCase {
  int width;
  int cap;
  size_t expectedLocal;
};

class WorkSizeTest : public GraphTest, public ::testing::WithParamInterface<WorkSizeCase> {};

// The launcher looks for a local size that divides the width, as OpenCL 1.x requires. For width
// 1000 and cap 16, none of 16 down to 11 divides 1000, so 10 is used.
TEST_P(WorkSizeTest, LocalSizeIsTheLargestDivisorNotAboveTheCap) {
  NNLayer layer(fourCC("relu"));
  layer.localSizeX = GetParam().cap;
  NNImage image(GetParam().width, 1, 1);
  LaunchRecorder recorder;
  // The layer stands alone here with no model around it, so the launch is answered with success
  // and not sent to the device.
  LaunchRecorder::refusals = {CL_SUCCESS};
  EXPECT_TRUE(layer.executeKernel(image, cl.queue, nullptr, 0, kernelDimensions2D, 0));
  ASSERT_EQ(LaunchRecorder::launches.size(), 1u);
  EXPECT_EQ(LaunchRecorder::launches[0].local[0], GetParam().expectedLocal);
  EXPECT_EQ(LaunchRecorder::launches[0].global[0], size_t(GetParam().width));
}

// 997 is prime, so only 1 is left. For 64 and 96 the cap itself divides the width, and for 15 with
// cap 8 the answer is 5.
INSTANTIATE_TEST_SUITE_P(Widths, WorkSizeTest,
                         ::testing::Values(WorkSizeCase{1000, 16, 10}, WorkSizeCase{997, 16, 1},
                                           WorkSizeCase{64, 32, 32}, WorkSizeCase{96, 32, 32},
                                           WorkSizeCase{15, 8, 5}));

TEST_F(GraphTest, OutOfResourcesRetriesWithAQuarterThenWithOne) {
  NNLayer layer(fourCC("relu"));
  std::vector<std::string> errors;
  layer.errorCallback = [&errors](std::string text) { errors.push_back(text); };
  NNImage image(1000, 3, 1);
  LaunchRecorder recorder;
  // The first launch uses 10, the second 10 / 4 = 2 after rounding down, and the third 1. The last
  // entry lets the third attempt succeed without a real launch.
  LaunchRecorder::refusals = {CL_OUT_OF_RESOURCES, CL_INVALID_WORK_GROUP_SIZE, CL_SUCCESS};
  EXPECT_TRUE(layer.executeKernel(image, cl.queue, nullptr, 0, kernelDimensions2D, 0));
  ASSERT_EQ(LaunchRecorder::launches.size(), 3u);
  EXPECT_EQ(LaunchRecorder::launches[0].local[0], 10u);
  EXPECT_EQ(LaunchRecorder::launches[1].local[0], 2u);
  EXPECT_EQ(LaunchRecorder::launches[1].local[1], 1u);
  EXPECT_EQ(LaunchRecorder::launches[2].local[0], 1u);
  // A launch that succeeds after retries reports nothing, neither to the callback nor to the log.
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(oclErrorLog.empty());

  LaunchRecorder::launches.clear();
  // Here the second attempt fails with CL_OUT_OF_RESOURCES again, and that ends the retries after
  // two launches. In the first sequence CL_INVALID_WORK_GROUP_SIZE at the same place led to a
  // third.
  LaunchRecorder::refusals = {CL_OUT_OF_RESOURCES, CL_OUT_OF_RESOURCES};
  EXPECT_FALSE(layer.executeKernel(image, cl.queue, nullptr, 0, kernelDimensions2D, 0));
  EXPECT_EQ(LaunchRecorder::launches.size(), 2u);
  EXPECT_EQ(errors, std::vector<std::string>{"executeKernel error: CL_OUT_OF_RESOURCES"});
  // The log shows the sizes of the last attempt, local 2 and not 10; the unused third dimension
  // appears as 0.
  EXPECT_NE(oclErrorLog.find("GlobalWorkSize: 1000 3 0, localWorkSize: 2 1 0"), std::string::npos);
}

TEST_F(GraphTest, WorkSizeModes) {
  NNLayer layer(fourCC("relu"));
  // Differs on purpose from the image's 3 channels, to show which count is used. Flat gives 8 * 5
  // * 6 = 240 and the third dimension is 6, so both take the layer's value.
  layer.outputChannels = 6;
  layer.localSizeX = 4;
  layer.localSizeY = 2;
  NNImage image(8, 5, 3);
  LaunchRecorder recorder;
  struct Expect {
    kernelDimensionsEnum mode;
    cl_uint dimensions;
    size_t g0, g1, g2;
    size_t l0;
  };
  // The cap of 4 divides 240 and 8, so those modes keep it. For 6 channels the largest divisor
  // within the cap is 3, and for 5 rows it is 1.
  for (const Expect e :
       {Expect{kernelDimensionsFlat, 1, 240, 0, 0, 4},
        Expect{kernelDimensionsSingle, 1, 1, 0, 0, 1},
        Expect{kernelDimensionsColumns, 1, 8, 0, 0, 4}, Expect{kernelDimensions2D, 2, 8, 5, 0, 4},
        Expect{kernelDimensions3D, 3, 8, 5, 6, 4}, Expect{kernelDimensionsChannels, 1, 6, 0, 0, 3},
        Expect{kernelDimensionsRows, 1, 5, 0, 0, 1}}) {
    LaunchRecorder::launches.clear();
    // Codes are used up by launches, so each mode needs a new one to keep the call away from the
    // device.
    LaunchRecorder::refusals = {CL_SUCCESS};
    EXPECT_TRUE(layer.executeKernel(image, cl.queue, nullptr, 0, e.mode, 0));
    ASSERT_EQ(LaunchRecorder::launches.size(), 1u);
    const auto& l = LaunchRecorder::launches[0];
    EXPECT_EQ(l.dimensions, e.dimensions) << e.mode;
    EXPECT_EQ(l.global[0], e.g0) << e.mode;
    EXPECT_EQ(l.global[1], e.g1) << e.mode;
    EXPECT_EQ(l.global[2], e.g2) << e.mode;
    EXPECT_EQ(l.local[0], e.l0) << e.mode;
  }
  // An unknown mode launches nothing and fails.
  LaunchRecorder::launches.clear();
  EXPECT_FALSE(layer.executeKernel(image, cl.queue, nullptr, 0, kernelDimensionsEnum(9), 0));
  EXPECT_TRUE(LaunchRecorder::launches.empty());
  // Overrides above 0 replace the caps.
  LaunchRecorder::refusals = {CL_SUCCESS};
  // The 8 replaces the cap of 4 for the width and the 5 replaces the cap of 2 for the height. Both
  // divide the 8 by 5 image, so they are used unchanged.
  EXPECT_TRUE(layer.executeKernel(image, cl.queue, nullptr, 8, kernelDimensions2D, 5));
  EXPECT_EQ(LaunchRecorder::launches.back().local[0], 8u);
  EXPECT_EQ(LaunchRecorder::launches.back().local[1], 5u);
}

}  // namespace
