#pragma once
// Converters between the host's planes (one channel, 8 or 16-bit integers or 32-bit floats,
// rows top to bottom) and the engine's interleaved float images.
#include "NNInference/image_template.h"

// Writes one host plane into channel `plane` of a 3-channel float image of the same width and
// height: 8-bit samples as value / 255, 16-bit ones as value / 32768 (32768 is 1.0), floats as
// they are; any other depth writes nothing. rowBytes is the distance between two source rows.
void imageEmbedPlaneIntoRGBFloat(unsigned char* source, image_template<float>& image, int rowBytes,
                                 int depth, int plane);

// Composites every pixel of an RGBA image over white: c = 1 - a * (1 - c) with a = min(alpha, 1);
// alpha stays. Images without pixels or with fewer than 4 channels are left as they are.
void imagePremultiplyAlphaToWhite(image_template<float>& image);

// Writes channel `plane` of a float image into a host plane, only where the mask selects the
// pixel (without a mask: everywhere); other samples keep what the destination held. Samples in
// [0, 1] become bytes (rounded), 16-bit values (truncated, 32768 is 1.0) or floats. A mask
// sample selects its pixel when it is at least half on: 8-bit >= 128, 16-bit >= 16384, float
// >= 128 / 255; a mask of any other depth selects everything. Row distances of 0 mean packed
// rows (width x depth / 8 bytes).
void imageExtractPlaneFromRGBFloatWithMask(const image_template<float>& image,
                                           unsigned char* destination, int depth, int plane,
                                           unsigned char* mask, int maskDepth,
                                           int destinationRowBytes = 0, int maskRowBytes = 0);
