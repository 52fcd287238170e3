// Kernel text of a layer: per-code sources and launch defaults, macro substitution, activation
// names and kernel creation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelText.h"
#include "NNInference/NNLayer_Operations.h"
#include "NNInference/NNModel.h"
#include "NNInference/kernels/ActivationKernels.h"
#include "NNInference/kernels/ArithmeticKernels.h"
#include "NNInference/kernels/ConvolutionKernels.h"
#include "support/ModelStreamWriter.h"
#include "support/OpenCLTestContext.h"

using zvtest::ConvolutionParams;
using zvtest::ModelStreamWriter;

namespace {

// A layer whose errors are collected instead of going to the OpenCL error log.
struct TextLayer {
  explicit TextLayer(const char* code) : layer(fourCC(code)) {
    // The callback keeps a pointer to this object, so a TextLayer has to stay where it was built:
    // a copied callback would still push into the errors of the first one.
    layer.errorCallback = [this](std::string text) { errors.push_back(text); };
  }
  NNLayer layer;
  std::vector<std::string> errors;
};

struct CodeCase {
  const char* code;
  int filter;
  // Holds just an address, so the case table can be built before the strings it points to are
  // initialised; the text is read when the test runs.
  const std::string* source;
  int localX;
  bool inPlace;
};

class KernelTextPerCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(KernelTextPerCode, AppendsItsSourceWithItsLaunchDefaults) {
  const CodeCase c = GetParam();
  TextLayer t(c.code);
  t.layer.filterWidth = t.layer.filterHeight = c.filter;
  // Starts from the opposite flag, so the check below can pass only if loadKernel itself writes
  // inPlace.
  t.layer.inPlace = !c.inPlace;
  ASSERT_TRUE(t.layer.loadKernel(nullptr, nullptr, "kernel7"));
  std::string expected = *c.source + "\n";
  replaceAll(expected, "KERNEL_NAME", "kernel7");
  EXPECT_EQ(t.layer.kernelSource, expected);
  EXPECT_EQ(t.layer.localSizeX, c.localX);
  EXPECT_EQ(t.layer.localSizeY, 1);
  EXPECT_EQ(t.layer.kernelDimensions, kernelDimensions2D);
  EXPECT_EQ(t.layer.inPlace, c.inPlace);
  // The expected text went through replaceAll as well, so a placeholder left on both sides would
  // pass the comparison above; this check looks for it directly.
  EXPECT_EQ(t.layer.kernelSource.find("KERNEL_NAME"), std::string::npos);
}

// The filter size picks between two texts of "co2d": 1 takes the point-wise source, while 3 and 2
// both take kernel_conv2dt, which covers an odd and an even size.
INSTANTIATE_TEST_SUITE_P(
    Codes, KernelTextPerCode,
    ::testing::Values(CodeCase{"elu ", 0, &kernel_activation_elu, 16, true},
                      CodeCase{"relu", 0, &kernel_activation_relu, 16, true},
                      CodeCase{"lre1", 0, &kernel_activation_leakyrelu1, 16, true},
                      CodeCase{"lre3", 0, &kernel_activation_leakyrelu3, 16, true},
                      CodeCase{"mult", 0, &kernel_mult, 8, true},
                      CodeCase{"co2d", 1, &kernel_point_wise_conv, 32, false},
                      CodeCase{"co2d", 3, &kernel_conv2dt, 32, false},
                      CodeCase{"co2d", 2, &kernel_conv2dt, 32, false}));

// "add " and "subt" share one class, so the code given to the constructor has to pick the source.
// For "Resh" the test looks for the kernel name instead of comparing the whole text.
TEST(KernelText, AddSubtractAndReshapeClasses) {
  for (const auto& [code, source] : std::vector<std::pair<const char*, const std::string*>>{
           {"add ", &kernel_add}, {"subt", &kernel_subtract}}) {
    NNLayer_Add layer(fourCC(code));
    ASSERT_TRUE(layer.loadKernel(nullptr, nullptr, "kernel3"));
    std::string expected = *source + "\n";
    replaceAll(expected, "KERNEL_NAME", "kernel3");
    EXPECT_EQ(layer.kernelSource, expected);
    EXPECT_EQ(layer.localSizeX, 8);
    EXPECT_TRUE(layer.inPlace);
  }
  NNLayer_Reshape reshape(fourCC("Resh"));
  ASSERT_TRUE(reshape.loadKernel(nullptr, nullptr, "kernel1"));
  EXPECT_NE(reshape.kernelSource.find("kernel1"), std::string::npos);
  EXPECT_EQ(reshape.localSizeX, 8);
  EXPECT_TRUE(reshape.inPlace);
}

TEST(KernelText, InputLayerGetsNoText) {
  TextLayer t("inpu");
  t.layer.kernelDimensions = kernelDimensions2D;
  EXPECT_TRUE(t.layer.loadKernel(nullptr, nullptr, "kernel0"));
  EXPECT_TRUE(t.layer.kernelSource.empty());
  EXPECT_EQ(t.layer.localSizeX, 16);
  // An empty text is accepted for "inpu", whereas the same call on an "avg2" layer without text
  // returns false (see LayerWithoutTextFailsAtMacros).
  EXPECT_TRUE(t.layer.applyMacros(false));
}

TEST(KernelText, LoadKernelFromStringReplacesEveryNameAndKeepsCapsWhenNotPositive) {
  TextLayer t("relu");
  // Sizes of 0 and -1 leave the layer's 16 and 1 as they are; the second call below passes 4 and
  // 2, which do replace them.
  t.layer.loadKernelFromString("KERNEL_NAME KERNEL_NAME", "k5", nullptr, nullptr, 0, -1);
  EXPECT_EQ(t.layer.kernelSource, "k5 k5\n");
  EXPECT_EQ(t.layer.localSizeX, 16);
  EXPECT_EQ(t.layer.localSizeY, 1);
  t.layer.loadKernelFromString("x", "k6", nullptr, nullptr, 4, 2);
  EXPECT_EQ(t.layer.localSizeX, 4);
  EXPECT_EQ(t.layer.localSizeY, 2);
}

TEST(KernelText, ReplaceAllDoesNotRescanInsertedText) {
  std::string text = "aXa";
  // The replacement contains the searched text, so the search has to resume behind what it
  // inserted; starting again at the same place would find "a" without end.
  replaceAll(text, "a", "aa");
  EXPECT_EQ(text, "aaXaa");
  // Matching ignores word boundaries: MEDIANCOEF is also found inside MEDIANCOEFM1. A name that is
  // the beginning of another must therefore be substituted after the longer one.
  text = "MEDIANCOEFM1 MEDIANCOEF";
  replaceAll(text, "MEDIANCOEF", "MEDIANCOEF1");
  EXPECT_EQ(text, "MEDIANCOEF1M1 MEDIANCOEF1");
}

// A channel count with the text expected for INPUT_CHANNELS_T, and whether INPUTS_4 is replaced by
// TRUE. Multiples of four are divided by four (12 gives 3, and 0 gives 0); 6 is not a multiple and
// stays 6.
struct ChannelCase {
  int channels;
  std::string expectedT;
  bool inputs4;
};

class MacroChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(MacroChannels, InputChannelsTAndInputs4) {
  TextLayer t("co2d");
  t.layer.kernelSource = "T=INPUT_CHANNELS_T;#if INPUTS_4\n";
  t.layer.inputChannels = GetParam().channels;
  ASSERT_TRUE(t.layer.applyMacros(false));
  // For other counts INPUTS_4 stays in the text as it is. The preprocessor takes an identifier
  // that no macro defines as 0, so the #if branch is then skipped.
  EXPECT_EQ(t.layer.substitutedSource,
            "T=" + GetParam().expectedT + (GetParam().inputs4 ? ";#if TRUE\n" : ";#if INPUTS_4\n"));
}

INSTANTIATE_TEST_SUITE_P(Counts, MacroChannels,
                         ::testing::Values(ChannelCase{12, "3", true}, ChannelCase{6, "6", false},
                                           ChannelCase{0, "0", true}));

TEST(KernelText, MacrosSubstituteEveryValueInOrder) {
  TextLayer t("co2d");
  // The halves split the filter size less one over both sides: width 5 gives 2 and 2, height 2
  // gives 1 (ceil) and 0 (floor). MEDIANCOEFM1 must come out as 255; if MEDIANCOEF were replaced
  // first, it would read 256M1.
  t.layer.kernelSource =
      "a INPUT_CHANNELS_1 INPUT_CHANNELS_2 INPUT_CHANNELS_3 OUTPUT_CHANNELS SOURCE_IMAGE_1_WIDTH "
      "SOURCE_IMAGE_1_HEIGHT STRIDES DILATION_RATE FILTER_WIDTH FILTER_HEIGHT HALF_WIDTH_CEIL "
      "HALF_HEIGHT_CEIL HALF_WIDTH_FLOOR HALF_HEIGHT_FLOOR ACTIVATION MEDIANCOEFM1 MEDIANCOEF";
  // The channel counts and image sizes are all different, so two macros swapped with each other
  // would show in the result.
  t.layer.inputChannels = 7;
  t.layer.inputChannels2 = 8;
  t.layer.inputChannels3 = 9;
  t.layer.outputChannels = 10;
  t.layer.sourceWidth = 11;
  t.layer.sourceHeight = 12;
  t.layer.strides = 2;
  t.layer.dilationRate = 3;
  t.layer.filterWidth = 5;
  t.layer.filterHeight = 2;
  t.layer.activation = fourCC("relu");
  ASSERT_TRUE(t.layer.applyMacros(false));
  EXPECT_EQ(t.layer.substitutedSource, "a 7 8 9 10 11 12 2 3 5 2 2 1 2 0 activationRelu 255 256");
  // The layer keeps its placeholders for a later compilation with other values.
  EXPECT_NE(t.layer.kernelSource.find("SOURCE_IMAGE_1_WIDTH"), std::string::npos);
  t.layer.sourceWidth = 40;
  ASSERT_TRUE(t.layer.applyMacros(false));
  EXPECT_NE(t.layer.substitutedSource.find(" 40 "), std::string::npos);
}

// With the flag set, (STRIDES/2) becomes an expression that depends on the filter width. At stride
// 2 it evaluates to (2-1)/2 = 0 for width 3 and to (2-0)/2 = 1 for width 4, while the plain form
// gives 2/2 = 1 for both.
TEST(KernelText, StrideOffsetRewriteUsesTheFilterWidthParity) {
  for (const auto& [width, expected] : std::vector<std::pair<int, std::string>>{
           {3, "x*2+((2-(3%2))/2)"}, {4, "x*2+((2-(4%2))/2)"}}) {
    TextLayer t("co2d");
    t.layer.kernelSource = "x*STRIDES+(STRIDES/2)";
    t.layer.strides = 2;
    t.layer.filterWidth = width;
    ASSERT_TRUE(t.layer.applyMacros(true));
    EXPECT_EQ(t.layer.substitutedSource, expected);
    // Each call starts again from kernelSource, so the rewrite made by the call before does not
    // carry over.
    ASSERT_TRUE(t.layer.applyMacros(false));
    EXPECT_EQ(t.layer.substitutedSource, "x*2+(2/2)");
  }
}

TEST(KernelText, LayerWithoutTextFailsAtMacros) {
  // loadKernel is not called, so kernelSource is still empty when the macros are applied.
  TextLayer t("avg2");
  EXPECT_FALSE(t.layer.applyMacros(false));
  EXPECT_EQ(t.errors, std::vector<std::string>{"No kernel source for layer avg2"});
}

TEST(KernelText, ActivationNames) {
  TextLayer t("co2d");
  for (const auto& [code, name] :
       std::vector<std::pair<const char*, const char*>>{{"elu ", "activationElu"},
                                                        {"relu", "activationRelu"},
                                                        {"lre1", "activationLeakyRelu1"},
                                                        {"lre3", "activationLeakyRelu3"},
                                                        {"sigm", "activationSigmoid"},
                                                        {"line", "activationLinear"}}) {
    t.layer.activation = fourCC(code);
    EXPECT_EQ(t.layer.getActivationFunctionName(), name);
  }
  EXPECT_TRUE(t.errors.empty());
  t.layer.activation = fourCC("tanh");
  // An unknown code is reported but still returned as its own four characters, so a name that
  // OpenCL itself provides can work as the activation.
  EXPECT_EQ(t.layer.getActivationFunctionName(), "tanh");
  EXPECT_EQ(t.errors, std::vector<std::string>{"No activation functions found!\n"});
}

TEST(KernelText, UnknownActivationFailsTheBuild) {
  zvtest::OpenCLTestContext cl;
  ASSERT_TRUE(cl.ok());
  ModelStreamWriter writer(5);
  ConvolutionParams p;
  p.activation = "zzzz";  // no such function (unlike "tanh", an OpenCL built-in)
  p.inputChannels = 3;
  p.outputChannels = 1;
  p.weights.assign(3, 1.0f);
  p.bias = {0.0f};
  writer.addConvolution("co2d", writer.addInput(), p);
  std::vector<std::string> errors;
  NNModel model([&errors](std::string text) { errors.push_back(text); });
  std::istringstream stream(writer.bytes());
  // Loading accepts the unknown activation; the failure comes in calculateImageSizes, where the
  // kernels are compiled.
  ASSERT_TRUE(model.loadModelFromStream(cl.context, cl.device, stream));
  model.setInputsSizes({{4, 4, 3}});
  oclErrorLog.clear();
  EXPECT_FALSE(model.calculateImageSizes(cl.context, cl.device, 3));
  // Two channels are checked: the missing activation goes to oclErrorLog, and the failed
  // compilation goes to the model's own callback.
  EXPECT_NE(oclErrorLog.find("No activation functions found!\n"), std::string::npos);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Error compiling kernels!");
  oclErrorLog.clear();
}

TEST(KernelText, CreateKernelNamesSlotsAfterTheLayer) {
  zvtest::OpenCLTestContext cl;
  ASSERT_TRUE(cl.ok());
  // Holds the suffixed names for slots 0 and 1 and the bare name, so one program serves both
  // naming schemes.
  const std::string source =
      "__kernel void kernel4_0(int a) {}\n__kernel void kernel4_1(int a) {}\n"
      "__kernel void kernel4(int a) {}\n";
  const char* text = source.c_str();
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(cl.context, 1, &text, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(clBuildProgram(program, 1, &cl.device, nullptr, nullptr, nullptr), CL_SUCCESS);

  NNLayer two(fourCC("IIRB"));  // two kernels: _0 and _1
  EXPECT_TRUE(two.createKernel("kernel4", nullptr, nullptr, program, 0, 0));
  EXPECT_NE(two.kernels[0], nullptr);
  EXPECT_NE(two.kernels[1], nullptr);
  EXPECT_EQ(two.kernels[2], nullptr);

  NNLayer one(fourCC("relu"));
  EXPECT_TRUE(one.createKernel("kernel4", nullptr, nullptr, program, 0, 0));
  EXPECT_NE(one.kernels[0], nullptr);

  NNLayer split(fourCC("spli"));
  // createKernel puts the count of "spli" back to 1 and so looks up the bare name; with 5 it would
  // ask for kernel4_2, which this program does not define.
  split.kernelCount = 5;
  EXPECT_TRUE(split.createKernel("kernel4", nullptr, nullptr, program, 0, 0));
  EXPECT_EQ(split.kernelCount, 1);

  oclErrorLog.clear();
  NNLayer groupNorm(fourCC("grpn"));  // six kernels: _2 to _5 are missing from this program
  EXPECT_FALSE(groupNorm.createKernel("kernel4", nullptr, nullptr, program, 0, 0));
  EXPECT_EQ(groupNorm.kernelCount, 6);
  EXPECT_NE(oclErrorLog.find("CL_INVALID_KERNEL_NAME"), std::string::npos);
  oclErrorLog.clear();

  NNLayer none(fourCC("relu"));
  // With a count of zero no name is looked up, so even "missing" succeeds.
  none.kernelCount = 0;
  EXPECT_TRUE(none.createKernel("missing", nullptr, nullptr, program, 0, 0));
  // Drops the test's own reference. The layers above still hold kernels at this point, and OpenCL
  // keeps a program alive until its kernels are released.
  clReleaseProgram(program);
}

}  // namespace
