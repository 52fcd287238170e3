// The one-file save composing its output while the network runs (ComposeOutputInSource): the
// file it writes is the file the whole-result road writes, in every layout; a run that fails
// half-way writes nothing and says why.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/blend.h"
#include "engine/clean_file.h"
#include "engine/photo_creator.h"
#include "platform/FileIdentity.h"
#include "support/ProcessThreads.h"
#include "support/TestFolders.h"
#include "test_processing_fake_backend.h"
#include "tests/engine/fixtures/EngineFixtures.h"

namespace {

// 900 x 500 at "Fine dirt": tiles of 480 at a step of 384, three columns and two rows, so the
// run holds back right and bottom strips and composes the last column and row whole.
constexpr int kWidth = 900, kHeight = 500;

// Pulls bright-red pixels towards 0.2 (some changed spots, for the changed-pixel alpha) and
// raises the rest slightly above 1 where they are bright (for the clamp); the alpha follows the
// tile's own position, so a region composed from the wrong place in a tile shows.
void spotNetwork(const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
  oc = 4;
  out.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t p = static_cast<size_t>(y) * w + x;
      const bool spot = in[p * c] > 0.62f;
      for (int k = 0; k < 3; ++k)
        out[p * 4 + k] = spot ? 0.2f + 0.1f * in[p * c + k] : in[p * c + k] * 1.07f - 0.01f;
      out[p * 4 + 3] = 0.3f + 0.6f * static_cast<float>((x / 7 + y / 5) % 5) / 4.0f;
    }
}

zvfix::Picture picture(bool gray, int width = kWidth, int height = kHeight) {
  zvfix::Picture p{width, height, std::vector<float>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float* s = p.at(x, y);
      for (int k = 0; k < 3; ++k)
        s[k] = 0.5f + 0.45f * std::sin(0.031f * x + 0.017f * y * (k + 1) + 0.9f * k);
      if (gray) s[1] = s[2] = s[0];
    }
  return p;
}

struct Case {
  const char* input;   // its extension gives the format
  const char* output;  // likewise
  zvfix::WriteOptions options;
  bool gray;
  bool masked;  // the layer flag: the changed pixels as alpha
  float strength;
};

class ComposedFileRoad : public ::testing::Test {
 protected:
  void SetUp() override { Varnetic::enterCount = 0; }
  void TearDown() override { Varnetic::enterCount = 0; }

  // Cleans input into output through CleanImageFile with the fake network.
  // scale: the dirt size (3 "Fine dirt", 2 "Medium dirt", 1 "Coarse dirt"); mend: the tiled
  // run's outline mend.
  CleanOutcome clean(const Case& c, const std::string& input, const std::string& output,
                     bool composeWhileRunning, std::string& reason, int failAtRun = 0,
                     int scale = 3, const std::optional<DetailMend>& mend = kOutlineMend) {
    ZoruzEvodove engine(false);
    auto* dirt = new zvtest::EngineFakeBackend;
    dirt->network = spotNetwork;
    dirt->beforeRun = [dirt, failAtRun] {
      if (failAtRun > 0 && dirt->runs >= failAtRun) dirt->failRun = true;
    };
    engine.inferenceEngines = {new Varnetic(dirt), new Varnetic(new zvtest::EngineFakeBackend)};
    engine.inferenceEngines[0]->setDetailMend(mend);
    *engine.scale = scale;
    *engine.strength = c.strength;
    engine.ownLayerFlag = c.masked;
    engine.composeWhileRunning = composeWhileRunning;
    runs = 0;
    const CleanOutcome outcome = CleanImageFile(engine, input, output, c.masked, nullptr, reason);
    runs = dirt->runs;
    engine.device = nullptr;
    return outcome;
  }

  int runs = 0;
};

TEST_F(ComposedFileRoad, WritesTheWholeResultRoadsFileInEveryLayout) {
  zvfix::WriteOptions alpha;
  alpha.alpha = true;
  alpha.alphaValue = 0.6f;
  zvfix::WriteOptions deep;
  deep.bitsPerSample = 16;
  zvfix::WriteOptions turned;
  turned.exifMake = "Fixture";
  turned.orientation = 6;
  const Case cases[] = {
      {"rgb.jpg", "rgb_out.jpg", {}, false, false, 1.0f},
      {"rgb.png", "rgb_out.tif", {}, false, false, 0.01738f},
      {"rgba.png", "rgba_out.png", alpha, false, false, 1.0f},
      {"rgba.png", "rgba_masked_out.png", alpha, false, true, 1.0f},
      {"rgb.png", "rgb_masked_out.png", {}, false, true, 0.5f},
      {"deep.png", "deep_out.png", deep, false, false, 1.0f},
      {"deep.tif", "deep_masked_out.tif", deep, false, true, 1.0f},
      {"gray.png", "gray_out.png", {}, true, false, 1.0f},
      {"turned.jpg", "turned_out.jpg", turned, false, false, 1.0f},
  };
  const std::string folder = zvtest::testTempFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string input = folder + "/" + c.input;
    ASSERT_TRUE(zvfix::writePicture(input, picture(c.gray), c.options));
    std::string files[2];
    for (const bool composed : {false, true}) {
      const std::string output = folder + "/" + (composed ? "composed_" : "whole_") + c.output;
      std::remove(output.c_str());
      std::string reason;
      ASSERT_EQ(clean(c, input, output, composed, reason), CleanOutcome::Cleaned) << reason;
      EXPECT_EQ(runs, 6) << "3 x 2 tiles, each run once";
      files[composed] = zvtest::readFile(output);
      std::remove(output.c_str());
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << "the two roads wrote different files";
    std::remove(input.c_str());
  }
}

// One region composed into the source gives, per pixel, the samples of the whole-result road
// (ClampToUnit, MakeGray, BlendIntoNetworkResult with its changed-pixel alpha), for network values
// below 0, above 1 and NaN, with and without a mask, grey or not, and for a photograph with values
// above 1; pixels outside the region stay as they were.
TEST(ComposeIntoSource, GivesTheWholeResultRoadsPixels) {
  constexpr int W = 13, H = 7;
  const float specials[] = {-0.3f, 1.6f, std::nanf(""), 0.999f, 1.0f, 0.0f};
  std::vector<float> net(static_cast<size_t>(W) * H * 4), source(static_cast<size_t>(W) * H * 3);
  std::vector<uint8_t> mask(static_cast<size_t>(W) * H);
  for (size_t i = 0; i < net.size(); ++i)
    net[i] = i % 11 == 0 ? specials[(i / 11) % 6] : 0.5f + 0.6f * std::sin(0.7f * i);
  for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f + 0.55f * std::cos(0.3f * i);
  for (size_t p = 0; p < mask.size(); ++p) mask[p] = static_cast<uint8_t>((p * 37) % 256);
  struct Case {
    bool masked, gray, aboveOne;
  };
  for (const Case c :
       {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
        Case{true, true, true}, Case{false, false, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "mask " << c.masked << ", grey " << c.gray << ", above one " << c.aboveOne);
    const uint8_t* m = c.masked ? mask.data() : nullptr;
    const float strength = 0.7f;
    // The whole-result road.
    std::vector<float> whole = net;
    image_template<float> wholeImage(W, H, 4, whole.data());
    ClampToUnit(wholeImage, c.aboveOne);
    if (c.gray) MakeGray(wholeImage);
    std::vector<float> original = source;
    image_template<float> originalImage(W, H, 3, original.data());
    ASSERT_TRUE(BlendIntoNetworkResult(wholeImage, originalImage, m, strength, true));
    // The region [2, 11) x [1, 6) composed into a copy of the source.
    std::vector<float> composed = source;
    image_template<float> composedImage(W, H, 3, composed.data());
    std::vector<uint8_t> changed(static_cast<size_t>(W) * H, 9);
    ResultComposition composition;
    composition.mask = m;
    composition.strength = strength;
    composition.colourAboveOne = c.aboveOne;
    composition.gray = c.gray;
    composition.changed = changed.data();
    ASSERT_TRUE(ComposeIntoSource(composition, net.data() + (1 * W + 2) * 4, W, 4, 2, 1, 9, 5,
                                  composedImage));
    size_t differing = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t p = static_cast<size_t>(y) * W + x;
        const bool inside = x >= 2 && x < 11 && y >= 1 && y < 6;
        for (int k = 0; k < 3; ++k) {
          const float expected = inside ? whole[p * 4 + k] : source[p * 3 + k];
          differing += std::memcmp(&expected, &composed[p * 3 + k], sizeof(float)) != 0;
        }
        const uint8_t expectedCode = inside ? (whole[p * 4 + 3] == 1.0f ? 1 : 0) : 9;
        differing += changed[p] != expectedCode;
      }
    EXPECT_EQ(differing, 0u);
  }
  // Another shape is refused with nothing written.
  std::vector<float> untouched = source;
  image_template<float> image(W, H, 3, untouched.data());
  EXPECT_FALSE(ComposeIntoSource({}, net.data(), W, 3, 0, 0, W, H, image));
  EXPECT_FALSE(ComposeIntoSource({}, net.data(), W, 4, 5, 0, W, H, image));
  EXPECT_TRUE(untouched == source);
}

// At "Medium dirt" and "Coarse dirt" the tiled run mends the outlines (the network's mask opens
// up to 0.9 and it moves the spots far): both roads still write the same file, and it is not the
// file of a run without the mend. 1700 x 900: 3 x 2 tiles of 960 at "Medium dirt", 2 x 1 of
// 1920 at "Coarse dirt".
TEST_F(ComposedFileRoad, WritesTheWholeResultRoadsFileWithTheOutlineMend) {
  zvfix::WriteOptions deep;
  deep.bitsPerSample = 16;
  struct Mended {
    Case c;
    int scale, tiles;
  };
  const Mended cases[] = {
      {{"deep.png", "deep_out.png", deep, false, false, 1.0f}, 2, 6},
      {{"rgb.png", "rgb_masked_out.png", {}, false, true, 0.8f}, 1, 2},
  };
  const std::string folder = zvtest::testTempFolder();
  for (const Mended& m : cases) {
    SCOPED_TRACE(testing::Message() << m.c.output << ", scale " << m.scale);
    const std::string input = folder + "/" + m.c.input;
    ASSERT_TRUE(zvfix::writePicture(input, picture(false, 1700, 900), m.c.options));
    std::string files[3];
    for (const int road : {0, 1, 2}) {  // whole result, composed, whole result without the mend
      const std::string output = folder + "/" + std::to_string(road) + "_" + m.c.output;
      std::remove(output.c_str());
      std::string reason;
      ASSERT_EQ(clean(m.c, input, output, road == 1, reason, 0, m.scale,
                      road == 2 ? std::nullopt : std::optional<DetailMend>(kOutlineMend)),
                CleanOutcome::Cleaned)
          << reason;
      EXPECT_EQ(runs, m.tiles);
      files[road] = zvtest::readFile(output);
      std::remove(output.c_str());
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << "the two roads wrote different files";
    EXPECT_FALSE(files[0] == files[2]) << "the mend changed nothing";
    std::remove(input.c_str());
  }
}

TEST_F(ComposedFileRoad, AFailureHalfWayWritesNoFileAndSaysWhy) {
  const std::string folder = zvtest::testTempFolder() + "/half_way";
  ::mkdir(folder.c_str(), 0777);
  const std::string input = folder + "/half.png";
  const std::string output = folder + "/half_out.png";
  ASSERT_TRUE(zvfix::writePicture(input, picture(false)));
  std::remove(output.c_str());
  const int threadsBefore = zvtest::processThreadCountAfterFirstThread();
  std::string reason;
  const Case c{"half.png", "half_out.png", {}, false, true, 1.0f};
  EXPECT_EQ(clean(c, input, output, true, reason, 4), CleanOutcome::NotSaved);
  EXPECT_EQ(runs, 4) << "the run ends at the failed tile";
  EXPECT_NE(reason.find("fake device lost"), std::string::npos) << reason;
  EXPECT_FALSE(pathExists(output)) << "nothing written, not even in part";
  EXPECT_EQ(zvtest::folderNames(folder), std::vector<std::string>{"half.png"})
      << "no partial file left beside it";
  EXPECT_EQ(zvtest::processThreadCountSettledAt(threadsBefore), threadsBefore);
  std::remove(input.c_str());
}

}  // namespace
