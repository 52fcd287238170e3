// The composed tiled run (predictByTilesComposed): every pixel of the result reaches the sink
// once, with the whole run's samples, at a time no later tile reads the image there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "test_facade_fake_backend.h"

namespace {

using zvtest::FakeBackend;

std::vector<float> makeImage(int width, int height) {
  std::vector<float> samples(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f + 0.4f * std::sin(0.37f * static_cast<float>(i % 997) + 0.11f * (i / 997));
  return samples;
}

// Every output sample depends on every sample of its tile (through the tile's mean), so a
// composed region written over before a later tile read it would change that tile's output.
void mixingNetwork(const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
  const size_t n = static_cast<size_t>(w) * h;
  double sum = 0.0;
  for (size_t i = 0; i < n * c; ++i) sum += in[i];
  const float mean = static_cast<float>(sum / static_cast<double>(n * c));
  oc = 4;
  out.resize(n * 4);
  for (size_t p = 0; p < n; ++p) {
    for (int k = 0; k < 3; ++k) out[p * 4 + k] = 0.5f * in[p * c + std::min(k, c - 1)] + mean;
    out[p * 4 + 3] = mean;
  }
}

struct Grid {
  int width, height, tileSize, step, downscale;
};

class TilingComposedTest : public ::testing::Test {
 protected:
  void SetUp() override { Varnetic::enterCount = 0; }
  void TearDown() override { EXPECT_EQ(Varnetic::enterCount, 0); }
};

TEST_F(TilingComposedTest, EveryPixelOnceWithTheWholeRunsSamplesOnceNoTileReadsIt) {
  const Grid grids[] = {
      {23, 17, 6, 4, -1},   // 6 x 5 tiles, margin 1, last column and row cut
      {16, 8, 6, 4, -1},    // the image a whole number of steps
      {23, 17, 6, 4, -2},   // reduced and enlarged: margin 2 of a step of 8
      {37, 29, 12, 4, -1},  // margin 4, as wide as the step
      {9, 9, 6, 4, 2},      // plain reduction
      {5, 3, 6, 4, -1},     // one tile
      {40, 3, 6, 4, -4},    // one row of tiles
      {3, 40, 6, 4, -1},    // one column of tiles
  };
  for (const Grid& g : grids) {
    SCOPED_TRACE(testing::Message() << g.width << " x " << g.height << ", tile " << g.tileSize
                                    << ", step " << g.step << ", factor " << g.downscale);
    const std::vector<float> pristine = makeImage(g.width, g.height);
    FakeBackend* backend = new FakeBackend;
    backend->network = mixingNetwork;
    Varnetic facade(backend);
    std::vector<float> source = pristine;
    const image_template<float> whole =
        facade.predictByTilesImageFloat(image_template<float>(g.width, g.height, 3, source.data()),
                                        g.tileSize, g.step, g.downscale, nullptr, nullptr);
    ASSERT_NE(whole.data, nullptr);
    ASSERT_EQ(whole.channels, 4);
    const std::vector<float> expected(whole.data, whole.data + whole.sampleCount());
    const int wholeRuns = backend->runs;

    const size_t pixels = static_cast<size_t>(g.width) * g.height;
    std::vector<float> composed(pixels * 4, -7.0f);
    std::vector<int> times(pixels, 0);
    const TileRegionSink sink = [&](const TileRegion& r) {
      EXPECT_EQ(r.channels, 4);
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
          const size_t p = static_cast<size_t>(y) * g.width + x;
          ++times[p];
          std::memcpy(&composed[p * 4],
                      r.samples + (static_cast<size_t>(y - r.y) * r.stride + (x - r.x)) * 4,
                      4 * sizeof(float));
          // The sink may write over the image here: a later tile reading it would see NaN.
          for (int c = 0; c < 3; ++c) source[p * 3 + c] = std::numeric_limits<float>::quiet_NaN();
        }
      return true;
    };
    ASSERT_TRUE(
        facade.predictByTilesComposed(image_template<float>(g.width, g.height, 3, source.data()),
                                      g.tileSize, g.step, g.downscale, nullptr, nullptr, sink));
    EXPECT_EQ(backend->runs, 2 * wholeRuns);
    size_t notOnce = 0, differing = 0;
    for (size_t p = 0; p < pixels; ++p) notOnce += times[p] != 1;
    for (size_t i = 0; i < expected.size(); ++i)
      differing += std::memcmp(&expected[i], &composed[i], sizeof(float)) != 0;
    EXPECT_EQ(notOnce, 0u);
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(TilingComposedTest, AFailureOrARefusingSinkEndsTheRunWithoutResult) {
  const std::vector<float> pristine = makeImage(23, 17);
  struct Case {
    const char* name;
    int failAtRun;     // the backend fails from this run on (0: never)
    int refuseAt;      // the sink refuses this region (0: never)
    const char* text;  // the facade's error text
  };
  const Case cases[] = {
      {"model fails on the fourth tile", 4, 0, "engine reason\n\nModel returned 0 channels\n"},
      {"sink refuses its third region", 0, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend* backend = new FakeBackend;
    backend->network = mixingNetwork;
    if (c.failAtRun > 0) backend->errorText = "engine reason";
    backend->beforeRun = [backend, &c] {
      if (c.failAtRun > 0 && backend->runs >= c.failAtRun) backend->failRun = true;
    };
    Varnetic facade(backend);
    std::vector<float> source = pristine;
    int regions = 0;
    const TileRegionSink sink = [&](const TileRegion&) { return ++regions != c.refuseAt; };
    EXPECT_FALSE(facade.predictByTilesComposed(image_template<float>(23, 17, 3, source.data()), 6,
                                               4, -1, nullptr, nullptr, sink));
    EXPECT_EQ(facade.getErrorText(2048), c.text);
    EXPECT_EQ(facade.takeImage().data, nullptr) << "the facade keeps no result";
    if (c.refuseAt > 0) {
      EXPECT_EQ(regions, c.refuseAt) << "no region after the refusal";
    }
  }
}

TEST_F(TilingComposedTest, AMarginWiderThanTheStepIsRefused) {
  std::vector<float> image = makeImage(20, 20);
  Varnetic facade(new FakeBackend);
  int regions = 0;
  // Tile 14, step 4: the margin (5) is wider than the step, so the tile two steps on still reads
  // a centre.
  EXPECT_FALSE(facade.predictByTilesComposed(image_template<float>(20, 20, 3, image.data()), 14, 4,
                                             -1, nullptr, nullptr,
                                             [&](const TileRegion&) { return ++regions > 0; }));
  EXPECT_EQ(regions, 0);
  EXPECT_EQ(facade.getErrorText(2048), "\nVarnetic error - the tile margin is wider than the step");
}

}  // namespace
