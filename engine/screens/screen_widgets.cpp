#include "engine/screens/screen_widgets.h"

#include "engine/photo_engine.h"

namespace zvui {

void* IconTexture(const PhotoEngine& engine, const char* name) {
  const auto found = engine.iconTextures.find(name);
  return found == engine.iconTextures.end() ? nullptr : found->second;
}

bool IconButton(const char* id, void* texture, const ImVec4& background, float size) {
  ImGui::PushID(id);
  const bool pressed = ImGui::ImageButton(texture, ImVec2(size, size), ImVec2(0, 0), ImVec2(1, 1),
                                          2, background, ImVec4(1, 1, 1, 1));
  ImGui::PopID();
  return pressed;
}

void Tooltip(const char* text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  ImGui::EndTooltip();
}

void PushActionColours(bool withText) {
  if (withText) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.9f, 0.9f, 0.9f, 0.97f));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.023f, 0.388f, 0.858f, 0.97f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.023f, 0.388f, 0.858f, 0.65f));
}

void PopActionColours(bool withText) { ImGui::PopStyleColor(withText ? 3 : 2); }

}  // namespace zvui
