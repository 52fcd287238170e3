// The smaller screens: About, Settings, the progress modal, the question after a dirt-size change
// during a batch run, and the scale selectors of the bottom bar.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "NNInference/ProgramCompileProgress.h"
#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "engine/screens/gui_keys.h"
#include "engine/screens/icons.h"
#include "engine/screens/screen_widgets.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

// Engine title, version (it begins with a blank), the device heading and the engine information.
std::string aboutText(PhotoEngine& engine) {
  return engine.title + engine.version + "\nDevice used:\n" + engine.GetAboutMessage();
}

// The progress bar's text while the networks' programs are compiled for this computer's device
// (the photograph's run waits for them, its percentage standing still): what is being done and
// how many programs are done. Empty otherwise: the bar shows its percentage.
std::string compileProgressText(const ProgramCompileProgress::Counts& compiles) {
  if (!compiles.running()) return std::string();
  return "Preparing the network for this computer (" + std::to_string(compiles.done) + " of " +
         std::to_string(compiles.total) + ")";
}

const ImVec4& sizeBackground(bool selected) {
  return selected ? zvui::kSelectedBackground : zvui::kSizeBackground;
}

// The icon of a scale selector's slot (0 to 3): the dirt sizes or the portrait scales.
void* slotIcon(const PhotoEngine& engine, int slot) {
  return zvui::IconTexture(engine, Icon::kScaleSlot[slot]);
}

// The button of a scale selector's slot for that value: a click switches the model revision
// when a digit key is held and selects the value.
bool scaleButton(PhotoEngine& engine, int slot, int value, const char* tooltip) {
  const bool clicked = zvui::IconButton(Icon::kScaleSlot[slot], slotIcon(engine, slot),
                                        sizeBackground(*engine.scale == value));
  if (clicked) {
    engine.SwitchModelRevision();
    *engine.scale = value;
  }
  zvui::Tooltip(tooltip);
  return clicked;
}

// Whether the clicked selector asks for a reload: K changed or another model revision is wanted.
bool selectorChanged(PhotoEngine& engine, bool clicked) {
  ImGui::SameLine();
  ImGui::SameLine();
  const int k = engine.CalcNetDownscaleK(engine.downscaleArgument);
  const bool kChanged = k != engine.downscaleFactor;
  engine.downscaleFactor = k;
  return clicked && (kChanged || engine.modelRevision != engine.loadedModelRevision);
}

// The base engine's automatic-scale button: one frame holding the icon and " Auto ".
bool autoScaleButton(PhotoEngine& engine, void* icon) {
  const char* label = " Auto ";
  const ImVec2 text = ImGui::CalcTextSize(label);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size(2 + 24 + 2 + text.x + 2, 2 + 24 + 2);
  ImGui::PushStyleColor(ImGuiCol_Button, sizeBackground(*engine.scale == 0));
  const bool clicked = ImGui::Button("##auto", size);
  ImGui::PopStyleColor();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddImage(icon, ImVec2(origin.x + 2, origin.y + 2), ImVec2(origin.x + 26, origin.y + 26));
  draw->AddText(ImVec2(origin.x + 28, origin.y + (size.y - text.y) / 2),
                ImGui::GetColorU32(ImGuiCol_Text), label);
  if (clicked) {
    engine.SwitchModelRevision();
    *engine.scale = 0;
  }
  zvui::Tooltip("Automatic human scale detection");
  return clicked;
}

}  // namespace

bool PhotoEngine::ShowAboutButton() {
  if (ImGui::Button("  About  ")) {
    ImGui::ClearAllNotifications();
    SetToast(60000, aboutText(*this), "About this software");
  }
  return false;
}

std::string PhotoEngine::GetAboutMessage() {
  char information[1024] = "No data";
  std::string model = "No data";
  if (!inferenceEngines.empty() && inferenceEngines[0] != nullptr) {
    int count = 0;
    inferenceEngines[0]->getNNEngineInformation(title.c_str(), information, &count);
    model = inferenceEngines[0]->getModelInformation(title.c_str(), 0);
  }
  const size_t modelBytes = modelBlobs.empty() ? 0 : modelBlobs[0].size();
  return std::string(information) + "\n\nModel memory: <" + std::to_string(modelBytes) + "> (" +
         model + ")\nGUI GPU disable <" + getFromReg(settingsSection, SettingKey::kDisableGpu, "") +
         ">\nGPU device index <" + getFromReg(settingsSection, SettingKey::kDeviceIndex, "") +
         ">\n";
}

void PhotoEngine::ShowSettings() {
  // The device the combo shows: set once per process, then by the user's choices.
  static std::string shownDevice = deviceNames.empty() ? "No devices" : deviceNames[0];
  const ImGuiStyle& style = ImGui::GetStyle();

  ImGui::PushItemWidth(ImGui::GetWindowWidth() - 2 * style.ItemSpacing.x);
  if (ImGui::BeginCombo("##GPUcombo", shownDevice.c_str())) {
    for (size_t i = 0; i < deviceNames.size(); ++i) {
      const bool shown = shownDevice == deviceNames[i];
      if (ImGui::Selectable(deviceNames[i], shown)) {
        shownDevice = deviceNames[i];
        selectedDevice = static_cast<int>(i);
      }
      if (shown) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::PopItemWidth();
  ImGui::Checkbox("Use OpenCL in GUI", &openCLInInterface);
  ImGui::Spacing();
  ImGui::Separator();

  const char* heading = "About this software";
  ImGui::SetCursorPosX(ImGui::GetWindowWidth() / 2 - ImGui::CalcTextSize(heading).x / 2);
  ImGui::TextUnformatted(heading);
  ImGui::Spacing();
  zvui::PlainText(aboutText(*this));
  ImGui::Spacing();

  ImGui::SetCursorPosX(ImGui::GetWindowWidth() - ImGui::CalcTextSize(" OK ").x -
                       ImGui::CalcTextSize(" CANCEL ").x - 4 * style.ItemSpacing.x);
  if (ImGui::Button(" OK ")) {
    RequestAfterFrame(kActionApplySettings);  // the settings file is written after the frame
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // Escape leaves the dialog as CANCEL does.
  if (ImGui::Button(" CANCEL ") || ImGui::IsKeyPressed(GuiKey::kEscape, false))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void PhotoEngine::ShowProgressWindow() {
  ImGui::SetWindowFontScale(0.85f);
  if (!saving) PutToProgress();
  if (!statusText.empty()) zvui::PlainText(statusText);
  const std::string compiling = compileProgressText(programCompileProgress().counts());
  zvui::ProgressBar(progress, ImVec2(400, 25), compiling.empty() ? nullptr : compiling.c_str());
  // A batch run keeps the window open between two photographs, where the processing flag drops
  // for a frame or two: closing and opening it again there would lose a click on its dirt sizes
  // or " Cancel ".
  const bool running = processing || batchRun.active;
  if (!running) ImGui::CloseCurrentPopup();

  ImGui::SameLine();
  ImGui::Spacing();
  ImGui::SameLine();
  const int batch = batchState;
  // Not in the closing frame: a save that has just ended would grow the window by the selector
  // for its last frame, which the window's size (measured a frame before) does not hold.
  if ((batch == kBatchNone || batch == kBatchRunning) && !saving && running &&
      ShowResolutionSelector()) {
    if (batch == kBatchRunning) {
      // The main window stops the run and asks how to go on.
      scaleBeforeBatchChange = savedScale;
      ImGui::CloseCurrentPopup();
      scaleChangedDuringBatch = true;
    } else {
      // The run stops at its next tile; once it has, the model is loaded again and the
      // photograph processed anew (after a frame, so the window never waits for the run).
      processing = false;
      RequestAfterFrame(kActionReloadModel);
    }
  }
  ImGui::SameLine();
  // Escape stops as " Cancel " does, while there is something to stop (not in the closing frame
  // after the run has ended, where it would throw the finished result away).
  if (ImGui::Button(" Cancel ", ImVec2(0, ImGui::GetStyle().FramePadding.y + 24)) ||
      (running && ImGui::IsKeyPressed(GuiKey::kEscape, false)))
    CancelOrAsk();
  ImGui::EndPopup();
}

std::string PhotoEngine::WrittenAtSummary() {
  // How many outputs of the list each scale choice wrote, in the order the choices first appear.
  std::vector<std::pair<int, int>> counts;
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    for (const BatchImage& entry : batchList) {
      if (entry.status != kBatchCompleted) continue;
      auto found = std::find_if(counts.begin(), counts.end(),
                                [&](const auto& count) { return count.first == entry.writtenAt; });
      if (found == counts.end())
        counts.emplace_back(entry.writtenAt, 1);
      else
        ++found->second;
    }
  }
  if (counts.empty()) return "No photograph has been written yet.";
  int total = 0;
  std::string sizes;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) sizes += i + 1 == counts.size() ? " and " : ", ";
    sizes += std::to_string(counts[i].second) + " at " + ScaleName(counts[i].first);
    total += counts[i].second;
  }
  const std::string written =
      "Already written: " + std::to_string(total) + (total == 1 ? " photograph" : " photographs");
  if (counts.size() == 1) return written + " at " + ScaleName(counts[0].first) + ".";
  return written + ", " + sizes + ".";
}

void PhotoEngine::ShowResolutionWasChangedQuestion() {
  // What each answer does to the outputs written before the change: " Resume " would leave the
  // list with outputs of two sizes.
  const std::string chosen = ScaleName(*scale);
  const std::string before = ScaleName(scaleBeforeBatchChange);
  const float wrap = std::min(520.0f, ImGui::GetMainViewport()->WorkSize.x - 80.0f);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  zvui::PlainText(WrittenAtSummary());
  ImGui::Spacing();
  zvui::PlainText("Start over again: every photograph is written at " + chosen +
                  ", those already written again.");
  zvui::PlainText("Resume: those already written stay as they are; the others are written at " +
                  chosen + ".");
  zvui::PlainText("Cancel the change: the run goes on at " + before + ".");
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(" Start over again ")) {
    RequestAfterFrame(kActionStartBatchingOver);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(" Resume ")) {
    RequestAfterFrame(kActionStartBatching);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // Escape keeps the old size as " Cancel the change " does.
  if (ImGui::Button(" Cancel the change ") || ImGui::IsKeyPressed(GuiKey::kEscape, false)) {
    // The batch state stays "stopped": the main window offers " Resume " with the old size.
    *scale = scaleBeforeBatchChange;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void PhotoEngine::ShowUnsavedBrushWorkQuestion() {
  ImGui::TextUnformatted(
      ("The brush work on " + FileNameOfPath(currentImagePath) + " is not saved.").c_str());
  ImGui::Spacing();
  const bool leaving = openQuestion.closing || openQuestion.cancelling;
  if (ImGui::Button(leaving ? " Close Without Saving " : " Open the Other Photo ")) {
    if (openQuestion.closing)
      closeConfirmed = true;  // the shell closes the window after this frame
    else if (openQuestion.cancelling)
      CancelProcessing();
    else
      OpenAfterFrame(openQuestion.path, openQuestion.fromOpenDialog);
    openQuestion = OpenQuestion();
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(" Keep Editing ") || ImGui::IsKeyPressed(GuiKey::kEscape, false)) {
    openQuestion = OpenQuestion();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

bool ZoruzEvodove::RadioFaceSize() {
  savedScale = *scale;
  ImGui::SameLine();
  if (*scale == 0) *scale = 3;  // "automatic" is fine dirt here; -1 shows no size selected
  bool clicked = scaleButton(*this, 0, 1, ScaleName(1).c_str());
  ImGui::SameLine();
  clicked |= scaleButton(*this, 1, 2, ScaleName(2).c_str());
  ImGui::SameLine();
  clicked |= scaleButton(*this, 2, 3, ScaleName(3).c_str());
  return selectorChanged(*this, clicked);
}

std::string ZoruzEvodove::ScaleName(int value) const {
  switch (value) {
    case 1:
      return "Coarse dirt";
    case 2:
      return "Medium dirt";
    case 0:  // "automatic" is fine dirt here
    case 3:
      return "Fine dirt";
    default:
      return "";
  }
}

std::string PhotoEngine::ScaleName(int value) const {
  switch (value) {
    case 0:
      return "Automatic";
    case 1:
      return "Close-up portrait";
    case 2:
      return "Half-length portrait";
    case 3:
      return "Full-length portrait";
    default:
      return "";
  }
}

bool PhotoEngine::RadioFaceSize() {
  savedScale = *scale;
  ImGui::SameLine();
  // The automatic button shows the portrait scale the face-size estimate suggests ("noface" in
  // the last slot when it found none).
  const int autoSlot = faceSize > 0.25f ? 0 : faceSize > 0.14f ? 1 : faceSize > 0.001f ? 2 : 3;
  bool clicked = autoScaleButton(*this, slotIcon(*this, autoSlot));
  ImGui::SameLine();
  clicked |= scaleButton(*this, 0, 1, ScaleName(1).c_str());
  ImGui::SameLine();
  clicked |= scaleButton(*this, 1, 2, ScaleName(2).c_str());
  ImGui::SameLine();
  clicked |= scaleButton(*this, 2, 3, ScaleName(3).c_str());
  const bool changed = selectorChanged(*this, clicked);

  scaleFactor =
      static_cast<float>(getFromRegInt(settingsSection, SettingKey::kScaleFactor,
                                       kScaleFactorDefault, kScaleFactorMin, kScaleFactorMax));
  const bool factorChanged = scaleFactor != previousScaleFactor;
  previousScaleFactor = scaleFactor;
  return changed || factorChanged;
}

bool PhotoEngine::SwitchModelRevision() {
  // Digit keys 0 to 8 held while a scale button is clicked; the last one wins.
  const int before = modelRevision;
  for (int digit = 0; digit <= 8; ++digit)
    if (ImGui::IsKeyDown(GuiKey::Digit(digit))) modelRevision = digit;
  if (modelRevision == before) return false;
  SetToast(5000, "Switch model to " + std::to_string(modelRevision), "");
  setToReg(settingsSection, SettingKey::kModelRevision, std::to_string(modelRevision));
  return true;
}
