// Fuzzes photograph loading: any file bytes either load into a float RGB image of the size the
// bitmap reports or fail cleanly; nothing is read or written out of bounds.
#include <FreeImage.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/image_handler.h"
#include "engine/jpeg_exif_check.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FreeImage_Initialise(FALSE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zvfuzz::privateFolder() + "/photo";
  if (!zvfuzz::writeBytes(path, data, size)) std::abort();

  // A header may declare any size; a real photograph of that size would take that much memory
  // too, so the fuzzer skips files that declare more than 40 megapixels (it looks for faults,
  // not for the memory a huge picture legitimately needs).
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  if (format != FIF_UNKNOWN && FreeImage_FIFSupportsNoPixels(format)) {
    if (FIBITMAP* header = LoadBitmapCheckingExif(format, path, FIF_LOAD_NOPIXELS)) {
      const uint64_t pixels =
          static_cast<uint64_t>(FreeImage_GetWidth(header)) * FreeImage_GetHeight(header);
      FreeImage_Unload(header);
      if (pixels > 40000000u) return 0;
    }
  } else if (format != FIF_BMP && format != FIF_UNKNOWN) {
    return 0;  // formats without a header-only read other than the ones the engine is fed
  }

  ImageHandler handler;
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
