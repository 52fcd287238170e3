#pragma once
// The window's content: starts the GUI (context, OpenGL and GLFW back ends) on the window and
// owns the Renderer that draws one frame per refresh. Input reaches the GUI through the GLFW back
// end's callbacks, chained with the window's own (see ZVWindowController).
#include <memory>

#include "app/FrameHost.h"
#include "engine/photo_engine.h"

class Renderer;

class ViewController {
 public:
  ViewController(FrameHost& window, TGUIWindow** engine);
  ~ViewController();

  // Creates the renderer and the GUI, hands the texture factory to the engine, prepares the
  // engine's resources and starts the platform back end.
  void startIMGUI();
  // One frame (see Renderer::drawInMTKView); false once the GUI has been torn down.
  bool draw();
  bool running() const;
  // The next frame is drawn whether or not it shows anything new (Renderer::Invalidate).
  void invalidate();

 private:
  FrameHost& window_;
  TGUIWindow** engine_;
  std::unique_ptr<Renderer> renderer_;
};
