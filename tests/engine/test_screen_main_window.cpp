// The main window frame by frame: layout, the header and bottom bar controls and what they do to
// the engine's state.
#include <imgui.h>

#include <cmath>

#include "ScreenFixture.h"
#include "engine/screens/gui_keys.h"

namespace zvscreen {
namespace {

// The bottom bar's buttons: window height - DisplayWindowPadding.y - 16, one frame height tall.
constexpr float kBottomBarY = kViewHeight - 19.0f - 16.0f;
constexpr float kBottomBarMiddle = kBottomBarY + 14.0f;

TEST_F(ScreenTest, PanelHeightWithTheInterfaceFontIs238) {
  MakeEngine(true);
  int height = 0;
  gui->Frame([&] { height = engine->PanelHeight(); });
  EXPECT_EQ(height, 238);
}

TEST_F(ScreenTest, WithoutAPhotoSelectImageSitsAtTheCentreAndAsksForTheOpenDialog) {
  MakeEngine(true);
  Frame();
  ImVec2 min, max;
  ASSERT_TRUE(gui->WindowRect("##MainWindow", min, max));
  EXPECT_EQ(min.x, 0.0f);
  EXPECT_EQ(max.y, kViewHeight);
  const float width = TextWidth("  Select Image  ") + 8.0f;
  Click(kViewWidth / 2.0f - width / 2.0f + 3.0f, kViewHeight / 2.0f + 5.0f);
  EXPECT_EQ(engine->postFrameAction, kActionAddImages);

  // Just above the button's top edge (the centre line) nothing is pressed.
  engine->postFrameAction = kActionNone;
  Click(kViewWidth / 2.0f, kViewHeight / 2.0f - 3.0f);
  EXPECT_EQ(engine->postFrameAction, kActionNone);
}

TEST_F(ScreenTest, PendingMessageBecomesAToastOnceWithItsTitleWhichIsThenEmptied) {
  MakeEngine(true);
  engine->messageText = "Failed to load image";
  engine->messageTitle = "Zorvelline Qosh Error";
  engine->messagePending = true;
  Frame();
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "Failed to load image");
  EXPECT_STREQ(ImGui::notifications[0].title, "Zorvelline Qosh Error");
  EXPECT_EQ(ImGui::notifications[0].dismissTime, 36000000);
  EXPECT_FALSE(engine->messagePending);
  EXPECT_TRUE(engine->messageTitle.empty());
  EXPECT_EQ(engine->messageText, "Failed to load image");
  Frame();
  EXPECT_EQ(ImGui::notifications.size(), 1u);

  // During a batch run the message waits.
  engine->batchState = kBatchRunning;
  engine->messagePending = true;
  Frame();
  EXPECT_TRUE(engine->messagePending);
  EXPECT_EQ(ImGui::notifications.size(), 1u);
}

TEST_F(ScreenTest, ZoomButtonsMoveByHalfAndTheViewClampsOnTheNextFrame) {
  MakeEngine(true);
  LoadPhoto(64, 48);
  Frame();
  const float minusX = kViewWidth / 2.0f - TextWidth(" - ") - TextWidth(" 100% ") / 2.0f - 10.0f;
  const float plusX = minusX + 36.0f + 8.0f + TextWidth("100%") + 8.0f + 18.0f;
  const float expected[] = {1.5f, 2.0f, 2.5f, 3.0f, 3.0f};
  for (float target : expected) {
    Click(plusX, kBottomBarMiddle);
    Frame();  // the view clamps what the button left above 3
    EXPECT_FLOAT_EQ(engine->targetZoom, target);
  }
  Click(minusX + 18.0f, kBottomBarMiddle);
  EXPECT_FLOAT_EQ(engine->targetZoom, 2.5f);
  std::string shown;
  gui->Frame([&] {
    engine->ShowZoomButtons(kViewWidth / 2.0f);
    shown = std::to_string(static_cast<int>(std::floor(engine->targetZoom / 0.01f))) + "%";
  });
  EXPECT_EQ(shown, "250%");
}

TEST_F(ScreenTest, StrengthSliderDragSetsTheBoundStrengthAndReblendsInTheSameFrame) {
  MakeEngine(true);
  LoadPhoto(64, 48);
  Frame();
  // The slider: half the window less the mask label wide, centred on the header row.
  const float sliderWidth = std::floor(kViewWidth / 2.0f - TextWidth("Make Mask"));
  const float left = kViewWidth / 2.0f - sliderWidth / 2.0f + 4.0f;
  const float y = 8.0f + 4.0f + 14.0f;  // window padding, one spacing, half a frame
  gui->MoveMouse(left + sliderWidth - 5.0f, y);
  Frame();
  gui->Button(0, true);
  Frame();
  gui->MoveMouse(left + sliderWidth / 2.0f, y);
  const int before = engine->reblends;
  Frame();
  gui->Button(0, false);
  Frame();
  EXPECT_NEAR(*engine->strength, 0.5f, 0.03f);
  EXPECT_GT(engine->reblends, before);
  EXPECT_TRUE(engine->lastReblendDisplay);
  EXPECT_FALSE(engine->reblendRequest);

  // A double-click restores the default strength.
  gui->Button(0, true);
  Frame();
  gui->Button(0, false);
  Frame();
  gui->Button(0, true);
  Frame();
  gui->Button(0, false);
  Frame();
  EXPECT_FLOAT_EQ(*engine->strength, 1.0f);
}

TEST_F(ScreenTest, OriginalShowsTheUnprocessedPreviewWhileHeldOrWhileSpaceIsDown) {
  MakeEngine(true);
  LoadPhoto(64, 48);
  Frame();
  const float x = 8.0f + 10.0f, y = 8.0f + 4.0f + 14.0f;
  gui->MoveMouse(x, y);
  Frame();
  EXPECT_FALSE(engine->showUnprocessed);
  gui->Button(0, true);
  Frames(3);
  EXPECT_TRUE(engine->showUnprocessed);
  gui->Button(0, false);
  Frame();  // the release frame counts as a click
  Frame();
  EXPECT_FALSE(engine->showUnprocessed);
  gui->MoveMouse(400.0f, 400.0f);
  gui->Key(GuiKey::kSpace, true);
  Frame();
  EXPECT_TRUE(engine->showUnprocessed);
  gui->Key(GuiKey::kSpace, false);
  Frame();
  EXPECT_FALSE(engine->showUnprocessed);
}

// The plug-in's Apply and Enter, with and without a busy processing run.
TEST_F(ScreenTest, ApplyAndEnterApplyOrWaitForTheRunningProcessing) {
  struct Case {
    bool enter;
    int busy;
    int state;
  };
  for (const Case c : {Case{false, 0, kEngineApply}, Case{true, 0, kEngineApply},
                       Case{false, 1, kEngineApplyPending}, Case{true, 1, kEngineApplyPending}}) {
    MakeEngine(false);
    LoadPhoto(64, 48);
    engine->busy = c.busy;
    Frame();
    if (c.enter) {
      gui->Key(GuiKey::kEnter, true);
      Frame();
      gui->Key(GuiKey::kEnter, false);
    } else {
      // The " Not happy? " button, then the spacing, then " Apply ".
      const float notHappyX = kViewWidth - (TextWidth(" Not happy? ") + 32.0f) -
                              TextWidth(" Apply ") - TextWidth(" Cancel ") - 19.0f;
      const float applyX = notHappyX + TextWidth(" Not happy? ") + 8.0f + 8.0f;
      Click(applyX + 10.0f, kBottomBarMiddle);
    }
    EXPECT_EQ(engine->engineState, c.state) << c.enter << c.busy;
    if (c.busy > 0) {
      EXPECT_TRUE(Frame());  // apply pending keeps the window while the run ends
      engine->busy = 0;
      Frame();
      EXPECT_EQ(engine->engineState, kEngineApply);
    }
    EXPECT_FALSE(Frame());  // the window closes
    engine.reset();
  }
}

TEST_F(ScreenTest, CancelClosesThePluginWindowAndEmptiesTheApplicationWindow) {
  for (bool standalone : {false, true}) {
    MakeEngine(standalone);
    LoadPhoto(64, 48);
    Frame();
    const float cancelX = kViewWidth - TextWidth(" Cancel") - 19.0f - 8.0f;
    Click(cancelX + 10.0f, kBottomBarMiddle);
    if (standalone) {
      EXPECT_EQ(engine->engineState, kEngineRunning);
      EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
      EXPECT_TRUE(Frame());
    } else {
      EXPECT_EQ(engine->engineState, kEngineClosed);
      EXPECT_FALSE(Frame());
    }
    engine.reset();
  }
}

TEST_F(ScreenTest, ProgressModalOpensWhileProcessingAndBlocksTheEditor) {
  MakeEngine(true);
  LoadPhoto(64, 48);
  engine->processing = true;
  Frames(3);  // opened, then sized while hidden, then shown
  ImVec2 min, max;
  EXPECT_TRUE(gui->WindowRect("###progress", min, max));
  EXPECT_NEAR((min.x + max.x) / 2.0f, kViewWidth / 2.0f, 1.0f);
  const float before = engine->targetZoom;
  gui->Wheel(3.0f);
  gui->MoveMouse(kViewWidth / 2.0f, 300.0f);
  Frame();
  EXPECT_FLOAT_EQ(engine->targetZoom, before);  // the modal takes the input
  engine->processing = false;
  Frames(2);
  EXPECT_FALSE(gui->WindowRect("###progress", min, max));
}

}  // namespace
}  // namespace zvscreen
