#include "engine/imageio/image_messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "NNInference/Diagnostics.h"

namespace {

// The collector of this thread's current file (owned by the caller's stack).
thread_local ImageMessages* current = nullptr;

// The TIFF library's handlers before ours: messages of TIFF work that is not the engine's (the
// host's own, in the plug-in) still go there.
TIFFErrorHandler previousWarning = nullptr;
TIFFErrorHandler previousError = nullptr;

std::string formatted(const char* module, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  return module && *module ? std::string(module) + ": " + text : std::string(text);
}

void tiffWarning(const char* module, const char* format, va_list arguments) {
  if (!current) {
    if (previousWarning) previousWarning(module, format, arguments);
    return;
  }
  collectImageMessage(true, false, formatted(module, format, arguments));
}

void tiffError(const char* module, const char* format, va_list arguments) {
  if (!current) {
    if (previousError) previousError(module, format, arguments);
    return;
  }
  collectImageMessage(true, true, formatted(module, format, arguments));
}

// libjpeg warnings about files that still decode whole.
bool harmlessJpegWarning(const std::string& text) {
  for (const char* harmless :
       {"extraneous bytes before marker", "unknown JFIF revision number",
        "Unknown Adobe color transform code", "thumbnail image size does not match data length"})
    if (text.find(harmless) != std::string::npos) return true;
  return false;
}

}  // namespace

void collectImageMessage(bool fromTiff, bool error, const std::string& text) {
  if (globalLogging)
    addLineToTempLog(kVarneticLogFile, std::string(fromTiff ? "TIFF " : "FreeImage ") +
                                           (error ? "error: " : "") + text);
  ImageMessages* collector = current;
  if (!collector) return;
  // The image library asks the TIFF library about every Exif tag it knows; each one the TIFF
  // library does not know comes back as an "error" about the query, not about the file.
  const bool aboutTheFile = text.find("unknown tag") == std::string::npos;
  if (!fromTiff)
    collector->messages_.push_back(text);
  else if (error && aboutTheFile)
    collector->tiffErrors_.push_back(text);
  collector->last_ = text;
}

ImageMessages::ImageMessages() : outer_(current) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    previousWarning = TIFFSetWarningHandler(tiffWarning);
    previousError = TIFFSetErrorHandler(tiffError);
  });
  FreeImage_SetOutputMessage(FreeImageErrorHandler);
  current = this;
}

ImageMessages::~ImageMessages() { current = outer_; }

std::string ImageMessages::damage(FREE_IMAGE_FORMAT format) const {
  if (format == FIF_TIFF) {
    // The image library goes on after a strip or tile it could not read.
    if (!tiffErrors_.empty()) return tiffErrors_.front();
    for (const std::string& m : messages_)
      if (m.find("parsing error") != std::string::npos) return m;
  }
  if (format == FIF_JPEG) {
    // libjpeg reports its first warning only: a cut file, a bad Huffman code, a lost marker.
    for (const std::string& m : messages_)
      if (!harmlessJpegWarning(m)) return m;
  }
  return std::string();
}

void FreeImageErrorHandler(FREE_IMAGE_FORMAT, const char* message) {
  collectImageMessage(false, false, message ? message : "");
}
