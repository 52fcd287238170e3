#pragma once
// The last step of a save: writing the prepared output bitmap to its file without ever leaving a
// damaged one (through a partial file, whose names and clean-up live here), which existing files
// a result may replace, whether an output path names a file or a folder, and the console progress
// bar that a save without a window reports to.
#include <FreeImage.h>

#include <string>

#include "platform/FileIdentity.h"

class ImageHandler;

// Writes the handler's prepared output bitmap to path in its output format with its save flags,
// through a partial file beside it that replaces path only once complete, so a failed write
// never damages an existing file. Partial files that earlier writers left in that folder (a
// process killed while writing) are removed first once they are older than any run. The bitmap
// is released either way. False with error set (with the system's reason, "No space left on
// device" for one).
// What the result may replace is decided at the moment it takes the name: nothing there, the
// very file that was there when the save was decided on (replaces), or an image of the output's
// format in one page (an earlier result, another writer's). Anything else put there while the
// result was made (a document, a link, a folder) stays as it is, and error names it.
bool WriteOutputBitmap(ImageHandler& handler, const std::string& path,
                       const EntryIdentity& replaces, std::string& error);

// The partial file a writer makes in folder: ".zv<process id>-<attempt>.zvpart", a short name of
// its own whatever the output's length. Attempt 0 is taken first; a name in use takes the next.
// A host that stops on a signal while writing can remove it by this name.
std::string PartialFilePath(const std::string& folder, long processId, int attempt);
constexpr int kPartialFileAttempts = 100;

// Removes the partial files in folder (the names above, and "<output>.<12 hex digits>.zvpart" of
// earlier versions) not changed for more than an hour: no writer pauses that long within a file,
// so such a file was left by a writer that was stopped. Returns how many were removed.
int RemoveStalePartialFiles(const std::string& folder);

// Whether an existing file at path may be replaced by an output written in format: only an image
// of that format holding one picture (an earlier result) may; a file of any other kind (a
// document, another format, a multi-page file, a symbolic link) is never replaced. False with the
// reason.
bool ExistingOutputReplaceable(const std::string& path, FREE_IMAGE_FORMAT format, std::string& why);

// Whether the last part of an output path names a file: it has an extension (a dot after its
// first character). A last part without one, ".", "..", an empty one (a path ending in a slash)
// and a dot-file such as ".cache" name folders, whatever dots the folders above it have.
bool PathNamesFile(const std::string& path);

// The default save progress callback: a progress bar on the standard output.
void ConsoleCallback(void* context, float percent);
