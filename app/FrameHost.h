#pragma once
// What one frame needs from the window that shows it: the renderer and the view controller draw
// through this, so they know nothing else of the window (ZVWindowController implements it), and a
// frame is read in Renderer.cpp alone. Called on the thread that runs the window.
struct GLFWwindow;
class GuiTextureFactory;

// Code of a stopped run (the value AppKit's modal sessions end with).
constexpr int kModalStopCode = -1001;

class FrameHost {
 public:
  virtual ~FrameHost() = default;

  // The window and its OpenGL context.
  virtual GLFWwindow* window() const = 0;
  // The factory of the engine's GUI textures, with the display's colour profile.
  virtual GuiTextureFactory& textures() = 0;
  // Once the GUI's platform back end is started: its keys come from the window's queue.
  virtual void ReceiveKeys() = 0;
  // Before the GUI frame (after the platform back end's frame start): the queued key and pointer
  // events, in the order they happened.
  virtual void ApplyInputEvents() = 0;
  // The menu bar at the top; returns its height.
  virtual float DrawMenuBar() = 0;
  // After the screens: the cursor they asked for.
  virtual void ApplyFrameCursor() = 0;
  // Ends the window's run (the GUI has been torn down).
  virtual void stopModalWithCode(int code) = 0;
};
