#include "engine/imageio/webp_file.h"

#include <cstdint>
#include <cstring>

#include "engine/imageio/file_reader.h"

namespace {
// Metadata blocks larger than this are not taken (an Exif block holds kilobytes).
constexpr uint32_t kLargestExif = 16u << 20;
}  // namespace

WebpContent ReadWebpContent(const std::string& path) {
  WebpContent content;
  FileReader file(path);
  unsigned char header[12];
  if (!file.readAt(0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WEBP", 4) != 0)
    return content;
  content.read = true;
  bool lossy = false, lossless = false;
  int animationFrames = 0;
  // Chunks follow one another, each padded to an even length; the RIFF size may overstate the
  // file, which then simply ends.
  for (uint64_t at = 12; at + 8 <= file.size();) {
    unsigned char chunk[8];
    if (!file.readAt(at, chunk, sizeof chunk)) break;
    const uint32_t length = littleEndian32(chunk + 4);
    const std::string type(reinterpret_cast<const char*>(chunk), 4);
    if (type == "VP8 ") lossy = true;
    if (type == "VP8L") lossless = true;
    if (type == "ANMF") ++animationFrames;
    if (type == "EXIF" && content.exif.empty() && length <= kLargestExif &&
        !file.readAt(at + 8, content.exif, length))
      content.exif.clear();
    at += 8 + uint64_t{length} + (length & 1u);
  }
  if (animationFrames > 1) content.frames = animationFrames;
  content.lossless = lossless && !lossy;
  return content;
}
