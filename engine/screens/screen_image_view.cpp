// The image view: the preview fitted into the view and magnified by the zoom, wheel and keypad
// zoom anchored at the pointer, panning, folder steps, and the brush strokes handed to the mask.
#include <imgui.h>
#include <imgui_internal.h>  // the view child's clip rectangle: the part of the image it shows

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/photo_engine.h"
#include "engine/screens/WindowShell.h"
#include "engine/screens/gui_keys.h"

namespace {

// The view scrolls only under the program's control (zoom and pan), and never comes in front of
// the main window's other children.
constexpr ImGuiWindowFlags kViewFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr float kMinZoom = 1.0f;
constexpr float kMaxZoom = 3.0f;
constexpr int kEdgeToastMs = 3000;

// The pointer's state, shared by every engine of the process: whether the previous hovered frame
// painted (a stroke continues) and where the pointer was.
bool pointerDown = false;
ImVec2 lastPointer(0.0f, 0.0f);

const std::vector<std::string>& navigationExtensions() {
  static const std::vector<std::string> extensions = {".jpg", ".jpeg", ".png",
                                                      ".bmp", ".tif",  ".tiff"};
  return extensions;
}

float currentScroll(bool x) {
  if (ImGui::GetCurrentContext() == nullptr) return 0.0f;
  return x ? ImGui::GetScrollX() : ImGui::GetScrollY();
}

}  // namespace

float PhotoEngine::ImageScale() const { return previewScale * fitScale * viewZoom * viewZoom; }

ImVec2 PhotoEngine::WindowToImage(float x, float y) {
  const float k = ImageScale();
  return ImVec2((x + currentScroll(true)) / k, (y + currentScroll(false)) / k);
}

float PhotoEngine::CalcScrollX(float mx, float, float ix, float, int, int) {
  return ix * ImageScale() - mx;
}

float PhotoEngine::CalcScrollY(float, float my, float, float iy, int, int) {
  return iy * ImageScale() - my;
}

void PhotoEngine::ShowImages(int width, int height) {
  const ImGuiIO& io = ImGui::GetIO();
  const float W = static_cast<float>(width);

  // 1. Geometry: the preview fitted into the view, magnified by the view zoom.
  const float viewHeight = static_cast<float>(height) - ImGui::GetCursorPosY() - 48.0f;
  const float pw = static_cast<float>(previewWidth > 0 ? previewWidth : 1);
  const float ph = static_cast<float>(previewHeight > 0 ? previewHeight : 1);
  fitScale = std::min(W / pw, viewHeight / ph);
  const float v = viewZoom;
  const float sw = std::floor(v * fitScale * pw);
  const float sh = std::floor(v * fitScale * ph);
  const float childWidth = std::min(sw * v, W - 26.0f);
  ImGui::SetCursorPos(ImVec2(W / 2.0f - childWidth / 2.0f + 26.0f, ImGui::GetCursorPosY()));
  ImGui::BeginChild("Images", ImVec2(childWidth, viewHeight), false, kViewFlags);

  // 2. Zoom by the wheel over the view, or Control with keypad * and -, every frame while held.
  float steps = ImGui::IsWindowHovered() ? io.MouseWheel : 0.0f;
  const bool control = ImGui::IsKeyDown(GuiKey::kLeftControl);
  if (control) {
    if (ImGui::IsKeyDown(GuiKey::kKeypadMultiply))
      steps += 0.5f;
    else if (ImGui::IsKeyDown(GuiKey::kKeypadSubtract))
      steps -= 0.5f;
  }
  targetZoom += (targetZoom > 2.0f ? 2.0f : 1.0f) * steps / 30.0f;
  targetZoom = std::clamp(targetZoom, kMinZoom, kMaxZoom);
  if (control && ImGui::IsKeyDown(GuiKey::Letter('C'))) targetZoom = 1.0f;

  // 3. Left Alt + Left Shift with an arrow: the previous or next photograph of the folder.
  if (batchState == kBatchNone && ImGui::IsKeyDown(GuiKey::kLeftAlt) &&
      ImGui::IsKeyDown(GuiKey::kLeftShift)) {
    const bool previous = ImGui::IsKeyPressed(GuiKey::kLeft, true);
    const bool next = !previous && ImGui::IsKeyPressed(GuiKey::kRight, true);
    // The next file is read after the frame.
    if (previous || next) RequestAfterFrame(kActionStepInFolder, previous ? -1 : 1);
  }

  // 4. Placement: a short image is centred vertically.
  const int centring = static_cast<int>(viewHeight - sh * v) / 2;
  const float cy = static_cast<float>(std::max(0, centring));
  ImGui::SetCursorPosY(cy);
  const ImVec2 childPos = ImGui::GetWindowPos();
  imageOriginX = childPos.x;
  imageOriginY = childPos.y + cy;
  imageScreenWidth = static_cast<int>(std::floor(v * sw));
  imageScreenHeight = static_cast<int>(std::floor(v * sh));
  const ImVec2 imageSize(static_cast<float>(imageScreenWidth),
                         static_cast<float>(imageScreenHeight));

  // 5. The original while it is asked for, else the result. The processing thread writes the
  // result's handle at the end of its run, before it lowers the busy counter: until then the
  // view shows the original (which the result starts as). Without a texture the view stays
  // empty but keeps its place and its input.
  const bool showsResult = !showUnprocessed && busy == 0;
  void* texture = showsResult ? resultTexture : unprocessedTexture;
  if (texture != nullptr)
    ImGui::Image(texture, imageSize, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1),
                 ImVec4(0, 0, 0, 0));
  else
    ImGui::Dummy(imageSize);
  const bool hovered = ImGui::IsItemHovered();
  // While the strength slider is dragged, what the view shows of the result is blended anew at
  // the screen's size (the full re-blend follows when the slider is let go).
  if (showsResult && liveView) {
    const ImGuiWindow* view = ImGui::GetCurrentWindow();
    DrawLiveView(ImGui::GetItemRectMin(), imageSize, view->InnerClipRect.Min,
                 view->InnerClipRect.Max);
  }

  // 6. Zoom animation, anchored at the pointer.
  const ImVec2 pointer = io.MousePos;
  ImVec2 scroll(ImGui::GetScrollX(), ImGui::GetScrollY());
  if (viewZoom != targetZoom) {
    const ImVec2 m(pointer.x - imageOriginX, pointer.y - imageOriginY);
    const ImVec2 i = WindowToImage(m.x, m.y);
    const float k = io.DeltaTime > 1.0f / 30.0f ? 10.0f * io.DeltaTime : 1.0f / 3.0f;
    if (std::fabs(viewZoom - targetZoom) < 0.31f * k)
      viewZoom = targetZoom;
    else
      viewZoom += (targetZoom > viewZoom ? 0.3f : -0.3f) * k;
    scroll = ImVec2(CalcScrollX(m.x, m.y, i.x, i.y, width, height),
                    CalcScrollY(m.x, m.y, i.x, i.y, width, height));
    // ImGui clamps next frame's scroll to this frame's content; reserving the image's size at
    // the new zoom keeps the scroll that holds the point under the pointer from being cut short
    // while the image grows.
    const float grownWidth = std::floor(viewZoom * std::floor(viewZoom * fitScale * pw));
    const float grownHeight = std::floor(viewZoom * std::floor(viewZoom * fitScale * ph));
    ImGui::SetCursorPos(ImVec2(0.0f, cy));
    ImGui::Dummy(ImVec2(grownWidth, grownHeight));
  }
  ImGui::SetScrollX(scroll.x);
  ImGui::SetScrollY(scroll.y);

  // 7. The pointer over the image: pan, paint, and the cursor that says which.
  if (!hovered) {
    SetCursorMac(kCursorArrow, modal, 0.0f);
  } else {
    const bool left = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool right = ImGui::IsMouseDown(ImGuiMouseButton_Right);
    const bool middle = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    const float circle = static_cast<float>(brushRadius) * fitScale * viewZoom * viewZoom *
                         previewScale;  // the brush radius in points on screen
    auto paint = [&](bool wholePoints) {
      ImVec2 m(pointer.x - imageOriginX, pointer.y - imageOriginY);
      if (wholePoints) m = ImVec2(std::trunc(m.x), std::trunc(m.y));
      const ImVec2 i = WindowToImage(m.x, m.y);
      UpdateBrush(static_cast<int>(std::floor(i.x)), static_cast<int>(std::floor(i.y)),
                  pointerDown);
      pointerDown = true;
    };
    int cursor = kCursorArrow;
    if (middle || (tool == Tool::kPanZoom && left)) {
      scroll.x += lastPointer.x - pointer.x;
      scroll.y += lastPointer.y - pointer.y;
      pointerDown = false;
      cursor = kCursorHandClosed;
    } else if (tool == Tool::kPanZoom) {
      if (right && batchState == kBatchNone) {
        paint(true);
        cursor = kCursorEraser;
      } else {
        pointerDown = false;
        cursor = kCursorHandOpen;
      }
    } else if (tool == Tool::kBrush) {
      if (left) {
        paint(false);
        cursor = kCursorBrush;
      } else if (right) {
        paint(true);
        cursor = kCursorEraser;
      } else {
        pointerDown = false;
        cursor = kCursorBrush;
      }
    } else {
      if (right) {
        paint(false);
        cursor = kCursorBrush;
      } else if (left) {
        paint(true);
        cursor = kCursorEraser;
      } else {
        pointerDown = false;
        cursor = kCursorEraser;
      }
    }
    const bool circleCursor = cursor == kCursorBrush || cursor == kCursorEraser;
    SetCursorMac(cursor, modal, circleCursor ? circle : 0.0f);
    lastPointer = pointer;
    ImGui::SetScrollX(scroll.x);
    ImGui::SetScrollY(scroll.y);
  }
  ImGui::EndChild();
}

void PhotoEngine::StepInFolder(int direction) {
  const std::string path = shiftFileInFolder(imageHandler.path, navigationExtensions(), direction);
  if (path.empty()) {
    ImGui::ClearAllNotifications();
    SetToast(kEdgeToastMs, direction < 0 ? "Beginning" : "End", nullptr);
    return;
  }
  // Either way the current image goes (after a question when it has unsaved brush work), the
  // file is read (on a thread of its own, the window staying live) and processed.
  if (BrushWorkUnsaved())
    OpenInPlaceOfCurrent(path);
  else
    OpenPhoto(path);
}
