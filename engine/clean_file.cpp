#include "engine/clean_file.h"

#include "engine/imageio/image_save.h"
#include "engine/imageio/output_formats.h"
#include "engine/photo_engine_loading.h"
#include "platform/FileIdentity.h"

namespace {

// An output the road must not write: a folder, the source itself under any name (a link, another
// spelling), a file in a format that cannot hold the result, or an existing file that is not an
// image of the output's format (a document, a multi-page file, a link). Checked before any
// processing. False with the reason; otherwise checked holds what is at the output now, the one
// file the result may replace besides an image of its format put there meanwhile.
bool outputAllowed(PhotoEngine& engine, const std::string& input, const std::string& output,
                   bool alphaRequested, const EntryIdentity* checkedBefore, EntryIdentity& checked,
                   std::string& reason) {
  const ImageHandler& handler = engine.imageHandler;
  OutputLayout layout;
  std::string formatError, existing;
  const FREE_IMAGE_FORMAT format = OutputFormatOf(output, handler.sourceFormat);
  checked = entryIdentity(output);
  if (output.empty())
    reason = "Image not saved - no output file";
  else if (checkedBefore && checked != *checkedBefore)
    reason = "Image not saved - " + output +
             " appeared while the photograph was cleaned; it is left as it is";
  else if (isExistingFolder(output))
    reason = "Image not saved - " + output + " is a folder";
  else if (sameFile(input, output))
    reason = "Image not saved - " + output +
             " is the photograph itself: a result never replaces its source";
  else if (!ChooseOutputLayout(format, engine.SaveKeepsAlpha(alphaRequested),
                               handler.OutputGrayBits(), layout, formatError,
                               handler.OutputKeeps()))
    reason = "Image not saved - " + formatError;
  else if (!ExistingOutputReplaceable(output, format, existing))
    reason = "Image not saved - " + existing;
  else
    return true;
  return false;
}

}  // namespace

bool WriteCleanedImage(PhotoEngine& engine, const std::string& input, const std::string& output,
                       bool keepAlpha, EngineProgressCallback progress, std::string& reason,
                       const PrepareOutput& prepareOutput, const EntryIdentity* checkedBefore) {
  std::string target = output;
  EntryIdentity checked;
  return (!prepareOutput || prepareOutput(target, reason)) &&
         outputAllowed(engine, input, target, keepAlpha, checkedBefore, checked, reason) &&
         engine.SaveToFile(target, keepAlpha, progress, checked, reason);
}

CleanOutcome CleanImageFile(PhotoEngine& engine, const std::string& input,
                            const std::string& output, bool keepAlpha,
                            EngineProgressCallback progress, std::string& reason,
                            const PrepareOutput& prepareOutput) {
  reason.clear();
  engine.ClearImageData();
  engine.messageText.clear();
  engine.messagePending = false;
  // The engine forgets the file once it is written, also when a step throws.
  struct SingleUse {
    PhotoEngine& engine;
    explicit SingleUse(PhotoEngine& e) : engine(e) { engine.singleUse = true; }
    ~SingleUse() { engine.singleUse = false; }
  } singleUse(engine);

  CleanOutcome outcome = CleanOutcome::NotSaved;
  std::string text;  // the engine's message: the whole story
  if (input.empty() || !LoadFileIntoEngine(engine, input)) {
    outcome = CleanOutcome::NotLoaded;
    reason = engine.messageText;
    text = "Error loading the image " + input + (reason.empty() ? "" : ": " + reason);
  } else {
    if (WriteCleanedImage(engine, input, output, keepAlpha, progress, reason, prepareOutput))
      outcome = CleanOutcome::Cleaned;
    text = reason;
  }
  engine.ClearImageData();
  engine.messageText = text;
  engine.messagePending = false;
  return outcome;
}
