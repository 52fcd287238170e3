/*
 * Queues key changes and replays them into ImGui's key array, stopping early when a further event
 * would hide one already applied, then derives the modifier flags.
 */
#include "app/KeyEvents.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <vector>

namespace {

bool isModifier(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return true;
    default:
      return false;
  }
}

}  // namespace

void KeyEvents::Push(int key, bool down, int mods) {
  // Apply indexes KeysDown without a check, so the range is enforced here; GLFW reports an unknown
  // key as -1.
  if (key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) return;
  events_.push_back({key, down, mods});
}

void KeyEvents::Apply(ImGuiIO& io) {
  std::vector<int> changed;
  bool keyPressed = false;  // a key other than a modifier went down in this frame
  int pressedMods = 0;      // the modifiers reported with the keys pressed in this frame
  while (!events_.empty()) {
    const Event event = events_.front();
    // Tested before the pop, so the event stays first in line: of A down, A up, one call takes the
    // press and the next the release.
    if (std::find(changed.begin(), changed.end(), event.key) != changed.end()) break;
    if (keyPressed && isModifier(event.key)) break;
    events_.pop_front();
    // Not recorded in changed, so a repeat doesn't hold back a later real change of that key.
    if (io.KeysDown[event.key] == event.down) continue;  // a repeat of the state it has
    io.KeysDown[event.key] = event.down;
    changed.push_back(event.key);
    if (event.down && !isModifier(event.key)) {
      keyPressed = true;
      pressedMods |= event.mods;
    }
  }
  // Recomputed on every call, even with nothing queued, so a flag owed only to pressedMods lasts
  // one frame.
  const bool* keys = io.KeysDown;
  io.KeyCtrl = keys[GLFW_KEY_LEFT_CONTROL] || keys[GLFW_KEY_RIGHT_CONTROL] ||
               (pressedMods & GLFW_MOD_CONTROL) != 0;
  io.KeyShift = keys[GLFW_KEY_LEFT_SHIFT] || keys[GLFW_KEY_RIGHT_SHIFT] ||
                (pressedMods & GLFW_MOD_SHIFT) != 0;
  io.KeyAlt =
      keys[GLFW_KEY_LEFT_ALT] || keys[GLFW_KEY_RIGHT_ALT] || (pressedMods & GLFW_MOD_ALT) != 0;
  io.KeySuper = keys[GLFW_KEY_LEFT_SUPER] || keys[GLFW_KEY_RIGHT_SUPER] ||
                (pressedMods & GLFW_MOD_SUPER) != 0;
}
