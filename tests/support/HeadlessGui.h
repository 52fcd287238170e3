#pragma once
// Dear ImGui without a window or renderer, for driving the engine's screens frame by frame: a
// context with a display size, a built font atlas and input written directly into its IO, and
// items pressed by their identity.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

namespace zvtest {

// One part of an item's identity: a label (as pushed with PushID or given to a widget) or a
// pointer (as an image button pushes its texture).
struct IdPart {
  IdPart(const char* label) : text(label) {}         // NOLINT: a label reads best as a plain string
  IdPart(const std::string& label) : text(label) {}  // NOLINT
  explicit IdPart(const void* p) : pointer(p), isPointer(true) {}
  std::string text;
  const void* pointer = nullptr;
  bool isPointer = false;
};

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
  // One frame whose body runs inside a window that covers the display, named like the engine's
  // main window ("##MainWindow"), so a screen draws where it draws in the application.
  void WindowFrame(const std::function<void()>& body);

  ImGuiIO& io() { return ImGui::GetIO(); }
  void MoveMouse(float x, float y) { io().MousePos = ImVec2(x, y); }
  void Button(int button, bool down) { io().MouseDown[button] = down; }
  void Key(int key, bool down);
  void Wheel(float notches) { io().MouseWheel = notches; }
  void SetModifiers(bool control, bool shift, bool alt);
  // Every key and button up.
  void ReleaseAll();

  // The identity of the item reached through parts inside the window of that name (or, when
  // there is none, the first window whose name begins with it: a child window's name ends with
  // its identity).
  ImGuiID ItemId(const std::string& windowName, const std::vector<IdPart>& parts) const;
  // The item is pressed in the next frame, as a click would.
  void Press(ImGuiID id);
  // Presses it and runs the frame (inside the main window unless bare).
  void Click(const std::string& windowName, const std::vector<IdPart>& parts,
             const std::function<void()>& body, bool bare = false);

  // The text the last frame drew in the windows whose name contains the given text (their
  // children too), read back from the glyphs drawn: lines top to bottom, each left to right,
  // blanks where the glyphs leave room for them, '?' for characters beyond ASCII.
  std::string TextDrawnIn(const std::string& namePart) const;

  ImGuiWindow* FindWindow(const std::string& windowName) const;
  bool IsPopupOpen(const std::string& name) const;
  // The textures the last rendered frame drew, in draw order.
  std::vector<ImTextureID> TexturesDrawn() const;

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
