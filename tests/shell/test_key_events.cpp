// Key events reach the GUI one change per key per frame: a press and release between two frames
// still counts once, with the modifiers that were down with it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/KeyEvents.h"
#include "support/HeadlessGui.h"

namespace {

struct Seen {
  bool pressed = false;  // the key was pressed in the frame
  bool control = false;  // with Control down
  bool down = false;
};

// One GUI frame after the queue's events of this frame are applied; what it saw of key.
Seen frameSeeing(zvtest::HeadlessGui& gui, KeyEvents& keys, int key) {
  Seen seen;
  keys.Apply(gui.io());
  gui.Frame([&] {
    seen.pressed = ImGui::IsKeyPressed(key, false);
    seen.control = ImGui::GetIO().KeyCtrl;
    seen.down = ImGui::IsKeyDown(key);
  });
  return seen;
}

TEST(KeyEvents, AQuickControlQBetweenTwoFramesCountsOnceWithControl) {
  zvtest::HeadlessGui gui;
  KeyEvents keys;
  keys.Push(GLFW_KEY_LEFT_CONTROL, true);
  keys.Push(GLFW_KEY_Q, true);
  keys.Push(GLFW_KEY_Q, false);
  keys.Push(GLFW_KEY_LEFT_CONTROL, false);

  const Seen first = frameSeeing(gui, keys, GLFW_KEY_Q);
  EXPECT_TRUE(first.pressed);
  EXPECT_TRUE(first.control);
  const Seen second = frameSeeing(gui, keys, GLFW_KEY_Q);
  EXPECT_FALSE(second.pressed);
  EXPECT_FALSE(second.down);
  EXPECT_FALSE(second.control);
  EXPECT_TRUE(keys.Empty());
  EXPECT_FALSE(frameSeeing(gui, keys, GLFW_KEY_Q).pressed);
}

TEST(KeyEvents, EveryPressBetweenFramesCountsOnceInTheOrderTyped) {
  // Two taps of the same key and one of another, all before one frame.
  zvtest::HeadlessGui gui;
  KeyEvents keys;
  for (int key : {GLFW_KEY_B, GLFW_KEY_E, GLFW_KEY_B}) {
    keys.Push(key, true);
    keys.Push(key, false);
  }
  int bPresses = 0, ePresses = 0;
  for (int frame = 0; frame < 6; ++frame) {
    keys.Apply(gui.io());
    gui.Frame([&] {
      bPresses += ImGui::IsKeyPressed(GLFW_KEY_B, false) ? 1 : 0;
      ePresses += ImGui::IsKeyPressed(GLFW_KEY_E, false) ? 1 : 0;
    });
  }
  EXPECT_EQ(bPresses, 2);
  EXPECT_EQ(ePresses, 1);
  EXPECT_TRUE(keys.Empty());
}

TEST(KeyEvents, AHeldKeyStaysDownAndRepeatsOfItsStateChangeNothing) {
  zvtest::HeadlessGui gui;
  KeyEvents keys;
  keys.Push(GLFW_KEY_SPACE, true);
  EXPECT_TRUE(frameSeeing(gui, keys, GLFW_KEY_SPACE).pressed);
  keys.Push(GLFW_KEY_SPACE, true);  // no change: not a second press
  const Seen held = frameSeeing(gui, keys, GLFW_KEY_SPACE);
  EXPECT_TRUE(held.down);
  EXPECT_FALSE(held.pressed);
  keys.Push(GLFW_KEY_SPACE, false);
  EXPECT_FALSE(frameSeeing(gui, keys, GLFW_KEY_SPACE).down);
}

TEST(KeyEvents, CodesOutsideTheGuiKeyArrayAreIgnored) {
  KeyEvents keys;
  keys.Push(-1, true);  // GLFW_KEY_UNKNOWN
  keys.Push(512, true);
  EXPECT_TRUE(keys.Empty());
}

}  // namespace
