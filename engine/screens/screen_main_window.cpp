// The main window: one ImGui window over the whole view with the header row, the tool column,
// the image view, the bottom bar, the modals and the toasts.
#include <imgui.h>
#include <imgui_internal.h>  // ClearActiveID: a double-click on the slider ends its drag

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/Notifications.h"
#include "engine/photo_engine.h"
#include "engine/screens/gui_keys.h"
#include "engine/screens/screen_widgets.h"

namespace {

constexpr int kLongToastMs = 36000000;

// The modals keep their place and size themselves to what they hold.
constexpr ImGuiWindowFlags kProgressModalFlags =
    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
constexpr ImGuiWindowFlags kQuestionModalFlags =
    kProgressModalFlags | ImGuiWindowFlags_NoScrollWithMouse;
constexpr ImGuiWindowFlags kApplyModalFlags = kProgressModalFlags | ImGuiWindowFlags_NoTitleBar;
// The main window covers the view and never comes in front of its own modals; it has no
// background, so the renderer's clear colour shows through.
constexpr ImGuiWindowFlags kMainWindowFlags = kQuestionModalFlags | ImGuiWindowFlags_NoTitleBar |
                                              ImGuiWindowFlags_NoBackground |
                                              ImGuiWindowFlags_NoBringToFrontOnFocus;
// The question before another photograph replaces brush work that is not saved.
constexpr const char* kUnsavedBrushWorkTitle = "Brush Work Not Saved";
// What a closing window shows while the work under way ends.
constexpr const char* kStoppingName = "Stopping...###stopping";

const ImVec4 kProminentText(0.9f, 0.9f, 0.9f, 0.97f);
const ImVec4 kProminentButton(0.023f, 0.388f, 0.858f, 0.97f);
const ImVec4 kProminentHovered(0.023f, 0.388f, 0.858f, 0.65f);

// The colours of the prominent buttons (" Apply ", " Start Processing ", " Resume ").
void pushProminentColours() {
  ImGui::PushStyleColor(ImGuiCol_Text, kProminentText);
  ImGui::PushStyleColor(ImGuiCol_Button, kProminentButton);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kProminentHovered);
}

float textWidth(const char* text) { return ImGui::CalcTextSize(text).x; }

// The view's centre in screen coordinates: the centre of the main viewport's work area (the
// whole viewport unless the shell keeps a strip of it for its menu bar).
ImVec2 viewCentre() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  return ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                viewport->WorkPos.y + viewport->WorkSize.y * 0.5f);
}

// Every label the user reads is drawn as it is; a '%' in a slider's label must not become part
// of its number format.
std::string escapePercent(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

}  // namespace

int PhotoEngine::PanelHeight() {
  const ImGuiStyle& style = ImGui::GetStyle();
  return static_cast<int>(std::floor(ImGui::CalcTextSize("Aj").y + 200.0f + style.CellPadding.y +
                                     std::floor(style.ScrollbarSize)));
}

int PhotoEngine::PanelHeightFor(int windowHeight) {
  // Two fifths of a short window, so that the prompt or the photograph and the controls above
  // the strip keep the rest (at 320 points a strip of 128, thumbnails of some 90).
  const int full = PanelHeight();
  const int part = std::max(windowHeight * 2 / 5, full - 200 + 40);
  return std::min(full, part);
}

float PhotoEngine::BatchMenuRowY(int panelHeight) {
  return ImGui::GetWindowHeight() - static_cast<float>(panelHeight) - 48.0f +
         1.5f * ImGui::GetStyle().FramePadding.y;
}

void PhotoEngine::LoadMainWindow(int width, int height) {
  windowWidth = width;
  windowHeight = height;
  strengthPercent = 100.0f * *strength;

  if (messagePending && batchState != kBatchRunning) {
    messagePending = false;
    // Named by its file: the one it is about, or else the photograph open.
    PhotographToast(kLongToastMs,
                    AboutFile(messageFile.empty() ? currentImagePath : messageFile, messageText),
                    messageTitle);
    messageTitle.clear();
    messageFile.clear();
  }

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos, ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)),
                           ImGuiCond_Always);
  ImGui::Begin("##MainWindow", nullptr, kMainWindowFlags);

  enterPressed =
      ImGui::IsKeyPressed(GuiKey::kEnter, true) || ImGui::IsKeyPressed(GuiKey::kKeypadEnter, true);

  ShowNotHappyWindow();
  if (ImGui::BeginPopupModal("Resolution Was Changed", nullptr, kQuestionModalFlags))
    ShowResolutionWasChangedQuestion();
  if (ImGui::BeginPopupModal("Settings", nullptr, kQuestionModalFlags)) ShowSettings();
  if (openQuestion.ask) {
    openQuestion.ask = false;
    ImGui::OpenPopup(kUnsavedBrushWorkTitle);
  }
  // Centred in every frame: the first frame of a window that sizes itself has no size yet.
  ImGui::SetNextWindowPos(viewCentre(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal(kUnsavedBrushWorkTitle, nullptr, kQuestionModalFlags))
    ShowUnsavedBrushWorkQuestion();

  const int panelHeight = PanelHeightFor(height);
  const ImVec2 centre = viewCentre();

  // The progress modal: its caption is the progress title, its identity "###progress".
  const std::string progressName = progressTitle + "###progress";
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  const bool progressDrawn =
      !closing && ImGui::BeginPopupModal(progressName.c_str(), nullptr, kProgressModalFlags);
  progressShownSeconds = progressDrawn ? progressShownSeconds + ImGui::GetIO().DeltaTime : 0.0f;
  progressShownFrames = progressDrawn ? progressShownFrames + 1 : 0;
  if (closing) {
    ShowStoppingWindow();
  } else if (progressDrawn) {
    ShowProgressWindow();
  } else if (scaleChangedDuringBatch) {
    scaleChangedDuringBatch = false;
    batchState = kBatchStopped;
    ImGui::OpenPopup("Resolution Was Changed");
  } else if (processing && !ImGui::IsPopupOpen(kUnsavedBrushWorkTitle)) {
    // Shows from the next frame; not over the question a " Cancel " in it asked (one modal at a
    // time: opening this one would close that one).
    ImGui::OpenPopup(progressName.c_str());
  }

  if (imageHandler.loadedImage.data != nullptr) {
    ShowMainImageEditor(width, height, panelHeight);
  } else {
    ShowAboutButton();
    ShowNoImagePrompt(width, height);
  }

  if (batchState == kBatchReady || batchState == kBatchStopped || batchState == kBatchFinished)
    ShowBatchMenu(panelHeight);
  ShowBatchImages(width, height, panelHeight);

  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg,
                        ImVec4(43.0f / 255.0f, 43.0f / 255.0f, 43.0f / 255.0f, 100.0f / 255.0f));
  ImGui::RenderNotifications(static_cast<int>(std::floor(ImGui::GetWindowWidth())),
                             static_cast<int>(std::floor(ImGui::GetWindowHeight())));
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::End();
}

void PhotoEngine::ShowStoppingWindow() {
  // In place of any other modal (opening it closes the one open) until the window closes.
  ImGui::SetNextWindowPos(viewCentre(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::IsPopupOpen(kStoppingName)) ImGui::OpenPopup(kStoppingName);
  if (ImGui::BeginPopupModal(kStoppingName, nullptr, kApplyModalFlags)) {
    ImGui::TextUnformatted("Stopping...");
    ImGui::EndPopup();
  }
}

void PhotoEngine::ShowNoImagePrompt(int width, int height) {
  const ImVec2 centre = viewCentre();
  const ImVec2 origin = ImGui::GetWindowPos();
  if (batchState == kBatchNone) {
    const char* label = "  Select Image  ";
    const float buttonWidth = textWidth(label) + 2.0f * ImGui::GetStyle().FramePadding.x;
    ImGui::SetCursorPos(ImVec2(centre.x - origin.x - buttonWidth * 0.5f, centre.y - origin.y));
    if (ImGui::Button(label)) postFrameAction = kActionAddImages;
  } else if (batchState == kBatchReady || batchState == kBatchStopped ||
             batchState == kBatchFinished) {
    // A finished list can run again (" Start ").
    const char* prompt = "Choose a photo to adjust the settings or ";
    const char* label = batchState == kBatchReady     ? " Start Processing "
                        : batchState == kBatchStopped ? " Resume "
                                                      : " Start ";
    const ImGuiStyle& style = ImGui::GetStyle();
    const float buttonWidth = textWidth(label) + 2.0f * style.FramePadding.x;
    const float rowWidth = textWidth(prompt) + style.ItemSpacing.x + buttonWidth;
    // A narrow window puts the button under the words; a short one raises both above the list's
    // controls, but never onto the About row.
    const bool oneRow = rowWidth <= static_cast<float>(width) - 2.0f * style.WindowPadding.x;
    const float rows = oneRow ? 1.0f : 2.0f;
    const float menuTop =
        BatchMenuRowY(PanelHeightFor(height)) -
        static_cast<float>(batchMenuRows - 1) * ImGui::GetFrameHeightWithSpacing();
    float y = static_cast<float>(height) / 2.0f - static_cast<float>(height) / 4.8f;
    y = std::min(y, menuTop - rows * ImGui::GetFrameHeightWithSpacing() - style.ItemSpacing.y);
    y = std::max(y,
                 style.WindowPadding.y + ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y);
    const auto centred = [&](float itemWidth) {
      return std::max(std::floor((static_cast<float>(width) - itemWidth) * 0.5f),
                      style.WindowPadding.x);
    };
    ImGui::SetCursorPos(ImVec2(centred(oneRow ? rowWidth : textWidth(prompt)), y));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(prompt);
    if (oneRow)
      ImGui::SameLine();
    else
      ImGui::SetCursorPosX(centred(buttonWidth));
    pushProminentColours();
    if (ImGui::Button(label)) RequestAfterFrame(kActionStartBatching);
    ImGui::PopStyleColor(3);
  }
}

void PhotoEngine::ShowMainImageEditor(int width, int height, int panelHeight) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float windowWidthPoints = ImGui::GetWindowWidth();
  const float centreX = viewCentre().x - ImGui::GetWindowPos().x;  // in window coordinates

  // Header row.
  ImGui::SetWindowFontScale(1.0f);
  ImGui::Spacing();
  if (originalButtonEnabled) {
    const bool wasShowingOriginal = showUnprocessed;
    if (wasShowingOriginal) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.9f, 0.9f, 0.9f, 0.65f));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.023f, 0.388f, 0.858f, 0.95f));
    }
    const bool clicked = ImGui::Button("Original");
    const bool held = ImGui::IsItemActive();
    if (!held) zvui::Tooltip("Hold to view original photo", zvui::TooltipSide::kBelow);
    if (wasShowingOriginal) ImGui::PopStyleColor(2);
    showUnprocessed = clicked || held || ImGui::IsKeyDown(GuiKey::kSpace);
    ImGui::SameLine();
  }
  const bool headerUsed = PutToHeader();
  const float maskLabelWidth = maskLabel.empty() ? 0.0f : textWidth(maskLabel.c_str());
  const float sliderWidth = std::floor(windowWidthPoints / 2.0f - maskLabelWidth);
  if (!headerUsed)
    ImGui::SameLine(centreX - sliderWidth / 2.0f + style.FramePadding.x);
  else
    ImGui::SameLine();
  PutFirstSlider(static_cast<int>(sliderWidth));
  if (!standalone && maskCheckboxEnabled && !maskLabel.empty()) {
    ImGui::SameLine(windowWidthPoints - ImGui::GetFrameHeight() - maskLabelWidth -
                    style.DisplayWindowPadding.x);
    ImGui::Checkbox(maskLabel.c_str(), layerFlag);
    ImGui::Spacing();
    ImGui::Spacing();
  } else {
    ImGui::Spacing();
    ImGui::Spacing();
    ImGui::Spacing();
  }

  // Tool column, the hook at the right, the image view.
  const ImVec2 top = ImGui::GetCursorPos();
  ToolsButtons();
  ImGui::SetCursorPosY(top.y);
  const int batchPanel = batchState != kBatchNone ? panelHeight : 0;
  // A bottom bar on two rows (a narrow window) takes one more row from the image view.
  const int secondRow =
      bottomBarRows > 1 ? static_cast<int>(std::ceil(ImGui::GetFrameHeightWithSpacing())) : 0;
  RightButtons(static_cast<int>(std::floor(3.0f * style.ScrollbarSize - 20.0f)),
               static_cast<int>(std::floor(static_cast<float>(height) - ImGui::GetCursorPosY() -
                                           55.0f - static_cast<float>(batchPanel))));
  ImGui::SetCursorPos(top);
  ShowImages(static_cast<int>(std::floor(static_cast<float>(width) - 3.0f * style.ScrollbarSize)),
             height - batchPanel - secondRow);

  // Bottom bar: pinned to the window's bottom, or right below the view above the thumbnails.
  if (batchState == kBatchNone)
    ImGui::SetCursorPosY(ImGui::GetWindowHeight() - style.DisplayWindowPadding.y - 16.0f -
                         static_cast<float>(secondRow));
  bottomBarWrapped = false;
  ShowAboutButton();

  if (reblendRequest) {
    reblendRequest = false;
    UpdateImage(true, nullptr, false);
  }

  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 2.0f);
  // A new dirt size: the model is loaded again and the photograph processed after the frame.
  if (ShowResolutionSelector()) RequestAfterFrame(kActionReloadModel);

  ShowZoomButtons(centreX);

  if (standalone) {
    ShowBatchInterface();
  } else {
    ShowApplyButton();
  }

  if (engineState == kEngineApplyPending) {
    ImGui::SetNextWindowPos(viewCentre(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::OpenPopup("ProgressApply");
    if (busy == 0) engineState = kEngineApply;
  }

  const float cancelX =
      windowWidthPoints - textWidth(" Cancel") - style.DisplayWindowPadding.x - style.ItemSpacing.x;
  // During a batch run no group stands before " Cancel ": it begins the right-hand part itself.
  if (standalone && batchState == kBatchRunning)
    StartBottomRightGroup(cancelX);
  else
    zvui::SameLineAtLeast(cancelX);
  if (ImGui::Button(" Cancel ")) CancelOrAsk();
  bottomBarRows = bottomBarWrapped ? 2 : 1;
}

void PhotoEngine::StartBottomRightGroup(float x) {
  ImGui::SameLine();
  const float left = ImGui::GetStyle().WindowPadding.x;
  if (ImGui::GetCursorPosX() > x) {
    ImGui::NewLine();
    bottomBarWrapped = true;
  }
  ImGui::SetCursorPosX(std::max(x, left));
}

void PhotoEngine::ShowZoomButtons(float centreX) {
  const std::string percent =
      std::to_string(static_cast<int>(std::floor(targetZoom / 0.01f))) + "%";
  const float buttonHeight = ImGui::GetFrameHeight();
  zvui::SameLineAtLeast(centreX - textWidth(" - ") - textWidth(" 100% ") / 2.0f - 10.0f);
  // The buttons do not clamp: the image view clamps the target at the start of its next frame.
  if (ImGui::Button(" \xE2\x80\x93 ", ImVec2(36.0f, buttonHeight))) targetZoom -= 0.5f;  // en dash
  ImGui::SameLine();
  ImGui::TextUnformatted(percent.c_str());
  ImGui::SameLine();
  if (ImGui::Button(" + ", ImVec2(36.0f, buttonHeight))) targetZoom += 0.5f;
}

void PhotoEngine::ShowApplyButton() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float reserve = notHappyButtonEnabled
                            ? textWidth(notHappyLabel.c_str()) + 4.0f * style.ItemSpacing.x
                            : 3.0f * style.ItemSpacing.x;
  StartBottomRightGroup(ImGui::GetWindowWidth() - reserve - textWidth(" Apply ") -
                        textWidth(" Cancel ") - style.DisplayWindowPadding.x);
  if (notHappyButtonEnabled) ShowNotHappyButton();  // ends with a same-line

  pushProminentColours();
  ImGui::SetNextWindowPos(viewCentre(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("ProgressApply", nullptr, kApplyModalFlags)) {
    ImGui::TextUnformatted("Processing in progress...");
    ImGui::EndPopup();
  }
  if (ImGui::Button(" Apply ") || enterPressed)
    engineState = busy > 0 ? kEngineApplyPending : kEngineApply;
  ImGui::PopStyleColor(3);
}

bool PhotoEngine::PutFirstSlider(int width) {
  if (sliderLabel.empty()) return false;
  const std::string format = escapePercent(sliderLabel) + ": %.0f";
  ImGui::PushItemWidth(static_cast<float>(width));
  bool changed =
      ImGui::SliderFloat("##alpha", &strengthPercent, 0.0f, strengthMaximum, format.c_str(), 0);
  ImGui::PopItemWidth();
  bool dragging = ImGui::IsItemActive();
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    ImGui::ClearActiveID();
    strengthPercent = 100.0f * defaultStrength;
    changed = true;
    dragging = false;
  }
  // A change reaches the bound strength at once, also while the live view stands in for the
  // re-blend request.
  if ((changed || reblendRequest) && *strength != strengthPercent / 100.0f)
    *strength = strengthPercent / 100.0f;
  // While dragged only the live view follows (StrengthChanged); let go, the preview in full.
  if (changed) StrengthChanged(dragging);
  EndStrengthDrag(dragging);
  return changed;
}

bool PhotoEngine::ShowResolutionSelector() {
  ImGui::SameLine();
  ImGui::Spacing();
  return scaleSelectorEnabled ? RadioFaceSize() : false;
}

bool PhotoEngine::PutToHeader() { return false; }

bool PhotoEngine::PutToProgress() { return false; }

bool PhotoEngine::PutSecondSlider() { return false; }

void PhotoEngine::RightButtons(int, int) {}
