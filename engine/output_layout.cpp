/*
 * Maps an output file name to a FreeImage format, and that format to the bitmap type and depth it
 * is written from. Callers resolve the format first and pass it to the layout choice, which tries
 * one-sample layouts before colour and asks the library whether the result can be exported. The
 * default-name helper reuses that choice as its test.
 */
#include "engine/output_layout.h"

namespace {

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string formatName(FREE_IMAGE_FORMAT format) {
  const char* name = FreeImage_GetFormatFromFIF(format);
  return name ? name : "this format";
}

// Whether the library writes a bitmap of that type (and, for standard bitmaps, bit depth).
bool takes(FREE_IMAGE_FORMAT format, FREE_IMAGE_TYPE type, int bitsPerPixel) {
  if (!FreeImage_FIFSupportsWriting(format) || !FreeImage_FIFSupportsExportType(format, type))
    return false;
  return type != FIT_BITMAP || FreeImage_FIFSupportsExportBPP(format, bitsPerPixel);
}

}  // namespace

FREE_IMAGE_FORMAT OutputFormatOf(const std::string& path, FREE_IMAGE_FORMAT sourceFormat) {
  const FREE_IMAGE_FORMAT named = FreeImage_GetFIFFromFilename(path.c_str());
  if (named != FIF_UNKNOWN) return named;
  // Only the last path component is searched for a dot, so in "/a.b/scan" the folder's dot does
  // not count as an extension.
  const std::string name = fileNameOf(path);
  // An input without extension saved beside itself keeps its format.
  if (!name.empty() && name.find('.') == std::string::npos && sourceFormat != FIF_UNKNOWN &&
      FreeImage_FIFSupportsWriting(sourceFormat))
    return sourceFormat;
  return FIF_UNKNOWN;
}

bool ChooseOutputLayout(FREE_IMAGE_FORMAT format, bool keepAlpha, int grayBits,
                        OutputLayout& layout, std::string& error) {
  if (format == FIF_UNKNOWN) {
    error = "the file name names no image format to write (use .png, .tif or .jpg)";
    return false;
  }
  // One sample per pixel leaves no room for alpha, so keepAlpha goes straight to the colour
  // layouts. A 16-bit source bound for JPEG fails the first test and takes the 8-bit one.
  if (grayBits > 0 && !keepAlpha) {
    if (grayBits >= 16 && takes(format, FIT_UINT16, 16)) {
      layout = OutputLayout{FIT_UINT16, 16, 1, true};
      return true;
    }
    if (takes(format, FIT_BITMAP, 8)) {
      layout = OutputLayout{FIT_BITMAP, 8, 1, false};
      return true;
    }
  }
  if (format == FIF_TIFF) {
    layout =
        keepAlpha ? OutputLayout{FIT_RGBA16, 64, 4, true} : OutputLayout{FIT_RGB16, 48, 3, true};
  } else if (format == FIF_PNG) {
    layout = OutputLayout{FIT_BITMAP, 32, 4, false};
  } else {
    layout = OutputLayout{FIT_BITMAP, 24, 3, false};
  }
  // layout is already overwritten when this check fails, so only the return value tells whether it
  // is usable.
  if (takes(format, layout.type, layout.bitsPerPixel)) return true;
  error = formatName(format) + " files cannot be written in colour (use .png, .tif or .jpg)";
  return false;
}

std::string WritableOutputName(const std::string& name) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name.c_str());
  OutputLayout layout;
  std::string ignored;
  // Tested as colour without alpha: "scan.gif" is refused at 24 bits and becomes "scan.png", while
  // an unknown extension passes through unchanged.
  if (format == FIF_UNKNOWN || ChooseOutputLayout(format, false, 0, layout, ignored)) return name;
  const size_t dot = name.find_last_of('.');
  return name.substr(0, dot) + ".png";
}
