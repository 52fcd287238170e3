#pragma once
#include <string>

// What a TIFF file holds beyond the first picture the image library decodes: its other pages
// (reduced-resolution copies of a page, such as previews, do not count) and whether its pictures
// are stored as LogLuv or LogL (high dynamic range kept as logarithms of the light).
struct TiffContent {
  bool read = false;  // false: not a TIFF file the TIFF library opens
  int pages = 0;      // full-resolution pictures
  bool logLuv = false;
};
TiffContent ReadTiffContent(const std::string& path);
