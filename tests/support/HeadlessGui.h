#pragma once
// Dear ImGui without a window or renderer, for driving the engine's screens frame by frame: a
// context with a display size, a built font atlas and input written directly into its IO.
#include <imgui.h>

#include <string>

namespace zvtest {

class HeadlessGui {
 public:
  // A fresh context of width x height points. The atlas is built with ImGui's own font unless
  // something (the engine's PrepareResources) adds fonts before the first frame.
  explicit HeadlessGui(float width = 900.0f, float height = 720.0f);
  ~HeadlessGui();
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  void BeginFrame(float seconds = 1.0f / 60.0f);
  void EndFrame();
  // One whole frame around the call.
  template <class Draw>
  void Frame(Draw draw, float seconds = 1.0f / 60.0f) {
    BeginFrame(seconds);
    draw();
    EndFrame();
  }

  ImGuiIO& io() { return ImGui::GetIO(); }
  void MoveMouse(float x, float y) { io().MousePos = ImVec2(x, y); }
  void Button(int button, bool down) { io().MouseDown[button] = down; }
  void Key(int key, bool down);
  void Wheel(float notches) { io().MouseWheel = notches; }

  // The screen rectangle of the last frame's window whose name contains the given text
  // (ImGui keeps windows by their full name, "Parent/Child_ID" for child windows); false when
  // no such window was drawn.
  bool WindowRect(const std::string& namePart, ImVec2& min, ImVec2& max) const;
  // The scroll and its largest value of the last frame's window whose name contains the text.
  bool WindowScroll(const std::string& namePart, ImVec2& scroll, ImVec2& scrollMax) const;

 private:
  ImGuiContext* context_ = nullptr;
};

// The application bundle's Resources folder in the build tree (font and pictures).
std::string appResourcesFolder();

}  // namespace zvtest
