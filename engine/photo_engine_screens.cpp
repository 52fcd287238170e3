// The dialogs, the tool column and the batch list. Until they are built they draw nothing and
// change nothing.
#include <imgui.h>

#include "engine/photo_creator.h"

bool PhotoEngine::LoadBatchTextureFromFile(BatchImage*) { return false; }

void PhotoEngine::AddImages() {}

void PhotoEngine::LoadMainImage(std::vector<std::string>) {}

void PhotoEngine::StartBatching() {}

void PhotoEngine::ShowBatchInterface() {}

void PhotoEngine::SwitchModelRevision() {}

bool PhotoEngine::RadioFaceSize() { return false; }

bool ZoruzEvodove::RadioFaceSize() { return false; }

// The modal bodies end their popups; the progress one closes once processing has ended.
void PhotoEngine::ShowProgressWindow() {
  ImGui::ProgressBar(progress, ImVec2(400.0f, 25.0f));
  if (!processing) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void PhotoEngine::ShowSettings() { ImGui::EndPopup(); }

void PhotoEngine::ShowResolutionWasChangedQuestion() { ImGui::EndPopup(); }

void PhotoEngine::ShowNotHappyWindow() {}

void PhotoEngine::ShowNotHappyButton() {
  ImGui::Button(notHappyLabel.c_str());
  ImGui::SameLine();
}

void PhotoEngine::ShowBatchMenu(int) {}

void PhotoEngine::ShowBatchImages(int, int, int) {}

bool PhotoEngine::ShowAboutButton() {
  ImGui::Button("  About  ");
  return false;
}

void PhotoEngine::GetAboutMessage() {}

void PhotoEngine::ToolsButtons() {}

void PhotoEngine::UpdateBrush(int, int, bool) {}

void PhotoEngine::LoadBatching() {}

void PhotoEngine::AddImageToListFiles(std::string) {}

void PhotoEngine::ClearBatching() {
  if (thumbnailLoader.joinable()) thumbnailLoader.join();
  for (BatchImage& entry : batchList) {
    textureManager.AddTextureToRelease(entry.thumbnail);
    entry.thumbnail = nullptr;
  }
  batchList.clear();
  batchState = kBatchNone;
}

std::string PhotoEngine::shiftFileInFolder(std::string, std::vector<std::string>, int) {
  return std::string();
}
