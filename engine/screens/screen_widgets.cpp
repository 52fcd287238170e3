/*
 * Draws small ImGui controls and keeps no state of its own between frames. Tooltip and
 * SameLineAtLeast work from the item submitted just before them, so they must directly follow it.
 * PushActionColours changes ImGui's style stack until PopActionColours is called with the same
 * flag.
 */
#include "engine/screens/screen_widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/photo_engine.h"

namespace zvui {

// Uses find because an unknown name must not add an entry. A found name can still give null:
// PrepareResources creates the entry before its picture loads.
void* IconTexture(const PhotoEngine& engine, const char* name) {
  const auto found = engine.iconTextures.find(name);
  return found == engine.iconTextures.end() ? nullptr : found->second;
}

// The frame adds 2 points on each side, so a size of 24 takes up 28 x 28.
bool IconButton(const char* id, void* texture, const ImVec4& background, float size) {
  ImGui::PushID(id);
  const bool pressed = ImGui::ImageButton(texture, ImVec2(size, size), ImVec2(0, 0), ImVec2(1, 1),
                                          2, background, ImVec4(1, 1, 1, 1));
  ImGui::PopID();
  return pressed;
}

void Tooltip(const char* text, TooltipSide side) {
  if (!ImGui::IsItemHovered()) return;
  // At the pointer (the library's place) a tooltip of a row of buttons lies over the next ones.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  switch (side) {
    case TooltipSide::kAbove:
      // The pivot (0, 1) puts the tooltip's bottom left corner at this point, so it grows upwards
      // whatever its height.
      ImGui::SetNextWindowPos(ImVec2(min.x, min.y - gap), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
      break;
    case TooltipSide::kRight:
      ImGui::SetNextWindowPos(ImVec2(max.x + gap, min.y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
      break;
    case TooltipSide::kBelow:
      ImGui::SetNextWindowPos(ImVec2(min.x, max.y + gap), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
      break;
  }
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  ImGui::EndTooltip();
}

void SameLineAtLeast(float x) {
  ImGui::SameLine();
  if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
}

void PushActionColours(bool withText) {
  if (withText) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.9f, 0.9f, 0.9f, 0.97f));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.023f, 0.388f, 0.858f, 0.97f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.023f, 0.388f, 0.858f, 0.65f));
}

void ProgressBar(float fraction, const ImVec2& size, const char* overlay) {
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  ImGui::ProgressBar(fraction, size, "");  // the bar alone: its text follows
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  char percentage[16];
  // The small addition settles halves: 0.125 gives 12.51 and prints 13%, where 12.5 alone would
  // round to 12%.
  std::snprintf(percentage, sizeof percentage, "%.0f%%",
                fraction * 100.0f + 0.01f);  // as the library rounds
  const char* text = overlay != nullptr ? overlay : percentage;
  const ImVec2 textSize = ImGui::CalcTextSize(text);
  const ImVec2 at(std::floor((min.x + max.x - textSize.x) / 2.0f),
                  std::floor((min.y + max.y - textSize.y) / 2.0f));
  // Where the fill ends, as the library draws it (inside the frame's border).
  const float border = ImGui::GetStyle().FrameBorderSize;
  // A bar from x = 10 to 210 with a border of 1, a quarter full, splits at 10 + 1 + 198 * 0.25 =
  // 60.5.
  const float split = min.x + border + (max.x - min.x - 2.0f * border) * fraction;

  ImVec4 overFill = ImGui::GetStyleColorVec4(ImGuiCol_PopupBg);
  overFill.w = 1.0f;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  // Passing true intersects with the current clip, so a partly scrolled bar draws no text outside
  // its window.
  drawList->PushClipRect(min, ImVec2(split, max.y), true);
  drawList->AddText(at, ImGui::GetColorU32(overFill), text);
  drawList->PopClipRect();
  drawList->PushClipRect(ImVec2(split, min.y), max, true);
  drawList->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text);
  drawList->PopClipRect();
  // Drawn past the library's text functions: a log of the window (copying its text) still gets it.
  ImGui::LogRenderedText(&at, text);
}

// The count must equal what was pushed; a different flag would leave a colour behind or pop
// another caller's.
void PopActionColours(bool withText) { ImGui::PopStyleColor(withText ? 3 : 2); }

}  // namespace zvui
