#pragma once
// The engine's one window: a GLFW window with an OpenGL 3 context, made on the first
// StartMetalWindow of the process and hidden (not destroyed) when a run ends, so GUI textures the
// engine still holds stay valid for its next run. It carries the engine reference, runs the
// window in the modal or the application mode, and handles closing, resizing, cursors, dropped
// files and the menu bar.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/FrameHost.h"
#include "app/FramePacing.h"
#include "app/GuiTextures.h"
#include "app/KeyEvents.h"
#include "app/PointerEvents.h"
#include "engine/photo_engine.h"

struct GLFWwindow;
struct GLFWcursor;
class ViewController;

// Runs the engine's window until its run ends. engine holds the address of the engine's
// TGUIWindow base for as long as the call lasts. The run mode is read from the engine's modal
// flag. Returns at once when no window can be opened (no display).
void StartMetalWindow(TGUIWindow** engine, bool modal);

// Makes PhotoEngine::Show run its window on this layer (the application and the plug-in call it
// before their first Show).
void InstallWindowLayer();

class ZVWindowController : public FrameHost {
 public:
  // The program's window, made on first use; null when the window system cannot be started.
  static ZVWindowController* Shared();
  // Destroys the window and ends the window system (at process exit or plug-in unload).
  static void ShutdownShared();

  ~ZVWindowController() override;

  void showWindow(TGUIWindow** engine);

  // Called when the last window of the application has closed: the application terminates here.
  // Without one, the application run returns like a modal run.
  static std::function<void()>& applicationTerminate();

  // ---- closing and resizing ----
  // The user closes the window (the close box, Quit, Ctrl+Q): after the engine's question over
  // unsaved brush work, the engine's work is told to stop and the window closes once it has
  // (closeOnceStopped, after each frame), drawing meanwhile.
  void windowShouldClose();
  void windowDidResize();
  void stopModalWithCode(int code) override;

  // ---- files dropped on the window ----
  void performDragOperation(const std::vector<std::string>& paths);

  // ---- frames: drawn while anything moves, animates or runs, else after an event ----
  // An event came that a frame must show.
  void wake();
  // The window's pixels were lost: the next frame draws them whether or not anything changed.
  void windowNeedsDrawing();

  // ---- keys ----
  void keyEvent(int key, bool down, int mods);
  // Once the GUI's platform back end is started: its keys come from the window's queue.
  void ReceiveKeys() override;
  // Before each GUI frame: the queued key events, at most one change per key (KeyEvents), and
  // the pointer's events up to one change of a button (PointerEvents).
  void ApplyInputEvents() override;
  PointerEvents& pointerEvents() { return pointer_; }

  // ---- cursors (act only while the pointer is inside the view) ----
  void pointerEntered(bool inside);
  void SetCursorKind(int kind, float size);
  // Once per frame, after the screens: the cursor asked for in the frame, or the arrow.
  void ApplyFrameCursor() override;

  // ---- menu bar ----
  // Draws the menu bar at the top of the display and returns its height; the engine's view is
  // the rest of the window (the main viewport's work area).
  float DrawMenuBar() override;
  void switchToGPU(int index);
  void disableGPU();
  void checkVersion();

  PhotoEngine* engine() const;
  GLFWwindow* window() const override { return window_; }
  GuiTextureFactory& textures() override { return *textures_; }
  bool mouseInWindow() const { return mouseInWindow_; }

 private:
  ZVWindowController() = default;
  bool open();
  void runModal();
  void runApplication();
  void drawOneFrame();
  // Waits for events while nothing would change on the screen (FramePacing).
  void waitForFrame();
  // Input held down or still queued, or the GUI animating.
  bool guiActive() const;
  // Closes the window if the closing engine's work has ended.
  void closeOnceStopped();
  void installCallbacks();
  void setCursor(GLFWcursor* cursor);

  // Everything here belongs to the thread that runs the window.
  GLFWwindow* window_ = nullptr;
  std::unique_ptr<GuiTextureFactory> textures_ =
      std::make_unique<GuiTextureFactory>();  // with the GL context
  TGUIWindow** engine_ = nullptr;
  std::unique_ptr<ViewController> view_;
  bool stopped_ = true;
  std::string shownTitle_;

  KeyEvents keys_;
  PointerEvents pointer_;
  FramePacing pacing_;

  bool mouseInWindow_ = false;
  bool cursorHidden_ = false;
  int frameCursorKind_ = kCursorKindNone;
  float frameCursorSize_ = 0.0f;
  GLFWcursor* currentCursor_ = nullptr;  // null: the system arrow
  GLFWcursor* handOpen_ = nullptr;       // cursor1
  GLFWcursor* handClosed_ = nullptr;     // cursor2
  GLFWcursor* brush_ = nullptr;          // cursor3, remade when the size changes
  GLFWcursor* eraser_ = nullptr;         // cursor4
  float brushSize_ = -1.0f;
  float eraserSize_ = -1.0f;
  static constexpr int kCursorKindNone = -1;
};
