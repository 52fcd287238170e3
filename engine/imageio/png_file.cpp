/*
 * Walks the chunks of PNG and MNG files by their length fields, without decoding pixels.
 * ReadPngContent checks the signature and header, then gathers chunk facts into a PngContent in
 * one pass. InflatedBytes and PngDisplayExponent work from that struct alone, so they need it
 * filled first. MngPictures makes its own walk and just counts image headers.
 */
#include "engine/imageio/png_file.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/imageio/file_reader.h"

namespace {
// Metadata blocks larger than this are not taken (profiles and Exif blocks hold kilobytes).
constexpr uint32_t kLargestMetadata = 16u << 20;

int samplesOf(int colourType) {
  switch (colourType) {
    case 2:
      return 3;  // RGB
    case 4:
      return 2;  // gray and alpha
    case 6:
      return 4;  // RGBA
    default:
      return 1;  // gray, palette
  }
}

// The profile of an iCCP chunk: a name of 1 to 79 bytes, a zero, the method (0, deflate) and the
// compressed profile. Empty when it cannot be inflated.
std::vector<unsigned char> inflatedProfile(const std::string& chunk) {
  const size_t end = chunk.find('\0');
  // The bound on end + 2 guarantees that the method byte exists before it is read; the compressed
  // part may still be empty.
  if (end == std::string::npos || end == 0 || end > 79 || end + 2 > chunk.size() ||
      chunk[end + 1] != 0)
    return {};
  std::vector<unsigned char> profile;
  LodePNGDecompressSettings settings = lodepng_default_decompress_settings;
  // The caller's length limit covers the compressed bytes, so the inflated size needs its own cap.
  settings.max_output_size = kLargestMetadata;
  const auto* data = reinterpret_cast<const unsigned char*>(chunk.data()) + end + 2;
  if (lodepng::decompress(profile, data, chunk.size() - end - 2, settings) != 0) return {};
  return profile;
}

}  // namespace

uint64_t PngContent::InflatedBytes() const {
  // Row bits round up to whole bytes: 10 gray pixels of 1 bit take 2 bytes, plus the filter byte 3
  // per row.
  const uint64_t rowBits = uint64_t{width} * static_cast<uint64_t>(samplesOf(colourType)) *
                           static_cast<uint64_t>(bitDepth);
  return uint64_t{height} * (1 + (rowBits + 7) / 8);
}

PngContent ReadPngContent(const std::string& path) {
  PngContent content;
  FileReader file(path);
  unsigned char start[8 + 8 + 13];
  // These 29 bytes are the signature, the first chunk's length and type, and the 13 bytes of IHDR
  // data, hence the offsets 16, 20, 24 and 25 below.
  if (!file.readAt(0, start, sizeof start) || std::memcmp(start, "\x89PNG\r\n\x1a\n", 8) != 0 ||
      std::memcmp(start + 12, "IHDR", 4) != 0)
    return content;
  content.read = true;
  content.width = bigEndian32(start + 16);
  content.height = bigEndian32(start + 20);
  content.bitDepth = start[24];
  content.colourType = start[25];
  // Each chunk: length, type, data and a 4-byte checksum.
  uint32_t animationFrames = 0;
  bool frameBeforeImage = false, imageSeen = false;
  for (uint64_t at = 8; at + 8 <= file.size();) {
    unsigned char chunk[8];
    if (!file.readAt(at, chunk, sizeof chunk)) break;
    const uint32_t length = bigEndian32(chunk);
    const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
    if (type == "IDAT") {
      content.compressedPixelBytes += length;
      imageSeen = true;
    }
    if (type == "IEND") break;
    unsigned char word[4];
    if (type == "acTL" && length >= 8 && file.readAt(at + 8, word, 4))
      animationFrames = bigEndian32(word);
    // A frame control ahead of the first IDAT makes the default image part of the animation.
    if (type == "fcTL" && !imageSeen) frameBeforeImage = true;
    if (type == "gAMA" && length == 4 && file.readAt(at + 8, word, 4))
      content.gamma = bigEndian32(word);
    if (type == "sRGB") content.srgb = true;
    std::string data;
    if (type == "iCCP" && content.profile.empty() && length <= kLargestMetadata &&
        file.readAt(at + 8, data, length))
      content.profile = inflatedProfile(data);
    if (type == "eXIf" && content.exif.empty() && length <= kLargestMetadata &&
        file.readAt(at + 8, data, length))
      content.exif = data;
    // The 64-bit sum cannot wrap for a huge length, and at least 12 bytes are skipped, so the walk
    // always advances.
    at += 12 + uint64_t{length};
  }
  if (animationFrames > 0) {
    // With 5 declared frames and no fcTL before IDAT, this gives 6.
    const uint64_t pictures = uint64_t{animationFrames} + (frameBeforeImage ? 0 : 1);
    content.pictures = static_cast<int>(std::min<uint64_t>(pictures, INT32_MAX));
  }
  return content;
}

float PngDisplayExponent(const PngContent& png) {
  if (png.gamma == 0 || png.srgb || !png.profile.empty()) return 1.0f;
  constexpr double kDisplayGamma = 2.2;
  const double product = kDisplayGamma * static_cast<double>(png.gamma) / 100000.0;
  // Within the PNG library's own threshold the file is shown as it is.
  if (product > 0.95 && product < 1.05) return 1.0f;
  // A gamma value of 100000 gives a product of 2.2 and an exponent of about 0.45; 45455 gives
  // about 1.0 and returned above.
  return static_cast<float>(1.0 / product);
}

int MngPictures(const std::string& path) {
  FileReader file(path);
  unsigned char signature[8];
  if (!file.readAt(0, signature, sizeof signature) ||
      std::memcmp(signature, "\x8aMNG\r\n\x1a\n", 8) != 0)
    return 1;
  int images = 0;
  for (uint64_t at = 8; at + 8 <= file.size() && images < INT32_MAX;) {
    unsigned char chunk[8];
    if (!file.readAt(at, chunk, sizeof chunk)) break;
    const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
    if (type == "IHDR" || type == "JHDR" || type == "DHDR") ++images;
    // An embedded picture's IEND does not stop the walk, so later images are still counted.
    if (type == "MEND") break;
    at += 12 + uint64_t{bigEndian32(chunk)};
  }
  return images > 1 ? images : 1;
}
