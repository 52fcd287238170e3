#include "app/ViewController.h"

#include <backends/imgui_impl_glfw.h>

#include "app/GuiTextures.h"
#include "app/Renderer.h"

ViewController::ViewController(FrameHost& window, TGUIWindow** engine)
    : window_(window), engine_(engine) {}

ViewController::~ViewController() = default;

void ViewController::startIMGUI() {
  renderer_ = std::make_unique<Renderer>(window_, engine_);
  // Every GUI texture of the engine is made by the window's factory.
  if (engine_ != nullptr && *engine_ != nullptr)
    static_cast<PhotoEngine*>(*engine_)->device = &window_.textures();
  renderer_->start();
  // The back end chains the window's own callbacks (wheel, pointer entering, focus), which were
  // installed first.
  ImGui_ImplGlfw_InitForOpenGL(window_.window(), true);
  window_.ReceiveKeys();
}

bool ViewController::draw() { return renderer_ != nullptr && renderer_->drawInMTKView(); }

bool ViewController::running() const { return renderer_ != nullptr && renderer_->running(); }

void ViewController::invalidate() {
  if (renderer_ != nullptr) renderer_->Invalidate();
}
