// Damaged model streams found by fuzzing the loader: each one is refused (or sized) with a
// message, without overflowing arithmetic or touching memory it does not own. The sanitizer
// builds turn any regression into a hard failure.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "NNInference/NNModel.h"
#include "support/ModelStreamWriter.h"
#include "support/OpenCLTestContext.h"

using zvtest::ConvolutionParams;
using zvtest::ModelStreamWriter;
using zvtest::PayloadBuilder;

namespace {

struct DamagedStream {
  const char* name;
  std::function<std::string()> bytes;
  bool loads;             // the loader accepts it
  const char* errorText;  // a message that must be among those sent ("" = no check)
  bool sizingSucceeds;    // when it loads: the sizing plan for a 16 x 12 input
};

std::ostream& operator<<(std::ostream& out, const DamagedStream& c) { return out << c.name; }

// A convolution record whose count words are given directly (no weights follow).
std::string convolutionWithCounts(const char* code, int32_t outputChannels, int32_t width,
                                  int32_t height, int32_t inputChannels) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  PayloadBuilder payload;
  payload.int32(1).int32(1);  // strides
  payload.int32(1).int32(1);  // dilation
  payload.code("line").int32(outputChannels).int32(width).int32(height).int32(inputChannels);
  writer.addLayer(code, {in}, payload.bytes());
  return writer.bytes();
}

const DamagedStream kDamagedStreams[] = {
    {"ConvolutionCountsWhoseProductOverflows64Bits",
     [] { return convolutionWithCounts("co2d", 2000000000, 2000000000, 2000000000, 2000000000); },
     false, "Fatal NN error: File corrupt", false},
    {"DepthwiseCountsWhoseProductOverflows64Bits",
     [] { return convolutionWithCounts("depw", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX); },
     false, "Fatal NN error: File corrupt", false},
    {"SeparableCountsWhoseProductOverflows",
     [] { return convolutionWithCounts("sepa", 1, INT32_MAX, INT32_MAX, INT32_MAX); }, false,
     "Fatal NN error: File corrupt", false},
    {"ConvolutionWithNegativeCountAfterLargeOnes",
     [] { return convolutionWithCounts("co2d", -1, 65536, 65536, 65536); }, false,
     "Fatal NN error: File corrupt", false},
    {"SplitWhoseChannelRangeOverflows",
     [] {
       ModelStreamWriter writer;
       const int in = writer.addInput(3);
       writer.addSplit(in, -1667995308, 845641313);
       return writer.bytes();
     },
     false, "Fatal NN error: File corrupt", false},
    {"SplitWithTheWidestRangeThatFits",
     [] {
       ModelStreamWriter writer;
       const int in = writer.addInput(3);
       writer.addSplit(in, 0, INT32_MAX);
       return writer.bytes();
     },
     true, "", false},
    {"ReshapeOfATileWhoseElementCountOverflows",
     [] {
       ModelStreamWriter writer;
       const int in = writer.addInput(3);
       const int tile = writer.addTarget("Tile", in, 1 << 30, 1 << 30, 1 << 30);
       writer.addTarget("Resh", tile, 1, 1, 1);
       return writer.bytes();
     },
     true, "Tensor too large for layer 1", false},
    {"ReshapeToAnOverflowingTarget",
     [] {
       ModelStreamWriter writer;
       const int in = writer.addInput(3);
       writer.addTarget("Resh", in, INT32_MAX, INT32_MAX, INT32_MAX);
       return writer.bytes();
     },
     true, "Tensor too large for layer 1", false},
};

class RobustModelStream : public ::testing::TestWithParam<DamagedStream> {
 protected:
  void SetUp() override { ASSERT_TRUE(cl.ok()) << "no OpenCL device"; }

  std::string allErrors() const {
    std::string all;
    for (const std::string& e : errors) all += e + "|";
    return all;
  }

  zvtest::OpenCLTestContext cl;
  std::vector<std::string> errors;
  NNModel model{[this](std::string text) { errors.push_back(text); }};
};

TEST_P(RobustModelStream, IsRefusedOrSizedWithAMessage) {
  const DamagedStream& c = GetParam();
  std::istringstream stream(c.bytes());
  bool loaded = false;
  try {
    loaded = model.loadModelFromStream(cl.context, cl.device, stream);
  } catch (const std::exception& e) {
    FAIL() << "unexpected exception " << e.what();
  }
  ASSERT_EQ(loaded, c.loads) << allErrors();
  if (!loaded) {
    EXPECT_TRUE(model.layers.empty()) << "a failed load unloads the model";
  } else {
    model.setInputsSizes({image_sizes{16, 12, 3}});
    EXPECT_EQ(model.calculateImageSizes(nullptr, nullptr, 3), c.sizingSucceeds) << allErrors();
  }
  if (*c.errorText) {
    EXPECT_NE(allErrors().find(c.errorText), std::string::npos) << allErrors();
  }
  model.unload();
}

// A version-4 header whose input-count word is huge: a run's one size used to be copied once per
// declared input (gigabytes). The loader refuses such a count.
TEST_F(RobustModelStream, HugeDeclaredInputCountIsRefused) {
  ModelStreamWriter writer(4);
  writer.inputCount = 0x654d0101;
  const int in = writer.addInput(3);
  writer.addPlain("relu", {in});
  std::istringstream stream(writer.bytes());
  EXPECT_FALSE(model.loadModelFromStream(cl.context, cl.device, stream));
  EXPECT_NE(allErrors().find("Fatal NN error: File corrupt"), std::string::npos) << allErrors();
  EXPECT_TRUE(model.layers.empty());
}

// The same huge count behind a negative layer count (a stream without layers) is refused too:
// the early success for such streams used to hand the count on to the sizing.
TEST_F(RobustModelStream, HugeDeclaredInputCountWithoutLayersIsRefused) {
  std::string bytes = "NNin";
  for (const int32_t word : {4, 0, 0x3a010100, 0, 0, 0, -421075226}) {
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  std::istringstream stream(bytes);
  EXPECT_FALSE(model.loadModelFromStream(cl.context, cl.device, stream));
  EXPECT_NE(allErrors().find("Fatal NN error: File corrupt"), std::string::npos) << allErrors();
  EXPECT_TRUE(model.layers.empty());
}

INSTANTIATE_TEST_SUITE_P(Fuzzed, RobustModelStream, ::testing::ValuesIn(kDamagedStreams),
                         [](const ::testing::TestParamInfo<DamagedStream>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

}  // namespace
