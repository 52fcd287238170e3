#include "app/PointerEvents.h"

void PointerEvents::Moved(float x, float y) { events_.push_back({true, ImVec2(x, y), 0, false}); }

void PointerEvents::Button(int button, bool down) {
  if (button < 0 || button >= kButtons) return;
  events_.push_back({false, ImVec2(), button, down});
}

void PointerEvents::Apply(ImGuiIO& io) {
  if (events_.empty()) {
    position_ = io.MousePos;
    for (int b = 0; b < kButtons; ++b) down_[b] = io.MouseDown[b];
    return;
  }
  // A frame takes the moves up to a button's change and that change, so the frame of a press
  // sees where it was pressed; a drag's moves (with a button held) are seen held before a change
  // that follows them, so the frame of a release does not swallow the drag.
  bool changed = false, dragged = false;
  while (!events_.empty()) {
    const Event event = events_.front();
    if (changed) break;
    if (event.move) {
      events_.pop_front();
      position_ = event.position;
      for (bool down : down_) dragged = dragged || down;
      continue;
    }
    if (down_[event.button] == event.down) {  // a repeat of the state it has
      events_.pop_front();
      continue;
    }
    if (dragged) break;
    events_.pop_front();
    down_[event.button] = event.down;
    changed = true;
  }
  io.MousePos = position_;
  for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = down_[b];
}
