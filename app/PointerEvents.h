#pragma once
// Pointer events of the window system, handed to the GUI in the order they happened. Dear ImGui
// 1.86's GLFW back end reads the pointer's position and buttons once per frame, so a press and a
// movement between two frames reached the GUI as a press at the moved position: a brush stroke
// lost its first segment (from where the button went down to where the pointer was at the next
// frame) and a quick click landed where the pointer went. The queue keeps the events, and a frame
// takes the movements up to one change of a button and that change (a drag's movements, with a
// button held, get a frame of their own before the change that ends them); the events after it
// wait for the next frame. So the frame of a press sees the pointer where it was pressed.
#include <imgui.h>

#include <deque>

class PointerEvents {
 public:
  // The pointer moved to (x, y), in the window's coordinates (as the back end reads them).
  void Moved(float x, float y);
  // A button went down or up (GLFW button numbers; those outside the GUI's array are ignored).
  void Button(int button, bool down);
  // After the back end's frame start, which wrote the pointer's state as it is now: while events
  // wait, the frame sees them in order instead (above); with none waiting the back end's reading
  // stands and becomes the state the next events start from.
  void Apply(ImGuiIO& io);
  // Forgets every queued event (the GUI that would have read them is gone).
  void Clear() { events_.clear(); }
  bool Empty() const { return events_.empty(); }

 private:
  static constexpr int kButtons = IM_ARRAYSIZE(ImGuiIO::MouseDown);
  struct Event {
    bool move;
    ImVec2 position;  // a move's
    int button;       // a button's
    bool down;
  };
  // All on the thread that runs the window.
  std::deque<Event> events_;
  ImVec2 position_{-FLT_MAX, -FLT_MAX};  // the position the last frame saw
  bool down_[kButtons] = {};             // the buttons the last frame saw
};
