// The batch screens: the open dialog, the button group of the editor's bottom row, the control
// row above the thumbnails and the thumbnail strip.
#include <imgui.h>
#include <imgui_internal.h>  // ClearActiveID: a double click ends the slider's drag

#include <algorithm>
#include <cmath>
#include <string>

#include "dialogs/nfd.h"
#include "engine/photo_engine.h"
#include "engine/screens/icons.h"
#include "engine/screens/screen_widgets.h"

namespace {

float textWidth(const char* text) { return ImGui::CalcTextSize(text).x; }

// An image that can be clicked (an image button without frame or button colours), so it keeps
// an identity of its own.
bool clickableImage(const char* id, void* texture, const ImVec2& size, float alpha) {
  ImGui::PushID(id);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
  const bool clicked = ImGui::ImageButton(texture, size, ImVec2(0, 0), ImVec2(1, 1), 0,
                                          ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, alpha));
  ImGui::PopStyleColor(3);
  ImGui::PopID();
  return clicked;
}

const char* entryStatusText(int status) {
  switch (status) {
    case kBatchAlreadyExists:
      return "Already exists";
    case kBatchCompleted:
      return "Completed";
    case kBatchFailed:
      return "Failed";
    default:
      return nullptr;
  }
}

}  // namespace

void PhotoEngine::AddImages() {
  std::vector<std::string> paths;
  const nfdnfilteritem_t filter = {"All images", "bmp,png,tif,jpg,jpeg,tiff"};
  const nfdpathset_t* chosen = nullptr;
  if (NFD_OpenDialogMultipleN(&chosen, &filter, 1, nullptr) == NFD_OKAY) {
    nfdpathsetsize_t count = 0;
    NFD_PathSet_GetCount(chosen, &count);
    for (nfdpathsetsize_t i = 0; i < count; ++i) {
      nfdnchar_t* path = nullptr;
      if (NFD_PathSet_GetPathN(chosen, i, &path) != NFD_OKAY) continue;
      paths.emplace_back(path);
      NFD_FreePathN(path);
    }
    NFD_PathSet_Free(chosen);
  }
  LoadMainImage(paths);
}

void PhotoEngine::LoadMainImage(std::vector<std::string> paths) {
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    listed = !batchList.empty();
  }
  if (listed || paths.size() > 1) {
    for (const std::string& path : paths) AddImageToListFiles(path);
    LoadBatching();
    return;
  }
  if (paths.empty()) return;
  // One photograph is read on the opening thread after the frame, as a dropped one; a file that
  // cannot be read ends in "Failed to load image " and its path there (FinishOpening).
  OpenInPlaceOfCurrent(paths[0], true);
}

void PhotoEngine::DropFiles(const std::vector<std::string>& paths) {
  if (paths.size() == 1 && batchState == kBatchNone) {
    OpenInPlaceOfCurrent(paths.front());
    return;
  }
  for (const std::string& path : paths) AddImageToListFiles(path);
  LoadBatching();
}

void PhotoEngine::ShowBatchInterface() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const int state = batchState;
  if (state != kBatchNone && tool != Tool::kPanZoom) tool = Tool::kPanZoom;
  const float width = ImGui::GetWindowWidth();
  if (state == kBatchReady || state == kBatchStopped || state == kBatchFinished) {
    // A finished list can run again: " Start " as before its first run.
    const bool resume = state == kBatchStopped;
    const char* label = resume ? " Resume " : " Start ";
    StartBottomRightGroup(width - textWidth(" Cancel ") - 2 * style.DisplayWindowPadding.x -
                          textWidth(label) - textWidth(" Add Images ") - textWidth(" Clear List ") -
                          2 * style.ItemSpacing.x - 4 * style.FramePadding.x);
    ShowBatchListButtons();
    ImGui::SameLine();
    zvui::PushActionColours(true);
    if (ImGui::Button(resume ? " Resume ##batching" : " Start "))
      RequestAfterFrame(kActionStartBatching);
    zvui::PopActionColours(true);
  } else if (state == kBatchNone) {
    StartBottomRightGroup(width - (textWidth(notHappyLabel.c_str()) + 6 * style.ItemSpacing.x) -
                          textWidth(" Save ") - textWidth(" Save As ") - textWidth(" Cancel ") -
                          style.DisplayWindowPadding.x);
    if (notHappyButtonEnabled) ShowNotHappyButton();
    if (ImGui::Button(" Save ")) postFrameAction = kActionSave;
    ImGui::SameLine();
    if (ImGui::Button(" Save As ")) postFrameAction = kActionSaveAs;
  }
}

void PhotoEngine::ShowBatchMenu(int paneHeight) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float rowY = BatchMenuRowY(paneHeight);
  ImGui::SetCursorPosY(rowY);
  // With a photograph open " Add Images " and " Clear List " join the bottom bar's right-hand
  // group (ShowBatchInterface), which moves to a second row in a narrow window.
  if (imageHandler.loadedImage.data != nullptr) return;
  PutSecondSlider();
  if (!sliderLabel.empty()) {
    const std::string format = sliderLabel + ": %.0f";
    ImGui::PushItemWidth(static_cast<float>(static_cast<int>(ImGui::GetWindowWidth() / 4.5f)));
    bool changed =
        ImGui::SliderFloat("##alpha", &strengthPercent, 0.0f, strengthMaximum, format.c_str());
    ImGui::PopItemWidth();
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
      ImGui::ClearActiveID();
      strengthPercent = 100.0f * defaultStrength;
      changed = true;
    }
    reblendRequest = changed;
    if (changed && *strength != strengthPercent / 100.0f) *strength = strengthPercent / 100.0f;
  }
  ShowResolutionSelector();
  ImGui::SameLine();

  // Where the strength and the dirt size leave no room, the two buttons go on a row above them.
  const float leftEnd = ImGui::GetCursorPosX();
  const float x = ImGui::GetWindowWidth() - textWidth(" Add Images ") - textWidth(" Clear List ") -
                  2 * style.ItemSpacing.x - style.DisplayWindowPadding.x;
  batchMenuRows = x < leftEnd ? 2 : 1;
  ImGui::SetCursorPos(ImVec2(std::max(x, style.WindowPadding.x),
                             batchMenuRows > 1 ? rowY - ImGui::GetFrameHeightWithSpacing() : rowY));
  ShowBatchListButtons();
}

void PhotoEngine::ShowBatchListButtons() {
  if (ImGui::Button(" Add Images ")) postFrameAction = kActionAddImages;
  ImGui::SameLine();
  if (ImGui::Button(" Clear List ")) {
    ClearBatching();
    ClearImageData();
  }
}

void PhotoEngine::ShowBatchImages(int width, int height, int paneHeight) {
  {
    // A failure of the thumbnail loader becomes the pending message, on this thread.
    std::lock_guard<std::mutex> lock(batchMutex);
    if (!batchLoaderMessage.empty()) {
      messageText = batchLoaderMessage;
      messageFile = batchLoaderFile;
      batchLoaderMessage.clear();
      batchLoaderFile.clear();
      messagePending = true;
    }
    if (batchState == kBatchNone) return;
    if (batchList.empty()) {
      batchState = kBatchNone;
      return;
    }
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // The room the full strip gives its 200-point thumbnails, less what a short window takes off.
  const float thumbnailHeight = 200.0f - static_cast<float>(PanelHeight() - paneHeight);
  ImGui::SetCursorPos(
      ImVec2(0, static_cast<float>(height - paneHeight) - 0.5f * style.DisplayWindowPadding.y));
  constexpr ImGuiWindowFlags kStripFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_AlwaysHorizontalScrollbar;
  ImGui::BeginChild("##showbatchimages",
                    ImVec2(static_cast<float>(width), static_cast<float>(paneHeight)), false,
                    kStripFlags);
  ImGui::SetWindowFontScale(0.65f);
  // The strip starts at the main window's edge, which clips its children half a padding inside:
  // the first thumbnail starts one padding in, whole and in line with the controls above it.
  ImGui::SetCursorPosX(style.WindowPadding.x);
  bool loading = false;
  unsigned x = 0;
  for (int index = 0;; ++index) {
    {
      std::lock_guard<std::mutex> lock(batchMutex);
      if (index >= static_cast<int>(batchList.size())) break;
    }
    if (index > 0) ImGui::SameLine();
    DrawBatchImage(index, static_cast<unsigned>(paneHeight), loading, x, thumbnailHeight);
  }
  ImGui::SetWindowFontScale(1.0f);
  if (loading) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(static_cast<float>(paneHeight / 2));
    ImGui::TextUnformatted("     Loading...     ");
  }
  ImGui::EndChild();
}

void PhotoEngine::DrawBatchImage(int index, unsigned paneHeight, bool& loading, unsigned& x,
                                 float thumbnailHeight) {
  BatchImage entry;
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    if (index < 0 || index >= static_cast<int>(batchList.size())) return;
    entry = batchList[static_cast<size_t>(index)];
  }
  // This frame's copy carries the size the thumbnail is drawn at.
  if (entry.height > 0 && static_cast<float>(entry.height) > thumbnailHeight) {
    const float scale = std::max(thumbnailHeight, 1.0f) / static_cast<float>(entry.height);
    entry.width =
        std::max(static_cast<int>(std::floor(static_cast<float>(entry.width) * scale)), 40);
    entry.height = static_cast<int>(std::floor(static_cast<float>(entry.height) * scale));
  }
  if (entry.thumbnail == nullptr) {
    loading = true;
    return;
  }
  const std::string child = "##child" + std::to_string(index);
  // A thumbnail's cell stays where the strip puts it and never scrolls on its own.
  constexpr ImGuiWindowFlags kCellFlags =
      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::BeginChild(child.c_str(), ImVec2(static_cast<float>(entry.width), 0), false, kCellFlags);
  if (!DrawBatchImageHeader(index, &entry)) {
    const bool done = entry.status == kBatchAlreadyExists || entry.status == kBatchCompleted;
    const int state = batchState;
    if (clickableImage("thumbnail", entry.thumbnail,
                       ImVec2(static_cast<float>(entry.width), static_cast<float>(entry.height)),
                       done ? 0.3f : 1.0f) &&
        (state == kBatchReady || state == kBatchStopped || state == kBatchFinished)) {
      OpenInPlaceOfCurrent(entry.path);  // read after the frame
    }
    ImGui::SameLine();
    x = static_cast<unsigned>(ImGui::GetCursorPosX());
    if (const char* text = entryStatusText(entry.status)) {
      ImGui::SetWindowFontScale(1.5384616f);  // the full font size inside the strip's 0.65
      const ImVec2 at(static_cast<float>(static_cast<int>(x) - entry.width / 2 - 50),
                      static_cast<float>(static_cast<int>(paneHeight) / 2 - 5));
      ImGui::SetCursorPos(at);
      ImGui::TextUnformatted(text);
      // The size each output was written with, on the line below: a run resumed after a change
      // of the dirt size leaves outputs of two sizes in one list.
      if (entry.status == kBatchCompleted) {
        ImGui::SetCursorPos(ImVec2(at.x, at.y + ImGui::GetTextLineHeightWithSpacing()));
        zvui::PlainText(ScaleName(entry.writtenAt));
      }
      ImGui::SetWindowFontScale(1.0f);
    }
  }
  ImGui::EndChild();
}

bool PhotoEngine::DrawBatchImageHeader(int index, BatchImage* entry) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float top = ImGui::GetCursorPosY();
  const std::string suffix = std::to_string(index);
  const int state = batchState;
  bool remove = false;
  if (ImGui::BeginTable(("##null" + suffix).c_str(), 2, ImGuiTableFlags_NoPadInnerX)) {
    ImGui::TableSetupColumn(("##one" + suffix).c_str(), ImGuiTableColumnFlags_WidthFixed,
                            static_cast<float>(entry->width - 20));
    ImGui::TableSetupColumn(("##two" + suffix).c_str(), ImGuiTableColumnFlags_WidthFixed, 20.0f);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    zvui::PlainText(entry->name);
    ImGui::TableSetColumnIndex(1);
    if (state == kBatchReady || state == kBatchStopped)
      remove =
          clickableImage("delete", zvui::IconTexture(*this, Icon::kDelete), ImVec2(20, 20), 1.0f);
    ImGui::EndTable();
  }
  ImGui::SetCursorPosY(top + 20 + style.ItemSpacing.y);
  if (!remove) return false;

  if (currentImagePath == entry->path) ClearImageData();
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    const auto listed = std::find_if(batchList.begin(), batchList.end(),
                                     [&](const BatchImage& e) { return e.path == entry->path; });
    if (listed != batchList.end()) {
      textureManager.AddTextureToRelease(listed->thumbnail);
      batchList.erase(listed);
    }
  }
  if (thumbnailLoader.joinable()) LoadBatching();
  return true;
}
