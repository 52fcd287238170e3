#include "app/KeyEvents.h"

#include <GLFW/glfw3.h>

#include <vector>

void KeyEvents::Push(int key, bool down) {
  if (key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) return;
  events_.push_back({key, down});
}

void KeyEvents::Apply(ImGuiIO& io) {
  std::vector<int> changed;
  while (!events_.empty()) {
    const Event event = events_.front();
    bool again = false;
    for (int key : changed) again = again || key == event.key;
    if (again) break;
    events_.pop_front();
    if (io.KeysDown[event.key] == event.down) continue;  // a repeat of the state it has
    io.KeysDown[event.key] = event.down;
    changed.push_back(event.key);
  }
  const bool* keys = io.KeysDown;
  io.KeyCtrl = keys[GLFW_KEY_LEFT_CONTROL] || keys[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = keys[GLFW_KEY_LEFT_SHIFT] || keys[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = keys[GLFW_KEY_LEFT_ALT] || keys[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = keys[GLFW_KEY_LEFT_SUPER] || keys[GLFW_KEY_RIGHT_SUPER];
}
