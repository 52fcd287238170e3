#pragma once
// Dear ImGui without a window or renderer, for frame-by-frame tests of the screens: a context
// with a built font atlas and a display size, frames begun and rendered on request, keys and
// mouse buttons set between frames, and items pressed by their identity.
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
  explicit HeadlessGui(float width = 900.0f, float height = 720.0f);
  ~HeadlessGui();
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // One frame whose body runs inside a window that covers the display, named like the engine's
  // main window ("##MainWindow"), so the screens draw where they draw in the application.
  void Frame(const std::function<void()>& body);
  // One frame with no window of the test's own.
  void BareFrame(const std::function<void()>& body);

  void SetKey(int key, bool down);
  void SetModifiers(bool control, bool shift, bool alt);
  void SetMouseButton(int button, bool down);
  void SetMousePosition(float x, float y);
  // Every key and button up.
  void ReleaseAll();

  // The identity of the item reached through parts inside the window of that name (or, when
  // there is none, the first window whose name begins with it: a child window's name ends with
  // its identity).
  ImGuiID ItemId(const std::string& windowName, const std::vector<IdPart>& parts) const;
  // The item is pressed in the next frame, as a click would.
  void Press(ImGuiID id);
  // Presses it and runs the frame.
  void Click(const std::string& windowName, const std::vector<IdPart>& parts,
             const std::function<void()>& body, bool bare = false);

  ImGuiWindow* FindWindow(const std::string& windowName) const;
  // The textures the last rendered frame drew, in draw order.
  std::vector<ImTextureID> TexturesDrawn() const;
  bool IsPopupOpen(const std::string& name) const;

 private:
  ImGuiContext* context_ = nullptr;
};

}  // namespace zvtest
