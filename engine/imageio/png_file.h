#pragma once
// What a PNG file holds that the image library does not hand over, read from its chunks: the
// declared size against the compressed pixel data (IDAT), the colour profile (iCCP) and the Exif
// block (eXIf).
#include <cstdint>
#include <string>
#include <vector>

struct PngContent {
  bool read = false;  // false: not a PNG file with a readable header (IHDR)
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  uint64_t compressedPixelBytes = 0;   // the IDAT chunks' data, summed
  std::vector<unsigned char> profile;  // the iCCP chunk's profile, inflated; empty when none
  std::string exif;                    // the eXIf chunk (a TIFF structure), empty when none
  // The bytes the declared pixels take once inflated, one filter byte per row included (the
  // fewest of any interlacing).
  uint64_t InflatedBytes() const;
};
PngContent ReadPngContent(const std::string& path);

// The most bytes deflate can give for each compressed byte (258 bytes from a match of 2 bits).
constexpr uint64_t kDeflateLargestRatio = 1032;
