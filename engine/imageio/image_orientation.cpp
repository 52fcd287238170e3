/*
 * Brings an output bitmap's pixels and its recorded Exif orientation into agreement, in two steps
 * that do not call each other. TurnUpright changes only the pixels, by in-place flips and by
 * quarter or half turns that swap in a new bitmap. SetOrientationTagUpright changes only the
 * metadata, which holds the orientation twice: as a parsed tag and inside the raw Exif bytes.
 * Pixels turned without the tag being reset would be turned a second time by a viewer that honours
 * it.
 */
#include "engine/imageio/image_orientation.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Replaces bitmap by next when next exists; keeps the old one otherwise.
bool replaceWith(FIBITMAP*& bitmap, FIBITMAP* next) {
  if (!next) return false;
  // Unloaded only once the replacement exists; any other copy of the old pointer dangles from here
  // on.
  FreeImage_Unload(bitmap);
  bitmap = next;
  return true;
}

// Sets the orientation entry of IFD0 in a raw Exif block ("Exif\0\0" and a TIFF structure).
bool patchRawOrientation(std::vector<unsigned char>& raw) {
  // Offsets inside the TIFF structure count from its own first byte, so base is added to each one
  // read from the block.
  size_t base = 0;
  if (raw.size() >= 6 && std::memcmp(raw.data(), "Exif\0\0", 6) == 0) base = 6;
  if (raw.size() < base + 8) return false;
  const unsigned char* h = raw.data() + base;
  const bool little = h[0] == 'I' && h[1] == 'I';
  const bool big = h[0] == 'M' && h[1] == 'M';
  if (!little && !big) return false;
  auto u16 = [&](size_t at) {
    const unsigned char* p = raw.data() + at;
    return little ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
  };
  auto u32 = [&](size_t at) {
    const unsigned char* p = raw.data() + at;
    return little ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                     (uint32_t(p[3]) << 24))
                  : ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                     uint32_t(p[3]));
  };
  const size_t ifd = base + u32(base + 4);
  if (ifd + 2 > raw.size()) return false;
  const unsigned count = u16(ifd);
  for (unsigned i = 0; i < count; ++i) {
    // An entry is 12 bytes: tag (2), type (2), count (4), value (4). With base 6 and a stored IFD
    // offset of 8, ifd is 14, the first entry starts at 16 and its value at 24.
    const size_t entry = ifd + 2 + static_cast<size_t>(i) * 12;
    if (entry + 12 > raw.size()) return false;
    // Tag 274 is the orientation and type 3 a 16-bit SHORT, which fills the first two value bytes
    // in the block's byte order.
    if (u16(entry) == 274 && u16(entry + 2) == 3) {
      unsigned char* value = raw.data() + entry + 8;
      value[0] = little ? 1 : 0;
      value[1] = little ? 0 : 1;
      return true;
    }
  }
  return false;
}

}  // namespace

bool TurnUpright(FIBITMAP*& bitmap, int orientation) {
  if (!bitmap) return false;
  // FreeImage_Rotate turns counter-clockwise for positive angles.
  switch (orientation) {
    case 2:
      return FreeImage_FlipHorizontal(bitmap) != FALSE;
    case 3:
      return replaceWith(bitmap, FreeImage_Rotate(bitmap, 180.0, nullptr));
    case 4:
      return FreeImage_FlipVertical(bitmap) != FALSE;
    case 5:  // transposed: a clockwise quarter turn, then mirrored
      return replaceWith(bitmap, FreeImage_Rotate(bitmap, -90.0, nullptr)) &&
             FreeImage_FlipHorizontal(bitmap) != FALSE;
    case 6:
      return replaceWith(bitmap, FreeImage_Rotate(bitmap, -90.0, nullptr));
    case 7:  // transversed: a counter-clockwise quarter turn, then mirrored
      return replaceWith(bitmap, FreeImage_Rotate(bitmap, 90.0, nullptr)) &&
             FreeImage_FlipHorizontal(bitmap) != FALSE;
    case 8:
      return replaceWith(bitmap, FreeImage_Rotate(bitmap, 90.0, nullptr));
    default:
      return true;
  }
}

void SetOrientationTagUpright(FIBITMAP* bitmap) {
  if (!bitmap) return;
  FITAG* tag = nullptr;
  if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) && tag &&
      FreeImage_GetTagType(tag) == FIDT_SHORT && FreeImage_GetTagCount(tag) >= 1) {
    FITAG* upright = FreeImage_CloneTag(tag);
    if (upright) {
      const uint16_t one = 1;
      // Count and length come before the value, because FreeImage_SetTagValue copies as many bytes
      // as the tag's length says.
      FreeImage_SetTagCount(upright, 1);
      FreeImage_SetTagLength(upright, sizeof(one));
      FreeImage_SetTagValue(upright, &one);
      FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", upright);
      // FreeImage_SetMetadata stores a copy of its own, so the clone is still ours to delete.
      FreeImage_DeleteTag(upright);
    }
  }
  tag = nullptr;
  if (FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &tag) && tag) {
    const auto* bytes = static_cast<const unsigned char*>(FreeImage_GetTagValue(tag));
    const DWORD length = FreeImage_GetTagLength(tag);
    if (bytes && length > 0) {
      // The patch overwrites two bytes in a copy and keeps the size, so the length cloned with the
      // tag still fits.
      std::vector<unsigned char> raw(bytes, bytes + length);
      if (patchRawOrientation(raw)) {
        FITAG* patched = FreeImage_CloneTag(tag);
        if (patched) {
          FreeImage_SetTagValue(patched, raw.data());
          FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", patched);
          FreeImage_DeleteTag(patched);
        }
      }
    }
  }
}
