// A grayscale photograph's result has no colour, whatever the network does to its channels;
// a colour photograph's result keeps the network's colours.
#include <gtest/gtest.h>

#include <string>

#include "engine/photo_creator.h"
#include "test_processing_fake_backend.h"

namespace {

using zvtest::EngineFakeBackend;

// A network that lifts red and lowers blue: on a gray picture it would leave coloured pixels.
void tint(const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
  out.assign(in, in + static_cast<size_t>(w) * h * c);
  for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
    out[p * c] += 0.2f;
    out[p * c + 2] -= 0.1f;
  }
  oc = c;
}

// The output of an engine for a picture whose pixels are (v, v + colour, v).
image_template<float> outputFor(float colour) {
  ZoruzEvodove engine(false);
  auto* dirt = new EngineFakeBackend;
  dirt->network = tint;
  engine.inferenceEngines = {new Varnetic(dirt), new Varnetic(new EngineFakeBackend)};
  const int w = 40, h = 30;
  auto* block = new float[w * h * 3];
  for (int i = 0; i < w * h; ++i) {
    const float v = 0.2f + 0.6f * static_cast<float>(i % w) / w;
    block[i * 3] = v;
    block[i * 3 + 1] = v + colour;
    block[i * 3 + 2] = v;
  }
  image_template<float> image(w, h, 3, block);
  EXPECT_TRUE(engine.LoadTexture(image));
  image_template<float> out;
  EXPECT_TRUE(engine.GetOutputImage(out, nullptr, true));
  return out;
}

TEST(GrayscaleResult, AGrayPictureStaysGrayAndAColourOneKeepsItsColours) {
  const image_template<float> gray = outputFor(0.0f);
  ASSERT_NE(gray.data, nullptr);
  size_t coloured = 0;
  for (int p = 0; p < gray.width * gray.height; ++p) {
    const float* px = gray.data + p * 4;
    coloured += px[0] != px[1] || px[0] != px[2] ? 1 : 0;
  }
  EXPECT_EQ(coloured, 0u);
  EXPECT_NEAR(gray.data[0], 0.2f + (0.2f - 0.1f) / 3.0f, 1e-5f) << "the mean of the tint";
  delete[] gray.data;

  const image_template<float> colour = outputFor(0.01f);
  ASSERT_NE(colour.data, nullptr);
  EXPECT_NEAR(colour.data[0] - colour.data[2], 0.3f, 1e-5f) << "a colour picture keeps the tint";
  delete[] colour.data;
}

}  // namespace
