#pragma once
// Checks the Exif blocks of a JPEG before the image library parses them: the library trusts the
// directory offsets and counts inside an Exif block and reads outside its buffer when they are
// wrong. A JPEG with a malformed Exif block is loaded without that block instead.
#include <FreeImage.h>

#include <cstddef>
#include <string>
#include <vector>

// True when the APP1 payload (the bytes after the segment's length field) starts "Exif\0\0".
bool isExifSegment(const unsigned char* payload, size_t size);

// True when the Exif payload holds a TIFF header ("II*\0" or "MM\0*") whose first directory
// starts at offset 8 or later and whose entry count, entries and next-directory offset lie inside
// the payload; the Exif, GPS and interoperability directories it points to must be sound too.
bool exifSegmentIsSound(const unsigned char* payload, size_t size);

// Walks the JPEG's segments up to the start of the scan. When at least one APP1 Exif segment is
// malformed, `cleaned` receives the file without those segments and the result is true; otherwise
// the result is false and `cleaned` is left empty.
bool removeMalformedExifSegments(const std::vector<unsigned char>& file,
                                 std::vector<unsigned char>& cleaned);

// FreeImage_Load with the Exif check in front of it: a JPEG with a malformed Exif segment is
// loaded from memory without that segment; every other file goes to FreeImage_Load unchanged.
FIBITMAP* LoadBitmapCheckingExif(FREE_IMAGE_FORMAT format, const std::string& path, int flags);
