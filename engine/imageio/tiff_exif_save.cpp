#include "engine/imageio/tiff_exif_save.h"

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "engine/imageio/image_messages.h"

namespace {

// Text tags of the first directory that describe the photograph: TIFF tag and the image
// library's key for it.
struct MainTextTag {
  uint32_t id;
  const char* key;
};
constexpr MainTextTag kMainTextTags[] = {
    {270, "ImageDescription"}, {271, "Make"},   {272, "Model"},      {305, "Software"},
    {306, "DateTime"},         {315, "Artist"}, {33432, "Copyright"}};

const char* mainText(FIBITMAP* bitmap, const char* key) {
  FITAG* tag = nullptr;
  if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, key, &tag) || !tag ||
      FreeImage_GetTagType(tag) != FIDT_ASCII)
    return nullptr;
  const auto* text = static_cast<const char*>(FreeImage_GetTagValue(tag));
  return text && *text ? text : nullptr;
}

// Every tag of one metadata model. The search is bounded by the model's tag count: for a model
// that exists without tags the image library's search hands back a handle and no valid tag.
std::vector<FITAG*> tagsOf(FIBITMAP* bitmap, FREE_IMAGE_MDMODEL model) {
  std::vector<FITAG*> tags;
  const unsigned count = FreeImage_GetMetadataCount(model, bitmap);
  if (count == 0) return tags;
  FITAG* tag = nullptr;
  FIMETADATA* search = FreeImage_FindFirstMetadata(model, bitmap, &tag);
  if (!search) return tags;
  if (tag) tags.push_back(tag);
  for (unsigned i = 1; i < count; ++i) {
    tag = nullptr;
    if (!FreeImage_FindNextMetadata(search, &tag)) break;
    if (tag) tags.push_back(tag);
  }
  FreeImage_FindCloseMetadata(search);
  return tags;
}

// Sets one tag of the Exif directory from the image library's copy of it, when the TIFF
// library's definition of the field takes it as it is. True when it was set.
bool setExifField(TIFF* tif, FITAG* tag) {
  const uint32_t id = FreeImage_GetTagID(tag);
  const TIFFField* field = TIFFFindField(tif, id, TIFF_ANY);
  const void* value = FreeImage_GetTagValue(tag);
  const DWORD count = FreeImage_GetTagCount(tag);
  if (!field || !value || count == 0) return false;
  const FREE_IMAGE_MDTYPE type = FreeImage_GetTagType(tag);
  const TIFFDataType fieldType = TIFFFieldDataType(field);

  if (type == FIDT_ASCII) {
    return fieldType == TIFF_ASCII && TIFFSetField(tif, id, static_cast<const char*>(value)) == 1;
  }
  const bool bytes = (type == FIDT_UNDEFINED || type == FIDT_BYTE) &&
                     (fieldType == TIFF_UNDEFINED || fieldType == TIFF_BYTE);
  const bool shorts = type == FIDT_SHORT && fieldType == TIFF_SHORT;
  if (TIFFFieldPassCount(field)) {
    // Arrays of bytes (MakerNote, UserComment, ...) and of shorts (ISO speed ratings, ...).
    if (!bytes && !shorts) return false;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2)
      return TIFFSetField(tif, id, static_cast<uint32_t>(count), value) == 1;
    if (count > 0xFFFF) return false;
    return TIFFSetField(tif, id, static_cast<int>(count), value) == 1;
  }
  // Fixed-length byte arrays (ExifVersion, FlashpixVersion, ...).
  if (bytes && TIFFFieldReadCount(field) > 1 &&
      count == static_cast<DWORD>(TIFFFieldReadCount(field)))
    return TIFFSetField(tif, id, value) == 1;
  if (count != 1 || TIFFFieldReadCount(field) != 1) return false;
  switch (type) {
    case FIDT_SHORT:
      return fieldType == TIFF_SHORT &&
             TIFFSetField(tif, id, static_cast<int>(*static_cast<const uint16_t*>(value))) == 1;
    case FIDT_LONG:
      return fieldType == TIFF_LONG &&
             TIFFSetField(tif, id, *static_cast<const uint32_t*>(value)) == 1;
    case FIDT_RATIONAL: {
      const auto* r = static_cast<const uint32_t*>(value);
      if (fieldType != TIFF_RATIONAL || r[1] == 0) return false;
      return TIFFSetField(tif, id, static_cast<double>(r[0]) / static_cast<double>(r[1])) == 1;
    }
    case FIDT_SRATIONAL: {
      const auto* r = static_cast<const int32_t*>(value);
      if (fieldType != TIFF_SRATIONAL || r[1] == 0) return false;
      return TIFFSetField(tif, id, static_cast<double>(r[0]) / static_cast<double>(r[1])) == 1;
    }
    default:
      return false;
  }
}

}  // namespace

bool WriteTiffExifTags(const std::string& path, FIBITMAP* bitmap) {
  if (!bitmap) return false;
  std::vector<const MainTextTag*> mainTags;
  for (const MainTextTag& t : kMainTextTags)
    if (mainText(bitmap, t.key)) mainTags.push_back(&t);
  const std::vector<FITAG*> exifTags = tagsOf(bitmap, FIMD_EXIF_EXIF);
  if (mainTags.empty() && exifTags.empty()) return true;

  // Unknown private tags are expected here: the TIFF library's complaints are collected, not
  // printed.
  const ImageMessages quiet;
  bool ok = false;
  if (TIFF* tif = TIFFOpen(path.c_str(), "r+")) {
    for (const MainTextTag* t : mainTags) TIFFSetField(tif, t->id, mainText(bitmap, t->key));
    ok = TIFFRewriteDirectory(tif) == 1;

    if (ok && !exifTags.empty() && TIFFCreateEXIFDirectory(tif) == 0) {
      int set = 0;
      for (FITAG* tag : exifTags) set += setExifField(tif, tag) ? 1 : 0;
      uint64_t exifOffset = 0;
      if (set > 0 && TIFFWriteCustomDirectory(tif, &exifOffset) == 1 &&
          TIFFSetDirectory(tif, 0) == 1) {
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
        ok = TIFFRewriteDirectory(tif) == 1;
      }
    }
    TIFFClose(tif);
  }
  return ok;
}
