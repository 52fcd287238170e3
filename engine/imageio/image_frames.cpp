/*
 * Counts a file's pictures by the method its format needs, and words the refusal for a count above
 * 1. The two functions are joined only by the caller, which passes the count from one to the
 * other.
 */
#include "engine/imageio/image_frames.h"

#include "engine/imageio/image_messages.h"
#include "engine/imageio/png_file.h"
#include "engine/imageio/webp_file.h"

namespace {

// The pages of a format the library opens as a multi-page bitmap (a GIF's frames, an icon's
// images); opening them reads the file's structure only.
int libraryPages(FREE_IMAGE_FORMAT format, const std::string& path) {
  const ImageMessages quiet;
  FIMULTIBITMAP* multi = FreeImage_OpenMultiBitmap(format, path.c_str(), FALSE, TRUE, TRUE, 0);
  if (!multi) return 1;
  const int pages = FreeImage_GetPageCount(multi);
  FreeImage_CloseMultiBitmap(multi, 0);
  // A failed open and a count of 0 both end as 1, so an unreadable file is not refused here as one
  // of several pictures.
  return pages > 1 ? pages : 1;
}

}  // namespace

int PicturesInFile(FREE_IMAGE_FORMAT format, const std::string& path) {
  switch (format) {
    case FIF_WEBP:
      return ReadWebpContent(path).frames;
    case FIF_PNG:
      return ReadPngContent(path).pictures;
    case FIF_MNG:
      return MngPictures(path);
    case FIF_GIF:
    case FIF_ICO:
      return libraryPages(format, path);
    // TIFF lands here too: loadMainImage takes its page count from ReadTiffContent before asking
    // here.
    default:
      return 1;
  }
}

std::string SeveralPicturesRefusal(FREE_IMAGE_FORMAT format, int pictures) {
  const char* name = FreeImage_GetFormatFromFIF(format);
  const std::string what = format == FIF_ICO ? "image" : "page";
  return std::string("the ") + (name ? name : "image") + " file holds " + std::to_string(pictures) +
         " " + what + "s, and only the first would be cleaned and kept; " + "save each " + what +
         " as a file of its own";
}
