#pragma once
#include <FreeImage.h>

// Writes a decoded bitmap's pixels into rgb (width x height pixels of red, green and blue floats,
// rows from the top) exactly as the image library's float conversion (FreeImage_ConvertToRGBF)
// gives them. The common photograph layouts (8-bit palette or grey, 24 and 32 bits per pixel,
// 16-bit RGB and RGBA, float RGB) are converted straight into rgb, the rows in parallel; any
// other goes through the library's conversion. False when that conversion fails.
bool DecodedToFloatRGB(FIBITMAP* bitmap, float* rgb);
