#pragma once
// Every output format in one place: the table of formats (output_formats.cpp) says, for each, the
// bitmap its file is written from, its save flags and any step after the library wrote it. The
// save preparation, the save flags and the write read only this table; a new format is one row.
#include <FreeImage.h>

#include <string>

// Fills one scan line of an output bitmap from one image row of `channels` floats per pixel
// (a channel the image lacks reads 1).
using OutputLineWriter = void (*)(const float* row, int width, int channels, BYTE* line);

// The bitmap an output file is written from.
struct OutputLayout {
  FREE_IMAGE_TYPE type = FIT_UNKNOWN;
  int bitsPerPixel = 0;         // of the bitmap
  int samplesPerPixel = 0;      // 1 grayscale (the mean of R, G, B), 3 RGB, 4 RGBA
  bool alphaFromImage = false;  // RGBA: the alpha sample is the image's (else the largest sample)
  unsigned largestSample = 0;   // 255 for 8-bit samples, 65535 for 16-bit ones, 1 for floats
  OutputLineWriter writeLine = nullptr;  // converts an image row into a scan line of this layout
};

// A step run on the written file before it takes the output's name; false when it failed.
using AfterWriteStep = bool (*)(const std::string& writtenPath, FIBITMAP* bitmap);

// One output format.
struct OutputFormatRow {
  FREE_IMAGE_FORMAT format;  // FIF_UNKNOWN: the row of every format without a row of its own
  OutputLayout opaque;       // the colour bitmap when the alpha is not kept
  OutputLayout withAlpha;    // the colour bitmap when the alpha is kept
  int saveFlags;
  AfterWriteStep afterWrite;  // null when there is none
  // Float bitmaps for a photograph with values above 1, without and with alpha; type FIT_UNKNOWN
  // where the format has none.
  OutputLayout wideOpaque{};
  OutputLayout wideWithAlpha{};
  // The save flags for a source stored lossily, where the format is written either way; -1:
  // saveFlags for every source.
  int lossySourceSaveFlags = -1;
  // 16-bit bitmaps for a photograph of 16 bits per sample (or float samples within 1), without
  // and with alpha; type FIT_UNKNOWN, or a layout the library does not write in the format, keeps
  // the 8-bit ones above.
  OutputLayout deepOpaque{};
  OutputLayout deepWithAlpha{};
};

// What a photograph holds that some formats cannot: transparency of its own (kept as the output's
// alpha where the mask does not set it), float samples above 1, and samples of more than 8 bits
// (kept in 16 bits where the format holds them).
struct KeptContent {
  bool transparency = false;
  bool aboveOne = false;
  bool deep = false;
};

// The format's row, or the row of every other format.
const OutputFormatRow& OutputFormatRowOf(FREE_IMAGE_FORMAT format);

// The save flags of a format for a source stored lossily or not.
int SaveFlagsOf(FREE_IMAGE_FORMAT format, bool lossySource);

// The format an output file is written in: the one its extension names (the source's own format
// where the extension is one of its own: a binary PPM stays binary as "x.ppm"); for a name without
// any extension, the source's format (when it can be written). FIF_UNKNOWN when neither gives one.
FREE_IMAGE_FORMAT OutputFormatOf(const std::string& path, FREE_IMAGE_FORMAT sourceFormat);

// The layout of the output bitmap for a format:
//   colour: the format's row (opaque, or with alpha when keepAlpha, the mask's, or when the
//   photograph has transparency of its own), in 16 bits for a deep photograph where the format
//   holds them;
//   values above 1: the row's float layouts;
//   grayscale (grayBits 8 or 16, no alpha): one sample per pixel in the source's own bit depth,
//   8 bits where the format takes no 16-bit grayscale, the colour layout where it takes no
//   grayscale at all.
// False, with a message naming the format, when the library cannot write the format so, or when
// the format cannot hold the photograph's transparency or its values above 1: nothing is dropped
// without a word.
bool ChooseOutputLayout(FREE_IMAGE_FORMAT format, bool keepAlpha, int grayBits,
                        OutputLayout& layout, std::string& error, KeptContent kept = {});

// The extension a file of the format is named with (".tif"), which OutputFormatOf turns back
// into that format for a source of it; empty for a format the library does not write.
std::string ExtensionForFormat(FREE_IMAGE_FORMAT format);

// The file name an output takes by default: name itself, or name with the extension ".png" when
// its extension names a format that cannot be written in colour (GIF, for one).
std::string WritableOutputName(const std::string& name);

// The default output file of an input: <input folder>/Retouched/<name>_retouched<.extension>,
// with the extension a writable format's (WritableOutputName).
std::string DefaultRetouchedPath(const std::string& input);
