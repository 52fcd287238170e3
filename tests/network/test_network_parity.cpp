// The shipped networks load in the engine and compute what the training framework computed:
// the engine's output on a committed input is compared with PyTorch's output for that input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "network/ShippedModels.h"

namespace {

using zvnet::LoadedModel;
using zvnet::readBytes;
using zvnet::readFloats;
using zvnet::sourcePath;

// Absolute bound on one output value, shared by both comparisons with the training framework
// below.
constexpr float kTolerance = 1e-4f;

// Copies the four bytes instead of casting the pointer, so the offset needs no alignment. The
// value is read in the host's byte order and nothing checks the range: callers must make sure that
// offset + 4 lies within bytes.
int32_t wordAt(const std::vector<char>& bytes, size_t offset) {
  int32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST(ShippedNetworks, DirtNetworkIsAVersion5StreamWithItsLastLayerAsOutput) {
  const std::vector<char> bytes = readBytes(sourcePath("resources/Qosh.cnn"));
  // Stops here when the file is missing, since readBytes then returns an empty vector and the
  // fixed offsets below would read past its end.
  ASSERT_GE(bytes.size(), 1000u);
  EXPECT_EQ(std::string(bytes.data(), 4), "NNin");
  EXPECT_EQ(wordAt(bytes, 4), 5);
  EXPECT_EQ(wordAt(bytes, 12), 1);  // one input
  const int32_t layers = wordAt(bytes, 28);
  ASSERT_GT(layers, 1);
  ASSERT_EQ(wordAt(bytes, 32), 1);           // one output ...
  // Layer indices count from zero. With a single output its index fills bytes 36 to 39, which is
  // why the next tag is expected at 40.
  EXPECT_EQ(wordAt(bytes, 36), layers - 1);  // ... the last layer
  EXPECT_EQ(std::string(bytes.data() + 40, 4), "LAYS");
}

TEST(ShippedNetworks, DirtNetworkMatchesTheTrainingFrameworkOnTheFixture) {
  LoadedModel model("Qosh");
  ASSERT_TRUE(model.ok()) << model.error;
  std::vector<float> input = readFloats(sourcePath("tests/network/fixtures/qosh_input.bin"));
  const std::vector<float> expected =
      readFloats(sourcePath("tests/network/fixtures/qosh_expected.bin"));
  // 12288 floats, or 49152 bytes; an absent fixture gives 0 and ends the test before the buffer is
  // used.
  ASSERT_EQ(input.size(), 64u * 64u * 3u);
  ASSERT_EQ(expected.size(), 64u * 64u * 4u);

  const image_template<float> out =
      model.facade->predictImageFloat(image_template<float>(64, 64, 3, input.data()), false, true);
  ASSERT_NE(out.data, nullptr) << model.facade->getErrorText(2048);
  // The loop below indexes the output by the expected size, 16384 samples, so the shape has to be
  // settled first.
  ASSERT_EQ(out.shape(), "(64, 64, 4)");
  float worst = 0.0f;
  size_t worstAt = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const float d = std::fabs(out.data[i] - expected[i]);
    if (!(d <= worst)) {  // also catches NaN
      worst = d;
      worstAt = i;
    }
  }
  // Samples are interleaved by pixel: sample 4097 is pixel 1024 (column 0, row 16), channel 1.
  EXPECT_LE(worst, kTolerance) << "sample " << worstAt << " (pixel " << worstAt / 4 << ", channel "
                               << worstAt % 4 << "): engine " << out.data[worstAt] << ", PyTorch "
                               << expected[worstAt];
}

TEST(ShippedNetworks, FaceSizeNetworkReturnsTheTrainingFrameworksValue) {
  LoadedModel model("regression_facesize");
  ASSERT_TRUE(model.ok()) << model.error;
  // The same generated input as tools/training/export.py.
  std::vector<float> input(256 * 256 * 3);
  // Values run from 0 to 1 in sixteenths: x 1, y 2, c 1 gives 38 % 17 = 4, so 0.25.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c)
        input[(y * 256 + x) * 3 + c] = static_cast<float>((7 * x + 13 * y + 5 * c) % 17) / 16.0f;
  float expected = 0.0f;
  // If the file cannot be opened, expected stays 0.
  std::ifstream(sourcePath("tests/network/fixtures/facesize_expected.txt")) >> expected;

  const float* out = model.facade->predictFloat(input.data(), 256, 256, 3, false, true);
  ASSERT_NE(out, nullptr) << model.facade->getErrorText(2048);
  EXPECT_NEAR(out[0], expected, kTolerance);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_LT(out[0], 1.0f);
}

}  // namespace
