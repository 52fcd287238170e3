// Pointer events reach the GUI in the order they happened: the frame of a press sees the pointer
// where the button went down, even when the pointer moved on before that frame began.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/PointerEvents.h"
#include "support/HeadlessGui.h"

namespace {

struct Seen {
  ImVec2 pointer;
  bool down = false;
  bool clicked = false;
  bool released = false;
};

// The pointer as the GLFW back end reads it at a frame's start (where it is now; a button pressed
// since the last frame counts as down), then the queue's events, then one GUI frame.
Seen frameSeeing(zvtest::HeadlessGui& gui, PointerEvents& events, ImVec2 now, bool downNow) {
  gui.io().MousePos = now;
  gui.io().MouseDown[0] = downNow;
  events.Apply(gui.io());
  Seen seen;
  gui.Frame([&] {
    seen.pointer = ImGui::GetIO().MousePos;
    seen.down = ImGui::IsMouseDown(0);
    seen.clicked = ImGui::IsMouseClicked(0);
    seen.released = ImGui::IsMouseReleased(0);
  });
  return seen;
}

TEST(PointerEvents, APressAndAMoveBeforeOneFrameAreSeenInTwoFramesPressFirst) {
  zvtest::HeadlessGui gui;
  PointerEvents events;
  frameSeeing(gui, events, ImVec2(100, 80), false);  // the pointer rests at the press point
  events.Moved(100, 80);
  events.Button(0, true);
  events.Moved(140, 90);
  events.Moved(180, 100);
  events.Button(0, false);
  // The back end, at the next frame, reads the pointer where it is now: already let go.
  const Seen press = frameSeeing(gui, events, ImVec2(180, 100), true);
  EXPECT_TRUE(press.clicked);
  EXPECT_EQ(press.pointer.x, 100.0f);
  EXPECT_EQ(press.pointer.y, 80.0f);
  const Seen drag = frameSeeing(gui, events, ImVec2(180, 100), false);
  EXPECT_TRUE(drag.down);  // the movement while held reaches the GUI held
  EXPECT_EQ(drag.pointer.x, 180.0f);
  const Seen release = frameSeeing(gui, events, ImVec2(180, 100), false);
  EXPECT_TRUE(release.released);
  EXPECT_TRUE(events.Empty());
  // With nothing queued the back end's reading stands.
  const Seen rest = frameSeeing(gui, events, ImVec2(200, 110), false);
  EXPECT_EQ(rest.pointer.x, 200.0f);
  EXPECT_FALSE(rest.down);
}

TEST(PointerEvents, MovesAloneAndRepeatsOfAButtonsStateTakeOneFrame) {
  zvtest::HeadlessGui gui;
  PointerEvents events;
  frameSeeing(gui, events, ImVec2(10, 10), false);
  events.Moved(20, 20);
  events.Button(0, false);  // already up: no change
  events.Moved(30, 25);
  const Seen seen = frameSeeing(gui, events, ImVec2(30, 25), false);
  EXPECT_EQ(seen.pointer.x, 30.0f);
  EXPECT_FALSE(seen.down);
  EXPECT_TRUE(events.Empty());
}

TEST(PointerEvents, AButtonPressedWithoutAMoveIsSeenWhereThePointerWas) {
  zvtest::HeadlessGui gui;
  PointerEvents events;
  frameSeeing(gui, events, ImVec2(50, 60), false);
  events.Button(1, true);
  events.Moved(70, 60);
  gui.io().MouseDown[1] = true;
  const Seen press = frameSeeing(gui, events, ImVec2(70, 60), false);
  EXPECT_EQ(press.pointer.x, 50.0f);
  EXPECT_TRUE(gui.io().MouseDown[1]);
  events.Button(7, true);  // beyond the GUI's buttons
  events.Button(-1, true);
  frameSeeing(gui, events, ImVec2(70, 60), false);
  EXPECT_TRUE(events.Empty());
}

}  // namespace
