// Key events reach the GUI one change per key per frame: a press and release between two frames
// still counts once, with the modifiers that were down with it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <tuple>
#include <vector>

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

// A shortcut typed quickly arrives between two frames in any release order; the window system's
// modifier bits come with each event (GLFW_MOD_*: the modifiers held as the key changed).
struct ShortcutCase {
  const char* name;
  std::vector<std::tuple<int, bool, int>> events;  // key, down, mods
  int key;                                         // the shortcut's key
  std::vector<int> heldWithIt;                     // modifier keys down in the frame that sees it
  bool control;                                    // io.KeyCtrl in that frame
  bool shift;
  bool alt;
};

TEST(KeyEvents, AQuickShortcutIsSeenWithItsModifiersWhateverTheReleaseOrder) {
  constexpr int kCtrl = GLFW_MOD_CONTROL, kShift = GLFW_MOD_SHIFT, kAlt = GLFW_MOD_ALT;
  const std::vector<ShortcutCase> cases = {
      // xdotool key ctrl+q: Control is released before Q.
      {"control released first",
       {{GLFW_KEY_LEFT_CONTROL, true, 0},
        {GLFW_KEY_Q, true, kCtrl},
        {GLFW_KEY_LEFT_CONTROL, false, kCtrl},
        {GLFW_KEY_Q, false, 0}},
       GLFW_KEY_Q,
       {GLFW_KEY_LEFT_CONTROL},
       true,
       false,
       false},
      {"right control, released last",
       {{GLFW_KEY_RIGHT_CONTROL, true, 0},
        {GLFW_KEY_Q, true, kCtrl},
        {GLFW_KEY_Q, false, kCtrl},
        {GLFW_KEY_RIGHT_CONTROL, false, kCtrl}},
       GLFW_KEY_Q,
       {GLFW_KEY_RIGHT_CONTROL},
       true,
       false,
       false},
      // Control was held before the window had the focus: only Q's events carry it.
      {"control pressed before the focus",
       {{GLFW_KEY_Q, true, kCtrl}, {GLFW_KEY_Q, false, kCtrl}},
       GLFW_KEY_Q,
       {},
       true,
       false,
       false},
      // The folder step: Alt and Shift both let go before the arrow.
      {"alt and shift released first",
       {{GLFW_KEY_LEFT_ALT, true, 0},
        {GLFW_KEY_LEFT_SHIFT, true, kAlt},
        {GLFW_KEY_RIGHT, true, kAlt | kShift},
        {GLFW_KEY_LEFT_ALT, false, kAlt | kShift},
        {GLFW_KEY_LEFT_SHIFT, false, kShift},
        {GLFW_KEY_RIGHT, false, 0}},
       GLFW_KEY_RIGHT,
       {GLFW_KEY_LEFT_ALT, GLFW_KEY_LEFT_SHIFT},
       false,
       true,
       true},
      // Control tapped and let go before Q: Q comes without it.
      {"control let go before the key",
       {{GLFW_KEY_LEFT_CONTROL, true, 0},
        {GLFW_KEY_LEFT_CONTROL, false, kCtrl},
        {GLFW_KEY_Q, true, 0},
        {GLFW_KEY_Q, false, 0}},
       GLFW_KEY_Q,
       {},
       false,
       false,
       false},
  };
  for (const ShortcutCase& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::HeadlessGui gui;
    KeyEvents keys;
    for (const auto& [key, down, mods] : c.events) keys.Push(key, down, mods);
    int seen = 0;
    for (int frame = 0; frame < 8; ++frame) {
      keys.Apply(gui.io());
      gui.Frame([&] {
        if (!ImGui::IsKeyPressed(c.key, false)) return;
        ++seen;
        const ImGuiIO& io = ImGui::GetIO();
        EXPECT_EQ(io.KeyCtrl, c.control);
        EXPECT_EQ(io.KeyShift, c.shift);
        EXPECT_EQ(io.KeyAlt, c.alt);
        for (int modifier : c.heldWithIt) EXPECT_TRUE(ImGui::IsKeyDown(modifier)) << modifier;
      });
    }
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(keys.Empty());
    // Afterwards nothing stays down.
    const ImGuiIO& io = gui.io();
    EXPECT_FALSE(io.KeysDown[c.key]);
    EXPECT_FALSE(io.KeyCtrl || io.KeyShift || io.KeyAlt);
  }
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
