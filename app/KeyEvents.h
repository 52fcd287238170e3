#pragma once
// Key events of the window system, handed to the GUI in the order they happened. Dear ImGui 1.86
// reads only each key's current state once per frame, so a key pressed and released between two
// frames (a quick Ctrl+Q, or any key during a slow frame) would never be seen. The queue keeps
// the events and lets each key change at most once per frame: a press and its release reach the
// GUI in two frames. The modifiers a frame sees are those the window system reported with its
// keys: a modifier's change that follows a key's press waits for the next frame (a quick Ctrl+Q
// may arrive as Ctrl down, Q down, Ctrl up, Q up, and the frame that sees Q must still see
// Ctrl), and a key pressed with a modifier whose own press the window never received (held
// before the window had the focus) still counts with it.
#include <imgui.h>

#include <deque>

class KeyEvents {
 public:
  // A key went down or up (GLFW key codes and modifier bits; codes outside the GUI's key array
  // are ignored). mods: the modifiers held as the window system reported them with the event.
  void Push(int key, bool down, int mods = 0);
  // Before a GUI frame: applies the queued events in order to io.KeysDown until an event would
  // change a key a second time in this frame, or a modifier after another key's press; the rest
  // wait for the next frame. The modifier flags are those of the modifier keys' states and of the
  // keys pressed in this frame.
  void Apply(ImGuiIO& io);
  // Forgets every queued event (the GUI that would have read them is gone).
  void Clear() { events_.clear(); }
  bool Empty() const { return events_.empty(); }

 private:
  struct Event {
    int key;
    bool down;
    int mods;
  };
  std::deque<Event> events_;  // the thread that runs the window
};
