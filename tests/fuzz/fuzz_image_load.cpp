// Fuzzes photograph loading: any file bytes either load into a float RGB image of the size the
// bitmap reports or fail cleanly; nothing is read or written out of bounds.
#include <FreeImage.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/imageio/image_handler.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FreeImage_Initialise(FALSE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zvfuzz::privateFolder() + "/photo";
  if (!zvfuzz::writeBytes(path, data, size)) std::abort();

  // A header may declare any size; a real photograph of that size would take that much memory
  // too, so the loader's pixel limit is 40 megapixels here (it refuses larger files from their
  // header). Formats without a header-only read are decoded whole before that check: of them the
  // fuzzer feeds only BMP.
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  if (format != FIF_UNKNOWN && format != FIF_BMP && !FreeImage_FIFSupportsNoPixels(format))
    return 0;

  ImageHandler handler;
  handler.pixelLimit = 40000000;
  bool errorFlag = false;
  std::string errorText;
  const bool loaded = handler.loadMainImage(path, nullptr, errorFlag, errorText);
  if (loaded) {
    const image_template<float>& image = handler.loadedImage;
    if (!image.data || image.width <= 0 || image.height <= 0 || image.channels != 3) std::abort();
    if (!handler.sourceBitmap ||
        FreeImage_GetWidth(handler.sourceBitmap) != static_cast<unsigned>(image.width) ||
        FreeImage_GetHeight(handler.sourceBitmap) != static_cast<unsigned>(image.height))
      std::abort();
    // Touch the first and the last sample so a short block shows up.
    volatile float sum = image.data[0] + image.data[image.sampleCount() - 1];
    (void)sum;
  }
  if (handler.profileBytes && handler.profileLength < 4) std::abort();
  delete[] handler.profileBytes;
  if (handler.sourceBitmap) FreeImage_Unload(handler.sourceBitmap);
  if (handler.profileHandle) std::abort();  // held only while a profile is checked
  delete[] handler.loadedImage.data;
  return 0;
}
