#include "engine/clean_file.h"

#include "engine/photo_engine_loading.h"

bool CleanImageFile(PhotoEngine& engine, const std::string& input, const std::string& output,
                    bool keepAlpha, EngineProgressCallback progress, std::string& reason,
                    const PrepareOutput& prepareOutput) {
  reason.clear();
  engine.ClearImageData();
  engine.messageText.clear();
  engine.messagePending = false;

  bool cleaned = false;
  if (input.empty() || !LoadFileIntoEngine(engine, input)) {
    reason = "Error loading the image " + input;
    if (!engine.messageText.empty()) reason += ": " + engine.messageText;
  } else {
    std::string target = output;
    if (!prepareOutput || prepareOutput(target, reason))
      cleaned = engine.SaveToFile(target, keepAlpha, progress, reason);
  }
  engine.ClearImageData();
  engine.messageText = reason;
  engine.messagePending = false;
  return cleaned;
}
