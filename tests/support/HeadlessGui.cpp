/*
 * Runs ImGui frames with no window or renderer and reads the results back from ImGui's own window
 * list and draw data. A test writes input into the IO or queues an item press, runs one frame,
 * then asks what was drawn. Input has to be set before BeginFrame, because NewFrame is where ImGui
 * takes it in. BeginFrame also makes this object's context current, and io() and several of the
 * readers rely on that, so with two instances alive the one framed last receives the input.
 */
#include "support/HeadlessGui.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace zvtest {

HeadlessGui::HeadlessGui(float width, float height) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // With null file names ImGui neither loads nor saves settings, so no test inherits window
  // positions from an earlier run.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  // -FLT_MAX is ImGui's mark for no mouse, so nothing is hovered until a test moves the pointer.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  // ImGui 1.86 keys are indexes of KeysDown; map the navigation keys as the GLFW back end does.
  io.KeyMap[ImGuiKey_Space] = 32;
  io.KeyMap[ImGuiKey_Enter] = 257;
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeyMap[ImGuiKey_LeftArrow] = 263;
  io.KeyMap[ImGuiKey_RightArrow] = 262;
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(context_); }

void HeadlessGui::BeginFrame(float seconds) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = seconds;
  // NewFrame needs a built atlas. Building it here rather than in the constructor leaves time to
  // add fonts before the first frame; asking for the pixels triggers the build, and the pixels
  // themselves are not used.
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ImGui::NewFrame();
}

void HeadlessGui::EndFrame() {
  ImGui::Render();
  // Wheel and key presses last one frame, as a platform back end delivers them.
  io().MouseWheel = 0.0f;
}

std::string HeadlessGui::TextDrawnIn(const std::string& namePart) const {
  // Every glyph of the atlas's fonts by where its picture sits in the atlas.
  std::map<std::pair<float, float>, const ImFontGlyph*> glyphAt;
  // The exact float match works because ImGui copies a glyph's texture corner unchanged into the
  // quad's first vertex.
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& glyph : font->Glyphs) glyphAt[{glyph.U0, glyph.V0}] = &glyph;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;

  struct Piece {
    float line, pen, advance, space;
    unsigned codepoint;
  };
  std::vector<Piece> pieces;
  for (const ImGuiWindow* window : context_->Windows) {
    if (!window->Active || std::string(window->Name).find(namePart) == std::string::npos) continue;
    const ImDrawList& list = *window->DrawList;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // A glyph is a quad whose two triangles both begin at its first vertex.
      std::set<unsigned> seen;
      for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
        const unsigned first = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
        // The indices of a quad run 0,1,2 and 0,2,3, so its second triangle repeats the first
        // vertex and is skipped here.
        if (!seen.insert(first).second) continue;
        const ImDrawVert& a = list.VtxBuffer[static_cast<int>(first)];
        // Solid fills such as backgrounds and borders sample the atlas's white pixel and carry no
        // text.
        if (a.uv.x == white.x && a.uv.y == white.y) continue;
        const auto found = glyphAt.find({a.uv.x, a.uv.y});
        if (found == glyphAt.end()) continue;  // an image, not a glyph
        const ImFontGlyph& glyph = *found->second;
        const ImDrawVert& c = list.VtxBuffer[static_cast<int>(first + 2)];
        const float scale =
            glyph.X1 > glyph.X0 ? (c.pos.x - a.pos.x) / (glyph.X1 - glyph.X0) : 1.0f;
        const ImFontGlyph* blank = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(' ');
        // Taking off the glyph's own offset gives the top of its line, which is the same for tall
        // and low letters: at scale 2, a top at 26 with Y0 3 and a top at 30 with Y0 5 both give
        // 20.
        pieces.push_back({a.pos.y - glyph.Y0 * scale, a.pos.x - glyph.X0 * scale,
                          glyph.AdvanceX * scale, (blank ? blank->AdvanceX : 4.0f) * scale,
                          glyph.Codepoint});
      }
    }
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& p, const Piece& q) {
    if (std::fabs(p.line - q.line) > 1.0f) return p.line < q.line;
    return p.pen < q.pen;
  });
  std::string text;
  float line = -FLT_MAX, end = 0.0f;
  for (const Piece& piece : pieces) {
    // The starting value of line is far from any real position, so the first glyph always comes in
    // here and end is not read before it is set. A new line gets no leading blanks, however far it
    // is indented.
    if (std::fabs(piece.line - line) > 1.0f) {
      if (!text.empty()) text += '\n';
      line = piece.line;
    } else if (piece.pen - end > 0.5f * piece.space) {
      // With a blank 4 wide, a gap of 2 adds nothing, a gap of 3 adds one blank and a gap of 9
      // adds two.
      text += std::string(
          std::max(1, static_cast<int>(std::lround((piece.pen - end) / piece.space))), ' ');
    }
    text += piece.codepoint < 128 ? static_cast<char>(piece.codepoint) : '?';
    end = piece.pen + piece.advance;
  }
  return text;
}

void HeadlessGui::WindowFrame(const std::function<void()>& body) {
  Frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(io().DisplaySize, ImGuiCond_Always);
    ImGui::Begin("##MainWindow", nullptr, 8447);
    body();
    ImGui::End();
  });
}

// ImGui reads modifiers from their own flags, not from KeysDown, so both are written. The key is
// used as an index without a check and must lie inside KeysDown.
void HeadlessGui::Key(int key, bool down) {
  io().KeysDown[key] = down;
  if (key == 341 || key == 345) io().KeyCtrl = down;
  if (key == 340 || key == 344) io().KeyShift = down;
  if (key == 342 || key == 346) io().KeyAlt = down;
}

void HeadlessGui::SetModifiers(bool control, bool shift, bool alt) {
  io().KeyCtrl = control;
  io().KeyShift = shift;
  io().KeyAlt = alt;
}

// Keys and buttons stay as set from frame to frame, so a test that reuses the context calls this
// to start clean.
void HeadlessGui::ReleaseAll() {
  std::memset(io().KeysDown, 0, sizeof io().KeysDown);
  std::memset(io().MouseDown, 0, sizeof io().MouseDown);
  SetModifiers(false, false, false);
}

ImGuiWindow* HeadlessGui::FindWindow(const std::string& windowName) const {
  ImGui::SetCurrentContext(context_);
  if (ImGuiWindow* window = ImGui::FindWindowByName(windowName.c_str())) return window;
  // A window exists only once it has been drawn, so before its first frame this search finds
  // nothing either.
  for (ImGuiWindow* window : context_->Windows)
    if (std::strncmp(window->Name, windowName.c_str(), windowName.size()) == 0) return window;
  return nullptr;
}

ImGuiID HeadlessGui::ItemId(const std::string& windowName, const std::vector<IdPart>& parts) const {
  ImGuiWindow* window = FindWindow(windowName);
  if (window == nullptr) return 0;
  ImGuiID id = window->ID;
  // Each part is hashed with the previous result as seed, as ImGui's ID stack does, so the order
  // of parts matters. No parts give the window's own ID, and an unknown window gives 0, which
  // presses nothing.
  for (const IdPart& part : parts) {
    if (part.isPointer)
      id = ImHashData(&part.pointer, sizeof(part.pointer), id);
    else
      id = ImHashStr(part.text.c_str(), 0, id);
  }
  return id;
}

void HeadlessGui::Press(ImGuiID id) {
  ImGui::SetCurrentContext(context_);
  ImGui::ActivateItem(id);
}

void HeadlessGui::Click(const std::string& windowName, const std::vector<IdPart>& parts,
                        const std::function<void()>& body, bool bare) {
  // The press is only queued here and takes effect in the frame that follows, so the body must
  // draw the item in that frame.
  Press(ItemId(windowName, parts));
  if (bare)
    Frame(body);
  else
    WindowFrame(body);
}

bool HeadlessGui::IsPopupOpen(const std::string& name) const {
  ImGuiWindow* window = FindWindow(name);
  // ImGui keeps closed windows in its list; Active tells whether this one was begun in the latest
  // frame.
  return window != nullptr && window->Active;
}

std::vector<ImTextureID> HeadlessGui::TexturesDrawn() const {
  std::vector<ImTextureID> textures;
  const ImDrawData* data = ImGui::GetDrawData();
  // Draw data is valid only between Render and the next NewFrame, so a call from inside a frame
  // body returns an empty list.
  if (data == nullptr) return textures;
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawCmd& command : data->CmdLists[i]->CmdBuffer)
      textures.push_back(command.TextureId);
  return textures;
}

bool HeadlessGui::WindowRect(const std::string& namePart, ImVec2& min, ImVec2& max) const {
  const ImGuiContext& g = *context_;
  // The first match in ImGui's window order wins, and min and max are left untouched when there is
  // none.
  for (ImGuiWindow* window : g.Windows) {
    const std::string name = window->Name;
    if (!window->Active || name.find(namePart) == std::string::npos) continue;
    min = window->Pos;
    max = ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    return true;
  }
  return false;
}

bool HeadlessGui::WindowScroll(const std::string& namePart, ImVec2& scroll,
                               ImVec2& scrollMax) const {
  const ImGuiContext& g = *context_;
  for (ImGuiWindow* window : g.Windows) {
    if (!window->Active || std::string(window->Name).find(namePart) == std::string::npos) continue;
    scroll = window->Scroll;
    scrollMax = window->ScrollMax;
    return true;
  }
  return false;
}

std::string appResourcesFolder() { return ZV_APP_RESOURCES_DIR; }

}  // namespace zvtest
