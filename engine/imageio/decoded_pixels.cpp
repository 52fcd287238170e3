/*
 * Turns a decoded FreeImage bitmap into float samples with rows from the top: three colour floats
 * per pixel and, where it carries information, a separate alpha plane. The bitmap's type and depth
 * choose a row function, which is then run over the scan lines; colour layouts without one pass
 * through the library's RGBF conversion first. DecodedPixelsMissing tests what these conversions
 * take for granted, namely that there are pixels and that the sizes fit an int. The last two
 * functions work on finished float samples.
 */
#include "engine/imageio/decoded_pixels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/ParallelRows.h"

namespace {

// One row of the bitmap's pixels (a scan line) into one row of rgb floats; null when the layout
// is not one converted here.
using RowConverter = void (*)(const BYTE* line, const RGBQUAD* palette, unsigned width, float* out);

// The FI_RGBA constants give each channel's place in the platform's byte order, so the output is
// red, green, blue however the bytes are stored. With four bytes per pixel the alpha byte is
// stepped over. A byte of 51 becomes 0.2.
template <int BytesPerPixel>
void bytesRow(const BYTE* line, const RGBQUAD*, unsigned width, float* out) {
  for (unsigned x = 0; x < width; ++x, line += BytesPerPixel, out += 3) {
    out[0] = static_cast<float>(line[FI_RGBA_RED]) / 255.0F;
    out[1] = static_cast<float>(line[FI_RGBA_GREEN]) / 255.0F;
    out[2] = static_cast<float>(line[FI_RGBA_BLUE]) / 255.0F;
  }
}

// Grey 8-bit bitmaps come this way too, since FreeImage gives them a palette; it has 256 entries,
// so no byte can index past it.
void paletteRow(const BYTE* line, const RGBQUAD* palette, unsigned width, float* out) {
  for (unsigned x = 0; x < width; ++x, out += 3) {
    const RGBQUAD& colour = palette[line[x]];
    out[0] = static_cast<float>(colour.rgbRed) / 255.0F;
    out[1] = static_cast<float>(colour.rgbGreen) / 255.0F;
    out[2] = static_cast<float>(colour.rgbBlue) / 255.0F;
  }
}

template <typename Pixel>
void sixteenBitRow(const BYTE* line, const RGBQUAD*, unsigned width, float* out) {
  const auto* pixel = reinterpret_cast<const Pixel*>(line);
  for (unsigned x = 0; x < width; ++x, ++pixel, out += 3) {
    out[0] = static_cast<float>(pixel->red) / 65535.0F;
    out[1] = static_cast<float>(pixel->green) / 65535.0F;
    out[2] = static_cast<float>(pixel->blue) / 65535.0F;
  }
}

// RGBF pixels are already three floats in output order, so values below 0 or above 1 survive the
// copy.
void floatRow(const BYTE* line, const RGBQUAD*, unsigned width, float* out) {
  std::memcpy(out, line, sizeof(float) * 3 * static_cast<size_t>(width));
}

// One float sample per pixel, as it is: the library's conversion would limit it to [0, 1].
void floatGrayRow(const BYTE* line, const RGBQUAD*, unsigned width, float* out) {
  const auto* sample = reinterpret_cast<const float*>(line);
  for (unsigned x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = sample[x];
}

// Null sends DecodedToFloatRGB to the library's conversion, as happens for 1-, 4- and 16-bit
// bitmaps and for FIT_RGBAF.
RowConverter converterFor(FIBITMAP* bitmap) {
  switch (FreeImage_GetImageType(bitmap)) {
    case FIT_BITMAP:
      switch (FreeImage_GetBPP(bitmap)) {
        case 8:
          return FreeImage_GetPalette(bitmap) != nullptr ? paletteRow : nullptr;
        case 24:
          return bytesRow<3>;
        case 32:
          return bytesRow<4>;
        default:
          return nullptr;
      }
    case FIT_RGB16:
      return sixteenBitRow<FIRGB16>;
    case FIT_RGBA16:
      return sixteenBitRow<FIRGBA16>;
    case FIT_RGBF:
      return floatRow;
    case FIT_FLOAT:
      return floatGrayRow;
    default:
      return nullptr;
  }
}

void convertRows(FIBITMAP* bitmap, RowConverter convert, float* rgb) {
  const unsigned width = FreeImage_GetWidth(bitmap);
  const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
  // Null for a bitmap without a palette; only paletteRow reads it, and that is chosen only when a
  // palette exists.
  const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  const size_t rowFloats = static_cast<size_t>(width) * 3;
  forEachRowBand(height, [&](int first, int end) {
    for (int y = first; y < end; ++y)
      convert(FreeImage_GetScanLine(bitmap, height - 1 - y), palette, width,
              rgb + static_cast<size_t>(y) * rowFloats);
  });
}

}  // namespace

bool DecodedToFloatRGB(FIBITMAP* bitmap, float* rgb) {
  if (const RowConverter convert = converterFor(bitmap)) {
    convertRows(bitmap, convert, rgb);
    return true;
  }
  // The conversion gives a new bitmap of three floats per pixel, which suits floatRow; it is
  // released here and the caller's bitmap stays as it was.
  FIBITMAP* converted = FreeImage_ConvertToRGBF(bitmap);
  if (converted == nullptr) return false;
  convertRows(converted, floatRow, rgb);
  FreeImage_Unload(converted);
  return true;
}

namespace {

// One row of alpha samples of a bitmap layout; null for a layout without them.
using AlphaRow = void (*)(const BYTE* line, const BYTE* table, unsigned tableSize, unsigned width,
                          float* out);

void byteAlphaRow(const BYTE* line, const BYTE*, unsigned, unsigned width, float* out) {
  for (unsigned x = 0; x < width; ++x, line += 4)
    out[x] = static_cast<float>(line[FI_RGBA_ALPHA]) / 255.0F;
}

// The table may be shorter than the palette: with 10 entries, index 12 lies beyond it and counts
// as opaque.
void tableAlphaRow(const BYTE* line, const BYTE* table, unsigned tableSize, unsigned width,
                   float* out) {
  for (unsigned x = 0; x < width; ++x)
    out[x] = line[x] < tableSize ? static_cast<float>(table[line[x]]) / 255.0F : 1.0F;
}

void sixteenBitAlphaRow(const BYTE* line, const BYTE*, unsigned, unsigned width, float* out) {
  const auto* pixel = reinterpret_cast<const FIRGBA16*>(line);
  for (unsigned x = 0; x < width; ++x) out[x] = static_cast<float>(pixel[x].alpha) / 65535.0F;
}

void floatAlphaRow(const BYTE* line, const BYTE*, unsigned, unsigned width, float* out) {
  const auto* pixel = reinterpret_cast<const FIRGBAF*>(line);
  for (unsigned x = 0; x < width; ++x) out[x] = pixel[x].alpha;
}

// A 32-bit bitmap is taken to have alpha even if its fourth byte was never filled in; DecodedAlpha
// drops such a plane when it is all zero.
AlphaRow alphaRowFor(FIBITMAP* bitmap) {
  switch (FreeImage_GetImageType(bitmap)) {
    case FIT_BITMAP:
      if (FreeImage_GetBPP(bitmap) == 32) return byteAlphaRow;
      if (FreeImage_GetBPP(bitmap) == 8 && FreeImage_IsTransparent(bitmap) &&
          FreeImage_GetTransparencyCount(bitmap) > 0 && FreeImage_GetTransparencyTable(bitmap))
        return tableAlphaRow;
      return nullptr;
    case FIT_RGBA16:
      return sixteenBitAlphaRow;
    case FIT_RGBAF:
      return floatAlphaRow;
    default:
      return nullptr;
  }
}

}  // namespace

// The plane comes from new[], and the caller must release it with delete[]. Null stands for no
// alpha, alpha that says nothing, or no memory, without telling them apart.
float* DecodedAlpha(FIBITMAP* bitmap) {
  const AlphaRow row = alphaRowFor(bitmap);
  if (!row) return nullptr;
  const unsigned width = FreeImage_GetWidth(bitmap);
  const unsigned height = FreeImage_GetHeight(bitmap);
  // Widened before multiplying, as 70000 x 70000 does not fit in 32 bits.
  const size_t count = static_cast<size_t>(width) * height;
  if (count == 0) return nullptr;
  float* alpha = new (std::nothrow) float[count];
  if (!alpha) return nullptr;
  const BYTE* table = FreeImage_GetTransparencyTable(bitmap);
  const unsigned tableSize = FreeImage_GetTransparencyCount(bitmap);
  for (unsigned y = 0; y < height; ++y)
    row(FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y)), table, tableSize, width,
        alpha + static_cast<size_t>(y) * width);
  // A wholly opaque plane adds nothing, and a wholly zero one would hide the entire picture, so
  // both count as no alpha. The loop stops once both are disproved: after samples 1.0 and 0.5, the
  // first has ruled out all zero and the second all opaque.
  bool allOpaque = true, allZero = true;
  for (size_t p = 0; p < count && (allOpaque || allZero); ++p) {
    allOpaque = allOpaque && alpha[p] >= 1.0F;
    allZero = allZero && alpha[p] == 0.0F;
  }
  if (allOpaque || allZero) {
    delete[] alpha;
    return nullptr;
  }
  return alpha;
}

// An empty text means the bitmap can be converted. The null test must come first, because the
// later calls read the bitmap.
std::string DecodedPixelsMissing(FIBITMAP* bitmap) {
  if (bitmap == nullptr || !FreeImage_HasPixels(bitmap) || FreeImage_GetBits(bitmap) == nullptr)
    return "the image library found no pixels in the file";
  const unsigned w = FreeImage_GetWidth(bitmap), h = FreeImage_GetHeight(bitmap);
  if (w == 0 || h == 0)
    return "the picture in the file is " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels, with nothing to clean";
  // The row loops cast the height to int, and a value above this limit would turn negative there.
  if (w > 0x7fffffffu || h > 0x7fffffffu) return "the picture in the file is too large to open";
  return std::string();
}

// Exactly 1.0 does not count, and neither does NaN, which compares false.
bool AnySampleAboveOne(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (samples[i] > 1.0F) return true;
  return false;
}

// Samples not above zero, NaN included, become 0, since pow gives NaN for a negative base with a
// fractional exponent. With exponent 2, 0.5 becomes 0.25 and 2.0 becomes 4.0: nothing is limited
// at the top.
void RaiseSamples(float* rgb, size_t width, int height, float exponent) {
  const size_t rowFloats = width * 3;
  forEachRowBand(height, [&](int first, int end) {
    // Rows follow each other without gaps, so a band is one run of floats: at width 100, rows 2 up
    // to but not including 5 are floats 600 to 1499.
    float* sample = rgb + static_cast<size_t>(first) * rowFloats;
    float* const last = rgb + static_cast<size_t>(end) * rowFloats;
    for (; sample < last; ++sample) *sample = *sample > 0.0F ? std::pow(*sample, exponent) : 0.0F;
  });
}
