// The interface's dress: style colours and corner radii, the Quicksand font at the screen's
// density, and the pictures (header and icons) as GUI textures.
#include <imgui.h>
#include <lodepng.h>

#include <vector>

#include "engine/photo_engine.h"
#include "engine/screens/icons.h"

namespace {

// Theme colours (RGB), set once per process.
const ImVec4 kText(0.9f, 0.9f, 0.9f, 1.0f);
const ImVec4 kHead(0.25f, 0.25f, 0.25f, 1.0f);
const ImVec4 kArea(0.2f, 0.2f, 0.2f, 1.0f);
const ImVec4 kBody(0.1f, 0.1f, 0.1f, 1.0f);
const ImVec4 kPops(165.0f / 255.0f, 165.0f / 255.0f, 165.0f / 255.0f, 1.0f);
const ImVec4 kAverageGray(105.0f / 255.0f, 105.0f / 255.0f, 105.0f / 255.0f, 1.0f);

constexpr float kFontSize = 22.0f;

// Pairs of first and last code point: Cyrillic, Latin-1, general punctuation, kana, full-width
// forms, the replacement character and the common CJK ideographs.
const ImWchar kGlyphRanges[] = {0x0400, 0x044F, 0x0020, 0x00FF, 0x2000, 0x206F,
                                0x3000, 0x30FF, 0x31F0, 0x31FF, 0xFF00, 0xFFEF,
                                0xFFFD, 0xFFFD, 0x4E00, 0x9FAF, 0};

ImVec4 withAlpha(const ImVec4& colour, float alpha) {
  return ImVec4(colour.x, colour.y, colour.z, alpha);
}

void applyThemeColours(ImGuiStyle& style) {
  style.WindowRounding = 4.0f;
  style.ChildRounding = 4.0f;
  style.PopupRounding = 4.0f;
  style.FrameRounding = 4.0f;
  style.ScrollbarRounding = 4.0f;
  style.GrabRounding = 4.0f;

  struct Entry {
    ImGuiCol slot;
    const ImVec4& colour;
    float alpha;
  };
  const Entry table[] = {
      {ImGuiCol_Text, kText, 1.0f},
      {ImGuiCol_TextDisabled, kAverageGray, 1.0f},
      {ImGuiCol_WindowBg, kBody, 1.0f},
      {ImGuiCol_PopupBg, kBody, 0.95f},
      {ImGuiCol_Border, kBody, 1.0f},
      {ImGuiCol_BorderShadow, kBody, 1.0f},
      {ImGuiCol_FrameBg, kArea, 0.7f},
      {ImGuiCol_FrameBgHovered, kHead, 0.5f},
      {ImGuiCol_FrameBgActive, kHead, 0.5f},
      {ImGuiCol_TitleBg, kBody, 1.0f},
      {ImGuiCol_TitleBgActive, kBody, 1.0f},
      {ImGuiCol_TitleBgCollapsed, kArea, 0.1f},
      {ImGuiCol_MenuBarBg, kArea, 0.1f},
      {ImGuiCol_ScrollbarBg, kArea, 0.1f},
      {ImGuiCol_ScrollbarGrab, kHead, 0.9f},
      {ImGuiCol_ScrollbarGrabHovered, kHead, 0.95f},
      {ImGuiCol_ScrollbarGrabActive, kHead, 1.0f},
      {ImGuiCol_CheckMark, kText, 1.0f},
      {ImGuiCol_SliderGrab, kText, 0.7f},
      {ImGuiCol_SliderGrabActive, kText, 0.8f},
      {ImGuiCol_Button, kHead, 0.8f},
      {ImGuiCol_ButtonHovered, kHead, 0.9f},
      {ImGuiCol_ButtonActive, kHead, 0.1f},
      {ImGuiCol_Header, kHead, 1.0f},
      {ImGuiCol_HeaderHovered, kHead, 1.0f},
      {ImGuiCol_HeaderActive, kHead, 1.0f},
      {ImGuiCol_ResizeGrip, kHead, 1.0f},
      {ImGuiCol_ResizeGripHovered, kHead, 1.0f},
      {ImGuiCol_ResizeGripActive, kHead, 1.0f},
      {ImGuiCol_PlotLines, kText, 1.0f},
      {ImGuiCol_PlotLinesHovered, kHead, 1.0f},
      {ImGuiCol_PlotHistogram, kText, 1.0f},
      {ImGuiCol_PlotHistogramHovered, kHead, 1.0f},
      {ImGuiCol_TableHeaderBg, kPops, 1.0f},
      {ImGuiCol_TextSelectedBg, kText, 0.3f},
  };
  for (const Entry& entry : table) style.Colors[entry.slot] = withAlpha(entry.colour, entry.alpha);
}

// ImGui 1.86 has no per-font density: the font is rasterised at its size times the framebuffer
// density and drawn at the inverse scale, so it keeps its size in points with sharp glyphs.
void loadInterfaceFont(const std::vector<unsigned char>& ttf) {
  ImGuiIO& io = ImGui::GetIO();
  const float density = io.DisplayFramebufferScale.x >= 1.0f ? io.DisplayFramebufferScale.x : 1.0f;
  ImFontConfig config;
  config.OversampleH = 1;
  config.OversampleV = 1;
  config.PixelSnapH = true;
  config.FontBuilderFlags = 1;
  config.FontDataOwnedByAtlas = false;  // the bytes are ours and freed below
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(ttf.data()),
                                                static_cast<int>(ttf.size()), kFontSize * density,
                                                &config, kGlyphRanges);
  if (font == nullptr) return;
  io.Fonts->Build();
  font->Scale = 1.0f / density;
  io.FontDefault = font;
  // The glyphs stay in the atlas; its copy of the sources goes.
  io.Fonts->ClearInputData();
}

}  // namespace

void PhotoEngine::PrepareResources() {
  if (headerTexture != nullptr) return;
  applyThemeColours(ImGui::GetStyle());

  const std::vector<unsigned char> font = LoadBundleResource("Quicksand-Regular", "ttf");
  if (!font.empty()) loadInterfaceFont(font);

  auto loadIcon = [this](const char* name, void** slot) {
    std::vector<unsigned char> png = LoadBundleResource(name, "png");
    if (!png.empty()) LoadButtonIcon(png.data(), png.size(), slot);
  };
  loadIcon(Icon::kHeader, &headerTexture);
  for (const char* name : {Icon::kSwap, Icon::kZoom, Icon::kBrush, Icon::kEraser, Icon::kDelete})
    loadIcon(name, &iconTextures[name]);
  const char* const* scaleIcons = iconSet ? Icon::kDirtIcons : Icon::kFaceIcons;
  for (int slot = 0; slot < 4; ++slot)
    loadIcon(scaleIcons[slot], &iconTextures[Icon::kScaleSlot[slot]]);
}

void PhotoEngine::LoadButtonIcon(unsigned char* bytes, unsigned long size, void** texture) {
  std::vector<unsigned char> rgba;
  unsigned width = 0, height = 0;
  if (bytes == nullptr ||
      lodepng::decode(rgba, width, height, bytes, static_cast<size_t>(size), LCT_RGBA, 8) != 0)
    width = height = 0;
  if (width == 0 || height == 0 || device == nullptr) return;
  std::vector<float> pixels(rgba.size());
  for (size_t i = 0; i < rgba.size(); ++i) pixels[i] = rgba[i] / 255.0f;
  void* previous = *texture;
  device->CreateTextureFromBytes(texture, pixels.data(), static_cast<int>(width),
                                 static_cast<int>(height), PictureColours::kInterface);
  textureManager.AddTextureToRelease(previous);
}
