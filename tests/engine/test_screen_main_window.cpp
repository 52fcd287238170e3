// The main window frame by frame: layout, the header and bottom bar controls and what they do to
// the engine's state.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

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

TEST_F(ScreenTest, StrengthSliderDragShowsTheLiveViewAndReblendsInFullOnceLetGo) {
  MakeEngine(true);
  LoadPhoto(64, 48);
  // A network result beside the photograph: the drag shows the live view instead.
  std::vector<float> result(64 * 48 * 3, 0.9f);
  engine->networkResult = image_template<float>(64, 48, 3, result.data());
  engine->resultCached = true;
  Frame();
  const float sliderWidth = std::floor(kViewWidth / 2.0f - TextWidth("Make Mask"));
  const float left = kViewWidth / 2.0f - sliderWidth / 2.0f + 4.0f;
  const float y = 8.0f + 4.0f + 14.0f;
  gui->MoveMouse(left + sliderWidth - 5.0f, y);
  Frame();
  gui->Button(0, true);
  Frame();
  const int before = engine->reblends;
  const size_t texturesBefore = device.made.size();
  for (float x : {0.8f, 0.6f, 0.5f}) {
    gui->MoveMouse(left + sliderWidth * x, y);
    Frame();
  }
  // While dragged: the bound strength follows, the photograph is not blended again in full, and
  // what the view shows is made at the screen's size each frame.
  EXPECT_NEAR(*engine->strength, 0.5f, 0.03f);
  EXPECT_TRUE(engine->liveView);
  EXPECT_EQ(engine->reblends, before);
  ASSERT_GE(device.made.size(), texturesBefore + 3);
  EXPECT_NEAR(device.made.back().width, engine->imageScreenWidth, 1);
  EXPECT_NEAR(device.made.back().height, engine->imageScreenHeight, 1);

  // Let go: the full re-blend waits for the time of a double-click, then comes once.
  gui->Button(0, false);
  Frame();
  EXPECT_EQ(engine->reblends, before);
  Frame(0.5f);
  Frame();
  EXPECT_EQ(engine->reblends, before + 1);
  EXPECT_TRUE(engine->lastReblendDisplay);
  EXPECT_FALSE(engine->liveView);
  Frames(3);
  EXPECT_EQ(engine->reblends, before + 1);

  // A double-click restores the default strength, blended in full at once.
  for (bool down : {true, false, true, false}) {
    gui->Button(0, down);
    Frame();
  }
  EXPECT_FLOAT_EQ(*engine->strength, 1.0f);
  EXPECT_FALSE(engine->liveView);
  EXPECT_GT(engine->reblends, before + 1);
  engine->networkResult = image_template<float>();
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

// The frames of the controls (buttons, image buttons, the slider) the last frame drew in the
// main window: each is one run of vertices of a frame colour in the window's draw list (a frame is
// filled before its label or picture is drawn over it); the rectangle is that of its opaque
// vertices (the anti-aliased fringe, fully transparent, left out).
std::vector<ImRect> controlFrames(zvtest::HeadlessGui& gui) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 rgb = IM_COL32(255, 255, 255, 0);
  std::vector<ImU32> colours;
  for (const ImVec4& c : {style.Colors[ImGuiCol_Button], style.Colors[ImGuiCol_FrameBg],
                          ImVec4(0.023f, 0.388f, 0.858f, 0.97f)})  // the action buttons' blue
    colours.push_back(ImGui::ColorConvertFloat4ToU32(c) & rgb);
  std::vector<ImRect> frames;
  const ImGuiWindow* window = gui.FindWindow("##MainWindow");
  if (window == nullptr) return frames;
  ImU32 runColour = 0;
  bool inRun = false;
  for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
    const ImU32 colour = v.col & rgb;
    const bool frameColour = std::find(colours.begin(), colours.end(), colour) != colours.end();
    if (!frameColour) {
      inRun = false;
      continue;
    }
    if (!inRun || colour != runColour) {
      frames.push_back(ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX));
      runColour = colour;
      inRun = true;
    }
    if ((v.col & IM_COL32_A_MASK) != 0) frames.back().Add(v.pos);
  }
  frames.erase(std::remove_if(frames.begin(), frames.end(),
                              [](const ImRect& r) { return r.Min.x > r.Max.x; }),
               frames.end());
  // A rectangle inside another is part of that control (an image button's background).
  std::vector<ImRect> controls;
  for (size_t i = 0; i < frames.size(); ++i) {
    bool inner = false;
    for (size_t j = 0; j < frames.size() && !inner; ++j)
      inner = j != i && frames[j].Contains(frames[i]) && !frames[i].Contains(frames[j]);
    if (!inner) controls.push_back(frames[i]);
  }
  return controls;
}

// A batch list in the smallest window (420 x 320) and the default one, with and without a
// photograph open: no two controls lie on each other or on the thumbnail strip, every control
// lies inside the window, and every control of the default window is still drawn.
TEST_F(ScreenTest, WithABatchListEveryControlFitsTheSmallestWindow) {
  for (const bool photoOpen : {false, true}) {
    size_t wideCount = 0;
    for (const ImVec2 size : {ImVec2(kViewWidth, kViewHeight), ImVec2(420.0f, 320.0f)}) {
      SCOPED_TRACE(std::string(photoOpen ? "a photograph open" : "no photograph") + " at " +
                   std::to_string(static_cast<int>(size.x)) + " x " +
                   std::to_string(static_cast<int>(size.y)));
      engine.reset();
      gui = std::make_unique<zvtest::HeadlessGui>(size.x, size.y);
      MakeEngine(true);
      for (int i = 0; i < 3; ++i) {
        BatchImage entry;
        entry.name = "photo" + std::to_string(i) + ".png";
        entry.path = "/photos/" + entry.name;
        entry.width = 267;
        entry.height = 200;
        std::vector<float> grey(static_cast<size_t>(entry.width) * entry.height * 4, 0.5f);
        engine->LoadTextureFromBytesLocal(grey.data(), &entry.thumbnail, entry.width, entry.height);
        engine->batchList.push_back(entry);
      }
      engine->batchState = kBatchReady;
      if (photoOpen) LoadPhoto(64, 48);
      gui->MoveMouse(-100.0f, -100.0f);
      for (int i = 0; i < 3; ++i)  // rows settle from one frame to the next
        gui->Frame([&] { engine->LoadWindow(static_cast<int>(size.x), static_cast<int>(size.y)); });
      ASSERT_EQ(engine->batchState, kBatchReady);
      const std::vector<ImRect> frames = controlFrames(*gui);
      ImVec2 stripMin, stripMax;
      ASSERT_TRUE(gui->WindowRect("##showbatchimages", stripMin, stripMax));
      const ImRect strip(stripMin, stripMax);
      EXPECT_LE(strip.Max.y, size.y + 1.0f);
      const auto text = [](const ImRect& r) {
        return "(" + std::to_string(static_cast<int>(r.Min.x)) + ", " +
               std::to_string(static_cast<int>(r.Min.y)) + ")-(" +
               std::to_string(static_cast<int>(r.Max.x)) + ", " +
               std::to_string(static_cast<int>(r.Max.y)) + ")";
      };
      for (size_t a = 0; a < frames.size(); ++a) {
        // The strip's own scroll bar spans it from side to side.
        const bool stripScrollBar =
            frames[a].Min.x <= strip.Min.x + 1.0f && frames[a].Max.x >= strip.Max.x - 1.0f;
        EXPECT_TRUE(stripScrollBar || !frames[a].Overlaps(strip))
            << text(frames[a]) << " lies on the strip";
        EXPECT_TRUE(frames[a].Min.x >= 0.0f && frames[a].Max.x <= size.x &&
                    frames[a].Min.y >= 0.0f && frames[a].Max.y <= size.y)
            << text(frames[a]) << " is not inside the window";
        for (size_t b = a + 1; b < frames.size(); ++b)
          EXPECT_FALSE(frames[a].Overlaps(frames[b]))
              << text(frames[a]) << " and " << text(frames[b]);
      }
      // The thumbnails stand whole in the strip, above its scroll bar.
      const ImGuiWindow* stripWindow = gui->FindWindow("##MainWindow/##showbatchimages_");
      ASSERT_NE(stripWindow, nullptr);
      for (const ImGuiWindow* cell : stripWindow->DC.ChildWindows)
        EXPECT_LE(cell->ContentSize.y + cell->Pos.y, stripWindow->InnerClipRect.Max.y + 1.0f)
            << cell->Name;
      if (size.x == kViewWidth)
        wideCount = frames.size();
      else
        EXPECT_EQ(frames.size(), wideCount) << "a control is no longer drawn";
      engine->ClearBatching();
    }
  }
}

TEST_F(ScreenTest, InANarrowWindowNoTwoControlsOverlap) {
  // 420 x 320: the bottom bar's groups no longer fit one row; none may lie on another, and every
  // control of the full-size window is still drawn.
  struct Case {
    const char* name;
    bool standalone;
    int batchState;
  };
  for (const Case c :
       {Case{"application", true, kBatchNone}, Case{"application, batch list", true, kBatchReady},
        Case{"plug-in", false, kBatchNone}}) {
    SCOPED_TRACE(c.name);
    size_t wideCount = 0;
    for (const ImVec2 size : {ImVec2(kViewWidth, kViewHeight), ImVec2(420.0f, 320.0f)}) {
      engine.reset();
      gui = std::make_unique<zvtest::HeadlessGui>(size.x, size.y);
      MakeEngine(c.standalone);
      LoadPhoto(64, 48);
      engine->batchState = c.batchState;
      gui->MoveMouse(-100.0f, -100.0f);  // nothing hovered: every frame in its plain colour
      for (int i = 0; i < 3; ++i)        // the bar's rows settle from one frame to the next
        gui->Frame([&] { engine->LoadWindow(static_cast<int>(size.x), static_cast<int>(size.y)); });
      const std::vector<ImRect> frames = controlFrames(*gui);
      for (size_t a = 0; a < frames.size(); ++a)
        for (size_t b = a + 1; b < frames.size(); ++b)
          EXPECT_FALSE(frames[a].Overlaps(frames[b]))
              << size.x << " x " << size.y << ": (" << frames[a].Min.x << ", " << frames[a].Min.y
              << ")-(" << frames[a].Max.x << ", " << frames[a].Max.y << ") and (" << frames[b].Min.x
              << ", " << frames[b].Min.y << ")-(" << frames[b].Max.x << ", " << frames[b].Max.y
              << ")";
      if (size.x == kViewWidth) {
        wideCount = frames.size();
        EXPECT_GE(wideCount, c.standalone ? 10u : 8u);
      } else {
        EXPECT_EQ(frames.size(), wideCount) << "a control is no longer drawn";
      }
      engine->batchState = kBatchNone;
    }
  }
}

}  // namespace
}  // namespace zvscreen

namespace zvscreen {
namespace {

// The part of each draw command of the window (and of its child windows) that its clip rectangle
// cuts off on the left, the largest over all commands: 0 when everything shows from its start.
float cutOffOnTheLeft(const ImGuiWindow* window) {
  float cut = 0.0f;
  const ImDrawList* list = window->DrawList;
  for (const ImDrawCmd& command : list->CmdBuffer) {
    for (unsigned i = 0; i < command.ElemCount; ++i) {
      const ImDrawVert& v = list->VtxBuffer[static_cast<int>(
          command.VtxOffset + list->IdxBuffer[static_cast<int>(command.IdxOffset + i)])];
      if (v.pos.y >= command.ClipRect.y && v.pos.y <= command.ClipRect.w)
        cut = std::max(cut, command.ClipRect.x - v.pos.x);
    }
  }
  for (const ImGuiWindow* child : window->DC.ChildWindows)
    cut = std::max(cut, cutOffOnTheLeft(child));
  return cut;
}

TEST_F(ScreenTest, TheBatchStripShowsItsFirstThumbnailAndNameWhole) {
  // A short name, a long one wider than its thumbnail, in the default and a narrow window.
  for (const char* name : {"a.png", "a_photograph_with_a_rather_long_name_20261215.png"}) {
    for (const ImVec2 size : {ImVec2(kViewWidth, kViewHeight), ImVec2(420.0f, 320.0f)}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(static_cast<int>(size.x)));
      engine.reset();
      gui = std::make_unique<zvtest::HeadlessGui>(size.x, size.y);
      MakeEngine(true);
      for (int i = 0; i < 2; ++i) {
        BatchImage entry;
        entry.path = "/photos/" + std::string(name);
        entry.name = name;
        entry.width = 128 + 10 * i;
        entry.height = 96;
        std::vector<float> grey(static_cast<size_t>(entry.width) * entry.height * 4, 0.5f);
        engine->LoadTextureFromBytesLocal(grey.data(), &entry.thumbnail, entry.width, entry.height);
        engine->batchList.push_back(entry);
      }
      engine->batchState = kBatchReady;
      for (int i = 0; i < 2; ++i)
        gui->Frame([&] { engine->LoadWindow(static_cast<int>(size.x), static_cast<int>(size.y)); });
      const ImGuiWindow* strip = gui->FindWindow("##MainWindow/##showbatchimages_");
      ASSERT_NE(strip, nullptr);
      ASSERT_EQ(strip->DC.ChildWindows.Size, 2);
      const ImGuiWindow* first = strip->DC.ChildWindows[0];
      ASSERT_NE(std::string(first->Name).find("##child0"), std::string::npos);
      // The cell lies where the strip shows it, and nothing in it is cut at the left edge.
      EXPECT_GE(first->Pos.x, strip->InnerClipRect.Min.x);
      EXPECT_LE(cutOffOnTheLeft(first), 0.0f);
      // The long name stays in its column: it never reaches the next thumbnail.
      // (The 420 x 320 window's strip leaves 90 points for a thumbnail: 128 x 96 is drawn 120
      // x 90.)
      const ImGuiWindow* second = strip->DC.ChildWindows[1];
      EXPECT_GT(second->Pos.x, first->Pos.x + (size.y == kViewHeight ? 128.0f : 120.0f));
      for (const ImDrawCmd& command : first->DrawList->CmdBuffer)
        EXPECT_LE(command.ClipRect.z, second->Pos.x);
      engine->ClearBatching();
    }
  }
}

}  // namespace
}  // namespace zvscreen
