// TIFF files whose pixels are not what they seem: a one-channel float TIFF keeps its range (values
// above 1 come back as floats, or the output is refused); a TIFF whose strips or tiles hold no
// data ("sparse") is refused rather than cleaned with black where they are; a tiny TIFF declaring
// a huge picture is refused from its strips' byte counts and its coder's largest expansion,
// within a few hundred megabytes. Whole TIFFs of every common coder still load.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/photo_creator.h"
#include "engine/photo_engine_loading.h"
#include "platform/Settings.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/AddressSpace.h"
#include "tests/engine/fixtures/EngineFixtures.h"
#include "tests/engine/fixtures/FakeFileRoad.h"

namespace {

std::string at(const std::string& name) { return zvtest::testFolder() + "/" + name; }

// A little-endian 8-bit RGB TIFF written by hand, so that its strips (or tiles) can be what no
// writer makes: each part's data as given, an empty one with byte count 0 and offset 0 (as sparse
// files leave a part out), and a byte count that may claim more than the data written.
struct HandTiff {
  HandTiff(uint32_t width, uint32_t height, uint16_t compression, uint32_t rowsPerStrip,
           uint32_t tileSide = 0)
      : width(width),
        height(height),
        compression(compression),
        rowsPerStrip(rowsPerStrip),
        tileSide(tileSide) {}
  uint32_t width, height;
  uint16_t compression;
  uint32_t rowsPerStrip;           // strips of so many rows, unless tiled
  uint32_t tileSide;               // non-zero: tiles of tileSide x tileSide
  std::vector<std::string> parts;  // the data of each strip or tile
  std::vector<uint32_t> claimed;   // byte counts to write instead of the data's sizes, if given
};

std::string handTiff(const HandTiff& t) {
  const bool tiled = t.tileSide > 0;
  const uint32_t n = static_cast<uint32_t>(t.parts.size());
  const uint32_t entries = tiled ? 11 : 10;
  const uint32_t bitsAt = 8 + 2 + entries * 12 + 4, offsetsAt = bitsAt + 6;
  const uint32_t countsAt = offsetsAt + 4 * n, dataAt = countsAt + 4 * n;
  std::vector<uint32_t> offsets, counts;
  uint32_t next = dataAt;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t size = static_cast<uint32_t>(t.parts[i].size());
    offsets.push_back(size == 0 ? 0 : next);
    counts.push_back(i < t.claimed.size() ? t.claimed[i] : size);
    next += size;
  }
  std::string f = "II";
  auto u16 = [&](uint32_t v) {
    f += static_cast<char>(v & 255);
    f += static_cast<char>((v >> 8) & 255);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  u16(42);
  u32(8);
  u16(entries);
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  // In rising tag order; one part's offset and count sit in their entries.
  entry(256, 4, 1, t.width);
  entry(257, 4, 1, t.height);
  entry(258, 3, 3, bitsAt);
  entry(259, 3, 1, t.compression);
  entry(262, 3, 1, PHOTOMETRIC_RGB);
  if (!tiled) entry(273, 4, n, n == 1 ? offsets[0] : offsetsAt);
  entry(277, 3, 1, 3);
  if (!tiled) {
    entry(278, 4, 1, t.rowsPerStrip);
    entry(279, 4, n, n == 1 ? counts[0] : countsAt);
  }
  entry(284, 3, 1, PLANARCONFIG_CONTIG);
  if (tiled) {
    entry(322, 4, 1, t.tileSide);
    entry(323, 4, 1, t.tileSide);
    entry(324, 4, n, n == 1 ? offsets[0] : offsetsAt);
    entry(325, 4, n, n == 1 ? counts[0] : countsAt);
  }
  u32(0);
  for (int i = 0; i < 3; ++i) u16(8);
  for (uint32_t i = 0; i < n; ++i) u32(offsets[i]);
  for (uint32_t i = 0; i < n; ++i) u32(counts[i]);
  for (const std::string& part : t.parts) f += part;
  return f;
}

// Raw 8-bit RGB rows of a grey.
std::string rawRows(uint32_t width, uint32_t rows, char level = 90) {
  return std::string(static_cast<size_t>(width) * rows * 3, level);
}

// A zlib stream of the bytes, as TIFF's deflate coder stores a strip.
std::string deflated(const std::string& raw) {
  std::vector<unsigned char> out;
  lodepng::compress(out, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  return std::string(out.begin(), out.end());
}

struct EngineLoad {
  ZoruzEvodove engine{false};
  bool ok = false;
  explicit EngineLoad(const std::string& path) { ok = LoadFileIntoEngine(engine, path); }
};

// A one-channel float TIFF whose samples run from 0 at the left to `largest` at the right.
bool writeGrayFloatTiff(const std::string& path, float largest) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const uint32_t width = 40, height = 20;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<float> row(width);
  for (uint32_t x = 0; x < width; ++x) row[x] = largest * static_cast<float>(x) / (width - 1);
  bool ok = true;
  for (uint32_t y = 0; y < height; ++y) ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) == 1;
  TIFFClose(tif);
  return ok;
}

TEST(TiffPixelData, AOneChannelFloatTiffKeepsItsRangeOrTheOutputIsRefused) {
  struct Case {
    float largest;         // of the source's samples
    const char* output;    // extension
    FREE_IMAGE_TYPE type;  // of the written file; FIT_UNKNOWN: refused
  };
  const Case cases[] = {
      {3.0f, "tif", FIT_FLOAT},    // values 0 to 3 as they were
      {3.0f, "png", FIT_UNKNOWN},  // PNG holds no values above 1
      {1.0f, "tif", FIT_UINT16},   // within 1: 16-bit grey, as before
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.largest) + " to " + c.output);
    const std::string input = at("gray" + std::to_string(n) + ".tif");
    const std::string output = at("gray" + std::to_string(n++) + "_out." + c.output);
    ASSERT_TRUE(writeGrayFloatTiff(input, c.largest));
    std::string reason;
    const CleanOutcome outcome = zvfix::cleanWithFakeNetwork(input, output, 0.0f, reason);
    if (c.type == FIT_UNKNOWN) {
      EXPECT_EQ(outcome, CleanOutcome::NotSaved);
      EXPECT_NE(reason.find("the photograph has values above 1"), std::string::npos) << reason;
      EXPECT_FALSE(zvtest::fileExists(output));
      continue;
    }
    ASSERT_EQ(outcome, CleanOutcome::Cleaned) << reason;
    FIBITMAP* written = FreeImage_Load(FIF_TIFF, output.c_str(), 0);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(written), c.type);
    ASSERT_EQ(FreeImage_GetWidth(written), 40u);
    const BYTE* line = FreeImage_GetScanLine(written, 10);
    for (int x : {0, 13, 26, 39}) {
      const float expected = c.largest * static_cast<float>(x) / 39.0f;
      const float value = c.type == FIT_FLOAT
                              ? reinterpret_cast<const float*>(line)[x]
                              : reinterpret_cast<const uint16_t*>(line)[x] / 65535.0f;
      EXPECT_NEAR(value, expected, 1e-4f) << "at " << x;
    }
    FreeImage_Unload(written);
  }
}

TEST(TiffPixelData, StripsOrTilesWithoutDataAreRefused) {
  // 64 x 480 pixels in 48 strips of 10 rows, 38 of them (rows 100 to 479) left out.
  HandTiff sparse{64, 480, COMPRESSION_NONE, 10};
  for (int s = 0; s < 48; ++s) sparse.parts.push_back(s < 10 ? rawRows(64, 10) : std::string());
  HandTiff whole = sparse;
  for (std::string& part : whole.parts) part = rawRows(64, 10);
  // 64 x 64 pixels in 16 tiles of 16 x 16, four left out.
  HandTiff sparseTiles{64, 64, COMPRESSION_NONE, 0, 16};
  for (int t = 0; t < 16; ++t) sparseTiles.parts.push_back(t % 4 == 3 ? "" : rawRows(16, 16));
  struct Case {
    const char* name;
    HandTiff tiff;
    const char* refusal;  // empty: loads
  };
  const Case cases[] = {
      {"sparse.tif", sparse, "the file is damaged (38 of its 48 strips hold no data)"},
      {"tiles.tif", sparseTiles, "the file is damaged (4 of its 16 tiles hold no data)"},
      {"whole.tif", whole, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zvtest::writeFile(at(c.name), handTiff(c.tiff)));
    EngineLoad load(at(c.name));
    EXPECT_EQ(load.ok, *c.refusal == 0) << load.engine.messageText;
    if (*c.refusal) {
      EXPECT_EQ(load.engine.messageText, c.refusal);
    } else {
      EXPECT_EQ(load.engine.imageHandler.loadedImage.height, 480);
    }
  }
}

// 20000 x 20000 pixels (1.2 GB as the library decodes them, 4.8 GB as floats) declared by files
// of a few hundred bytes: refused with 256 MB of address space beyond what the process has.
TEST(TiffPixelData, ATinyTiffDeclaringAHugePictureIsRefusedWithinAFewHundredMegabytes) {
  if (zvfix::kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
  constexpr uint32_t kSide = 20000;
  const std::string zeros(static_cast<size_t>(kSide) * 3 * 4, '\0');  // 4 rows
  struct Case {
    const char* name;
    uint16_t compression;
    std::string data;
    uint32_t claimed;  // the byte count written (0: the data's size)
  };
  const Case cases[] = {
      {"plain.tif", COMPRESSION_NONE, std::string(600, '\x40'), 0},
      {"deflate.tif", COMPRESSION_ADOBE_DEFLATE, deflated(zeros), 0},
      {"lzw.tif", COMPRESSION_LZW, std::string(300, '\x80'), 0},
      {"packbits.tif", COMPRESSION_PACKBITS, std::string(300, '\x81'), 0},
      // A byte count far beyond the file's end: only the bytes there count.
      {"claims.tif", COMPRESSION_NONE, std::string(600, '\x40'), 1200000000u},
  };
  setToReg("Zorvelline Qosh", "pixelLimit", "1000");  // the size limit lets them through
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandTiff tiff{kSide, kSide, c.compression, kSide};
    tiff.parts = {c.data};
    if (c.claimed) tiff.claimed = {c.claimed};
    const std::string bytes = handTiff(tiff);
    ASSERT_LT(bytes.size(), 2000u);
    ASSERT_TRUE(zvtest::writeFile(at(c.name), bytes));
    const std::string path = at(c.name);
    const std::string message = zvfix::inChildWithAddressSpace(uint64_t{256} << 20, [&path] {
      EngineLoad load(path);
      return load.ok ? std::string("loaded") : load.engine.messageText;
    });
    EXPECT_EQ(message, "the file is damaged (its " + std::to_string(bytes.size()) +
                           " bytes cannot hold the 20000 x 20000 pixels its header declares)");
  }
}

// What the bound must let through: photographs written by the image library with each coder.
TEST(TiffPixelData, WholeTiffsOfEveryCommonCoderLoad) {
  zvfix::Picture picture = zvfix::smoothPicture(300, 200);
  zvfix::addDarkSpecks(picture);
  struct Case {
    const char* name;
    int flags;
  };
  for (const Case& c : {Case{"none.tif", TIFF_NONE}, Case{"lzw.tif", TIFF_LZW},
                        Case{"deflate.tif", TIFF_DEFLATE}, Case{"adobe.tif", TIFF_ADOBE_DEFLATE},
                        Case{"packbits.tif", TIFF_PACKBITS}, Case{"jpeg.tif", TIFF_JPEG}}) {
    zvfix::WriteOptions options;
    options.flags = c.flags;
    ASSERT_TRUE(zvfix::writePicture(at(c.name), picture, options)) << c.name;
    EngineLoad load(at(c.name));
    EXPECT_TRUE(load.ok) << c.name << ": " << load.engine.messageText;
  }
  // A flat picture, which every coder squeezes the most.
  const zvfix::Picture flat{300, 200, std::vector<float>(300 * 200 * 3, 0.0f)};
  for (const Case& c : {Case{"flat_lzw.tif", TIFF_LZW}, Case{"flat_deflate.tif", TIFF_DEFLATE},
                        Case{"flat_packbits.tif", TIFF_PACKBITS}}) {
    zvfix::WriteOptions options;
    options.flags = c.flags;
    ASSERT_TRUE(zvfix::writePicture(at(c.name), flat, options)) << c.name;
    EngineLoad load(at(c.name));
    EXPECT_TRUE(load.ok) << c.name << ": " << load.engine.messageText;
  }
}

}  // namespace
