// The " Not happy? " button and popup: send the photograph to the maker, read the licence.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/feedback_job.h"
#include "engine/feedback_upload.h"
#include "engine/photo_engine.h"
#include "engine/screens/gui_keys.h"
#include "engine/screens/screen_widgets.h"

namespace {

constexpr int kFailureToastMs = 30000;

// What the popup's upload did, as the toast tells it.
void reportUpload(PhotoEngine& engine, const std::string& outcome) {
  if (outcome == "ok")
    engine.SetToast(5000, "Thank you!", "Your photo has been uploaded");
  else
    engine.SetToast(kFailureToastMs, outcome, engine.title + " Error");
}

// Starts the upload of the photograph as loaded; a failure before anything is sent ends at once
// in its toast (false: the popup then closes).
bool startUpload(PhotoEngine& engine) {
  const FeedbackSettings settings = ReadFeedbackSettings(engine.settingsSection);
  if (settings.endpoint.empty()) {
    reportUpload(engine,
                 "Photos cannot be sent: no upload address is set (\"feedbackURL\" in the "
                 "settings file).");
    return false;
  }
  if (!IsAcceptedWebAddress(settings.endpoint)) {
    reportUpload(engine,
                 "Photos cannot be sent: the upload address (\"feedbackURL\" in the settings "
                 "file) must begin with https:// and hold no user name or password.");
    return false;
  }
  // The bytes are made here, while the photograph is the main thread's; the PNG and the
  // transfer run on the job's thread.
  FeedbackRequest request;
  const std::string failure =
      FeedbackRgbBytes(engine.imageHandler.loadedImage, settings.supportEmail, request.rgb);
  if (!failure.empty()) {
    reportUpload(engine, failure);
    return false;
  }
  request.width = engine.imageHandler.loadedImage.width;
  request.height = engine.imageHandler.loadedImage.height;
  request.endpoint = settings.endpoint;
  request.email = engine.feedbackEmail;
  request.product = FeedbackProduct(engine.settingsSection);
  request.supportEmail = settings.supportEmail;
  return engine.feedbackJob.Start(std::move(request));
}

// What the popup says while the upload runs.
std::string uploadProgressText(const FeedbackJob& job) {
  if (job.stage() == FeedbackJob::Stage::encoding) return "Preparing the photo...";
  const int percent = static_cast<int>(job.SentShare() * 100.0f);
  return "Sending the photo: " + std::to_string(percent) + " %";
}

void openLicencePage(PhotoEngine& engine) {
  const std::string page = ReadFeedbackSettings(engine.settingsSection).licencePage;
  if (page.empty()) {
    engine.SetToast(kFailureToastMs,
                    "No licence page is set (\"licenseURL\" in the settings file).",
                    engine.title + " Error");
  } else if (!OpenInBrowser(page)) {
    engine.SetToast(kFailureToastMs,
                    "The licence page could not be opened: its address must begin with https:// "
                    "and hold no user name or password, and xdg-open must be installed.",
                    engine.title + " Error");
  }
}

}  // namespace

void PhotoEngine::ShowNotHappyButton() {
  if (ImGui::Button(notHappyLabel.c_str())) ImGui::OpenPopup(notHappyLabel.c_str());
  ImGui::SameLine();
}

void PhotoEngine::ShowNotHappyWindow() {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // Fixed where it opens, sized by its contents.
  constexpr ImGuiWindowFlags kPopupFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_AlwaysAutoResize;
  if (!ImGui::BeginPopupModal(notHappyLabel.c_str(), nullptr, kPopupFlags)) {
    // An upload whose popup was closed (and the upload cancelled) ends unseen.
    std::string dropped;
    feedbackJob.TakeOutcome(dropped);
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // In a window narrower than the picture the popup stays inside it: the picture is drawn
  // smaller and the lines wrap at its width.
  const float room = ImGui::GetMainViewport()->WorkSize.x - 2.0f * style.WindowPadding.x -
                     2.0f * style.DisplayWindowPadding.x;
  const float pictureWidth = std::clamp(room, 200.0f, 758.0f);
  ImGui::Image(headerTexture, ImVec2(pictureWidth, std::floor(185.0f * pictureWidth / 758.0f)));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + pictureWidth);
  ImGui::SetWindowFontScale(0.82f);
  ImGui::TextUnformatted(
      "For better result, you can change the portrait scale at the bottom left of the window.");
  ImGui::TextUnformatted(
      "If you are still unhappy with the result, please send us the photo so we could improve "
      "our neural net.");
  ImGui::TextUnformatted("By submitting the photo you are agreeing to our ");

  const char* licence = "End-User License Agreement.";
  const float lineWidth =
      ImGui::CalcTextSize(" By submitting the photo you are agreeing to our ").x;
  // The link follows the words on their line when both fit, else it starts the next line.
  if (lineWidth + ImGui::CalcTextSize(licence).x + 2.0f * style.FramePadding.x <= pictureWidth) {
    ImGui::SameLine(lineWidth);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - style.ItemInnerSpacing.x / 2);
  }
  ImGui::PopTextWrapPos();
  // Reads as a link on the dark background; the hovered alpha saturates to full opacity.
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.1f, 0.1f, 0.1f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.1f, 0.1f, 0.1f, 9.0f));
  if (ImGui::Button(licence)) openLicencePage(*this);
  ImGui::PopStyleColor(2);

  ImGui::Spacing();
  ImGui::Spacing();
  // The upload runs on its own thread: the popup shows how far it is, and the frame goes on.
  const bool uploading = feedbackJob.busy();
  if (uploading) ImGui::TextUnformatted(uploadProgressText(feedbackJob).c_str());
  ImGui::SameLine(ImGui::GetWindowWidth() - ImGui::CalcTextSize(" Send photo ").x -
                  ImGui::CalcTextSize("  Close  ").x - 2 * style.ItemSpacing.x -
                  style.DisplayWindowPadding.x);
  zvui::PushActionColours(false);
  if (uploading) ImGui::BeginDisabled();
  const bool send = ImGui::Button(" Send photo ");
  if (uploading) ImGui::EndDisabled();
  zvui::PopActionColours(false);
  if (send && !startUpload(*this)) ImGui::CloseCurrentPopup();
  std::string outcome;
  // An upload cancelled with "  Close  " may end after the popup opened again: it says nothing.
  if (feedbackJob.TakeOutcome(outcome) && outcome != kCancelledUpload) {
    ImGui::CloseCurrentPopup();
    reportUpload(*this, outcome);
  }
  ImGui::SameLine();
  // Escape closes the popup as "  Close  " does.
  if (ImGui::Button("  Close  ") || ImGui::IsKeyPressed(GuiKey::kEscape, false)) {
    feedbackJob.Cancel();  // a running upload stops; its outcome is not shown
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
