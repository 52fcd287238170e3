#pragma once
// When the window draws. Every frame lays the whole interface out and renders it again, and with
// the software renderer an unchanged frame costs as much as any other: while nothing moves,
// animates or runs, the window waits for the window system's events instead of drawing.
// It draws at the display's rate while input is held down or still queued, while the GUI
// animates, while the engine has work or an animation under way, and for a short while after
// each event (the GUI needs a few frames to settle: a hover, a popup that measures itself before
// it shows, a modal's background dimming in). All on the thread that runs the window.
#include <limits>

class FramePacing {
 public:
  static constexpr double kForever = std::numeric_limits<double>::infinity();
  // After an event or activity, frames go on for at least this long and this many frames.
  static constexpr double kSettleSeconds = 0.3;
  static constexpr int kSettleFrames = 3;

  // Something came that a frame must show (input, the window exposed or resized, a drop).
  void Wake(double now);
  // A frame was drawn.
  void FrameDrawn() { ++framesSince_; }
  // How long to wait for events before the next frame, at `now` (seconds of one clock): 0 draws
  // at the display's rate, kForever waits until an event. engineWait: how long the engine's
  // screens stay as they are by themselves (0 while something runs or animates); guiActive:
  // input is held down or queued, or the GUI animates.
  double Wait(double now, double engineWait, bool guiActive);

 private:
  double activeAt_ = -kForever;  // the last event or activity
  int framesSince_ = 0;          // frames drawn since then
};
