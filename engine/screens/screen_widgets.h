#pragma once
// Small widgets that several screens share.
#include <imgui.h>

#include <string>

class PhotoEngine;

namespace zvui {

// Button backgrounds of the icon rows: the selected tool or size, and the others.
inline const ImVec4 kSelectedBackground(1.0f, 1.0f, 1.0f, 0.3f);
inline const ImVec4 kToolBackground(0.0f, 0.0f, 0.0f, 0.0f);
inline const ImVec4 kSizeBackground(0.2f, 0.2f, 0.2f, 0.6f);

// The icon texture of that name, or null when the icon is not loaded.
void* IconTexture(const PhotoEngine& engine, const char* name);

// A 24 x 24 image button with a 2-point frame and a white tint. id keeps buttons apart even when
// their icons are missing (null textures would otherwise share one identity).
bool IconButton(const char* id, void* texture, const ImVec4& background, float size = 24.0f);

// Where a tooltip stands beside its item: above it (a button of the bottom bar), to its right
// (the tool column) or below it (the header row): off the item's row or column, so it never
// covers the neighbouring controls.
enum class TooltipSide { kAbove, kRight, kBelow };
// The text as a tooltip of the last item while it is hovered, drawn as it is (never a format).
void Tooltip(const char* text, TooltipSide side = TooltipSide::kAbove);

// The blue of the action buttons (" Start ", " Send photo "...): pushes three colours.
void PushActionColours(bool withText);
void PopActionColours(bool withText);

// Continues the row at x (window coordinates), or right after the last item when that already
// reaches past x: a control placed by its position never lands on the one before it.
void SameLineAtLeast(float x);

// A progress bar of that size with its percentage centred on it, readable over both parts: the
// text is drawn twice, clipped to the fill in the window's background colour and to the rest of
// the bar in the text colour (the fill is as light as the text).
void ProgressBar(float fraction, const ImVec2& size, const char* overlay = nullptr);

// Text drawn character for character.
inline void PlainText(const std::string& text) {
  ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
}

}  // namespace zvui
