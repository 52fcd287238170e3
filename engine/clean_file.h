#pragma once
#include <functional>
#include <string>

#include "engine/photo_engine.h"

// The file-to-file road: loads an image file into the engine, runs the dirt network on it,
// composes the result and writes it to the output file, which a temporary file beside it replaces
// only once complete. The engine's current image is replaced, and cleared again before it
// returns. The C interface's processImageFromFile and the window's batch run take this road.
//   output     the file to write; its extension selects the format (none: the source's format)
//   keepAlpha  the changed-pixel mask as alpha, where the layer flag is set and the format has one
//   progress   the model run's progress (null: a progress bar on the console)
//   prepareOutput  runs once the image is loaded, before any processing: the caller may settle
//              the output there (make its folder, choose its name); false stops the road with
//              the reason it gives
// Cleaned when the output holds the result. Otherwise reason says why: for NotLoaded the loader's
// cause (empty when it gave none), for NotSaved the refusal or the failed save stage's message.
// The engine's message text then holds the whole story ("Error loading the image <input>: ...").
enum class CleanOutcome { Cleaned, NotLoaded, NotSaved };
using PrepareOutput = std::function<bool(std::string& output, std::string& reason)>;
CleanOutcome CleanImageFile(PhotoEngine& engine, const std::string& input,
                            const std::string& output, bool keepAlpha,
                            EngineProgressCallback progress, std::string& reason,
                            const PrepareOutput& prepareOutput = nullptr);

// The road from an image the engine already holds (read from input): settles and checks the
// output as above, runs the network where no result exists yet, and writes the result. True when
// the output holds it; otherwise reason says why. CleanImageFile takes it once the file is loaded;
// the window's batch run takes it once its processing thread has finished, so the window stays
// responsive while the network runs. checkedBefore: what the caller found at the output when it
// began the photograph; anything else there now (put there meanwhile) is left and refused.
bool WriteCleanedImage(PhotoEngine& engine, const std::string& input, const std::string& output,
                       bool keepAlpha, EngineProgressCallback progress, std::string& reason,
                       const PrepareOutput& prepareOutput = nullptr,
                       const EntryIdentity* checkedBefore = nullptr);
