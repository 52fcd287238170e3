#pragma once
#include <FreeImage.h>

#include <string>

// Adds the Exif metadata a bitmap carries (its main Exif directory's text tags and its Exif
// directory) to a TIFF file the image library has just written from it: the library's TIFF
// writer leaves them out. Tags the TIFF library does not know or cannot take are skipped.
// False when the file could not be updated (it is then left as the library wrote it).
bool WriteTiffExifTags(const std::string& path, FIBITMAP* bitmap);
