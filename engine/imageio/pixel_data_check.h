#pragma once
// Whether a file holds the pixels its header declares, checked before the image library decodes
// it: the library fills the rows missing from a cut-short BMP, TGA, PNM or PSD file with black
// without a word, and allocates the whole bitmap a tiny PNG, GIF or JPEG declares before it finds
// no data for it (and the loader the float image beside it).
//   uncompressed pixels (BMP, TGA, binary PNM, PSD): the file must reach the last declared row;
//   run-length coded pixels (BMP RLE4/RLE8, TGA RLE, PSD PackBits) and text PNM: the runs, row
//   lengths or numbers in the file must cover every declared pixel;
//   compressed pixels: the compressed data, at the most its coder can expand, must reach the
//   declared size (PNG: deflate's 1032 to 1 on the IDAT data; GIF: the LZW code table's growth on
//   the first picture's data; JPEG: one bit per 8 x 8 block at the lowest sampling, 8192 pixels
//   per byte of the file);
//   TIFF: every strip or tile of the first picture holds data within the file, as much as its
//   coder needs for the bytes it declares (uncompressed, PackBits, deflate, LZW, JPEG and CCITT
//   fax; other coders: some data).
#include <FreeImage.h>

#include <string>

// Why the file cannot hold its declared pixels ("its 1078 bytes cannot hold the 6000 x 4000
// pixels its header declares", "38 of its 48 strips hold no data"); empty when it can, or when
// the format is not one checked here.
std::string PixelDataShortfall(FREE_IMAGE_FORMAT format, const std::string& path);
