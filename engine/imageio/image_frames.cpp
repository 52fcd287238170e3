#include "engine/imageio/image_frames.h"

#include "engine/imageio/image_messages.h"
#include "engine/imageio/webp_file.h"

int AnimationFrames(FREE_IMAGE_FORMAT format, const std::string& path) {
  if (format == FIF_WEBP) return ReadWebpContent(path).frames;
  if (format != FIF_GIF) return 1;
  // The library's GIF pages are its frames; opening them reads the file's block structure only.
  const ImageMessages quiet;
  FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, path.c_str(), FALSE, TRUE, TRUE, 0);
  if (!gif) return 1;
  const int frames = FreeImage_GetPageCount(gif);
  FreeImage_CloseMultiBitmap(gif, 0);
  return frames > 1 ? frames : 1;
}

std::string SeveralPagesRefusal(const std::string& formatName, int pages) {
  return "the " + formatName + " file holds " + std::to_string(pages) +
         " pages, and only the first would be cleaned and kept; save each page as a file of its "
         "own";
}
