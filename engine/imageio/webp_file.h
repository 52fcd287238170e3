#pragma once
// What a WebP file holds beyond the picture the image library decodes, read from its chunks
// (RIFF "WEBP": "VP8 " lossy data, "VP8L" lossless data, "VP8X" with "ANIM"/"ANMF" for an
// animation, "EXIF" metadata).
#include <string>

struct WebpContent {
  bool read = false;      // false: not a WebP file whose chunks could be walked
  int frames = 1;         // the animation's frames (1 for a still picture)
  bool lossless = false;  // its picture is stored losslessly (VP8L), with no lossy data (VP8)
  std::string exif;       // the EXIF chunk (a TIFF structure), empty when none
};
WebpContent ReadWebpContent(const std::string& path);
