#pragma once
// Key events of the window system, handed to the GUI in the order they happened. Dear ImGui 1.86
// reads only each key's current state once per frame, so a key pressed and released between two
// frames (a quick Ctrl+Q, or any key during a slow frame) would never be seen. The queue keeps
// the events and lets each key change at most once per frame: a press and its release reach the
// GUI in two frames, and the modifiers follow the keys they belong to (Ctrl released after Q is
// still down in the frame that sees Q).
#include <imgui.h>

#include <deque>

class KeyEvents {
 public:
  // A key went down or up (GLFW key codes; codes outside the GUI's key array are ignored).
  void Push(int key, bool down);
  // Before a GUI frame: applies the queued events in order to io.KeysDown until an event would
  // change a key a second time in this frame; the rest wait for the next frame. The modifier
  // flags are set from the modifier keys' states.
  void Apply(ImGuiIO& io);
  // Forgets every queued event (the GUI that would have read them is gone).
  void Clear() { events_.clear(); }
  bool Empty() const { return events_.empty(); }

 private:
  struct Event {
    int key;
    bool down;
  };
  std::deque<Event> events_;  // the thread that runs the window
};
