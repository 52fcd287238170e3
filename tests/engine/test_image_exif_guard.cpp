// A JPEG whose Exif block is malformed loads without that block (the image library would read
// outside its buffer while parsing it); sound Exif blocks reach the library unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/imageio/image_handler.h"
#include "engine/imageio/jpeg_exif_check.h"
#include "tests/engine/fixtures/EngineFixtures.h"
#include "tests/engine/fixtures/LoadedImage.h"
#include "tests/support/TestFolders.h"

namespace {

using Bytes = std::vector<unsigned char>;

// "Exif\0\0" + a TIFF header of the given byte order naming IFD0 at `ifdOffset`, then an IFD of
// `entries` Orientation entries written in full and `declaredCount` in its count field.
Bytes exifPayload(bool bigEndian, uint32_t ifdOffset, unsigned declaredCount, unsigned entries,
                  bool nextOffset = true) {
  // The directory is written right behind the eight-byte TIFF header, at offset 8, whatever
  // ifdOffset says; any other value makes the header point somewhere else. Offsets count from the
  // byte after the six-byte prefix. With two entries the block has 6 + 8 + 2 + 24 + 4 = 44 bytes,
  // 38 of them TIFF data.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](unsigned v) {
    if (bigEndian) {
      b.push_back((v >> 8) & 0xff);
      b.push_back(v & 0xff);
    } else {
      b.push_back(v & 0xff);
      b.push_back((v >> 8) & 0xff);
    }
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian) {
      // The order of the halves is chosen here and the order of the bytes within a half by u16, so
      // big-endian 8 comes out as 0, 0, 0, 8.
      u16(v >> 16), u16(v & 0xffff);
    } else {
      u16(v & 0xffff), u16(v >> 16);
    }
  };
  const unsigned char order = bigEndian ? 'M' : 'I';
  b.push_back(order);
  b.push_back(order);
  u16(42);
  u32(ifdOffset);
  u16(declaredCount);
  // One entry takes 12 bytes: the tag, type 3 (a 16-bit number), one value, then the value 6 in
  // the first half of the four-byte value field and padding in the second. The loop follows
  // entries and not declaredCount, so the count field can promise more than is there.
  for (unsigned i = 0; i < entries; ++i) u16(274), u16(3), u32(1), u16(6), u16(0);
  if (nextOffset) u32(0);
  return b;
}

// An IFD0 holding one Exif-directory pointer to `target`, followed by a sound empty directory.
Bytes exifWithSubDirectory(uint32_t target) {
  // The header is fixed to little-endian with its directory at offset 8. That directory ends at 8
  // + 2 + 12 + 4 = 26, where the second one starts, and the TIFF data ends at 32. So a target of
  // 26 is sound, 0 points into the header and 100 lies past the end.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) { b.push_back(v & 0xff), b.push_back((v >> 8) & 0xff); };
  auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  u16(1);
  // Tag 0x8769 with type 4 (a 32-bit number): the value is not data but the offset of a further
  // directory, which has to be checked like the first one.
  u16(0x8769), u16(4), u32(1), u32(target);
  u32(0);
  u16(0);  // directory at offset 26: no entries
  u32(0);
  return b;
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector and no error, so a test that depends on the
  // contents asserts on the size first.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// An APP1 segment (marker, length, payload).
Bytes app1(const Bytes& payload) {
  // The length field counts its own two bytes but not the marker: a payload of 32 bytes is written
  // as 34 in a segment of 36. It is big-endian even when the TIFF data inside is little-endian.
  const size_t length = payload.size() + 2;
  // Sized once, then filled: GCC 12 takes an insert after a four-byte start for a write past it.
  Bytes s(payload.size() + 4);
  s[0] = 0xFF;
  s[1] = 0xE1;
  s[2] = static_cast<unsigned char>(length >> 8);
  s[3] = static_cast<unsigned char>(length & 0xff);
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

const std::string kFixture = std::string(ZV_ENGINE_FIXTURES_DIR) + "/exif_ifd0_offset_zero.jpg";

}  // namespace

// The payload starts at the "Exif" prefix, without marker and length. The name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct ExifCase {
  const char* name;
  Bytes payload;
  bool sound;
};

// The instances below run as Cases/ExifSegmentCheck, so the plain TEST that uses the same suite
// name further down does not clash with this fixture.
class ExifSegmentCheck : public ::testing::TestWithParam<ExifCase> {};

TEST_P(ExifSegmentCheck, JudgesTheDirectoryLayout) {
  const ExifCase& c = GetParam();
  EXPECT_EQ(exifSegmentIsSound(c.payload.data(), c.payload.size()), c.sound);
}

// Each unsound case breaks one rule. Three declared entries need 8 + 2 + 36 + 4 = 50 bytes where
// two written ones leave 38. Offset 0xFFFFFFFF plus 2 wraps to 1 in 32 bits, so a bounds check
// that adds before it compares would accept it. Offset 4 lies in the file but inside the header,
// and NextOffsetCutOff ends right after its last entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExifSegmentCheck,
    ::testing::Values(
        ExifCase{"SoundLittleEndian", exifPayload(false, 8, 2, 2), true},
        ExifCase{"SoundBigEndian", exifPayload(true, 8, 1, 1), true},
        ExifCase{"SoundEmptyDirectory", exifPayload(false, 8, 0, 0), true},
        ExifCase{"FixtureWriterBlock", zvfix::exifBlock("Maker of long name", 6), true},
        ExifCase{"DirectoryAtOffsetZero", exifPayload(true, 0, 1, 1), false},
        ExifCase{"DirectoryInsideHeader", exifPayload(false, 4, 1, 1), false},
        ExifCase{"DirectoryPastTheEnd", exifPayload(false, 4000, 1, 1), false},
        ExifCase{"DirectoryOffsetWraps", exifPayload(false, 0xFFFFFFFFu, 1, 1), false},
        ExifCase{"EntryCountPastTheEnd", exifPayload(false, 8, 3, 2), false},
        ExifCase{"HugeEntryCount", exifPayload(true, 8, 0xFFFF, 1), false},
        ExifCase{"NextOffsetCutOff", exifPayload(false, 8, 1, 1, false), false},
        ExifCase{"SoundSubDirectory", exifWithSubDirectory(26), true},
        ExifCase{"SubDirectoryAtOffsetZero", exifWithSubDirectory(0), false},
        ExifCase{"SubDirectoryPastTheEnd", exifWithSubDirectory(100), false},
        ExifCase{"BadByteOrder",
                 Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 false},
        ExifCase{"WrongMagicNumber",
                 Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 false},
        ExifCase{"HeaderCutShort", Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42}, false},
        ExifCase{"NoExif", Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0}, false}),
    [](const ::testing::TestParamInfo<ExifCase>& param) { return std::string(param.param.name); });

// The kind of segment is told by the six-byte prefix alone, apart from whether its directories are
// sound. Five bytes of a real Exif payload are too few to hold it.
TEST(ExifSegmentCheck, OnlyExifPayloadsAreExifSegments) {
  const Bytes exif = exifPayload(false, 8, 1, 1);
  const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
  EXPECT_TRUE(isExifSegment(exif.data(), exif.size()));
  EXPECT_FALSE(isExifSegment(xmp.data(), xmp.size()));
  EXPECT_FALSE(isExifSegment(exif.data(), 5));
}

TEST(JpegExifSegments, RemovesOnlyTheMalformedSegments) {
  // The start-of-image marker and a small APP0 segment: length 4 is the two length bytes plus two
  // of payload.
  const Bytes start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
  const Bytes sound = app1(exifPayload(false, 8, 1, 1));
  const Bytes broken = app1(exifPayload(true, 0, 1, 1));
  const Bytes other = app1(Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0});
  // Scan data may hold bytes that look like an APP1 Exif segment: they are not metadata.
  const Bytes scan = {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
  const Bytes end = {0xFF, 0xD9};

  // The malformed segment comes twice with a foreign APP1 between, so the removal has to go on
  // after its first find and must not take the neighbour along. The Exif look-alike in the scan is
  // too short to be sound, so it would vanish too if the search ran on past the start of the scan.
  Bytes file = start;
  for (const Bytes* part : {&sound, &broken, &other, &broken, &scan, &end})
    file.insert(file.end(), part->begin(), part->end());
  Bytes expected = start;
  for (const Bytes* part : {&sound, &other, &scan, &end})
    expected.insert(expected.end(), part->begin(), part->end());

  Bytes cleaned;
  ASSERT_TRUE(removeMalformedExifSegments(file, cleaned));
  EXPECT_EQ(cleaned, expected);

  // Nothing to remove: false, and the caller keeps the original file.
  EXPECT_FALSE(removeMalformedExifSegments(expected, cleaned));
  // The vector still held the result of the first call, so this also shows that a call with
  // nothing to remove empties its output.
  EXPECT_TRUE(cleaned.empty());
  EXPECT_FALSE(removeMalformedExifSegments(Bytes{'G', 'I', 'F', '8'}, cleaned));
  EXPECT_FALSE(removeMalformedExifSegments(Bytes{}, cleaned));
}

TEST(JpegExifSegments, FindsASegmentAfterStrayBytesLikeTheDecoder) {
  // The decoder skips bytes that are not a marker (and stuffed 0xFF 0x00 pairs) before a segment.
  // So are an unknown marker's bytes (no length is read for it) and a length field below 2.
  Bytes file = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J',  'F',  0x00, 0x17, 0xFF,
                0x00, 0xFF, 0x3F, 0xEF, 0x0B, 0xFF, 0xE0, 0x00, 0x00, 0x01, 0x02};
  // The broken segment starts at byte 22, behind a whole APP0, two stray bytes, a stuffed pair,
  // the unknown marker 0xFF 0x3F with two more strays, and an APP0 whose length is 0.
  const size_t brokenAt = file.size();
  const Bytes broken = app1(exifPayload(true, 0, 1, 1));
  file.insert(file.end(), broken.begin(), broken.end());
  file.insert(file.end(), {0xFF, 0xD9});
  // The stray bytes stay as they were: only the segment is cut out, nothing else is tidied.
  Bytes expected(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(brokenAt));
  expected.insert(expected.end(), {0xFF, 0xD9});
  Bytes cleaned;
  ASSERT_TRUE(removeMalformedExifSegments(file, cleaned));
  EXPECT_EQ(cleaned, expected);
}

TEST(JpegExifSegments, ChecksASegmentCutShortByTheEndOfTheFile) {
  // The segment loses its last 4 of 36 bytes, so its length field of 34 reaches past the end of
  // the file. It is still judged by what is left, and the removal stops at the end of the data.
  Bytes file = {0xFF, 0xD8};
  const Bytes broken = app1(exifPayload(false, 0, 1, 1));
  file.insert(file.end(), broken.begin(), broken.end() - 4);
  Bytes cleaned;
  ASSERT_TRUE(removeMalformedExifSegments(file, cleaned));
  EXPECT_EQ(cleaned, (Bytes{0xFF, 0xD8}));
}

TEST(ImageExifGuard, LoadsThePhotographWhoseExifDirectoryIsAtOffsetZero) {
  ASSERT_FALSE(readBytes(kFixture).empty()) << kFixture;
  zvfix::Loaded photo;
  photo.load(kFixture);
  ASSERT_TRUE(photo.ok) << photo.errorText;
  EXPECT_EQ(photo.handler.loadedImage.width, 8);
  EXPECT_EQ(photo.handler.loadedImage.height, 6);
  EXPECT_EQ(photo.handler.loadedImage.channels, 3);
  EXPECT_EQ(photo.handler.sourceOrientation, 1);  // the broken block's values are not used
}

TEST(ImageExifGuard, SoundExifKeepsItsOrientationThroughTheLoader) {
  const std::string path = zvtest::testFolder() + "/rotated.jpg";
  zvfix::WriteOptions options;
  options.exifMake = "Maker";
  options.orientation = 6;  // stored sideways: the loader turns it upright
  ASSERT_TRUE(zvfix::writePicture(path, zvfix::smoothPicture(16, 8), options));

  Bytes cleaned;
  // False here means the loader works on the file as written, so the checks below show the
  // ordinary path for sound metadata.
  EXPECT_FALSE(removeMalformedExifSegments(readBytes(path), cleaned));
  // Only the header is asked for, since the tag is all that matters; the bitmap belongs to the
  // caller and is unloaded below.
  FIBITMAP* header = LoadBitmapCheckingExif(FIF_JPEG, path, FIF_LOAD_NOPIXELS);
  ASSERT_NE(header, nullptr);
  FITAG* make = nullptr;
  EXPECT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_MAIN, header, "Make", &make));
  FreeImage_Unload(header);

  zvfix::Loaded photo;
  photo.load(path);
  ASSERT_TRUE(photo.ok) << photo.errorText;
  // The orientation stays the one in the file although the pixels are already turned: 16 x 8
  // stored becomes 8 x 16 loaded.
  EXPECT_EQ(photo.handler.sourceOrientation, 6);
  EXPECT_EQ(photo.handler.loadedImage.width, 8);
  EXPECT_EQ(photo.handler.loadedImage.height, 16);
}

TEST(ImageExifGuard, AMalformedBlockInAWrittenPhotographIsDroppedNotThePicture) {
  const std::string path = zvtest::testFolder() + "/sound.jpg";
  ASSERT_TRUE(zvfix::writePicture(path, zvfix::smoothPicture(12, 10)));
  Bytes file = readBytes(path);
  ASSERT_GT(file.size(), 2u);
  // The count claims 0x4000 = 16384 entries, 196608 bytes, with a single one written.
  const Bytes broken = app1(exifPayload(false, 8, 0x4000, 1));
  // Metadata segments follow the two-byte start-of-image marker, so the block goes in at byte 2;
  // the size check above keeps that position valid.
  file.insert(file.begin() + 2, broken.begin(), broken.end());
  const std::string brokenPath = zvtest::testFolder() + "/broken.jpg";
  writeBytes(brokenPath, file);

  zvfix::Loaded photo;
  photo.load(brokenPath);
  ASSERT_TRUE(photo.ok) << photo.errorText;
  EXPECT_EQ(photo.handler.loadedImage.width, 12);
  EXPECT_EQ(photo.handler.loadedImage.height, 10);
}
