#pragma once
// Whether a file holds the pixels its header declares, checked before the image library decodes
// it: the library fills the rows missing from a cut-short BMP, TGA or PNM file with black without a
// word, and allocates the whole bitmap a tiny PNG declares before it finds no data for it.
//   uncompressed pixels (BMP, TGA, binary PNM): the file must reach the last declared row;
//   run-length coded pixels (BMP RLE4/RLE8, TGA RLE) and text PNM: the runs or numbers in the
//   file must cover every declared pixel;
//   deflated pixels (PNG): the compressed data, at the most deflate can expand, must reach the
//   declared size.
#include <FreeImage.h>

#include <string>

// Why the file cannot hold its declared pixels ("its 1078 bytes cannot hold the 6000 x 4000
// pixels its header declares"); empty when it can, or when the format is not one checked here.
std::string PixelDataShortfall(FREE_IMAGE_FORMAT format, const std::string& path);
