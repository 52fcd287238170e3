#pragma once
// Which bitmap an output file is written from, by format: the rules of the save preparation in
// one place.
#include <FreeImage.h>

#include <string>

struct OutputLayout {
  FREE_IMAGE_TYPE type = FIT_BITMAP;
  int bitsPerPixel = 24;     // of the bitmap
  int samplesPerPixel = 3;   // 1 grayscale, 3 RGB, 4 RGBA
  bool sixteenBits = false;  // 16-bit samples (else 8-bit)
};

// The format an output file is written in: the one its extension names; for a name without any
// extension, the source's format (when it can be written). FIF_UNKNOWN when neither gives one.
FREE_IMAGE_FORMAT OutputFormatOf(const std::string& path, FREE_IMAGE_FORMAT sourceFormat);

// The layout of the output bitmap for a format:
//   colour: PNG 8-bit RGBA, TIFF 16-bit RGB (RGBA with alpha), every other format 8-bit RGB;
//   grayscale (grayBits 8 or 16, no alpha): one sample per pixel in the source's own bit depth,
//   8 bits where the format takes no 16-bit grayscale, RGB where it takes no grayscale at all.
// False, with a message naming the format, when the format cannot be written so.
bool ChooseOutputLayout(FREE_IMAGE_FORMAT format, bool keepAlpha, int grayBits,
                        OutputLayout& layout, std::string& error);

// The file name an output takes by default: name itself, or name with the extension ".png" when
// its extension names a format that cannot be written in colour (GIF, for one).
std::string WritableOutputName(const std::string& name);
