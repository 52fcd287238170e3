#include "engine/imageio/jpeg_exif_check.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kEntrySize = 12;
constexpr int kMaxDirectoryDepth = 3;

// The TIFF block inside an Exif segment, read with its own byte order.
struct TiffBlock {
  const unsigned char* data;
  size_t size;
  bool bigEndian;

  uint16_t read16(size_t at) const {
    return bigEndian ? uint16_t((data[at] << 8) | data[at + 1])
                     : uint16_t(data[at] | (data[at + 1] << 8));
  }
  uint32_t read32(size_t at) const {
    const uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2], b3 = data[at + 3];
    return bigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                     : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
  }
};

bool isDirectoryPointerTag(uint16_t tag) {
  return tag == 0x8769 /* Exif */ || tag == 0x8825 /* GPS */ || tag == 0xA005 /* interop */;
}

// A directory at `offset`: count, entries and the next-directory offset inside the block; the
// offset never points back into the 8-byte header.
bool directoryIsSound(const TiffBlock& tiff, uint64_t offset, int depth) {
  if (offset < 8 || offset + 2 > tiff.size) return false;
  const uint64_t count = tiff.read16(static_cast<size_t>(offset));
  const uint64_t entries = offset + 2;
  if (entries + count * kEntrySize + 4 > tiff.size) return false;
  if (depth >= kMaxDirectoryDepth) return true;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t entry = static_cast<size_t>(entries + i * kEntrySize);
    if (!isDirectoryPointerTag(tiff.read16(entry))) continue;
    // Only a single LONG or IFD value is a directory pointer; the library skips any other form.
    const uint16_t type = tiff.read16(entry + 2);
    if ((type != 4 && type != 13) || tiff.read32(entry + 4) != 1) continue;
    const uint64_t target = tiff.read32(entry + 8);
    if (target == offset || !directoryIsSound(tiff, target, depth + 1)) return false;
  }
  return true;
}

// The markers whose length field the decoder reads. It reads no length for restart markers, and
// reports other codes as unknown markers, which the image library lets pass: the decoder then
// looks for the next marker right after the code.
bool markerHasLength(unsigned char marker) {
  return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8) || marker == 0xDB || marker == 0xDC ||
         marker == 0xDD || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// The whole file in one read of its size (a photograph of 24 megapixels is several megabytes:
// reading it character by character into a growing vector took a tenth of a second); a file
// that is not seekable, or changes size meanwhile, is read to its end in blocks.
bool readFileBytes(const std::string& path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  in.seekg(0);
  if (size > 0 && in) bytes.resize(static_cast<size_t>(size));
  if (!bytes.empty()) in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (in.bad()) return false;
  bytes.resize(static_cast<size_t>(in.gcount() > 0 ? in.gcount() : 0));
  in.clear();
  constexpr size_t kBlock = 1 << 16;
  while (in) {
    const size_t at = bytes.size();
    bytes.resize(at + kBlock);
    in.read(reinterpret_cast<char*>(bytes.data() + at), kBlock);
    bytes.resize(at + static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

}  // namespace

bool isExifSegment(const unsigned char* payload, size_t size) {
  return payload && size >= sizeof(kExifHeader) &&
         std::memcmp(payload, kExifHeader, sizeof(kExifHeader)) == 0;
}

bool exifSegmentIsSound(const unsigned char* payload, size_t size) {
  if (!isExifSegment(payload, size)) return false;
  TiffBlock tiff{payload + sizeof(kExifHeader), size - sizeof(kExifHeader), false};
  if (tiff.size < 8) return false;
  if (std::memcmp(tiff.data, "II*\0", 4) == 0) {
    tiff.bigEndian = false;
  } else if (std::memcmp(tiff.data, "MM\0*", 4) == 0) {
    tiff.bigEndian = true;
  } else {
    return false;
  }
  return directoryIsSound(tiff, tiff.read32(4), 0);
}

bool removeMalformedExifSegments(const std::vector<unsigned char>& file,
                                 std::vector<unsigned char>& cleaned) {
  cleaned.clear();
  const size_t n = file.size();
  if (n < 4 || file[0] != 0xFF || file[1] != 0xD8) return false;

  std::vector<std::pair<size_t, size_t>> removed;  // [begin, end) of each dropped segment
  size_t pos = 2;
  while (pos < n) {
    // Like the decoder, skip stray bytes up to the next 0xFF, then fill bytes before the code.
    while (pos < n && file[pos] != 0xFF) ++pos;
    const size_t segmentStart = pos;
    while (pos < n && file[pos] == 0xFF) ++pos;
    if (pos >= n) break;
    const unsigned char marker = file[pos++];
    if (marker == 0x00) continue;                 // a stuffed 0xFF, not a marker
    if (marker == 0xDA || marker == 0xD9) break;  // scan data or end: no more metadata
    if (!markerHasLength(marker)) continue;
    if (pos + 2 > n) break;
    const size_t length = (size_t(file[pos]) << 8) | file[pos + 1];
    if (length < 2) {
      // The decoder reads a bogus length as an empty segment and goes on after the length field.
      pos += 2;
      continue;
    }
    // A segment cut short by the end of the file is checked with the bytes that are there.
    const size_t end = pos + length > n ? n : pos + length;
    const unsigned char* payload = file.data() + pos + 2;
    const size_t payloadSize = end - (pos + 2);
    if (marker == 0xE1 && isExifSegment(payload, payloadSize) &&
        !exifSegmentIsSound(payload, payloadSize))
      removed.emplace_back(segmentStart, end);
    pos = end;
  }
  if (removed.empty()) return false;

  cleaned.reserve(n);
  size_t copied = 0;
  for (const auto& range : removed) {
    cleaned.insert(cleaned.end(), file.begin() + copied, file.begin() + range.first);
    copied = range.second;
  }
  cleaned.insert(cleaned.end(), file.begin() + copied, file.end());
  return true;
}

FIBITMAP* LoadBitmapCheckingExif(FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
  if (format != FIF_JPEG) return FreeImage_Load(format, path.c_str(), flags);
  std::vector<unsigned char> file;
  std::vector<unsigned char> cleaned;
  if (!readFileBytes(path, file) || !removeMalformedExifSegments(file, cleaned))
    return FreeImage_Load(format, path.c_str(), flags);
  file.clear();
  file.shrink_to_fit();
  if (cleaned.size() > UINT32_MAX) return nullptr;  // beyond what a memory stream can hold
  FIMEMORY* memory = FreeImage_OpenMemory(cleaned.data(), static_cast<DWORD>(cleaned.size()));
  if (!memory) return nullptr;
  FIBITMAP* bitmap = FreeImage_LoadFromMemory(format, memory, flags);
  FreeImage_CloseMemory(memory);
  return bitmap;
}
