#include "support/HeadlessGui.h"

#include <cstring>

namespace zvtest {

HeadlessGui::HeadlessGui(float width, float height) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
  io.KeyMap[ImGuiKey_Enter] = 257;
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeyMap[ImGuiKey_LeftArrow] = 263;
  io.KeyMap[ImGuiKey_RightArrow] = 262;
  io.KeyMap[ImGuiKey_Space] = 32;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(context_); }

void HeadlessGui::BareFrame(const std::function<void()>& body) {
  ImGui::SetCurrentContext(context_);
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

void HeadlessGui::Frame(const std::function<void()>& body) {
  BareFrame([&] {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::Begin("##MainWindow", nullptr, 8447);
    body();
    ImGui::End();
  });
}

void HeadlessGui::SetKey(int key, bool down) { ImGui::GetIO().KeysDown[key] = down; }

void HeadlessGui::SetModifiers(bool control, bool shift, bool alt) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = control;
  io.KeyShift = shift;
  io.KeyAlt = alt;
}

void HeadlessGui::SetMouseButton(int button, bool down) { ImGui::GetIO().MouseDown[button] = down; }

void HeadlessGui::SetMousePosition(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

void HeadlessGui::ReleaseAll() {
  ImGuiIO& io = ImGui::GetIO();
  std::memset(io.KeysDown, 0, sizeof io.KeysDown);
  std::memset(io.MouseDown, 0, sizeof io.MouseDown);
  SetModifiers(false, false, false);
}

ImGuiWindow* HeadlessGui::FindWindow(const std::string& windowName) const {
  if (ImGuiWindow* window = ImGui::FindWindowByName(windowName.c_str())) return window;
  for (ImGuiWindow* window : context_->Windows)
    if (std::strncmp(window->Name, windowName.c_str(), windowName.size()) == 0) return window;
  return nullptr;
}

ImGuiID HeadlessGui::ItemId(const std::string& windowName, const std::vector<IdPart>& parts) const {
  ImGuiWindow* window = FindWindow(windowName);
  if (window == nullptr) return 0;
  ImGuiID id = window->ID;
  for (const IdPart& part : parts) {
    if (part.isPointer)
      id = ImHashData(&part.pointer, sizeof(part.pointer), id);
    else
      id = ImHashStr(part.text.c_str(), 0, id);
  }
  return id;
}

void HeadlessGui::Press(ImGuiID id) {
  ImGui::SetCurrentContext(context_);
  ImGui::ActivateItem(id);
}

void HeadlessGui::Click(const std::string& windowName, const std::vector<IdPart>& parts,
                        const std::function<void()>& body, bool bare) {
  Press(ItemId(windowName, parts));
  if (bare)
    BareFrame(body);
  else
    Frame(body);
}

std::vector<ImTextureID> HeadlessGui::TexturesDrawn() const {
  std::vector<ImTextureID> textures;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return textures;
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawCmd& command : data->CmdLists[i]->CmdBuffer)
      textures.push_back(command.TextureId);
  return textures;
}

bool HeadlessGui::IsPopupOpen(const std::string& name) const {
  ImGuiWindow* window = FindWindow(name);
  return window != nullptr && window->Active;
}

}  // namespace zvtest
