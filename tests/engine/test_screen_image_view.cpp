// The image view frame by frame: zoom by wheel and keys, the zoom animation anchored at the
// pointer, panning within the image, and the strokes handed to the mask.
#include <imgui.h>

#include <cmath>

#include "ScreenFixture.h"
#include "engine/screens/gui_keys.h"

namespace zvscreen {
namespace {

class ImageViewTest : public ScreenTest {
 protected:
  // The application's engine on a 400 x 300 photograph, after the first frame.
  void Open() {
    MakeEngine(true);
    LoadPhoto(400, 300);
    Frames(2);
  }
  // The centre of the view (the visible part of the image).
  ImVec2 ViewCentre() const {
    ImVec2 min, max;
    EXPECT_TRUE(gui->WindowRect("/Images_", min, max));
    return ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f);
  }
  // A point inside the drawn image.
  ImVec2 InImage(float fx, float fy) const {
    return ImVec2(engine->imageOriginX + engine->imageScreenWidth * fx,
                  engine->imageOriginY + engine->imageScreenHeight * fy);
  }
  // Frames until the view zoom has reached the target.
  void Settle() {
    for (int i = 0; i < 60 && engine->viewZoom != engine->targetZoom; ++i) Frame();
  }
};

TEST_F(ImageViewTest, WheelStepsAreTwoThirtiethsPerNotchBelowTwoAndStayWithinOneToThree) {
  Open();
  gui->MoveMouse(InImage(0.5f, 0.5f).x, InImage(0.5f, 0.5f).y);
  Frame();
  // The window layer delivers each wheel notch twice (a value of 2 per notch).
  gui->Wheel(2.0f);
  Frame();
  EXPECT_NEAR(engine->targetZoom, 1.0f + 2.0f / 30.0f, 1e-5f);
  for (int i = 0; i < 40; ++i) {
    gui->Wheel(2.0f);
    Frame();
  }
  EXPECT_FLOAT_EQ(engine->targetZoom, 3.0f);
  for (int i = 0; i < 80; ++i) {
    gui->Wheel(-2.0f);
    Frame();
  }
  EXPECT_FLOAT_EQ(engine->targetZoom, 1.0f);

  // Off the view the wheel does nothing.
  gui->MoveMouse(5.0f, kViewHeight - 5.0f);
  Frame();
  gui->Wheel(2.0f);
  Frame();
  EXPECT_FLOAT_EQ(engine->targetZoom, 1.0f);
}

TEST_F(ImageViewTest, ControlWithKeypadKeysZoomsEveryFrameAndControlCRestoresOneDespiteTheWheel) {
  Open();
  gui->Key(GuiKey::kLeftControl, true);
  gui->Key(GuiKey::kKeypadMultiply, true);
  Frames(3);
  EXPECT_NEAR(engine->targetZoom, 1.0f + 3.0f * 0.5f / 30.0f, 1e-5f);
  gui->Key(GuiKey::kKeypadMultiply, false);
  gui->MoveMouse(InImage(0.5f, 0.5f).x, InImage(0.5f, 0.5f).y);
  gui->Wheel(4.0f);
  gui->Key(GuiKey::Letter('C'), true);
  Frame();
  EXPECT_FLOAT_EQ(engine->targetZoom, 1.0f);
  gui->Key(GuiKey::Letter('C'), false);
  gui->Key(GuiKey::kLeftControl, false);
}

TEST_F(ImageViewTest, MagnificationGrowsWithTheSquareOfTheZoom) {
  Open();
  const int fitWidth = engine->imageScreenWidth;
  EXPECT_NEAR(fitWidth, engine->fitScale * 400.0f, 1.0f);
  for (float zoom : {2.0f, 3.0f}) {
    engine->targetZoom = zoom;
    Settle();
    Frame();  // drawn with the settled zoom
    EXPECT_NEAR(engine->imageScreenWidth, zoom * zoom * fitWidth, zoom * zoom + 1.0f) << zoom;
  }
}

TEST_F(ImageViewTest, ZoomKeepsTheImagePointUnderThePointer) {
  Open();
  const ImVec2 pointer = InImage(0.7f, 0.4f);
  gui->MoveMouse(pointer.x, pointer.y);
  Frame();
  // The full-resolution point under the pointer, from the view's scroll and scale.
  auto pointUnderPointer = [&] {
    ImVec2 scroll, scrollMax;
    EXPECT_TRUE(gui->WindowScroll("/Images_", scroll, scrollMax));
    const float k = engine->ImageScale();
    return ImVec2((pointer.x - engine->imageOriginX + scroll.x) / k,
                  (pointer.y - engine->imageOriginY + scroll.y) / k);
  };
  const ImVec2 before = pointUnderPointer();
  engine->targetZoom = 1.6f;
  Settle();
  Frames(2);  // the last scroll is applied
  const ImVec2 after = pointUnderPointer();
  EXPECT_NEAR(after.x, before.x, 3.0f);
  EXPECT_NEAR(after.y, before.y, 3.0f);
}

TEST_F(ImageViewTest, WindowToImageAndCalcScrollAreInverse) {
  MakeEngine(true);
  engine->previewScale = 0.5f;
  engine->fitScale = 1.25f;
  engine->viewZoom = 1.5f;
  gui->Frame([&] {
    const float scroll = engine->CalcScrollX(100.0f, 0.0f, 840.0f, 0.0f, 0, 0);
    EXPECT_FLOAT_EQ(scroll, 840.0f * 0.5f * 1.25f * 2.25f - 100.0f);
    EXPECT_FLOAT_EQ(engine->CalcScrollY(0.0f, 20.0f, 0.0f, 64.0f, 0, 0),
                    64.0f * 0.5f * 1.25f * 2.25f - 20.0f);
    // Without scroll a point maps to full resolution through the same scale.
    const ImVec2 i = engine->WindowToImage(100.0f, 20.0f);
    EXPECT_FLOAT_EQ(i.x, 100.0f / (0.5f * 1.25f * 2.25f));
    EXPECT_FLOAT_EQ(i.y, 20.0f / (0.5f * 1.25f * 2.25f));
  });
}

TEST_F(ImageViewTest, DraggingWithPanAndZoomPansWithinTheImageOnly) {
  Open();
  engine->targetZoom = 3.0f;
  gui->MoveMouse(InImage(0.5f, 0.5f).x, InImage(0.5f, 0.5f).y);
  Settle();
  Frames(2);
  const ImVec2 p = ViewCentre();
  gui->MoveMouse(p.x, p.y);
  Frame();
  float scrollX = 0.0f, maxX = 0.0f;
  auto readScroll = [&] {
    ImVec2 scroll, scrollMax;
    ASSERT_TRUE(gui->WindowScroll("/Images_", scroll, scrollMax));
    scrollX = scroll.x;
    maxX = scrollMax.x;
  };
  readScroll();
  ASSERT_GT(maxX, 0.0f);
  const float start = scrollX;
  // Drag 60 points to the right: the image follows, so the scroll goes down by 60.
  gui->Button(0, true);
  Frame();
  for (int step = 1; step <= 6; ++step) {
    gui->MoveMouse(p.x + 10.0f * step, p.y);
    Frame();
  }
  gui->Button(0, false);
  Frames(2);
  readScroll();
  EXPECT_NEAR(scrollX, std::max(0.0f, start - 60.0f), 1.0f);
  EXPECT_TRUE(engine->strokes.empty());  // panning paints nothing

  // Dragging on past the image's left edge stops at the edge: the scroll never goes below 0.
  for (int stroke = 0; stroke < 8; ++stroke) {
    gui->MoveMouse(p.x - 300.0f, p.y);
    Frame();
    gui->Button(0, true);
    for (int step = 1; step <= 6; ++step) {
      gui->MoveMouse(p.x - 300.0f + 100.0f * step, p.y);
      Frame();
    }
    gui->Button(0, false);
    Frame();
  }
  Frame();
  readScroll();
  EXPECT_EQ(scrollX, 0.0f);
}

TEST_F(ImageViewTest, BrushStrokesReachTheMaskInFullResolutionAndContinueWhileHeld) {
  Open();
  engine->tool = Tool::kBrush;
  const ImVec2 p = InImage(0.25f, 0.5f);
  gui->MoveMouse(p.x, p.y);
  Frame();
  EXPECT_TRUE(engine->strokes.empty());
  gui->Button(0, true);
  Frame();
  gui->MoveMouse(p.x + 20.0f, p.y);
  Frame();
  gui->Button(0, false);
  Frame();
  ASSERT_EQ(engine->strokes.size(), 2u);
  EXPECT_FALSE(engine->strokes[0].continuing);
  EXPECT_TRUE(engine->strokes[1].continuing);
  EXPECT_NEAR(engine->strokes[0].x, 100, 2);  // a quarter of the 400-pixel width
  EXPECT_NEAR(engine->strokes[0].y, 150, 2);
  EXPECT_GT(engine->strokes[1].x, engine->strokes[0].x);

  // Pan & Zoom with the right button paints (lowering the mask) only without a batch list.
  engine->strokes.clear();
  engine->tool = Tool::kPanZoom;
  gui->Button(1, true);
  Frame();
  EXPECT_EQ(engine->strokes.size(), 1u);
  engine->batchState = kBatchReady;
  Frame();
  EXPECT_EQ(engine->strokes.size(), 1u);
  gui->Button(1, false);
}

}  // namespace
}  // namespace zvscreen
