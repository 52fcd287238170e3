// The table of output formats: every format the save path accepts has a complete row, that is a
// bitmap layout whose line writer fills exactly its samples, and a file the library writes and
// reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_save.h"
#include "engine/imageio/output_formats.h"
#include "support/TestFolders.h"

namespace {

// The bits of one sample of a layout, from its largest sample; 0 when that is neither.
int sampleBits(const OutputLayout& layout) {
  return layout.largestSample == 255 ? 8 : layout.largestSample == 65535 ? 16 : 0;
}

// The bitmap type a layout's samples need.
FREE_IMAGE_TYPE typeFor(const OutputLayout& layout) {
  if (sampleBits(layout) == 8) return FIT_BITMAP;
  return layout.samplesPerPixel == 1   ? FIT_UINT16
         : layout.samplesPerPixel == 3 ? FIT_RGB16
                                       : FIT_RGBA16;
}

// Checks that the layout describes itself consistently and that its writer fills exactly its
// samples: a row of two pixels is written into a line with a sentinel behind it.
void expectCompleteLayout(const OutputLayout& layout, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_NE(layout.writeLine, nullptr);
  ASSERT_TRUE(layout.samplesPerPixel == 1 || layout.samplesPerPixel == 3 ||
              layout.samplesPerPixel == 4);
  ASSERT_NE(sampleBits(layout), 0);
  EXPECT_EQ(layout.bitsPerPixel, layout.samplesPerPixel * sampleBits(layout));
  EXPECT_EQ(layout.type, typeFor(layout));
  EXPECT_TRUE(!layout.alphaFromImage || layout.samplesPerPixel == 4);

  const size_t sampleBytes = static_cast<size_t>(sampleBits(layout)) / 8;
  const size_t lineBytes = 2 * static_cast<size_t>(layout.bitsPerPixel) / 8;
  // Pixel 0 beyond white (every sample at its largest), pixel 1 black and transparent.
  const float row[8] = {1.5f, 2.0f, 1.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<unsigned char> line(lineBytes + 8, 0xAB);
  layout.writeLine(row, 2, 4, line.data());
  auto sampleAt = [&](size_t i) {
    if (sampleBytes == 1) return static_cast<unsigned>(line[i]);
    uint16_t s;
    std::memcpy(&s, line.data() + 2 * i, 2);
    return static_cast<unsigned>(s);
  };
  const size_t samples = static_cast<size_t>(layout.samplesPerPixel);
  for (size_t i = 0; i < samples; ++i)
    EXPECT_EQ(sampleAt(i), layout.largestSample) << "white sample " << i;
  // Black: zero, except an opaque alpha sample, which is at its largest.
  unsigned largestInBlack = 0, zeroInBlack = 0;
  for (size_t i = samples; i < 2 * samples; ++i) {
    largestInBlack += sampleAt(i) == layout.largestSample ? 1 : 0;
    zeroInBlack += sampleAt(i) == 0 ? 1 : 0;
  }
  const unsigned opaqueAlpha = samples == 4 && !layout.alphaFromImage ? 1 : 0;
  EXPECT_EQ(largestInBlack, opaqueAlpha);
  EXPECT_EQ(zeroInBlack, samples - opaqueAlpha);
  for (size_t i = lineBytes; i < line.size(); ++i)
    EXPECT_EQ(line[i], 0xAB) << "the writer wrote beyond its two pixels";
}

// The first extension the library knows the format by ("tif" for TIFF).
std::string extensionOf(FREE_IMAGE_FORMAT format) {
  const char* list = FreeImage_GetFIFExtensionList(format);
  const std::string all = list ? list : "";
  return all.substr(0, all.find(','));
}

// A side every writer takes: icons are square, and the JPEG 2000 encoder's resolution levels need
// 32 pixels and more.
constexpr int kSide = 32;

// A kSide x kSide RGBA output: a gray ramp with a translucent half.
image_template<float> smallOutput() {
  auto* pixels = new float[kSide * kSide * 4];
  for (int i = 0; i < kSide * kSide; ++i) {
    const float v = static_cast<float>(i) / (kSide * kSide);
    pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = v;
    pixels[i * 4 + 3] = i < kSide * kSide / 2 ? 1.0f : 0.5f;
  }
  return image_template<float>(kSide, kSide, 4, pixels);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

struct Request {
  bool keepAlpha;
  int grayBits;  // 0: a colour picture
  bool deep;     // a source of 16 bits per sample
};

// Whether the library writes a bitmap of the layout in the format at all.
bool libraryWrites(FREE_IMAGE_FORMAT format, const OutputLayout& layout) {
  return layout.type != FIT_UNKNOWN && FreeImage_FIFSupportsExportType(format, layout.type) &&
         (layout.type != FIT_BITMAP || FreeImage_FIFSupportsExportBPP(format, layout.bitsPerPixel));
}

TEST(OutputFormats, EveryFormatTheSavePathAcceptsHasACompleteRow) {
  const Request requests[] = {{false, 0, false}, {true, 0, false}, {false, 8, false},
                              {false, 16, true}, {true, 16, true}, {false, 0, true},
                              {true, 0, true}};
  std::vector<std::string> accepted;
  for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(f);
    const std::string extension = extensionOf(format);
    for (const Request& r : requests) {
      OutputLayout layout;
      std::string error;
      KeptContent kept;
      kept.deep = r.deep;
      if (!ChooseOutputLayout(format, r.keepAlpha, r.grayBits, layout, error, kept)) {
        EXPECT_FALSE(error.empty());
        continue;
      }
      const std::string what = extension + (r.keepAlpha ? " with alpha" : "") + " gray bits " +
                               std::to_string(r.grayBits) + (r.deep ? " deep" : "");
      if (!r.grayBits && !r.deep) accepted.push_back(what);
      expectCompleteLayout(layout, what);
      const OutputFormatRow& row = OutputFormatRowOf(format);
      if (layout.samplesPerPixel != 1) {
        // A deep source takes the row's 16-bit layout wherever the library writes it.
        const OutputLayout& deep = r.keepAlpha ? row.deepWithAlpha : row.deepOpaque;
        const OutputLayout& colour = r.deep && libraryWrites(format, deep)
                                         ? deep
                                         : (r.keepAlpha ? row.withAlpha : row.opaque);
        EXPECT_EQ(layout.type, colour.type) << what;
        EXPECT_EQ(layout.bitsPerPixel, colour.bitsPerPixel) << what;
        EXPECT_EQ(layout.writeLine, colour.writeLine) << what;
      }

      // Through the save path: prepared, given its flags, written and read back whole; apart from
      // faults of the library's own writers: the JPEG XR encoder fails its first image in a
      // process ("Invalid instruction", which the save reports), the PSD writer leaks a little
      // memory on every file (not written under the leak checker).
      const bool writerFails = format == FIF_JXR || (format == FIF_PSD && kLeakChecked);
      ImageHandler handler;
      handler.outputImage = smallOutput();
      handler.grayImage = r.grayBits > 0;
      handler.sourceBitsPerSample = r.deep ? 16 : 8;
      const std::string path = zvtest::testTempFolder() + "out." + extension;
      ASSERT_TRUE(handler.PrepareDataForSaving(path, r.keepAlpha, error)) << what << ": " << error;
      EXPECT_EQ(FreeImage_GetImageType(handler.outputBitmap), layout.type) << what;
      EXPECT_EQ(FreeImage_GetBPP(handler.outputBitmap), static_cast<unsigned>(layout.bitsPerPixel))
          << what;
      ASSERT_TRUE(handler.SaveImageICC(error)) << what << ": " << error;
      EXPECT_EQ(handler.saveFlags, row.saveFlags) << what;
      if (writerFails) {
        FreeImage_Unload(handler.outputBitmap);
        continue;
      }
      ASSERT_TRUE(WriteOutputBitmap(handler, path, entryIdentity(path), error))
          << what << ": " << error;
      FIBITMAP* back = FreeImage_Load(format, path.c_str());
      ASSERT_NE(back, nullptr) << what;
      EXPECT_EQ(FreeImage_GetWidth(back), static_cast<unsigned>(kSide)) << what;
      EXPECT_EQ(FreeImage_GetHeight(back), static_cast<unsigned>(kSide)) << what;
      // 16 bits written are 16 bits read back.
      if (layout.largestSample == 65535) {
        EXPECT_EQ(FreeImage_GetImageType(back), layout.type) << what;
      }
      FreeImage_Unload(back);
    }
  }
  // The formats the product names in its messages are among them.
  for (const char* named : {"png", "tif", "jpg"})
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), std::string(named) + " gray bits 0"),
              accepted.end())
        << named;
}

}  // namespace

namespace {

// A result staged under a name of its own (zvclean's, for a result name without an extension)
// is written in its photograph's format: the extension a format is named with gives that format
// back for a source of it, also where two formats share one (binary and text PNM).
TEST(OutputFormats, TheExtensionOfASourcesFormatKeepsThatFormat) {
  for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(f);
    const std::string extension = ExtensionForFormat(format);
    EXPECT_EQ(extension.empty(), !FreeImage_FIFSupportsWriting(format)) << f;
    if (extension.empty()) continue;
    EXPECT_EQ(OutputFormatOf(".zv12-result" + extension, format), format) << extension;
  }
  struct Case {
    const char* name;
    FREE_IMAGE_FORMAT source, written;
  };
  for (const Case& c : {Case{"x.ppm", FIF_PPMRAW, FIF_PPMRAW}, Case{"x.ppm", FIF_PNG, FIF_PPM},
                        Case{"x.PPM", FIF_PPMRAW, FIF_PPMRAW}, Case{"x", FIF_PPMRAW, FIF_PPMRAW},
                        Case{"x.png", FIF_PPMRAW, FIF_PNG}, Case{"x.jpeg", FIF_JPEG, FIF_JPEG},
                        Case{"x.tif", FIF_UNKNOWN, FIF_TIFF}})
    EXPECT_EQ(OutputFormatOf(c.name, c.source), c.written) << c.name << " from " << c.source;
}

}  // namespace
