/*
 * Runs byte images through the facade's predictByTiles with a fake backend in place of a model and
 * checks the returned bytes, the progress callback and the error texts. A test sets the backend's
 * network or failure switches through the Harness, makes the call, then reads the result or what
 * the backend recorded. Tiles are 6 wide with a step of 4 throughout, so neighbours overlap by a
 * margin of 1 on each side at factor -1.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "test_facade_fake_backend.h"

namespace {

using zvtest::FakeBackend;

struct Harness {
  // Members are initialised in declaration order, so backend must stay declared before facade,
  // which takes the pointer.
  Harness() : backend(new FakeBackend), facade(backend) { backend->loaded = true; }
  FakeBackend* backend;
  Varnetic facade;
};

std::vector<unsigned char> makeRgb(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  // 37 is odd, so the first 256 bytes all differ (0, 37, 74, ... 222, 3) and a shifted pixel or
  // swapped channel shows up.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 37) % 256);
  return rgb;
}

// A network that ignores its input and gives every pixel the same channel values.
FakeBackend::Network constantNetwork(std::vector<float> values) {
  return [values](const float*, int w, int h, int, std::vector<float>& out, int& oc) {
    oc = static_cast<int>(values.size());
    out.clear();
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), values.begin(), values.end());
  };
}

TEST(ByteTiling, ScaledRoundTripGivesTheInputBack) {
  // Neither side is a multiple of the step 4, so the last column and row of tiles are cut.
  const int W = 11, H = 7;
  std::vector<unsigned char> rgb = makeRgb(W, H);
  Harness h;
  for (int downscale : {-1, -2}) {
    const unsigned char* result = h.facade.predictByTiles(
        rgb.data(), W, H, 3, 6, 4, false, 1.0f / 255.0f, 255.0f, downscale, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(result, result + rgb.size()), rgb) << downscale;
  }
}

TEST(ByteTiling, OutputScaleRoundsTruncatesAndLimits) {
  Harness h;
  // Times 255 these are 254.49, 254.745, -127.5 and 433.5: the first two show rounding to the
  // nearest byte, the others the limits 0 and 255.
  h.backend->network = constantNetwork({0.998f, 0.999f, -0.5f, 1.7f});
  std::vector<unsigned char> rgb = makeRgb(3, 2);
  const unsigned char* result =
      h.facade.predictByTiles(rgb.data(), 3, 2, 3, 6, 4, false, 1.0f, 255.0f, -1, nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  // The result has the network's four channels per pixel, not the image's three.
  for (int pixel = 0; pixel < 6; ++pixel) {
    EXPECT_EQ(result[pixel * 4 + 0], 254);
    EXPECT_EQ(result[pixel * 4 + 1], 255);
    EXPECT_EQ(result[pixel * 4 + 2], 0);
    EXPECT_EQ(result[pixel * 4 + 3], 255);
  }
}

TEST(ByteTiling, ClassMapGivesTheIndexOfTheLargestChannel) {
  Harness h;
  // Two channels: the red and green inputs; equal values give 0.
  h.backend->network = [](const float* in, int w, int ht, int c, std::vector<float>& out, int& oc) {
    oc = 2;
    out.clear();
    for (int i = 0; i < w * ht; ++i) {
      out.push_back(in[i * c]);
      out.push_back(in[i * c + 1]);
    }
  };
  // The (red, green) pairs are (10, 20), (30, 5), (7, 7) and (0, 1), giving 1, 0, 0, 1. The result
  // is one byte per pixel, and the output scale of 255 leaves the index as it is.
  const std::vector<unsigned char> rgb = {10, 20, 0, 30, 5, 0, 7, 7, 0, 0, 1, 0};
  const unsigned char* result =
      h.facade.predictByTiles(rgb.data(), 4, 1, 3, 6, 4, true, 1.0f, 255.0f, -1, nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(result, result + 4),
            (std::vector<unsigned char>{1, 0, 0, 1}));
}

TEST(ByteTiling, TileRepeatsTheTopRowAndLeftColumnAndScalesTheInput) {
  Harness h;
  std::vector<unsigned char> rgb = makeRgb(5, 5);
  // P 6, T 4, d 1: margin 1, so the first tile starts at (-1, -1); four input channels.
  ASSERT_NE(
      h.facade.predictByTiles(rgb.data(), 5, 5, 4, 6, 4, false, 0.5f, 1.0f, -1, nullptr, nullptr),
      nullptr);
  // Column c, row r of this tile is image pixel (c - 1, r - 1), stored at (r * 6 + c) * 4. Halving
  // a byte is exact in float, so exact comparison works.
  const std::vector<float>& tile = h.backend->inputs[0];
  ASSERT_EQ(tile.size(), 6u * 6u * 4u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(tile[0 * 4 + k], rgb[k] * 0.5f);                          // (-1, -1) repeats (0, 0)
    EXPECT_EQ(tile[(0 * 6 + 3) * 4 + k], rgb[2 * 3 + k] * 0.5f);        // (2, -1) repeats (2, 0)
    EXPECT_EQ(tile[(3 * 6 + 0) * 4 + k], rgb[(2 * 5) * 3 + k] * 0.5f);  // (-1, 2) repeats (0, 2)
  }
  // The image has no fourth channel to give, so that input stays 0.
  for (size_t i = 3; i < tile.size(); i += 4) EXPECT_EQ(tile[i], 0.0f);
}

TEST(ByteTiling, EmptyImageRunsNoTileAndReturnsTheResultAsItStood) {
  Harness h;
  std::vector<float> calls;
  auto record = [](void* context, float value) {
    static_cast<std::vector<float>*>(context)->push_back(value);
    return false;
  };
  // With no earlier result the return is null, yet the callback still gets its closing 100.
  EXPECT_EQ(h.facade.predictByTiles(nullptr, 0, 0, 3, 6, 4, false, 1.0f, 1.0f, -1, record, &calls),
            nullptr);
  EXPECT_EQ(calls, std::vector<float>{100.0f});
  std::vector<unsigned char> rgb = makeRgb(2, 2);
  const unsigned char* block =
      h.facade.predictByTiles(rgb.data(), 2, 2, 3, 6, 4, false, 1.0f, 1.0f, -1, nullptr, nullptr);
  ASSERT_NE(block, nullptr);
  // One zero side is enough to count as empty; the pointer from the call before comes back.
  EXPECT_EQ(
      h.facade.predictByTiles(nullptr, 2, 0, 3, 6, 4, false, 1.0f, 1.0f, -1, nullptr, nullptr),
      block);
}

TEST(ByteTiling, StopReturnsNullWithoutTheFinalCall) {
  Harness h;
  std::vector<unsigned char> rgb = makeRgb(9, 3);
  std::vector<float> calls;
  auto stopSecond = [](void* context, float value) {
    auto* seen = static_cast<std::vector<float>*>(context);
    seen->push_back(value);
    // Width 9 at step 4 makes three tiles in one row. Returning true on the second call stops the
    // run after one tile, at 100 / 3.
    return seen->size() == 2;
  };
  EXPECT_EQ(
      h.facade.predictByTiles(rgb.data(), 9, 3, 3, 6, 4, false, 1.0f, 1.0f, -1, stopSecond, &calls),
      nullptr);
  EXPECT_EQ(h.backend->runs, 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FLOAT_EQ(calls[1], 100.0f / 3.0f);
}

TEST(ByteTiling, CallbackExceptionsReachTheCaller) {
  Harness h;
  std::vector<unsigned char> rgb = makeRgb(2, 2);
  // Unlike an exception from the backend, which becomes a null result with a message, this one
  // passes through the facade.
  auto thrower = [](void*, float) -> bool { throw std::runtime_error("host gone"); };
  EXPECT_THROW(
      h.facade.predictByTiles(rgb.data(), 2, 2, 3, 6, 4, false, 1.0f, 1.0f, -1, thrower, nullptr),
      std::runtime_error);
}

TEST(ByteTiling, FailuresReturnNullWithTheirMessage) {
  std::vector<unsigned char> rgb = makeRgb(2, 2);
  {
    Harness h;
    h.backend->loaded = false;
    EXPECT_EQ(
        h.facade.predictByTiles(rgb.data(), 2, 2, 3, 6, 4, false, 1.0f, 1.0f, -1, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(h.facade.getErrorText(0), "\nVarnetic error: model not loaded, can't predict");
    EXPECT_EQ(h.backend->runs, 0);
  }
  {
    Harness h;
    h.backend->throwText = "queue lost";
    EXPECT_EQ(
        h.facade.predictByTiles(rgb.data(), 2, 2, 3, 6, 4, false, 1.0f, 1.0f, -1, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(h.facade.getErrorText(0), "\nException in modelLogic.runModel: queue lost");
  }
  {
    Harness h;
    h.backend->failRun = true;
    // The backend's own text is reported without a prefix from the facade.
    h.backend->errorText = "engine reason";
    EXPECT_EQ(
        h.facade.predictByTiles(rgb.data(), 2, 2, 3, 6, 4, false, 1.0f, 1.0f, -1, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(h.facade.getErrorText(0), "engine reason");
  }
  {
    Varnetic facade(nullptr);
    EXPECT_EQ(
        facade.predictByTiles(rgb.data(), 2, 2, 3, 6, 4, false, 1.0f, 1.0f, -1, nullptr, nullptr),
        nullptr);
  }
}

}  // namespace
