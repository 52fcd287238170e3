#include "engine/imageio/tiff_pages.h"

#include <tiffio.h>

#include <cstdint>

#include "engine/imageio/image_messages.h"

TiffContent ReadTiffContent(const std::string& path) {
  TiffContent content;
  // The TIFF library's complaints about unknown tags are collected, not printed.
  const ImageMessages quiet;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return content;
  content.read = true;
  // A damaged chain of directories must not loop for ever.
  for (int directory = 0; directory < 65536; ++directory) {
    uint32_t subfileType = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfileType) != 1) subfileType = 0;
    if ((subfileType & FILETYPE_REDUCEDIMAGE) == 0) ++content.pages;
    uint16_t photometric = 0;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
        (photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL))
      content.logLuv = true;
    if (TIFFReadDirectory(tif) != 1) break;
  }
  TIFFClose(tif);
  return content;
}
