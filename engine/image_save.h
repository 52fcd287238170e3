#pragma once
#include <FreeImage.h>

#include <string>

class ImageHandler;

// Turns a bitmap upright from the Exif orientation its pixels are stored in (1 to 8; any other
// value leaves it as it is). The bitmap may be replaced by a new one; false when the library
// could not make it (the old bitmap then stays).
bool TurnUpright(FIBITMAP*& bitmap, int orientation);

// Sets the Exif orientation to 1 where the bitmap carries one: the main Exif directory's tag and
// the raw Exif block that the JPEG writer stores unchanged.
void SetOrientationTagUpright(FIBITMAP* bitmap);

// Writes the handler's prepared output bitmap to path in its output format with its save flags,
// through a temporary file beside it that replaces path only once complete, so a failed write
// never damages an existing file. The bitmap is released either way. False with error set.
bool WriteOutputBitmap(ImageHandler& handler, const std::string& path, std::string& error);

// The default output file of an input: <input folder>/Retouched/<name>_retouched<.extension>.
std::string DefaultRetouchedPath(const std::string& input);

// The folder part of a path: up to, not including, its last '/' or '\\' (all of it when none).
std::string FolderOfPath(const std::string& path);
