// The tool column and the brush: where the dirt correction applies.
//
// ToolsButtons below is the commented example of a screen (docs/ARCHITECTURE.md, "Add a
// screen"): what a screen is, where it is drawn from, what it may do inside the frame and what it
// must leave for after it.
#include <imgui.h>

#include <algorithm>

#include "engine/brush_mask.h"
#include "engine/photo_engine.h"
#include "engine/screens/gui_keys.h"
#include "engine/screens/icons.h"
#include "engine/screens/screen_widgets.h"

namespace {

constexpr int kMinRadius = 1;
constexpr int kMaxRadius = 100;

bool controlHeld() { return (ImGui::GetIO().KeyMods & ImGuiKeyModFlags_Ctrl) != 0; }

// The bracket keys, every frame while held: ']' grows the radius by one, '[' shrinks it.
int radiusAfterKeys(int radius) {
  if (ImGui::IsKeyDown(GuiKey::kRightBracket))
    return radius < kMaxRadius - 1 ? std::max(radius, 0) + 1 : kMaxRadius;
  if (ImGui::IsKeyDown(GuiKey::kLeftBracket))
    return radius <= kMaxRadius ? std::max(radius, 2) - 1 : kMaxRadius;
  return radius;
}

}  // namespace

// A screen is a PhotoEngine method (declared in photo_engine.h with the other screens) that
// lays out one part of the window with Dear ImGui. The main window (screen_main_window.cpp,
// LoadMainWindow) calls it once per frame, inside its own ImGui window, on the main thread, which
// owns the engine's interface state; so a screen reads and writes that state (tool, mask,
// brushRadius) directly and keeps nothing of its own between frames: the next frame lays it out
// again from the engine's fields.
//
// Inside the frame a screen does only what takes a moment: here switching the tool and a
// re-blend of the preview (UpdateImage blends the network's kept result again, in bands of rows
// on every processor, and skips while the processing thread runs). Anything longer (a save, a
// dialog, loading a file) is asked for with postFrameAction (kAction* in photo_engine.h), which
// PostWindowRender runs after the frame has been drawn; the screen only sets it, as the " Add
// Images " button of the main window does. Messages to the user are toasts (SetToast), never text
// drawn by the screen; anything the window layer must do (the cursor, say) goes through
// engine/screens/WindowShell.h.
void PhotoEngine::ToolsButtons() {
  const int width = imageHandler.loadedImage.width, height = imageHandler.loadedImage.height;
  // The tool in use is drawn on the selected background; colours and sizes come from zvui (the
  // shared widgets, screen_widgets.h) so that every screen looks alike.
  const auto background = [this](Tool which) {
    return tool == which ? zvui::kSelectedBackground : zvui::kToolBackground;
  };

  // A button and its key do the same. IconButton draws the picture prepared at start
  // (theme.cpp; icons.h names it); its id is never shown and only tells the buttons apart. A change
  // that alters the picture re-blends at once so this frame's preview shows it.
  if (zvui::IconButton(Icon::kZoom, zvui::IconTexture(*this, Icon::kZoom),
                       background(Tool::kPanZoom)) ||
      ImGui::IsKeyDown(GuiKey::Letter('Z'))) {
    tool = Tool::kPanZoom;
    UpdateImage(true, nullptr, false);
  }
  zvui::Tooltip("Pan & Zoom", zvui::TooltipSide::kRight);
  // What the engine's state does not allow is not drawn at all (rather than drawn disabled):
  // during a batch the mask belongs to no photograph (toolsEnabled switches the tools off too).
  if (batchState != kBatchNone || !toolsEnabled) return;

  const bool control = controlHeld();
  // The main window or one of its children (the image view the user just clicked in).
  const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  if (zvui::IconButton(Icon::kBrush, zvui::IconTexture(*this, Icon::kBrush),
                       background(Tool::kBrush)) ||
      (focused && ImGui::IsKeyDown(GuiKey::Letter('B')))) {
    tool = Tool::kBrush;
    if (control) {
      FillMask(mask, width, height, 255);
      ++maskEdits;
    }
    UpdateImage(true, nullptr, false);
  }
  zvui::Tooltip("Brush (Ctrl + click to fill mask)", zvui::TooltipSide::kRight);

  if (zvui::IconButton(Icon::kEraser, zvui::IconTexture(*this, Icon::kEraser),
                       background(Tool::kEraser)) ||
      (focused && ImGui::IsKeyDown(GuiKey::Letter('E')))) {
    tool = Tool::kEraser;
    if (control) {
      FillMask(mask, width, height, 0);
      ++maskEdits;
    }
    UpdateImage(true, nullptr, false);
  }
  zvui::Tooltip("Eraser (Ctrl + click to erase mask)", zvui::TooltipSide::kRight);

  // A widget may edit an engine field in place; the keys then adjust the same field. The
  // "##" label gives the slider an identity without a visible text.
  if (tool != Tool::kPanZoom) {
    ImGui::VSliderInt("##BrushSize", ImVec2(28, 100), &brushRadius, kMinRadius, kMaxRadius, "%d");
    brushRadius = radiusAfterKeys(brushRadius);
  }

  if (zvui::IconButton(Icon::kSwap, zvui::IconTexture(*this, Icon::kSwap), zvui::kToolBackground)) {
    InvertMask(mask, width, height);
    ++maskEdits;
    UpdateImage(true, nullptr, false);
  }
  zvui::Tooltip("Invert mask", zvui::TooltipSide::kRight);
}

void PhotoEngine::UpdateBrush(int x, int y, bool continuing) {
  // Where the last step of each direction ended; shared by every engine of the process, so a
  // stroke that starts exactly where the previous one of its direction ended paints nothing on
  // its first frame.
  static int lastRaise[2] = {-1, -1};
  static int lastLower[2] = {-1, -1};

  const bool right = ImGui::GetCurrentContext() != nullptr && ImGui::IsMouseDown(1);
  bool raise = false;
  if (right) {
    raise = tool == Tool::kEraser;
  } else if (tool == Tool::kBrush || tool == Tool::kEraser) {
    raise = tool == Tool::kBrush;
  } else {
    UpdateImage(true, nullptr, false);
    return;
  }

  int* last = raise ? lastRaise : lastLower;
  if (last[0] == x && last[1] == y) return;
  if (!continuing) last[0] = x, last[1] = y;
  PaintMaskSegment(mask, imageHandler.loadedImage.width, imageHandler.loadedImage.height, x, y,
                   last[0], last[1], brushRadius, raise);
  ++maskEdits;
  // The capsule's bounding box: the only part of the mask the step changed.
  brushStep.pending = true;
  brushStep.x0 = std::min(x, last[0]) - brushRadius;
  brushStep.y0 = std::min(y, last[1]) - brushRadius;
  brushStep.x1 = std::max(x, last[0]) + brushRadius + 1;
  brushStep.y1 = std::max(y, last[1]) + brushRadius + 1;
  last[0] = x, last[1] = y;
  UpdateImage(true, nullptr, false);
  brushStep.pending = false;
}
