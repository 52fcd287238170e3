#pragma once
// The last step of a save: writing the prepared output bitmap to its file without ever leaving a
// damaged one, and the console progress bar that a save without a window reports to.
#include <string>

class ImageHandler;

// Writes the handler's prepared output bitmap to path in its output format with its save flags,
// through a temporary file beside it that replaces path only once complete, so a failed write
// never damages an existing file. The bitmap is released either way. False with error set.
bool WriteOutputBitmap(ImageHandler& handler, const std::string& path, std::string& error);

// The default save progress callback: a progress bar on the standard output.
void ConsoleCallback(void* context, float percent);
