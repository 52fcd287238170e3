#include "app/Renderer.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <vector>

#include "app/GuiTextures.h"

namespace {

PhotoEngine* engineOf(TGUIWindow** reference) {
  return reference == nullptr ? nullptr : static_cast<PhotoEngine*>(*reference);
}

}  // namespace

float Renderer::framebufferScale(FrameHost& window) {
  int windowWidth = 0, windowHeight = 0, framebufferWidth = 0, framebufferHeight = 0;
  glfwGetWindowSize(window.window(), &windowWidth, &windowHeight);
  glfwGetFramebufferSize(window.window(), &framebufferWidth, &framebufferHeight);
  if (windowWidth > 0 && framebufferWidth > 0)
    return static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth);
  // A window that is not on a screen yet: the monitor's content scale.
  float x = 1.0f, y = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
  return x > 0.0f ? x : 1.0f;
}

Renderer::Renderer(FrameHost& window, TGUIWindow** engine) : window_(window), engine_(engine) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // The screens choose the cursor (SetCursorMac); the back end must not reset it every frame.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.IniFilename = nullptr;  // window layouts are fixed; nothing to remember between runs
  const float density = framebufferScale(window_);
  io.DisplayFramebufferScale = ImVec2(density, density);
  ImGui_ImplOpenGL3_Init("#version 130");
  running_ = true;
}

Renderer::~Renderer() {
  if (running_) tearDown();
}

void Renderer::start() {
  if (PhotoEngine* engine = engineOf(engine_)) {
    // The photograph's profile is known before its preview textures are uploaded.
    followColourProfile(*engine);
    engine->Prepare();
  }
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

void Renderer::followColourProfile(PhotoEngine& engine) {
  if (engine.IsICCChanged()) {
    const ImageHandler& handler = engine.imageHandler;
    const std::vector<uint8_t> profile(handler.profileBytes,
                                       handler.profileBytes + handler.profileLength);
    engine.imageHandler.profileChanged = false;
    window_.textures().SetDisplayProfile(profile.data(), profile.size());
  }
  // Textures asked for since the last upload (on any thread) are made now, in the current colours.
  window_.textures().UploadPending();
}

bool Renderer::drawInMTKView() {
  PhotoEngine* engine = engineOf(engine_);
  if (!running_ || engine == nullptr) return false;
  GuiTextureFactory& textures = window_.textures();

  // 1. Textures the engine replaced since the last frame.
  engine->textureManager.ReleaseQueued(
      [&textures](void* handle) { Metal_ReleaseTexture(&textures, handle); });
  // 2. Colours of the photograph's textures.
  followColourProfile(*engine);

  // 3-4. Nothing to draw into while the window has no area (minimised): try again next time.
  int framebufferWidth = 0, framebufferHeight = 0;
  glfwGetFramebufferSize(window_.window(), &framebufferWidth, &framebufferHeight);
  if (framebufferWidth <= 0 || framebufferHeight <= 0) return true;

  // 7. GUI frame.
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  window_.ApplyInputEvents();
  ImGui::NewFrame();

  // 8. The shell's menu bar, then the engine's whole interface in the view below it.
  const float bar = window_.DrawMenuBar();
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  viewport->WorkPos = ImVec2(viewport->Pos.x, viewport->Pos.y + bar);
  viewport->WorkSize = ImVec2(viewport->Size.x, viewport->Size.y - bar);
  const bool keep = engine->LoadWindow(static_cast<int>(viewport->WorkSize.x),
                                       static_cast<int>(viewport->WorkSize.y));
  window_.ApplyFrameCursor();

  // 9. Render; textures made during the frame are uploaded first. A frame that shows what the
  // window shows already (the same draw lists, no texture changed since) is not drawn again:
  // rendering is most of an unchanged frame's cost.
  ImGui::Render();
  followColourProfile(*engine);
  ImDrawData* drawData = ImGui::GetDrawData();
  textures.ResolveTextureIds(drawData);
  if (textures.Changes() != texturesDrawn_) {
    texturesDrawn_ = textures.Changes();
    content_.Forget();
  }
  if (content_.Changed(drawData, framebufferWidth, framebufferHeight)) {
    // 5. Clear colour; the main window has no background of its own.
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(drawData);
    // 10. Present.
    glfwSwapBuffers(window_.window());
  }

  // 11. The engine's state left running and apply pending: the GUI goes, the run ends.
  if (!keep) tearDown();

  // 12. The action the frame's screens asked for (save, save as, open), also after a teardown.
  engine->PostWindowRender();
  return running_;
}

void Renderer::tearDown() {
  running_ = false;
  window_.stopModalWithCode(kModalStopCode);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
}
