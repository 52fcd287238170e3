// When the window draws: at the display's rate while anything moves, animates or runs and for a
// short while after each event, otherwise not until an event or the engine's next change; and a
// frame that shows what the window shows already is not rendered again.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/FrameContent.h"
#include "app/FramePacing.h"
#include "support/HeadlessGui.h"

namespace {

constexpr double kForever = FramePacing::kForever;

// Pacing that has settled: its start-up frames drawn and the settling time over.
FramePacing settledAt(double now) {
  FramePacing pacing;
  pacing.Wake(now - 10.0);
  for (int i = 0; i < FramePacing::kSettleFrames; ++i) pacing.FrameDrawn();
  return pacing;
}

TEST(FramePacing, WaitsOnlyWhenNothingMovesAnimatesOrRuns) {
  struct Case {
    const char* name;
    double engineWait;
    bool guiActive;
    double wait;
  };
  const Case cases[] = {
      {"nothing changes by itself", kForever, false, kForever},
      {"a toast fades out in 2.5 s", 2.5, false, 2.5},
      {"a run, a save, an animation", 0.0, false, 0.0},
      {"an engine wait that is no number", std::nan(""), false, 0.0},
      {"a key or button held, events queued, a modal dimming in", kForever, true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePacing pacing = settledAt(100.0);
    EXPECT_EQ(pacing.Wait(100.0, c.engineWait, c.guiActive), c.wait);
  }
}

TEST(FramePacing, AfterAnEventFramesGoOnForTheSettlingTimeAndFrames) {
  FramePacing pacing = settledAt(100.0);
  pacing.Wake(100.0);
  // Frames drawn quickly: the settling time still runs.
  for (int i = 0; i < 10; ++i) pacing.FrameDrawn();
  EXPECT_EQ(pacing.Wait(100.0 + FramePacing::kSettleSeconds / 2, kForever, false), 0.0);
  EXPECT_EQ(pacing.Wait(100.01 + FramePacing::kSettleSeconds, kForever, false), kForever);
  // Frames drawn slowly: the settling frames still come.
  pacing.Wake(200.0);
  pacing.FrameDrawn();
  EXPECT_EQ(pacing.Wait(205.0, kForever, false), 0.0);
  for (int i = 1; i < FramePacing::kSettleFrames; ++i) pacing.FrameDrawn();
  EXPECT_EQ(pacing.Wait(205.0, kForever, false), kForever);
  // Activity counts as an event: once it ends, the window settles again before it waits.
  EXPECT_EQ(pacing.Wait(300.0, 0.0, false), 0.0);
  EXPECT_EQ(pacing.Wait(300.1, kForever, false), 0.0);
  for (int i = 0; i < FramePacing::kSettleFrames; ++i) pacing.FrameDrawn();
  EXPECT_EQ(pacing.Wait(301.0, 4.0, false), 4.0);
}

TEST(FramePacing, TheFirstFramesAreDrawnBeforeAnyWait) {
  FramePacing pacing;
  for (int i = 0; i < FramePacing::kSettleFrames; ++i) {
    EXPECT_EQ(pacing.Wait(1.0, kForever, false), 0.0) << i;
    pacing.FrameDrawn();
  }
  EXPECT_EQ(pacing.Wait(1.0, kForever, false), kForever);
}

// One headless frame drawing `draw`; its draw data and whether it differs from the last one.
bool frameChanged(zvtest::HeadlessGui& gui, FrameContent& content,
                  const std::function<void()>& draw, int width = 900, int height = 720) {
  gui.Frame([&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("content");
    draw();
    ImGui::End();
  });
  return content.Changed(ImGui::GetDrawData(), width, height);
}

TEST(FrameContent, AFrameIsNewWhenAnythingItDrawsOrItsSizeChanged) {
  zvtest::HeadlessGui gui;
  FrameContent content;
  void* photo = reinterpret_cast<void*>(0x100);
  void* other = reinterpret_cast<void*>(0x200);
  const auto scene = [&](const char* text, void* texture, float x) {
    return [=] {
      ImGui::TextUnformatted(text);
      ImGui::SetCursorPosX(x);
      ImGui::Image(texture, ImVec2(64, 48));
    };
  };
  // A new window settles in its first frames (it takes the focus: its title bar lights up).
  EXPECT_TRUE(frameChanged(gui, content, scene("Blend: 100", photo, 8)));
  int frames = 1;
  while (frames < 5 && frameChanged(gui, content, scene("Blend: 100", photo, 8))) ++frames;
  EXPECT_LE(frames, 3);
  EXPECT_FALSE(frameChanged(gui, content, scene("Blend: 100", photo, 8)));
  struct Case {
    const char* name;
    std::function<void()> draw;
    int width;
  };
  const Case cases[] = {
      {"another text", scene("Blend: 99", photo, 8), 900},
      {"another texture", scene("Blend: 100", other, 8), 900},
      {"moved", scene("Blend: 100", photo, 9), 900},
      {"another framebuffer size", scene("Blend: 100", photo, 8), 901},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(frameChanged(gui, content, c.draw, c.width));
    // Back to the settled scene: new again, then unchanged.
    EXPECT_TRUE(frameChanged(gui, content, scene("Blend: 100", photo, 8)));
    EXPECT_FALSE(frameChanged(gui, content, scene("Blend: 100", photo, 8)));
  }
  // Pixels lost (the window uncovered, a texture changed): the same frame is drawn again.
  content.Forget();
  EXPECT_TRUE(frameChanged(gui, content, scene("Blend: 100", photo, 8)));
  EXPECT_FALSE(frameChanged(gui, content, scene("Blend: 100", photo, 8)));
}

}  // namespace
