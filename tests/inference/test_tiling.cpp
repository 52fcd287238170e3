#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "NNInference/ImageScaling.h"
#include "NNInference/VarneticClass.h"
#include "platform/Settings.h"
#include "support/ModelStreamWriter.h"
#include "support/TestFolders.h"
#include "test_facade_fake_backend.h"

namespace {

using zvtest::FakeBackend;

std::vector<float> makeImage(int width, int height, int channels) {
  std::vector<float> samples(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        samples[(static_cast<size_t>(y) * width + x) * channels + c] =
            std::sin(0.37f * x + 1.3f * c) + std::cos(0.21f * y) + 0.1f * c;
  return samples;
}

// The facade with a fake backend it owns; `backend` stays valid while `facade` lives.
struct Harness {
  Harness() : backend(new FakeBackend), facade(backend) {}
  FakeBackend* backend;
  Varnetic facade;
};

struct Progress {
  std::vector<float> values;
  int stopAt = -1;  // index of the call that answers true
  static bool record(void* context, float value) {
    auto* self = static_cast<Progress*>(context);
    self->values.push_back(value);
    return static_cast<int>(self->values.size()) - 1 == self->stopAt;
  }
};

void expectNear(const image_template<float>& result, const std::vector<float>& expected,
                float tolerance) {
  ASSERT_NE(result.data, nullptr);
  ASSERT_EQ(result.sampleCount(), expected.size());
  size_t bad = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (!(std::fabs(result.data[i] - expected[i]) <= tolerance) && bad++ < 5)
      ADD_FAILURE() << "sample " << i << ": " << result.data[i] << " vs " << expected[i];
  EXPECT_EQ(bad, 0u);
}

class TilingTest : public ::testing::Test {
 protected:
  void SetUp() override { Varnetic::enterCount = 0; }
  void TearDown() override { EXPECT_EQ(Varnetic::enterCount, 0); }
};

// The photo engine's medium dirt size on a 6000 x 4000 photograph: 8 x 6 tiles of 960 image
// samples, averaged to 480, kept centres of 768 from (96, 96), last column 624 wide and last
// row 160 high.
TEST_F(TilingTest, WorkedExampleCoversTheWholePhotograph) {
  const int W = 6000, H = 4000;
  std::vector<float> image(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) image[static_cast<size_t>(y) * W + x] = (x % 97) * 0.01f + (y % 89);
  Harness h;
  // A first run with another network leaves other values in the result block, so every sample
  // checked below was written by the second run.
  h.backend->network = [](const float* in, int w, int ht, int c, std::vector<float>& out, int& oc) {
    out.assign(static_cast<size_t>(w) * ht * c, -7.0f);
    oc = c;
  };
  ASSERT_NE(h.facade
                .predictByTilesImageFloat(image_template<float>(W, H, 1, image.data()), 480, 384,
                                          -2, nullptr, nullptr)
                .data,
            nullptr);
  h.backend->network = FakeBackend().network;
  h.backend->runs = 0;
  h.backend->runSizes.clear();
  h.backend->inputs.clear();
  Progress progress;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(W, H, 1, image.data()), 480, 384, -2, Progress::record, &progress);
  EXPECT_EQ(h.backend->runs, 48);
  for (const auto& size : h.backend->runSizes) EXPECT_EQ(size, std::make_pair(480, 480));
  ASSERT_EQ(progress.values.size(), 49u);
  for (int k = 0; k < 48; ++k) EXPECT_NEAR(progress.values[k], k * 100.0f / 48.0f, 1e-4f) << k;
  EXPECT_FLOAT_EQ(progress.values[1], 2.0833333f);
  EXPECT_EQ(progress.values.back(), 100.0f);
  // The first tile's input is the 960 x 960 region from (-96, -96) averaged over 2 x 2 blocks:
  // its first 48 rows and columns mirror the image's first 96 about its edge, so the block of
  // (-2, -1) reads the image's (1, 0) and the block of (-96, -95) its (95, 94).
  const std::vector<float>& first = h.backend->inputs[0];
  const auto blockMean = [&](int x, int y) {
    return (image[y * W + x] + image[y * W + x + 1] + image[(y + 1) * W + x] +
            image[(y + 1) * W + x + 1]) /
           4.0f;
  };
  EXPECT_FLOAT_EQ(first[48 * 480 + 48], blockMean(0, 0));
  EXPECT_FLOAT_EQ(first[47 * 480 + 47], blockMean(0, 0));
  EXPECT_FLOAT_EQ(first[0], blockMean(94, 94));
  ASSERT_EQ(result.shape(), "(6000, 4000, 1)");
  expectNear(result, image, 2e-4f);
}

class IdentityTest : public TilingTest, public ::testing::WithParamInterface<int> {};

// An identity network gives back the input exactly without downscaling, and up to rounding with
// non-destructive downscaling.
TEST_P(IdentityTest, ReturnsTheInput) {
  const int W = 53, H = 41, C = 3;
  std::vector<float> image = makeImage(W, H, C);
  Harness h;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(W, H, C, image.data()), 12, 8, GetParam(), nullptr, nullptr);
  EXPECT_EQ(result.shape(), "(53, 41, 3)");
  expectNear(result, image, std::abs(GetParam()) < 2 ? 0.0f : 1e-5f);
  EXPECT_GT(h.backend->runs, 1);
  EXPECT_EQ(h.backend->invalidations, h.backend->runs);
}

INSTANTIATE_TEST_SUITE_P(Tiling, IdentityTest, ::testing::Values(-1, 1, -2, -4));

// Plain downscaling returns the box mean upscaled again.
TEST_F(TilingTest, PlainDownscaleReturnsTheBlurredImage) {
  const int W = 10, H = 7, C = 2, P = 8, T = 6, d = 2;
  const int p = P * d, m = (p - T * d) / 2;  // one tile: the image fits in one step of 12
  std::vector<float> image = makeImage(W, H, C);
  Harness h;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(W, H, C, image.data()), P, T, d, nullptr, nullptr);
  ASSERT_EQ(h.backend->runs, 1);
  // Reference: the padded tile with the image mirrored about its edges, its 2 x 2 means,
  // upscaled back.
  const auto mirrored = [](int position, int size) {
    return position < 0 ? -position - 1 : position >= size ? 2 * size - 1 - position : position;
  };
  std::vector<float> tile(static_cast<size_t>(p) * p * C);
  for (int r = 0; r < p; ++r)
    for (int c = 0; c < p; ++c)
      for (int k = 0; k < C; ++k)
        tile[(static_cast<size_t>(r) * p + c) * C + k] =
            image[(static_cast<size_t>(mirrored(r - m, H)) * W + mirrored(c - m, W)) * C + k];
  std::vector<float> low(static_cast<size_t>(P) * P * C), up(tile.size());
  imageDownscaleIntegral(image_template<float>(p, p, C, tile.data()),
                         image_template<float>(P, P, C, low.data()), d);
  imageUpscaleBilinear(low.data(), up.data(), P, P, p, p, C);
  std::vector<float> expected;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < C; ++k)
        expected.push_back(up[(static_cast<size_t>(y + m) * p + x + m) * C + k]);
  expectNear(result, expected, 1e-6f);
  // Non-destructive downscaling of the same image differs: it keeps the detail.
  std::vector<float> blurred(result.data, result.data + result.sampleCount());
  const image_template<float> kept = h.facade.predictByTilesImageFloat(
      image_template<float>(W, H, C, image.data()), P, T, -d, nullptr, nullptr);
  expectNear(kept, image, 1e-5f);
  EXPECT_NE(blurred, image);
}

// Beyond the image's edges a tile reads the image mirrored about them, so a speck touching an
// edge stays a speck instead of a bar across the margin; a mirror that would reach past the part
// of the image the tile covers stops at that part's far column or row.
TEST_F(TilingTest, TilesBeyondTheEdgesMirrorTheImageWithinTheirOwnPart) {
  const int W = 9, H = 6;  // tile 12, step 4: margin 4; the last column keeps one column
  std::vector<float> image(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) image[static_cast<size_t>(y) * W + x] = 10.0f * y + x;
  Harness h;
  ASSERT_NE(h.facade
                .predictByTilesImageFloat(image_template<float>(W, H, 1, image.data()), 12, 4, -1,
                                          nullptr, nullptr)
                .data,
            nullptr);
  ASSERT_EQ(h.backend->inputs.size(), 6u);  // 3 columns x 2 rows
  const auto at = [&](int tile, int column, int row) {
    return h.backend->inputs[static_cast<size_t>(tile)][static_cast<size_t>(row) * 12 + column];
  };
  struct Case {
    int tile, column, row;
    float expected;  // 10 x image row + image column
  };
  const Case cases[] = {
      {0, 3, 4, 0.0f},   // (-1, 0) reads (0, 0): the edge pixel once
      {0, 0, 4, 3.0f},   // (-4, 0) reads (3, 0)
      {0, 4, 0, 30.0f},  // (0, -4) reads (0, 3)
      {0, 0, 0, 33.0f},  // (-4, -4) reads (3, 3)
      {0, 11, 4, 7.0f},  // (7, 0) inside the image
      {2, 4, 4, 8.0f},   // the last column's tile: (8, 0), the image's last column
      {2, 5, 4, 8.0f},   // (9, 0) reads (8, 0)
      {2, 7, 4, 6.0f},   // (11, 0) reads (6, 0)
      {2, 9, 4, 4.0f},   // (13, 0) would read (4, 0): the tile's first column in the image
      {2, 11, 4, 4.0f},  // (15, 0) would read (2, 0), left of the tile's part: it stops at (4, 0)
      {5, 4, 6, 58.0f},  // the last tile: (8, 6) reads (8, 5)
      {5, 4, 11, 8.0f},  // (8, 11) reads (8, 0)
  };
  for (const Case& c : cases)
    EXPECT_EQ(at(c.tile, c.column, c.row), c.expected)
        << "tile " << c.tile << " at " << c.column << ", " << c.row;
}

TEST_F(TilingTest, OnePixelImageRunsOneTileFilledWithThatPixel) {
  std::vector<float> pixel = {0.25f, 0.5f, 0.75f};
  Harness h;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(1, 1, 3, pixel.data()), 480, 384, -1, nullptr, nullptr);
  ASSERT_EQ(h.backend->runs, 1);
  const std::vector<float>& input = h.backend->inputs[0];
  ASSERT_EQ(input.size(), 480u * 480u * 3u);
  for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(input[i], pixel[i % 3]) << i;
  EXPECT_EQ(result.shape(), "(1, 1, 3)");
  expectNear(result, pixel, 0.0f);
}

TEST_F(TilingTest, ColumnsFollowTheStep) {
  // Step 4 (T 4, d 1): 8 wide gives two columns, 9 wide a third whose kept part is one column.
  for (int width : {8, 9}) {
    std::vector<float> image = makeImage(width, 3, 1);
    Harness h;
    Progress progress;
    const image_template<float> result = h.facade.predictByTilesImageFloat(
        image_template<float>(width, 3, 1, image.data()), 6, 4, -1, Progress::record, &progress);
    EXPECT_EQ(h.backend->runs, width == 8 ? 2 : 3);
    expectNear(result, image, 0.0f);
    // The tiles overlap by the margin of one sample on each side, edges repeated.
    const std::vector<float>& last = h.backend->inputs.back();
    const int x0 = (h.backend->runs - 1) * 4;
    EXPECT_EQ(last[1 * 6 + 1], image[x0]);
    EXPECT_EQ(last[0], image[x0 - 1]);
  }
}

TEST_F(TilingTest, OneOutputChannelGetsTheResidualAlone) {
  const int W = 20, H = 12, C = 3;
  std::vector<float> image = makeImage(W, H, C);
  Harness h;
  h.backend->network = [](const float* in, int w, int ht, int c, std::vector<float>& out, int& oc) {
    out.resize(static_cast<size_t>(w) * ht);
    for (size_t i = 0; i < out.size(); ++i) out[i] = in[i * c];
    oc = 1;
  };
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(W, H, C, image.data()), 8, 6, -2, nullptr, nullptr);
  std::vector<float> firstChannel;
  for (size_t i = 0; i < image.size(); i += C) firstChannel.push_back(image[i]);
  EXPECT_EQ(result.shape(), "(20, 12, 1)");
  expectNear(result, firstChannel, 1e-5f);
}

TEST_F(TilingTest, ResultBlockIsReusedForTheSameShape) {
  std::vector<float> image = makeImage(9, 9, 3);
  Harness h;
  const float* first = h.facade
                           .predictByTilesImageFloat(image_template<float>(9, 9, 3, image.data()),
                                                     6, 4, -1, nullptr, nullptr)
                           .data;
  const float* second =
      h.facade.predictByTilesFloat(image.data(), 9, 9, 3, 6, 4, -1, nullptr, nullptr);
  EXPECT_EQ(first, second);
  h.facade.deallocateImage();
}

TEST_F(TilingTest, StopAtOnceRunsNothingAndLeavesAnEmptyResult) {
  std::vector<float> image = makeImage(9, 9, 3);
  Harness h;
  ASSERT_NE(h.facade
                .predictByTilesImageFloat(image_template<float>(9, 9, 3, image.data()), 6, 4, -1,
                                          nullptr, nullptr)
                .data,
            nullptr);
  const int runsBefore = h.backend->runs;
  Progress progress;
  progress.stopAt = 0;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(9, 9, 3, image.data()), 6, 4, -1, Progress::record, &progress);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(result.shape(), "(0, 0, 0)");
  EXPECT_EQ(h.backend->runs, runsBefore);
  EXPECT_EQ(progress.values, std::vector<float>{0.0f});
  EXPECT_EQ(h.facade.getErrorText(0), "");
  // An image without rows or columns now returns the (released) result as it stands.
  EXPECT_EQ(h.facade
                .predictByTilesImageFloat(image_template<float>(0, 0, 3, image.data()), 6, 4, -1,
                                          nullptr, nullptr)
                .data,
            nullptr);
}

TEST_F(TilingTest, StopHalfWayReleasesTheResult) {
  std::vector<float> image = makeImage(16, 16, 1);
  Harness h;
  Progress progress;
  progress.stopAt = 2;
  EXPECT_EQ(
      h.facade.predictByTilesFloat(image.data(), 16, 16, 1, 6, 4, -1, Progress::record, &progress),
      nullptr);
  EXPECT_EQ(h.backend->runs, 2);
  EXPECT_EQ(progress.values.size(), 3u);
}

struct ReentryContext {
  Varnetic* facade;
  std::vector<float>* image;
  int thrown = 0;
  bool letEscape = false;
};

bool reenter(void* context, float) {
  auto* r = static_cast<ReentryContext*>(context);
  try {
    r->facade->predictByTilesImageFloat(image_template<float>(4, 4, 1, r->image->data()), 6, 4, -1,
                                        nullptr, nullptr);
  } catch (const VarneticException& e) {
    ++r->thrown;
    EXPECT_STREQ(e.what(), "Varnetic exception: No multithreading allowed!!!");
    if (r->letEscape) throw;
  }
  return false;
}

TEST_F(TilingTest, ReentryFromTheCallbackThrowsAndLaterCallsRun) {
  std::vector<float> image = makeImage(8, 4, 1);
  Harness h;
  ReentryContext context{&h.facade, &image};
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(8, 4, 1, image.data()), 6, 4, -1, reenter, &context);
  EXPECT_EQ(context.thrown, 3);  // two tiles and the final call
  EXPECT_EQ(h.backend->runs, 2);
  expectNear(result, image, 0.0f);

  context.letEscape = true;
  context.thrown = 0;
  const image_template<float> failed = h.facade.predictByTilesImageFloat(
      image_template<float>(8, 4, 1, image.data()), 6, 4, -1, reenter, &context);
  EXPECT_EQ(context.thrown, 1);
  EXPECT_EQ(failed.data, nullptr);
  // The backend's text (empty here) comes first, then a newline and the facade's own text.
  EXPECT_EQ(h.facade.getErrorText(0),
            "\nException in predictByTilesImageFloat: Varnetic exception: No multithreading "
            "allowed!!!");
  EXPECT_EQ(Varnetic::enterCount, 0);

  const image_template<float> later = h.facade.predictByTilesImageFloat(
      image_template<float>(8, 4, 1, image.data()), 6, 4, -1, nullptr, nullptr);
  expectNear(later, image, 0.0f);
}

struct FailureCase {
  const char* name;
  bool failRun;
  const char* throwText;
  const char* expected;
};

class TilingFailureTest : public TilingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TilingFailureTest, EndsWithAnEmptyResultAndAMessage) {
  std::vector<float> image = makeImage(9, 9, 3);
  Harness h;
  ASSERT_NE(h.facade
                .predictByTilesImageFloat(image_template<float>(9, 9, 3, image.data()), 6, 4, -2,
                                          nullptr, nullptr)
                .data,
            nullptr);
  h.backend->failRun = GetParam().failRun;
  h.backend->throwText = GetParam().throwText;
  h.backend->errorText = "engine reason";
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(9, 9, 3, image.data()), 6, 4, -2, nullptr, nullptr);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(result.shape(), "(0, 0, 0)");
  EXPECT_EQ(h.facade.getErrorText(2048), std::string("engine reason\n") + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Tiling, TilingFailureTest,
                         ::testing::Values(FailureCase{"NoChannels", true, nullptr,
                                                       "\nModel returned 0 channels\n"},
                                           FailureCase{"Throws", false, "device lost",
                                                       "Exception in runModel device lost"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(TilingTest, ImageWithoutBlockEndsAsAFailure) {
  Harness h;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(5, 5, 3, nullptr), 6, 4, -1, nullptr, nullptr);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(h.backend->runs, 0);
  EXPECT_EQ(h.facade.getErrorText(0), "\nVarnetic error - the input image has no samples");
}

TEST_F(TilingTest, NoBackendGivesAnEmptyImage) {
  Varnetic facade(nullptr);
  std::vector<float> image = makeImage(4, 4, 3);
  EXPECT_EQ(facade
                .predictByTilesImageFloat(image_template<float>(4, 4, 3, image.data()), 6, 4, -1,
                                          nullptr, nullptr)
                .data,
            nullptr);
  EXPECT_EQ(facade.predictByTilesFloat(image.data(), 4, 4, 3, 6, 4, -1, nullptr, nullptr), nullptr);
}

TEST_F(TilingTest, CompletedRunStoresTheCounterAndTheDevice) {
  setToReg("Varnetic", "tilessplit", "41");
  Harness h;
  char buildId[15];
  h.facade.initializeVarnetic("Qosh", buildId);
  std::vector<float> image = makeImage(4, 4, 3);
  ASSERT_NE(h.facade.predictByTilesFloat(image.data(), 4, 4, 3, 6, 4, -1, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(getFromReg("Varnetic", "tilessplit", ""), "42");
  EXPECT_EQ(getFromReg("Varnetic", "Device", ""), h.backend->engineInformation);
  EXPECT_EQ(h.backend->informationAskedFor, "Qosh");
  // A stopped run stores nothing.
  Progress progress;
  progress.stopAt = 0;
  h.facade.predictByTilesFloat(image.data(), 4, 4, 3, 6, 4, -1, Progress::record, &progress);
  EXPECT_EQ(getFromReg("Varnetic", "tilessplit", ""), "42");
}

TEST_F(TilingTest, EmptyImageRunsNoTileButCompletes) {
  Harness h;
  std::vector<float> image = makeImage(4, 4, 3);
  const float* before =
      h.facade.predictByTilesFloat(image.data(), 4, 4, 3, 6, 4, -1, nullptr, nullptr);
  const int runs = h.backend->runs;
  Progress progress;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(0, 7, 3, nullptr), 6, 4, -1, Progress::record, &progress);
  EXPECT_EQ(progress.values, std::vector<float>{100.0f});
  EXPECT_EQ(h.backend->runs, runs);
  EXPECT_EQ(result.data, before);
  EXPECT_EQ(result.shape(), "(4, 4, 3)");
  EXPECT_EQ(getFromReg("Varnetic", "tilessplit", ""), "2");
}

TEST_F(TilingTest, LoggingWritesStartTileAndDoneLines) {
  setToReg("Varnetic", "logging", "1");
  Harness h;
  char buildId[15];
  h.facade.initializeVarnetic("Qosh", buildId);
  std::vector<float> image(8 * 4, 0.5f);
  ASSERT_NE(h.facade.predictByTilesFloat(image.data(), 8, 4, 1, 6, 4, -1, nullptr, nullptr),
            nullptr);
  const std::string text = zvtest::readFile(zvtest::testTempFolder() + "varnetic.log");
  EXPECT_NE(text.find(" *predictByTilesImageFloat start\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" *** Processing tile 1x0\n\n"), std::string::npos);
  EXPECT_NE(text.find(" PredictByTilesImageFloat Done, returning 0.500000\n\n"), std::string::npos);
}

}  // namespace

namespace {

// A tile side whose buffer exceeds any address space, so the allocation fails on every machine.
constexpr int kImpossibleTile = 4000000;

TEST_F(TilingTest, TileBufferThatCannotBeAllocatedEndsAsAFailure) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's allocator aborts on such a request instead of returning null.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  Harness h;
  std::vector<float> pixel = {1.0f, 2.0f, 3.0f};
  Progress floatProgress;
  const image_template<float> result = h.facade.predictByTilesImageFloat(
      image_template<float>(1, 1, 3, pixel.data()), kImpossibleTile, kImpossibleTile, -1,
      Progress::record, &floatProgress);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(h.backend->runs, 0);
  EXPECT_EQ(h.facade.getErrorText(0),
            "\nNot enough RAM to process the image. Please try to downscale the image or add "
            "more RAM\n");
  // The float run has its tile buffer before it reports progress, the byte run after.
  EXPECT_TRUE(floatProgress.values.empty());
  const std::vector<unsigned char> rgb = {1, 2, 3};
  h.backend->loaded = true;
  Progress byteProgress;
  EXPECT_EQ(h.facade.predictByTiles(rgb.data(), 1, 1, 3, kImpossibleTile, kImpossibleTile, false,
                                    1.0f, 1.0f, -1, Progress::record, &byteProgress),
            nullptr);
  EXPECT_EQ(h.facade.getErrorText(0), "");
  EXPECT_EQ(byteProgress.values, std::vector<float>{0.0f});
}

// The cache invalidation or the model run throwing: each run names the call its own way.
TEST_F(TilingTest, EachRunReportsAThrowingBackendItsOwnWay) {
  struct Case {
    const char* invalidateThrows;
    const char* runThrows;
    const char* floatText;
    const char* byteText;
  };
  const Case cases[] = {
      {"cache gone", nullptr, "\nException in predictByTilesImageFloat: cache gone",
       "\nException in processing tile: cache gone"},
      {nullptr, "queue lost", "\nException in runModel queue lost",
       "\nException in modelLogic.runModel: queue lost"},
  };
  std::vector<float> pixel = {1.0f, 2.0f, 3.0f};
  const std::vector<unsigned char> rgb = {1, 2, 3};
  for (const Case& c : cases) {
    Harness h;
    h.backend->loaded = true;
    h.backend->invalidateThrowText = c.invalidateThrows;
    h.backend->throwText = c.runThrows;
    const image_template<float> result = h.facade.predictByTilesImageFloat(
        image_template<float>(1, 1, 3, pixel.data()), 6, 4, -1, nullptr, nullptr);
    EXPECT_EQ(result.data, nullptr);
    EXPECT_EQ(h.facade.getErrorText(0), c.floatText);
    EXPECT_EQ(Varnetic::enterCount, 0);
    EXPECT_EQ(
        h.facade.predictByTiles(rgb.data(), 1, 1, 3, 6, 4, false, 1.0f, 1.0f, -1, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(h.facade.getErrorText(0), c.byteText);
  }
}

TEST_F(TilingTest, InvalidTileArgumentsAreRefused) {
  Harness h;
  std::vector<float> pixel = {1.0f, 2.0f, 3.0f};
  for (const auto& [tile, step, downscale] :
       std::vector<std::tuple<int, int, int>>{{4, 8, -1}, {4, 0, -1}, {4, 2, 0}}) {
    EXPECT_EQ(h.facade
                  .predictByTilesImageFloat(image_template<float>(1, 1, 3, pixel.data()), tile,
                                            step, downscale, nullptr, nullptr)
                  .data,
              nullptr);
    EXPECT_NE(h.facade.getErrorText(0).find("invalid tile size"), std::string::npos);
  }
  EXPECT_EQ(h.backend->runs, 0);
}

}  // namespace

namespace {

// The same tiled runs through the OpenCL backend with a network from the stream writer: an
// identity network gives what the fake identity gives, for every downscale mode.
class OpenCLTilingTest : public TilingTest, public ::testing::WithParamInterface<int> {};

TEST_P(OpenCLTilingTest, WriterNetworkMatchesTheIdentity) {
  zvtest::ModelStreamWriter writer(5);
  writer.addPlain("relu", {writer.addInput(3)});
  const std::string model = writer.bytes();
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  ASSERT_TRUE(facade.loadModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const int W = 50, H = 37, C = 3;
  std::vector<float> image = makeImage(W, H, C);
  for (float& v : image) v = std::fabs(v);  // relu passes non-negative samples unchanged
  const image_template<float> real = facade.predictByTilesImageFloat(
      image_template<float>(W, H, C, image.data()), 16, 12, GetParam(), nullptr, nullptr);
  ASSERT_NE(real.data, nullptr) << facade.getErrorText(0);
  Harness fake;
  const image_template<float> expected = fake.facade.predictByTilesImageFloat(
      image_template<float>(W, H, C, image.data()), 16, 12, GetParam(), nullptr, nullptr);
  expectNear(real, std::vector<float>(expected.data, expected.data + expected.sampleCount()),
             1e-5f);
  if (GetParam() < 0) expectNear(real, image, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Tiling, OpenCLTilingTest, ::testing::Values(-1, -2, -4, 2));

}  // namespace
