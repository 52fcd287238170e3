#include "support/HeadlessGui.h"

#include <imgui_internal.h>

namespace zvtest {

HeadlessGui::HeadlessGui(float width, float height) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  // ImGui 1.86 keys are indexes of KeysDown; map the navigation keys as the GLFW back end does.
  io.KeyMap[ImGuiKey_Space] = 32;
  io.KeyMap[ImGuiKey_Enter] = 257;
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeyMap[ImGuiKey_LeftArrow] = 263;
  io.KeyMap[ImGuiKey_RightArrow] = 262;
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(context_); }

void HeadlessGui::BeginFrame(float seconds) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = seconds;
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ImGui::NewFrame();
}

void HeadlessGui::EndFrame() {
  ImGui::Render();
  // Wheel and key presses last one frame, as a platform back end delivers them.
  io().MouseWheel = 0.0f;
}

void HeadlessGui::Key(int key, bool down) {
  io().KeysDown[key] = down;
  if (key == 341 || key == 345) io().KeyCtrl = down;
  if (key == 340 || key == 344) io().KeyShift = down;
  if (key == 342 || key == 346) io().KeyAlt = down;
}

bool HeadlessGui::WindowRect(const std::string& namePart, ImVec2& min, ImVec2& max) const {
  const ImGuiContext& g = *context_;
  for (ImGuiWindow* window : g.Windows) {
    const std::string name = window->Name;
    if (!window->Active || name.find(namePart) == std::string::npos) continue;
    min = window->Pos;
    max = ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    return true;
  }
  return false;
}

bool HeadlessGui::WindowScroll(const std::string& namePart, ImVec2& scroll,
                               ImVec2& scrollMax) const {
  const ImGuiContext& g = *context_;
  for (ImGuiWindow* window : g.Windows) {
    if (!window->Active || std::string(window->Name).find(namePart) == std::string::npos) continue;
    scroll = window->Scroll;
    scrollMax = window->ScrollMax;
    return true;
  }
  return false;
}

std::string appResourcesFolder() { return ZV_APP_RESOURCES_DIR; }

}  // namespace zvtest
