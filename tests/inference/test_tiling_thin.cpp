// A photograph thinner than a tile's step (one row of tiles, or one column): its tiles share model
// runs, each in a slot of its own with its own margins, so that the runs follow the photograph's
// pixels rather than its length; every pixel of the result is the one a run per tile gives, also
// reduced, enlarged and mended, and through the composed run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "test_facade_fake_backend.h"

namespace {

using zvtest::FakeBackend;

// A local network, as the dirt network is: each output sample is the mean of the 3 x 3 samples
// around it (zero beyond the tile, as the convolutions pad), and a mask channel that opens where
// the picture is dark, so that the outline mend has work at the reduced sizes.
void localNetwork(const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
  oc = 4;
  out.assign(static_cast<size_t>(w) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      for (int k = 0; k < 3; ++k) {
        float sum = 0.0f;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int sx = x + dx, sy = y + dy;
            if (sx >= 0 && sy >= 0 && sx < w && sy < h)
              sum += in[(static_cast<size_t>(sy) * w + sx) * c + std::min(k, c - 1)];
          }
        o[k] = sum / 9.0f;
      }
      o[3] = in[(static_cast<size_t>(y) * w + x) * c] < 0.4f ? 1.0f : 0.0f;
    }
}

std::vector<float> thinPhotograph(int width, int height) {
  std::vector<float> samples(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f + 0.45f * std::sin(0.29f * static_cast<float>(i) + 0.7f * (i % 5));
  return samples;
}

struct TiledRun {
  std::vector<float> result;
  int modelRuns = 0;
  int progressReports = 0;
};

TiledRun tiled(const std::vector<float>& pixels, int width, int height, int tile, int step,
               int factor, bool pack) {
  FakeBackend* backend = new FakeBackend;
  backend->network = localNetwork;
  Varnetic facade(backend);
  facade.setPackThinPhotographs(pack);
  std::vector<float> source = pixels;
  TiledRun run;
  const auto progress = [](void* context, float) {
    ++static_cast<TiledRun*>(context)->progressReports;
    return false;
  };
  const image_template<float> result = facade.predictByTilesImageFloat(
      image_template<float>(width, height, 3, source.data()), tile, step, factor, progress, &run);
  if (result.data) run.result.assign(result.data, result.data + result.sampleCount());
  run.modelRuns = backend->runs;
  return run;
}

TEST(TilingThin, ThinPhotographsShareModelRunsAndGiveEveryPixelAsAlone) {
  struct Case {
    int width, height, tile, step, factor;
    int tiles, runs;  // a run per tile, and packed
  };
  const Case cases[] = {
      // Tile 64, step 48, margin 8: a slot of 32 rows holds a photograph of up to 16.
      {500, 1, 64, 48, -1, 11, 6},
      {500, 16, 64, 48, -1, 11, 6},
      {1, 500, 64, 48, -1, 11, 6},    // tall: slots side by side
      {500, 17, 64, 48, -1, 11, 11},  // 17 + 16 rows need 48: one slot a tile
      // Tile 128, step 96, margin 16: slots of 48 rows, two a tile ...
      {1000, 1, 128, 96, -1, 11, 6},
      // ... reduced by 2 (margin 32, slots of 96): the reduction, enlargement and outline mend
      // see each piece as alone.
      {1600, 5, 128, 96, -2, 9, 5},
      {7, 1600, 128, 96, -2, 9, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << " x " << c.height << ", tile " << c.tile << ", factor " << c.factor);
    const std::vector<float> pixels = thinPhotograph(c.width, c.height);
    const TiledRun alone = tiled(pixels, c.width, c.height, c.tile, c.step, c.factor, false);
    const TiledRun packed = tiled(pixels, c.width, c.height, c.tile, c.step, c.factor, true);
    EXPECT_EQ(alone.modelRuns, c.tiles);
    EXPECT_EQ(packed.modelRuns, c.runs);
    EXPECT_EQ(packed.progressReports, c.runs + 1) << "a report a run and the final 100";
    ASSERT_EQ(packed.result.size(), alone.result.size());
    ASSERT_EQ(alone.result.size(), static_cast<size_t>(c.width) * c.height * 4);
    size_t differing = 0;
    for (size_t i = 0; i < alone.result.size(); ++i)
      differing += std::memcmp(&alone.result[i], &packed.result[i], sizeof(float)) != 0;
    EXPECT_EQ(differing, 0u);
  }
}

// The composed run of a packed photograph hands each pixel to the sink once, with the whole run's
// samples, while the sink writes over the photograph where no later piece reads it.
TEST(TilingThin, TheComposedRunOfAPackedPhotographGivesEveryPixelOnce) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "tall");
    const int width = wide ? 1000 : 3, height = wide ? 3 : 1000;
    const std::vector<float> pixels = thinPhotograph(width, height);
    const TiledRun whole = tiled(pixels, width, height, 128, 96, -1, true);
    FakeBackend* backend = new FakeBackend;
    backend->network = localNetwork;
    Varnetic facade(backend);
    std::vector<float> source = pixels;
    std::vector<float> composed(static_cast<size_t>(width) * height * 4, -7.0f);
    std::vector<int> times(static_cast<size_t>(width) * height, 0);
    const TileRegionSink sink = [&](const TileRegion& r) {
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
          const size_t p = static_cast<size_t>(y) * width + x;
          ++times[p];
          std::memcpy(&composed[p * 4],
                      r.samples + (static_cast<size_t>(y - r.y) * r.stride + (x - r.x)) * 4,
                      4 * sizeof(float));
          for (int c = 0; c < 3; ++c) source[p * 3 + c] = std::numeric_limits<float>::quiet_NaN();
        }
      return true;
    };
    ASSERT_TRUE(
        facade.predictByTilesComposed(image_template<float>(width, height, 3, source.data()), 128,
                                      96, -1, nullptr, nullptr, sink));
    EXPECT_EQ(backend->runs, whole.modelRuns);
    size_t notOnce = 0, differing = 0;
    for (int t : times) notOnce += t != 1;
    for (size_t i = 0; i < composed.size(); ++i)
      differing += std::memcmp(&composed[i], &whole.result[i], sizeof(float)) != 0;
    EXPECT_EQ(notOnce, 0u);
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
