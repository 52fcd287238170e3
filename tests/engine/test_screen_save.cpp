// Saving from the window: " Save " and " Save As " armed after the frame, the stages advanced by
// the frame cadence, the file written whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/imageio/image_save.h"
#include "engine/screens/gui_keys.h"
#include "fixtures/EngineFixtures.h"
#include "fixtures/ScreenEngine.h"
#include "support/TestFolders.h"

namespace {

struct ChooserCall {
  std::string folder, name;
  SaveChoice answer = SaveChoice::kCancelled;
  std::string chosen;
  int calls = 0;
};
ChooserCall chooser;

SaveChoice recordingChooser(const std::string& folder, const std::string& name,
                            std::string& chosen) {
  ++chooser.calls;
  chooser.folder = folder;
  chooser.name = name;
  chosen = chooser.chosen;
  return chooser.answer;
}

class WindowSave : public zvfix::ScreenTest {
 protected:
  void SetUp() override {
    zvfix::ScreenTest::SetUp();
    chooser = ChooserCall();
    PhotoEngine::chooseSavePath = recordingChooser;
    source = zvtest::testFolder() + "/holiday.png";
    ASSERT_TRUE(zvfix::writePicture(source, zvfix::smoothPicture(30, 20)));
    engine->LoadImageFromFile(source);
    engine->StopNetProcessing();
    ASSERT_TRUE(engine->resultCached);
  }
  void TearDown() override {
    PhotoEngine::chooseSavePath = ChooseSavePathWithDialog;
    zvfix::ScreenTest::TearDown();
  }
  // Frames as the window runs them: the post-frame action after each.
  void frame() {
    gui.Frame([&] { engine->LoadWindow(900, 720); });
    engine->PostWindowRender();
  }
  // Frames until the save has ended; the stages seen, one entry per frame.
  std::vector<int> runSave() {
    std::vector<int> stages;
    for (int i = 0; i < 400 && (engine->saving || stages.empty()); ++i) {
      frame();
      stages.push_back(engine->saveStage);
    }
    return stages;
  }
  std::string source;
};

TEST_F(WindowSave, SaveWritesIntoRetouchedOneStagePerFrame) {
  engine->progress = 1.0f;  // as the photograph's finished run leaves it
  engine->postFrameAction = kActionSave;
  engine->PostWindowRender();
  EXPECT_EQ(chooser.calls, 0);  // " Save " asks nothing
  EXPECT_TRUE(engine->saving);
  EXPECT_TRUE(engine->processing);    // the progress modal shows the stages
  EXPECT_EQ(engine->progress, 0.0f);  // its bar starts empty
  const std::vector<int> stages = runSave();
  // Waiting at stage 0 until the frame counter allows, then one stage per frame.
  ASSERT_GE(stages.size(), 5u);
  const std::vector<int> tail(stages.end() - 5, stages.end());
  EXPECT_EQ(tail, (std::vector<int>{1, 2, 3, 4, -1}));
  EXPECT_LE(stages.size(), 65u);
  const std::string output = zvtest::testFolder() + "/Retouched/holiday_retouched.png";
  EXPECT_EQ(zvfix::decode(output).width, 30);
  EXPECT_FALSE(engine->processing);
  ASSERT_FALSE(ImGui::notifications.empty());
  // The message names the file first, then where it went.
  EXPECT_EQ(std::string(ImGui::notifications.back().content),
            "Saved holiday_retouched.png in " + zvtest::testFolder() + "/Retouched");
}

TEST_F(WindowSave, TheProgressWindowShowsLaidOutBeforeTheFirstStageHoldsTheFrame) {
  // The first stage composes the whole output inside its frame (seconds at 24 megapixels), so
  // the frame shown before it stays on the screen meanwhile: the progress window must be drawn
  // whole, with the save's line, by then, and in every frame after.
  engine->postFrameAction = kActionSave;
  engine->PostWindowRender();
  bool shownBeforeFirstStage = false;
  bool drawnBefore = false;  // the last frame drew the progress window laid out
  for (int i = 0; i < 400 && engine->saving; ++i) {
    const int stageBefore = engine->saveStage;
    gui.Frame([&] { engine->LoadWindow(900, 720); });
    engine->PostWindowRender();
    if (stageBefore == kSaveFetchOutput && engine->saveStage != kSaveFetchOutput)
      shownBeforeFirstStage = drawnBefore;
    ImGuiWindow* progress = ImGui::FindWindowByName("Progress###progress");
    drawnBefore = false;
    if (progress == nullptr || !progress->Active || progress->Hidden) continue;
    // Everything the frame put into the window lies inside it (to the rounding of its size).
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const float bottom = progress->Pos.y + progress->Size.y;
    const float right = progress->Pos.x + progress->Size.x;
    EXPECT_LE(progress->DC.CursorMaxPos.y + padding.y, bottom + 1.0f)
        << "frame " << i << ", stage " << engine->saveStage;
    EXPECT_LE(progress->DC.CursorMaxPos.x + padding.x, right + 1.0f)
        << "frame " << i << ", stage " << engine->saveStage;
    drawnBefore = engine->statusText.rfind("Saving.. ", 0) == 0;
  }
  EXPECT_FALSE(engine->saving);
  EXPECT_TRUE(shownBeforeFirstStage);
  EXPECT_TRUE(zvtest::fileExists(zvtest::testFolder() + "/Retouched/holiday_retouched.png"));
}

TEST_F(WindowSave, CancelDuringASaveWritesNothingAndLeavesTheWindowUsable) {
  const std::string output = zvtest::testFolder() + "/Retouched/holiday_retouched.png";
  for (const bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape ? "Escape" : "Cancel");
    if (engine->imageHandler.loadedImage.data == nullptr) {
      engine->LoadImageFromFile(source);
      engine->StopNetProcessing();
    }
    engine->postFrameAction = kActionSave;
    engine->PostWindowRender();
    frame();  // the progress window opens
    frame();  // and is drawn
    ASSERT_TRUE(gui.IsPopupOpen("Progress###progress"));
    ASSERT_TRUE(engine->saving);
    if (byEscape) {
      gui.Key(GuiKey::kEscape, true);
      frame();
      gui.Key(GuiKey::kEscape, false);
    } else {
      gui.Click(
          "Progress###progress", {" Cancel "}, [&] { engine->LoadWindow(900, 720); }, true);
      engine->PostWindowRender();
    }
    EXPECT_FALSE(engine->saving);
    EXPECT_EQ(engine->saveStage, kSaveIdle);
    EXPECT_TRUE(engine->statusText.empty());
    // The window returns to the start screen, as " Cancel " does, and stays usable: the progress
    // window does not come back.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(engine->processing);
    EXPECT_FALSE(gui.IsPopupOpen("Progress###progress"));
    EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
    EXPECT_EQ(engine->engineState, kEngineRunning);
    EXPECT_FALSE(zvtest::fileExists(output));
  }
}

TEST_F(WindowSave, SaveAsWritesWhereTheUserChoseAndKeepsTheFormatWithoutExtension) {
  mkdir((zvtest::testFolder() + "/Retouched").c_str(), 0755);
  mkdir((zvtest::testFolder() + "/out").c_str(), 0755);
  chooser.answer = SaveChoice::kChosen;
  chooser.chosen = zvtest::testFolder() + "/out/chosen";
  engine->postFrameAction = kActionSaveAs;
  engine->PostWindowRender();
  EXPECT_EQ(chooser.calls, 1);
  EXPECT_EQ(chooser.folder, zvtest::testFolder() + "/Retouched");
  EXPECT_EQ(chooser.name, "holiday_retouched.png");
  EXPECT_EQ(engine->savePath, zvtest::testFolder() + "/out/chosen.png");
  runSave();
  const zvfix::Decoded written = zvfix::decode(zvtest::testFolder() + "/out/chosen.png");
  EXPECT_EQ(written.width, 30);
  EXPECT_EQ(written.height, 20);

  // A TIFF name gives a 16-bit TIFF.
  chooser.chosen = zvtest::testFolder() + "/out/chosen.tif";
  engine->SaveImage("", true, false, nullptr);
  runSave();
  EXPECT_EQ(zvfix::decode(chooser.chosen).type, FIT_RGB16);
}

TEST_F(WindowSave, SaveAsStartsBesideThePhotographWhileNoRetouchedFolderExists) {
  engine->SaveImage("", true, false, nullptr);
  EXPECT_EQ(chooser.folder, zvtest::testFolder());
  EXPECT_FALSE(engine->saving);  // cancelled: nothing armed, nothing written
  EXPECT_FALSE(engine->processing);
  EXPECT_FALSE(zvtest::fileExists(zvtest::testFolder() + "/Retouched"));
}

TEST_F(WindowSave, ReplacingAChosenExistingFileWritesItWhole) {
  const std::string target = zvtest::testFolder() + "/existing.png";
  zvtest::writeFile(target, "an older file");
  chooser.answer = SaveChoice::kChosen;  // the dialog asked before replacing
  chooser.chosen = target;
  engine->SaveImage("", true, false, nullptr);
  runSave();
  EXPECT_EQ(zvfix::decode(target).width, 30);
  EXPECT_FALSE(zvtest::fileExists(target + ".zvpart"));
  EXPECT_EQ(zvfix::decode(source).width, 30);  // the photograph itself is untouched
}

}  // namespace
