// The brush and the mask: the stroke painter's bytes, the tool column and its keys.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "engine/blend.h"
#include "engine/brush_mask.h"
#include "engine/screens/gui_keys.h"
#include "fixtures/ScreenEngine.h"

namespace {

TEST(PDistance, NearestPointOfTheSegmentInFixedPoint) {
  struct Case {
    int px, py, ax, ay, bx, by, expected;
  };
  const Case cases[] = {
      {3, 4, 0, 0, 0, 0, 25},                    // A = B: distance to A
      {-3, 4, 0, 0, 10, 0, 25},                  // projection before A: A is nearest
      {13, 4, 0, 0, 10, 0, 25},                  // beyond B: B is nearest
      {5, 7, 0, 0, 10, 0, 49},                   // above the middle
      {1, 1, 0, 0, 3, 0, 2},                     // t = 85: nearest x = 3 x 85 / 256 = 0, so (0, 0)
      {2, 3, 0, 0, 4, 4, 1},                     // diagonal: t = 160, nearest (2, 2)
      {20003, 14996, 0, 0, 40000, 30000, 25},    // 50,000 pixels long: 256 x dot leaves 32 bits
      {-40000, 0, 40000, 0, 40000, 0, INT_MAX},  // 80,000 away: the square leaves int
  };
  for (const Case& c : cases)
    EXPECT_EQ(pDistance(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.expected)
        << c.px << "," << c.py << " to " << c.ax << "," << c.ay << "-" << c.bx << "," << c.by;
}

// One dot painted on a cleared 41 x 41 mask at its centre.
std::vector<uint8_t> dot(int radius, bool raise, uint8_t start) {
  std::vector<uint8_t> mask(41 * 41, start);
  PaintMaskSegment(mask.data(), 41, 41, 20, 20, 20, 20, radius, raise);
  return mask;
}

TEST(PaintMask, ProfileOfOneStepByWholeDistance) {
  // Radius 10: whole distances 0 to 4 change by 255, 5 by 254, 9 by 50, 10 and beyond not.
  const std::vector<uint8_t> raised = dot(10, true, 0);
  const int expected[] = {255, 255, 255, 255, 255, 254, 204, 152, 102, 50, 0, 0};
  for (int k = 0; k <= 11; ++k) EXPECT_EQ(raised[20 * 41 + 20 + k], expected[k]) << k;
  // Diagonal pixel (3, 4) away: distance 5.
  EXPECT_EQ(raised[24 * 41 + 23], 254);
  const std::vector<uint8_t> lowered = dot(10, false, 255);
  for (int k = 0; k <= 11; ++k) EXPECT_EQ(lowered[20 * 41 + 20 + k], 255 - expected[k]) << k;
}

TEST(PaintMask, RadiusOneChangesOnlyThePixelUnderThePointer) {
  const std::vector<uint8_t> mask = dot(1, true, 0);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x)
      ASSERT_EQ(mask[y * 41 + x], x == 20 && y == 20 ? 255 : 0) << x << "," << y;
}

TEST(PaintMask, StepsAddUpAndStayWithinTheByte) {
  std::vector<uint8_t> mask(41 * 41, 100);
  PaintMaskSegment(mask.data(), 41, 41, 20, 20, 20, 20, 10, true);  // +50 at distance 9
  EXPECT_EQ(mask[20 * 41 + 29], 150);
  EXPECT_EQ(mask[20 * 41 + 20], 255);
  PaintMaskSegment(mask.data(), 41, 41, 20, 20, 20, 20, 10, false);
  EXPECT_EQ(mask[20 * 41 + 29], 100);
  EXPECT_EQ(mask[20 * 41 + 20], 0);
}

TEST(PaintMask, SegmentPaintsTheWholeCapsule) {
  std::vector<uint8_t> mask(80 * 30, 0);
  PaintMaskSegment(mask.data(), 80, 30, 60, 10, 10, 10, 3, true);
  auto at = [&](int x, int y) { return mask[y * 80 + x]; };
  for (int x = 10; x <= 60; ++x) ASSERT_EQ(at(x, 10), 255) << x;  // the whole line, not two dots
  EXPECT_EQ(at(35, 12), 170);                                     // 2 beside: 255 - 170 = 85 x 2
  EXPECT_EQ(at(35, 13), 0);                                       // radius 3: f = 0
  EXPECT_EQ(at(8, 10), 170);                                      // round cap, 2 before A
  EXPECT_EQ(at(63, 10), 0);
  EXPECT_EQ(at(6, 10), 0);
  EXPECT_EQ(at(61, 11), 255);  // cap: distance sqrt(2), whole 1: f = 170, doubled
}

TEST(PaintMask, LongStrokeOnALargeMaskStaysOnTheSegment) {
  // 7,000 pixels in one step: a 32-bit projection overflows, and 8-bit steps of 27 pixels along
  // it would leave a string of beads; every pixel of the line gets (nearly) the full change.
  const int w = 7200, h = 9;
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  PaintMaskSegment(mask.data(), w, h, 7100, 4, 100, 4, 2, true);
  for (int x = 100; x <= 7100; ++x) ASSERT_GE(mask[4 * w + x], 254) << x;
  for (int x = 0; x < w; ++x) {
    ASSERT_EQ(mask[0 * w + x], 0) << x;
    ASSERT_EQ(mask[8 * w + x], 0) << x;
  }
}

TEST(PaintMask, BoxOutsideTheImagePaintsNothing) {
  std::vector<uint8_t> mask(20 * 20, 7);
  PaintMaskSegment(mask.data(), 20, 20, -50, -50, -40, -45, 10, true);
  PaintMaskSegment(mask.data(), 20, 20, INT_MAX, 5, INT_MAX, 6, 10, true);
  for (uint8_t m : mask) ASSERT_EQ(m, 7);
}

using BrushScreen = zvfix::ScreenTest;

TEST_F(BrushScreen, BrushRaisesEraserLowersAndTheRightButtonSwapsThem) {
  loadProcessedImage(64, 48);
  engine->brushRadius = 3;
  FillMask(engine->mask, 64, 48, 128);
  struct Case {
    Tool tool;
    bool right;
    int x;
    int expected;  // at the stroke's point
  };
  const Case cases[] = {{Tool::kBrush, false, 5, 255},
                        {Tool::kEraser, false, 15, 0},
                        {Tool::kBrush, true, 25, 0},
                        {Tool::kEraser, true, 35, 255},
                        {Tool::kPanZoom, true, 45, 0}};
  for (const Case& c : cases) {
    engine->tool = c.tool;
    gui.Button(1, c.right);
    gui.WindowFrame([&] { engine->UpdateBrush(c.x, 20, false); });
    EXPECT_EQ(maskAt(c.x, 20), c.expected)
        << static_cast<int>(c.tool) << (c.right ? " right" : " left");
    EXPECT_EQ(maskAt(c.x, 30), 128);
  }
  // Pan & Zoom with the left button paints nothing.
  engine->tool = Tool::kPanZoom;
  gui.Button(1, false);
  gui.WindowFrame([&] { engine->UpdateBrush(55, 20, false); });
  EXPECT_EQ(maskAt(55, 20), 128);
}

TEST_F(BrushScreen, ContinuingStepJoinsThePreviousPointAndARepeatChangesNothing) {
  loadProcessedImage(90, 40);
  FillMask(engine->mask, 90, 40, 0);
  engine->tool = Tool::kBrush;
  engine->brushRadius = 2;
  gui.WindowFrame([&] { engine->UpdateBrush(11, 13, false); });
  gui.WindowFrame([&] { engine->UpdateBrush(71, 13, true); });
  // The 8-bit projection places the nearest point up to a pixel off along the segment.
  for (int x = 11; x <= 71; ++x) ASSERT_GE(maskAt(x, 13), 254) << x;
  EXPECT_EQ(maskAt(41, 15), 0);

  // The same point again: no change and no re-blend.
  engine->mask[13 * 90 + 71] = 9;
  const size_t textures = device.Count();
  gui.WindowFrame([&] { engine->UpdateBrush(71, 13, true); });
  EXPECT_EQ(maskAt(71, 13), 9);
  EXPECT_EQ(device.Count(), textures);

  // A new stroke starts at its own point: only a dot.
  gui.WindowFrame([&] { engine->UpdateBrush(11, 33, false); });
  EXPECT_EQ(maskAt(11, 33), 255);
  EXPECT_EQ(maskAt(40, 33), 0);
  EXPECT_EQ(maskAt(71, 25), 0);
}

TEST_F(BrushScreen, BrushStepsReblendWithoutRunningTheNetworkAgain) {
  loadProcessedImage(32, 32);
  const int runs = dirt->runs;
  engine->tool = Tool::kEraser;
  engine->brushRadius = 5;
  const size_t textures = device.Count();
  std::vector<float> before(engine->displayImage.data,
                            engine->displayImage.data + engine->displayImage.sampleCount());
  gui.WindowFrame([&] { engine->UpdateBrush(17, 9, false); });
  // The first step makes the brushing preview's texture; the next writes only the display
  // pixels it made again into that texture.
  EXPECT_EQ(device.Count(), textures + 1);
  void* const texture = engine->resultTexture;
  const std::vector<float> first(engine->displayImage.data,
                                 engine->displayImage.data + engine->displayImage.sampleCount());
  gui.WindowFrame([&] { engine->UpdateBrush(19, 21, true); });
  EXPECT_EQ(dirt->runs, runs);
  EXPECT_EQ(device.Count(), textures + 1);
  EXPECT_EQ(engine->resultTexture, texture);
  ASSERT_EQ(device.areas.size(), 1u);
  EXPECT_EQ(device.areas[0].first, texture);
  // Every display pixel the step changed lies in the area handed over.
  const PixelRectangle area = device.areas[0].second;
  EXPECT_FALSE(area.Empty());
  const int w = engine->displayImage.width;
  const std::vector<float> after(engine->displayImage.data,
                                 engine->displayImage.data + engine->displayImage.sampleCount());
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == first[i]) continue;
    ++changed;
    const int x = static_cast<int>(i / 4) % w, y = static_cast<int>(i / 4) / w;
    ASSERT_TRUE(x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1) << x << "," << y;
  }
  EXPECT_GT(changed, 0);
  // While a tool is active the preview is the brushing view, not the blend.
  EXPECT_NE(before, after);

  // A device that cannot write the area (the texture went) gets a new texture instead.
  device.sizes.back() = {0, 0};
  gui.WindowFrame([&] { engine->UpdateBrush(23, 25, true); });
  EXPECT_EQ(device.Count(), textures + 2);
  EXPECT_NE(engine->resultTexture, texture);
}

// Each brush step makes the brushing preview again only inside the rectangle it painted, and the
// preview is the whole run's after every step, also after the view showed the blend, the strength
// changed or the mask was filled in between.
TEST_F(BrushScreen, EachStepReblendsItsRectangleAndThePreviewStaysTheWholeRunsOne) {
  for (const auto& size : {std::pair<int, int>{96, 64}, std::pair<int, int>{3601, 60}}) {
    const int W = size.first, H = size.second;
    SCOPED_TRACE(W);
    loadProcessedImage(W, H);
    engine->brushRadius = 4;
    const auto samples = [&] {
      return std::vector<float>(engine->displayImage.data,
                                engine->displayImage.data + engine->displayImage.sampleCount());
    };
    const auto wholeRun = [&] {
      std::vector<float> expected(engine->displayImage.sampleCount());
      image_template<float> display(engine->displayImage.width, engine->displayImage.height, 4,
                                    expected.data());
      ElementThreadBrushBlendResizeRun(engine->networkResult, engine->imageHandler.loadedImage,
                                       engine->mask, *engine->strength, display);
      return expected;
    };
    const auto step = [&](int x, int y, bool continuing) {
      gui.WindowFrame([&] { engine->UpdateBrush(x, y, continuing); });
      ASSERT_EQ(samples(), wholeRun()) << "after the step to " << x << "," << y;
    };
    engine->tool = Tool::kBrush;
    step(10, 10, false);
    // Far from the next step a display sample that only a whole run would make again.
    float* far = engine->displayImage.data + engine->displayImage.sampleCount() - 4;
    const float kept = far[1];
    far[1] = -7.0f;
    gui.WindowFrame([&] { engine->UpdateBrush(20, 12, true); });
    EXPECT_EQ(far[1], -7.0f) << "the step re-blended more than its rectangle";
    far[1] = kept;
    step(40, 30, true);
    engine->tool = Tool::kPanZoom;
    engine->UpdateImage(true, nullptr, false);  // the blend shown in between
    engine->tool = Tool::kEraser;
    step(45, 30, false);
    *engine->strength = 0.4f;
    step(50, 33, true);
    FillMask(engine->mask, W, H, 30);
    ++engine->maskEdits;
    step(52, 33, true);
    engine->tool = Tool::kPanZoom;
    *engine->strength = 1.0f;
  }
}

TEST_F(BrushScreen, ControlClickFillsOrClearsAndSelectsTheTool) {
  loadProcessedImage(20, 10);
  FillMask(engine->mask, 20, 10, 77);
  auto click = [&](const char* name) {
    gui.Click("##MainWindow", {name, zvtest::IdPart(icon(name)), "#image"},
              [&] { engine->ToolsButtons(); });
  };
  gui.WindowFrame([&] { engine->ToolsButtons(); });
  gui.SetModifiers(true, false, false);
  click("eraser");
  EXPECT_EQ(engine->tool, Tool::kEraser);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(engine->mask[i], 0);
  click("brush");
  EXPECT_EQ(engine->tool, Tool::kBrush);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(engine->mask[i], 255);
  // Without Control a click only selects.
  gui.SetModifiers(false, false, false);
  engine->mask[5] = 40;
  click("eraser");
  EXPECT_EQ(engine->tool, Tool::kEraser);
  EXPECT_EQ(engine->mask[5], 40);
  EXPECT_EQ(engine->mask[6], 255);
  click("zoom");
  EXPECT_EQ(engine->tool, Tool::kPanZoom);
}

TEST_F(BrushScreen, InvertTwiceRestoresTheMask) {
  loadProcessedImage(16, 16);
  for (int i = 0; i < 256; ++i) engine->mask[i] = static_cast<uint8_t>(i);
  const auto invert = [&] {
    gui.Click("##MainWindow", {"swap", zvtest::IdPart(icon("swap")), "#image"},
              [&] { engine->ToolsButtons(); });
  };
  gui.WindowFrame([&] { engine->ToolsButtons(); });
  invert();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(engine->mask[i], 255 - i);
  invert();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(engine->mask[i], i);
}

TEST_F(BrushScreen, KeysSelectToolsFillAndChangeTheRadiusWithinItsRange) {
  loadProcessedImage(12, 12);
  gui.WindowFrame([&] { engine->ToolsButtons(); });  // the main window takes the focus
  gui.Key(GuiKey::Letter('B'), true);
  gui.SetModifiers(true, false, false);
  FillMask(engine->mask, 12, 12, 3);
  gui.WindowFrame([&] { engine->ToolsButtons(); });
  EXPECT_EQ(engine->tool, Tool::kBrush);
  EXPECT_EQ(engine->mask[0], 255);
  gui.ReleaseAll();

  struct Case {
    int key, start, frames, expected;
  };
  const Case cases[] = {{GuiKey::kRightBracket, 97, 2, 99},   {GuiKey::kRightBracket, 99, 1, 100},
                        {GuiKey::kRightBracket, 100, 3, 100}, {GuiKey::kLeftBracket, 3, 1, 2},
                        {GuiKey::kLeftBracket, 1, 4, 1},      {GuiKey::kLeftBracket, 140, 1, 100}};
  for (const Case& c : cases) {
    engine->brushRadius = c.start;
    gui.Key(c.key, true);
    for (int i = 0; i < c.frames; ++i) gui.WindowFrame([&] { engine->ToolsButtons(); });
    gui.Key(c.key, false);
    EXPECT_EQ(engine->brushRadius, c.expected) << c.key << " from " << c.start;
  }

  gui.Key(GuiKey::Letter('Z'), true);
  gui.WindowFrame([&] { engine->ToolsButtons(); });
  EXPECT_EQ(engine->tool, Tool::kPanZoom);
  gui.Key(GuiKey::Letter('Z'), false);
  gui.Key(GuiKey::Letter('E'), true);
  gui.WindowFrame([&] { engine->ToolsButtons(); });
  EXPECT_EQ(engine->tool, Tool::kEraser);
  EXPECT_EQ(engine->mask[0], 255);  // E without Control keeps the mask
}

TEST_F(BrushScreen, WithABatchListOnlyPanAndZoomIsOffered) {
  loadProcessedImage(12, 12);
  engine->batchState = kBatchReady;
  engine->tool = Tool::kPanZoom;
  gui.WindowFrame([&] { engine->ToolsButtons(); });
  gui.SetModifiers(true, false, false);
  FillMask(engine->mask, 12, 12, 9);
  gui.Click("##MainWindow", {"eraser", zvtest::IdPart(icon("eraser")), "#image"},
            [&] { engine->ToolsButtons(); });
  EXPECT_EQ(engine->tool, Tool::kPanZoom);
  EXPECT_EQ(engine->mask[0], 9);
}

}  // namespace

namespace {

TEST_F(BrushScreen, ToolKeysWorkWhileTheImageViewHasTheFocus) {
  loadProcessedImage(12, 12);
  const auto frame = [&](bool focusView) {
    gui.WindowFrame([&] {
      engine->ToolsButtons();
      ImGui::BeginChild("Images", ImVec2(100, 100));
      if (focusView) ImGui::SetWindowFocus();  // as a click into the image does
      ImGui::EndChild();
    });
  };
  frame(true);
  frame(false);
  ASSERT_NE(ImGui::GetCurrentContext()->NavWindow, gui.FindWindow("##MainWindow"));
  gui.Key(GuiKey::Letter('E'), true);
  frame(false);
  EXPECT_EQ(engine->tool, Tool::kEraser);
}

}  // namespace
