#pragma once
// Exif blocks the image library does not read itself (a PNG's eXIf chunk, a WebP's EXIF chunk
// without the "Exif\0\0" prefix): their orientation, and their tags put on a bitmap as the
// library puts those of a JPEG, so that the output keeps them.
#include <FreeImage.h>

#include <string>

// The orientation (tag 274) of a block's first directory: 1 to 8, 1 when it has none or the
// block cannot be read. The block is a TIFF structure, with or without the "Exif\0\0" prefix.
int ExifBlockOrientation(const std::string& block);

// Puts the block's tags on the bitmap (the main, Exif and GPS directories and the raw block), as
// the library reads them from a JPEG's APP1 segment; false when the block is malformed or too
// large for one, and the bitmap is left as it was.
bool AttachExifBlock(FIBITMAP* bitmap, const std::string& block);
