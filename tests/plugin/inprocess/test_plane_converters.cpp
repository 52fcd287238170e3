// The converters between host planes and the engine's float images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "plugin/PlaneConverters.h"

namespace {

// Checks embedding a host plane into a float image, compositing over white, and extracting a plane
// again, with buffers small enough to work out by hand. Byte vectors play the host's planes, and
// two memcpy helpers turn typed samples into bytes and back, so one table can hold 8, 16 and
// 32-bit cases. The images borrow the storage of a float vector, which has to outlive them and
// keep its size. Markers such as -7 and 9 fill places a converter has to leave alone, so a stray
// write shows up.
template <typename T>
std::vector<unsigned char> bytesOf(const std::vector<T>& samples) {
  std::vector<unsigned char> bytes(samples.size() * sizeof(T));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

template <typename T>
std::vector<T> samplesOf(const std::vector<unsigned char>& bytes) {
  // The byte count has to be a multiple of the sample size: the division rounds down, while the
  // copy below still moves every byte.
  std::vector<T> samples(bytes.size() / sizeof(T));
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

// A 3-channel image of w x h filled with a marker.
struct Rgb {
  // Declared before the image because members are built in this order, and the image takes this
  // vector's data pointer.
  std::vector<float> samples;
  image_template<float> image;
  Rgb(int w, int h, int channels = 3)
      : samples(static_cast<size_t>(w) * h * channels, -7.0f),
        image(w, h, channels, samples.data()) {}
  float at(int x, int y, int c) const {
    // Samples are interleaved by pixel: in a 3-wide, 3-channel image, (2, 1) channel 1 is (1 * 3 +
    // 2) * 3 + 1 = 16.
    return samples[(static_cast<size_t>(y) * image.width + x) * image.channels + c];
  }
};

TEST(EmbedPlane, EachDepthBecomesItsFloatAndOnlyThatChannelIsWritten) {
  struct Case {
    int depth;
    std::vector<unsigned char> plane;  // 2 x 2, packed
    std::vector<float> expected;
  };
  // Full scale at 16 bits is 32768, so 16384 gives 0.5 and 65535 gives almost 2 without being
  // limited. Floats pass as they are, including -0.5 and 1.5.
  const Case cases[] = {
      {8, {0, 255, 128, 51}, {0.0f, 1.0f, 128.0f / 255.0f, 0.2f}},
      {16, bytesOf<uint16_t>({0, 32768, 16384, 65535}), {0.0f, 1.0f, 0.5f, 65535.0f / 32768.0f}},
      {32, bytesOf<float>({0.25f, -0.5f, 1.5f, 0.125f}), {0.25f, -0.5f, 1.5f, 0.125f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    for (int plane = 0; plane < 3; ++plane) {
      Rgb rgb(2, 2);
      std::vector<unsigned char> source = c.plane;
      // Two packed samples make a row of 2, 4 or 8 bytes, depending on the depth.
      imageEmbedPlaneIntoRGBFloat(source.data(), rgb.image, 2 * c.depth / 8, c.depth, plane);
      for (int i = 0; i < 4; ++i)
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_EQ(rgb.at(i % 2, i / 2, ch), ch == plane ? c.expected[i] : -7.0f);
    }
  }
}

TEST(EmbedPlane, RowBytesSkipPaddingAndUnknownDepthsWriteNothing) {
  // Two rows of three bytes with two bytes of padding each.
  std::vector<unsigned char> padded = {10, 20, 30, 99, 99, 40, 50, 60, 99, 99};
  Rgb rgb(3, 2);
  imageEmbedPlaneIntoRGBFloat(padded.data(), rgb.image, 5, 8, 1);
  // The second row starts at byte 5. Taking the width of 3 as the row length would read the
  // padding value 99 here instead of 40.
  EXPECT_EQ(rgb.at(0, 1, 1), 40.0f / 255.0f);
  EXPECT_EQ(rgb.at(2, 1, 1), 60.0f / 255.0f);

  Rgb untouched(3, 2);
  for (int depth : {1, 12, 64})
    imageEmbedPlaneIntoRGBFloat(padded.data(), untouched.image, 5, depth, 0);
  imageEmbedPlaneIntoRGBFloat(padded.data(), untouched.image, 5, 8, 3);  // no such channel
  for (float v : untouched.samples) EXPECT_EQ(v, -7.0f);
}

TEST(PremultiplyToWhite, CompositesOverWhiteAndKeepsAlpha) {
  std::vector<float> px = {0.2f, 0.4f, 0.6f, 1.0f,   // opaque: unchanged
                           0.2f, 0.4f, 0.6f, 0.0f,   // clear: white
                           0.2f, 0.4f, 0.6f, 0.5f,   // half
                           0.2f, 0.4f, 0.6f, 3.0f};  // alpha above 1 counts as 1
  image_template<float> image(2, 2, 4, px.data());
  imagePremultiplyAlphaToWhite(image);
  // The half-clear pixel gives 0.2 * 0.5 + (1 - 0.5) = 0.6. The alpha of 3 is limited only for the
  // arithmetic and is itself kept.
  const std::vector<float> expected = {0.2f, 0.4f, 0.6f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f,
                                       0.6f, 0.7f, 0.8f, 0.5f, 0.2f, 0.4f, 0.6f, 3.0f};
  for (size_t i = 0; i < px.size(); ++i) EXPECT_FLOAT_EQ(px[i], expected[i]) << i;

  // An opaque pixel keeps every bit: 1 - (1 - 0.1f) is not 0.1f in single precision.
  std::vector<float> opaque = {0.1f, 0.40685883f, 1e-7f, 1.0f};
  image_template<float> one(1, 1, 4, opaque.data());
  imagePremultiplyAlphaToWhite(one);
  // Compared exactly, since EXPECT_FLOAT_EQ would accept the very rounding error this case is
  // about.
  EXPECT_EQ(opaque, std::vector<float>({0.1f, 0.40685883f, 1e-7f, 1.0f}));

  std::vector<float> three = {0.2f, 0.4f, 0.0f};
  image_template<float> rgb(1, 1, 3, three.data());
  imagePremultiplyAlphaToWhite(rgb);
  EXPECT_EQ(three, std::vector<float>({0.2f, 0.4f, 0.0f})) << "no alpha: nothing to composite";
}

// One RGBA pixel row of four, plane 0 holding the values to convert.
image_template<float> rowOf(std::vector<float>& storage, const std::vector<float>& values) {
  // Assigning may move the buffer, so an image made by an earlier call with the same storage must
  // no longer be used.
  storage.assign(values.size() * 4, 0.0f);
  for (size_t i = 0; i < values.size(); ++i) storage[i * 4] = values[i];
  return image_template<float>(static_cast<int>(values.size()), 1, 4, storage.data());
}

TEST(ExtractPlane, EachDepthRoundsTruncatesOrCopies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> storage;
  const image_template<float> image =
      rowOf(storage, {0.0f, 1.0f, 0.5f / 255.0f, 0.4999f / 255.0f, 1.5f, -0.25f, 0.5f, nan});

  std::vector<unsigned char> bytes(8, 77);
  imageExtractPlaneFromRGBFloatWithMask(image, bytes.data(), 8, 0, nullptr, 8);
  // At 8 bits, 0.5 / 255 rounds up to 1 and 0.4999 / 255 down to 0; 1.5 and -0.25 are limited to
  // 255 and 0, 0.5 gives 127.5 and so 128, and NaN becomes 0. The null mask selects every pixel.
  EXPECT_EQ(bytes, std::vector<unsigned char>({0, 255, 1, 0, 255, 0, 128, 0}));

  std::vector<unsigned char> words(16, 0);
  imageExtractPlaneFromRGBFloatWithMask(image, words.data(), 16, 0, nullptr, 8);
  // The third value scales to 32768 * 0.5 / 255, about 64.25, and is stored as 64.
  EXPECT_EQ(samplesOf<uint16_t>(words),
            std::vector<uint16_t>({0, 32768, 64, 64, 32768, 0, 16384, 0}));

  std::vector<unsigned char> floats(32, 0);
  imageExtractPlaneFromRGBFloatWithMask(image, floats.data(), 32, 0, nullptr, 8);
  const std::vector<float> copied = samplesOf<float>(floats);
  // Floats are copied without limits. The loop stops before the eighth sample because NaN compares
  // unequal even to itself.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(copied[i], storage[i * 4]) << i;
}

// The mask selects a pixel when it is at least half on, at the mask's own depth; unselected
// samples keep what the destination held.
TEST(ExtractPlane, MasksOfEveryDepthSelectFromHalfOn) {
  struct Case {
    int maskDepth;
    std::vector<unsigned char> mask;  // four samples: off, just below half, half, full
  };
  // Half on means 128 of 255, about 0.502. The two middle float masks lie just either side of it,
  // so a threshold of plain 0.5 would wrongly select 127.9 / 255.
  const Case cases[] = {
      {8, {0, 127, 128, 255}},
      {16, bytesOf<uint16_t>({0, 16383, 16384, 32768})},
      {32, bytesOf<float>({0.0f, 127.9f / 255.0f, 128.1f / 255.0f, 1.0f})},
  };
  std::vector<float> storage;
  const image_template<float> image = rowOf(storage, {1.0f, 1.0f, 1.0f, 1.0f});
  for (const Case& c : cases)
    for (int depth : {8, 16, 32}) {
      SCOPED_TRACE(testing::Message() << "mask " << c.maskDepth << ", image " << depth);
      std::vector<unsigned char> mask = c.mask;
      std::vector<unsigned char> out(4 * depth / 8, 0);
      imageExtractPlaneFromRGBFloatWithMask(image, out.data(), depth, 0, mask.data(), c.maskDepth);
      for (int i = 0; i < 4; ++i) {
        // One nonzero byte is enough to prove a write: the destination starts at zero, and 1.0
        // stored as 32768 or as a float also contains zero bytes.
        const bool written =
            std::any_of(out.begin() + i * depth / 8, out.begin() + (i + 1) * depth / 8,
                        [](unsigned char b) { return b != 0; });
        EXPECT_EQ(written, i >= 2) << i;
      }
    }
}

TEST(ExtractPlane, RowBytesOfDestinationAndMaskAreHonoured) {
  std::vector<float> px(2 * 2 * 4, 0.0f);
  for (int i = 0; i < 4; ++i) px[i * 4 + 2] = 1.0f;  // plane 2 holds 1
  const image_template<float> image(2, 2, 4, px.data());
  std::vector<unsigned char> out = {9, 9, 9, 9, 9, 9, 9, 9};  // rows of 4 bytes
  std::vector<unsigned char> mask = {255, 0, 5, 0, 255, 5};   // rows of 3 bytes
  imageExtractPlaneFromRGBFloatWithMask(image, out.data(), 8, 2, mask.data(), 8, 4, 3);
  // With mask rows of 3 bytes, only pixels (0, 0) and (1, 1) are on. With destination rows of 4
  // they land at bytes 0 and 4 + 1 = 5, and the padding keeps its 9s.
  EXPECT_EQ(out, std::vector<unsigned char>({255, 9, 9, 9, 9, 255, 9, 9}));
}

}  // namespace
