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

// The text as a tooltip of the last item while it is hovered, drawn as it is (never a format).
void Tooltip(const char* text);

// The blue of the action buttons (" Start ", " Send photo "...): pushes three colours.
void PushActionColours(bool withText);
void PopActionColours(bool withText);

// Text drawn character for character.
inline void PlainText(const std::string& text) {
  ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
}

}  // namespace zvui
