// A dusty photograph through the whole engine: loading with profile and Exif, the dirt model,
// the output composer, the save stages and the final write, checked with an independent reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/Notifications.h"
#include "engine/imageio/output_formats.h"
#include "engine/photo_creator.h"
#include "engine/photo_engine_loading.h"
#include "platform/Paths.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/EngineFixtures.h"

namespace {

class SaveEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::ClearAllNotifications();
    models = zvtest::testFolder() + "/models";
    ::mkdir(models.c_str(), 0777);
    ASSERT_TRUE(zvfix::writeModels(models));
    PhotoEngine::resourceFolderOverride() = models;
  }
  void TearDown() override {
    PhotoEngine::resourceFolderOverride().clear();
    ImGui::ClearAllNotifications();
  }

  // An engine as the application makes it, with the models started.
  std::unique_ptr<ZoruzEvodove> startedEngine(bool standalone) {
    auto engine = std::make_unique<ZoruzEvodove>(standalone);
    engine->InitVarnetic(MODEL_SYSTEM_OPENCL);
    EXPECT_TRUE(engine->LoadModelSystem(MODEL_SYSTEM_OPENCL));
    EXPECT_TRUE(engine->LoadModel(MODEL_SYSTEM_OPENCL, false));
    return engine;
  }

  std::string toastTexts() {
    std::string all;
    for (const ImGuiToast& t : ImGui::notifications) all += std::string(t.content) + "|";
    return all;
  }

  std::string models;
};

TEST_F(SaveEndToEnd, DustyJpegIsCleanedWrittenUprightWithProfileAndExif) {
  ASSERT_TRUE(zvfix::exiftoolAvailable()) << "exiftool (libimage-exiftool-perl) is required";
  // Upright picture 64 x 40 with specks and a red corner marker at the top left; stored turned
  // a quarter counter-clockwise with orientation 6, as a camera held upright-right writes it.
  zvfix::Picture upright = zvfix::smoothPicture(64, 40);
  const auto specks = zvfix::addDarkSpecks(upright);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      float* s = upright.at(x, y);
      s[0] = 1.0f, s[1] = 0.0f, s[2] = 0.0f;
    }
  zvfix::Picture stored{40, 64, std::vector<float>(64 * 40 * 3)};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      // Displaying orientation 6 turns the stored picture clockwise: stored (sx, sy) shows at
      // (H - 1 - sy, sx); so upright (x, y) comes from stored (y, 63 - x).
      std::copy(upright.at(x, y), upright.at(x, y) + 3, stored.at(y, 63 - x));
    }
  const std::string input = zvtest::testFolder() + "/dusty.jpg";
  zvfix::WriteOptions options;
  options.icc = zvfix::iccProfile("ZV dusty profile");
  options.exifMake = "ZVCamera";
  options.orientation = 6;
  options.flags = JPEG_QUALITYSUPERB;
  ASSERT_TRUE(zvfix::writePicture(input, stored, options));
  ASSERT_EQ(zvfix::exiftoolTag(input, "Orientation"), "6");
  ASSERT_EQ(zvfix::exiftoolTag(input, "ProfileDescription"), "ZV dusty profile");

  auto engine = startedEngine(false);
  ASSERT_TRUE(LoadFileIntoEngine(*engine, input));
  EXPECT_EQ(engine->imageHandler.loadedImage.width, 64) << "JPEG is loaded upright";
  EXPECT_EQ(engine->imageHandler.loadedImage.height, 40);
  int fine = 3;
  engine->SetResolution(fine);
  const std::string output = DefaultRetouchedPath(input);
  ::mkdir(FolderOfPath(output).c_str(), 0777);
  engine->SaveImage(output, false, true, [](void*, float) {});
  EXPECT_FALSE(engine->saving);
  EXPECT_EQ(engine->saveStage, -1);
  EXPECT_EQ(toastTexts(), "");

  const zvfix::Decoded written = zvfix::decode(output);
  ASSERT_EQ(written.width, 64);
  ASSERT_EQ(written.height, 40);
  const float* marker = written.at(1, 1);
  EXPECT_GT(marker[0], 0.6f);
  EXPECT_LT(marker[1], 0.4f);
  const float dustBefore = zvfix::speckContrast(upright, specks);
  const float dustAfter = zvfix::speckContrast(zvfix::toPicture(written), specks);
  EXPECT_GT(dustBefore, 0.3f);
  EXPECT_LT(dustAfter, dustBefore * 0.25f) << "the specks are cleaned";

  EXPECT_EQ(zvfix::exiftoolTag(output, "Orientation"), "1");
  EXPECT_EQ(zvfix::exiftoolTag(output, "Make"), "ZVCamera");
  EXPECT_EQ(zvfix::exiftoolTag(output, "ProfileDescription"), "ZV dusty profile");
}

TEST_F(SaveEndToEnd, WindowSaveWritesBesideThePhotographAndSaveAsNeverOverwrites) {
  zvfix::Picture picture = zvfix::smoothPicture(48, 32);
  const auto specks = zvfix::addDarkSpecks(picture);
  const std::string input = zvtest::testFolder() + "/holiday.png";
  ASSERT_TRUE(zvfix::writePicture(input, picture));

  auto engine = startedEngine(true);
  ASSERT_TRUE(engine->LoadMainTextureFromFile(input));
  bool layer = true;  // "Make Mask": the application keeps the changed pixels as alpha
  engine->SetMask(layer);

  // " Save ": the post-frame action arms the stages, the frames advance them.
  engine->SaveImage("", false, false, [](void*, float) {});
  const std::string expected = zvtest::testFolder() + "/Retouched/holiday_retouched.png";
  EXPECT_EQ(engine->savePath, expected);
  EXPECT_TRUE(engine->saving);
  for (int frame = 0; frame < 10 && engine->saving; ++frame) engine->UpdateSave(false);
  EXPECT_FALSE(engine->saving);
  // No failure; the user learns which file was written, and where.
  EXPECT_EQ(toastTexts(), "Saved holiday_retouched.png in " + zvtest::testFolder() + "/Retouched|");
  const zvfix::Decoded written = zvfix::decode(expected);
  ASSERT_EQ(written.width, 48);
  EXPECT_EQ(written.bpp, 32);
  EXPECT_EQ(written.at(specks[0].x, specks[0].y)[3], 1.0f) << "changed pixel";
  EXPECT_EQ(written.at(specks[0].x + 6, specks[0].y + 6)[3], 0.0f) << "unchanged pixel";
  EXPECT_LT(zvfix::speckContrast(zvfix::toPicture(written), specks),
            zvfix::speckContrast(picture, specks) * 0.25f);

  // " Save As " where no dialog can be shown: a new numbered file; the first result stays.
  PhotoEngine::chooseSavePath = [](const std::string&, const std::string&, std::string&) {
    return SaveChoice::kUnavailable;
  };
  const std::string first = zvtest::readFile(expected);
  engine->SaveImage("", true, false, [](void*, float) {});
  EXPECT_EQ(engine->savePath, zvtest::testFolder() + "/Retouched/holiday_retouched_2.png");
  for (int frame = 0; frame < 10 && engine->saving; ++frame) engine->UpdateSave(false);
  EXPECT_TRUE(zvtest::fileExists(zvtest::testFolder() + "/Retouched/holiday_retouched_2.png"));
  EXPECT_EQ(zvtest::readFile(expected), first);
  PhotoEngine::chooseSavePath = ChooseSavePathWithDialog;
}

}  // namespace
