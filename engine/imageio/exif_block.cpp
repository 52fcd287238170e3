/*
 * Finds a block's orientation by walking its first TIFF directory, and puts its tags on a bitmap
 * by wrapping the block in a tiny JPEG built in memory, which the image library then parses. Both
 * public functions first bring the block to its prefixed form, so the TIFF structure starts at
 * byte 6 either way. They share no state and do not depend on each other's order.
 */
#include "engine/imageio/exif_block.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imageio/jpeg_exif_check.h"

namespace {

// The length is given because the literal holds zero bytes: without it the string would end after
// four characters.
const std::string kExifPrefix("Exif\0\0", 6);

std::string withPrefix(const std::string& block) {
  return block.compare(0, kExifPrefix.size(), kExifPrefix) == 0 ? block : kExifPrefix + block;
}

void appendSegment(std::vector<unsigned char>& file, unsigned char marker,
                   const std::string& payload) {
  // The stored length is big-endian and counts its own two bytes but not the marker: a 65-byte
  // payload gives 67, written 0x00 0x43. A payload above 65533 bytes would not fit.
  const size_t length = payload.size() + 2;
  file.insert(file.end(), {0xFF, marker, static_cast<unsigned char>(length >> 8),
                           static_cast<unsigned char>(length & 0xFF)});
  file.insert(file.end(), payload.begin(), payload.end());
}

}  // namespace

int ExifBlockOrientation(const std::string& block) {
  const std::string exif = withPrefix(block);
  const auto* bytes = reinterpret_cast<const unsigned char*>(exif.data());
  const size_t size = exif.size();
  if (size < 6 + 8) return 1;
  const unsigned char* tiff = bytes + 6;
  const size_t tiffSize = size - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [&](size_t at) {
    return little ? unsigned(tiff[at] | tiff[at + 1] << 8) : unsigned(tiff[at] << 8 | tiff[at + 1]);
  };
  auto u32 = [&](size_t at) {
    return little ? (uint32_t(u16(at + 2)) << 16 | u16(at))
                  : (uint32_t(u16(at)) << 16 | u16(at + 2));
  };
  // Kept in 64 bits so that the sums below cannot wrap: an offset of 0xFFFFFFFF plus 2 fails the
  // size test instead of becoming 1.
  const uint64_t directory = u32(4);
  if (directory + 2 > tiffSize) return 1;
  const unsigned count = u16(directory);
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t entry = directory + 2 + uint64_t{i} * 12;
    if (entry + 12 > tiffSize) return 1;
    if (u16(entry) == 274 && u16(entry + 2) == 3 /* SHORT */) {
      // A lone SHORT fills the first two of the entry's four value bytes in either byte order,
      // hence a 16-bit read at 8.
      const unsigned value = u16(entry + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

bool AttachExifBlock(FIBITMAP* bitmap, const std::string& block) {
  const std::string exif = withPrefix(block);
  const auto* payload = reinterpret_cast<const unsigned char*>(exif.data());
  if (!bitmap || exif.size() + 2 > 0xFFFF || !exifSegmentIsSound(payload, exif.size()))
    return false;
  // The library reads Exif tags from a JPEG only: the block goes into the APP1 segment of a JPEG
  // header of one pixel (a quantization table, the frame and the scan header), which is read
  // without pixels.
  std::vector<unsigned char> jpeg = {0xFF, 0xD8};
  appendSegment(jpeg, 0xE1, exif);
  appendSegment(jpeg, 0xDB,
                std::string(1, '\0') + std::string(64, '\1'));  // its header asks for one
  appendSegment(jpeg, 0xC0, std::string("\x08\x00\x01\x00\x01\x01\x01\x11\x00", 9));
  appendSegment(jpeg, 0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  // The stream reads from jpeg's own buffer, which must stay unchanged until the memory is closed.
  FIMEMORY* memory = FreeImage_OpenMemory(jpeg.data(), static_cast<DWORD>(jpeg.size()));
  if (!memory) return false;
  FIBITMAP* header = FreeImage_LoadFromMemory(FIF_JPEG, memory, FIF_LOAD_NOPIXELS);
  FreeImage_CloseMemory(memory);
  if (!header) return false;
  bool attached = false;
  for (FREE_IMAGE_MDMODEL model :
       {FIMD_EXIF_MAIN, FIMD_EXIF_EXIF, FIMD_EXIF_GPS, FIMD_EXIF_INTEROP, FIMD_EXIF_RAW}) {
    FITAG* tag = nullptr;
    FIMETADATA* found = FreeImage_FindFirstMetadata(model, header, &tag);
    if (!found) continue;
    do {
      // One tag stored in any of the models is enough for the result to be true.
      if (tag && FreeImage_SetMetadata(model, bitmap, FreeImage_GetTagKey(tag), tag))
        attached = true;
    } while (FreeImage_FindNextMetadata(found, &tag));
    FreeImage_FindCloseMetadata(found);
  }
  FreeImage_Unload(header);
  return attached;
}
