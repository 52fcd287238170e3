#pragma once
#include <FreeImage.h>

#include <cstddef>
#include <string>

// Writes a decoded bitmap's pixels into rgb (width x height pixels of red, green and blue floats,
// rows from the top) as the image library's float conversion (FreeImage_ConvertToRGBF) gives
// them, but that one-channel float samples keep values beyond [0, 1], which the library's
// conversion would limit. The common photograph layouts (8-bit palette or grey, 24 and 32 bits
// per pixel, 16-bit RGB and RGBA, float RGB and grey) are converted straight into rgb, the rows
// in parallel; any other goes through the library's conversion. False when that conversion fails.
bool DecodedToFloatRGB(FIBITMAP* bitmap, float* rgb);

// The decoded bitmap's transparency, one float per pixel from 0 (clear) to 1 (opaque), rows top
// to bottom, in a new[] block of width x height floats. Null when it has none: no alpha samples
// and no transparency table, an alpha opaque everywhere, or one that is 0 everywhere (a fourth
// byte that its writer never set), or no memory for it.
float* DecodedAlpha(FIBITMAP* bitmap);

// Why a decoded bitmap cannot become the loaded image: it has no pixel data (a header only), a
// width or height of 0, or a side beyond what the image's int sizes hold. Empty when it can.
std::string DecodedPixelsMissing(FIBITMAP* bitmap);

// Whether a block of count floats holds a sample above 1.
bool AnySampleAboveOne(const float* samples, size_t count);

// Raises every sample of a width x height RGB float image to the power exponent (negative
// samples become 0), the rows in parallel.
void RaiseSamples(float* rgb, size_t width, int height, float exponent);
