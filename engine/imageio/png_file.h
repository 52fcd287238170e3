#pragma once
// What a PNG file holds that the image library does not hand over, read from its chunks: the
// declared size against the compressed pixel data (IDAT), the colour profile (iCCP), the Exif
// block (eXIf), the frames of an animation (acTL, fcTL) and how its samples encode light (gAMA,
// sRGB).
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
  // The pictures the file holds: 1, or an animation's frames, and the default image besides them
  // when it is not the first frame (the image library decodes the default image only).
  int pictures = 1;
  // The gAMA chunk's value (the file's gamma times 100000), 0 when it has none; whether an sRGB
  // chunk says the samples are sRGB.
  uint32_t gamma = 0;
  bool srgb = false;
  // The bytes the declared pixels take once inflated, one filter byte per row included (the
  // fewest of any interlacing).
  uint64_t InflatedBytes() const;
};
PngContent ReadPngContent(const std::string& path);

// The exponent that turns a PNG's samples, stored with its gAMA, into samples for a display of
// gamma 2.2, as PNG decoders show them: 1 / (2.2 x the file's gamma). 1 (nothing to convert) for a
// file without gAMA, one whose gamma is within 5 % of that display's, and one whose iCCP profile
// or sRGB chunk says how to read its samples (decoders then ignore gAMA).
float PngDisplayExponent(const PngContent& png);

// The images of an MNG stream (its IHDR, JHDR and DHDR chunks: each begins an image); 1 when it
// holds none or is not an MNG stream.
int MngPictures(const std::string& path);

// The most bytes deflate can give for each compressed byte (258 bytes from a match of 2 bits).
constexpr uint64_t kDeflateLargestRatio = 1032;
