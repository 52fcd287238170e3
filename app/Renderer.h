#pragma once
// Draws the engine's interface, one frame per call, on the window's OpenGL context.
#include <cstdint>

#include "app/FrameContent.h"
#include "app/FrameHost.h"
#include "engine/photo_engine.h"

class Renderer {
 public:
  // Creates the GUI context (dark style, keyboard navigation, the framebuffer density) and
  // starts the OpenGL back end.
  Renderer(FrameHost& window, TGUIWindow** engine);
  ~Renderer();

  // Prepares the engine's resources (theme, font, icons, the image already loaded) and builds the
  // font texture.
  void start();

  // One frame: release queued textures, follow the photograph's colour profile, lay out the
  // engine's screens, render (unless the frame shows exactly what the window shows already), and
  // tear the GUI down when the engine says the window must close; then the engine's post-frame
  // action. Returns false once the GUI has been torn down.
  bool drawInMTKView();

  bool running() const { return running_; }
  // The window's pixels were lost (exposed, resized): the next frame is drawn whatever it shows.
  void Invalidate() { content_.Forget(); }

  // Pixel density of the window's framebuffer (framebuffer pixels per window unit).
  static float framebufferScale(FrameHost& window);

 private:
  void followColourProfile(PhotoEngine& engine);
  void tearDown();

  FrameHost& window_;
  TGUIWindow** engine_;
  bool running_ = false;
  FrameContent content_;        // what the window shows now
  uint64_t texturesDrawn_ = 0;  // the texture changes the window's pixels include
};
