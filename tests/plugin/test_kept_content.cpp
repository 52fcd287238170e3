// What a photograph holds beyond its colours is kept where the output's format can hold it, and
// otherwise refused with the reason: its transparency, float values above 1; files whose content
// the loader would drop or change (the pages after the first, LogLuv colours) are refused.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/plugin/HostFixture.h"

namespace {

// Runs the file road and gives getTextError: empty when the output holds the result.
class KeptContent : public zvplug::HostFixture {
 protected:
  std::string cleaned(const std::string& input, const std::string& output, float strength = 1.0f) {
    EXPECT_EQ(clean(input, output, strength), 0);
    return textError();
  }
};

// A bitmap of the given type whose alpha runs from 0 at the left to 1 at the right.
FIBITMAP* gradientAlphaBitmap(FREE_IMAGE_TYPE type, int width, int height) {
  FIBITMAP* bitmap = FreeImage_AllocateT(type, width, height, type == FIT_BITMAP ? 32 : 0);
  for (int y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < width; ++x) {
      const float a = static_cast<float>(x) / static_cast<float>(width - 1);
      if (type == FIT_BITMAP) {
        BYTE* p = line + x * 4;
        p[FI_RGBA_RED] = 200;
        p[FI_RGBA_GREEN] = 120;
        p[FI_RGBA_BLUE] = 60;
        p[FI_RGBA_ALPHA] = static_cast<BYTE>(std::lround(a * 255.0f));
      } else {
        auto* p = reinterpret_cast<FIRGBA16*>(line) + x;
        p->red = 50000;
        p->green = 30000;
        p->blue = 10000;
        p->alpha = static_cast<WORD>(std::lround(a * 65535.0f));
      }
    }
  }
  return bitmap;
}

TEST_F(KeptContent, TransparencyIsKeptOrTheOutputRefused) {
  struct Case {
    const char* input;
    FREE_IMAGE_FORMAT inputFormat;
    FREE_IMAGE_TYPE type;
    const char* output;
    const char* refusal;  // empty: written with the input's alpha
  };
  const Case cases[] = {
      {"rgba.png", FIF_PNG, FIT_BITMAP, "rgba_out.png", ""},
      {"rgba.tif", FIF_TIFF, FIT_RGBA16, "rgba_out.tif", ""},
      {"rgba8.tif", FIF_TIFF, FIT_BITMAP, "rgba8_out.tif", ""},
      {"rgba2.png", FIF_PNG, FIT_BITMAP, "rgba_out.jpg",
       "the photograph has transparency, which JPEG files cannot hold here"},
  };
  for (const Case& c : cases) {
    const std::string input = folder() + "/" + c.input;
    FIBITMAP* bitmap = gradientAlphaBitmap(c.type, 40, 20);
    ASSERT_TRUE(FreeImage_Save(c.inputFormat, bitmap, input.c_str(), 0));
    FreeImage_Unload(bitmap);
    const std::string output = folder() + "/" + c.output;
    const std::string error = cleaned(input, output);
    if (*c.refusal) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.input << ": " << error;
      EXPECT_FALSE(zvtest::fileExists(output)) << c.output;
      continue;
    }
    EXPECT_EQ(error, "") << c.input;
    const zvfix::Decoded written = zvfix::decode(output);
    ASSERT_EQ(written.width, 40) << c.output;
    for (int x = 0; x < 40; x += 13)
      EXPECT_NEAR(written.at(x, 10)[3], static_cast<float>(x) / 39.0f, 1.0f / 255.0f)
          << c.output << " at " << x;
  }
}

// A float TIFF of a high dynamic range: values above 1 come back as they were in a float TIFF,
// and a format that cannot hold them is refused. At strength 0 every pixel must come back as it
// went in, whatever the network makes of it.
TEST_F(KeptContent, FloatValuesAboveOneAreKeptOrTheOutputRefused) {
  const std::string input = folder() + "/bright.tif";
  FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBF, 48, 32);
  for (int y = 0; y < 32; ++y) {
    auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(bitmap, y));
    for (int x = 0; x < 48; ++x) line[x] = FIRGBF{x < 24 ? 2.5f : 0.4f, 0.3f, 0.2f};
  }
  ASSERT_TRUE(FreeImage_Save(FIF_TIFF, bitmap, input.c_str(), 0));
  FreeImage_Unload(bitmap);

  const std::string output = folder() + "/bright_out.tif";
  EXPECT_EQ(cleaned(input, output, 0.0f), "");
  // Read as stored: the image library's RGBA float conversion would limit the samples to 1.
  FIBITMAP* written = FreeImage_Load(FIF_TIFF, output.c_str(), 0);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(FreeImage_GetImageType(written), FIT_RGBF);
  ASSERT_EQ(FreeImage_GetWidth(written), 48u);
  const auto* row = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(written, 16));
  EXPECT_NEAR(row[5].red, 2.5f, 1e-4f);
  EXPECT_NEAR(row[40].red, 0.4f, 1e-4f);
  EXPECT_NEAR(row[40].green, 0.3f, 1e-4f);
  FreeImage_Unload(written);

  const std::string png = folder() + "/bright_out.png";
  EXPECT_NE(cleaned(input, png).find("the photograph has values above 1"), std::string::npos)
      << textError();
  EXPECT_FALSE(zvtest::fileExists(png));
}

// Writes a 3-channel LogLuv TIFF of a mid grey.
bool writeLogLuvTiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const uint32_t width = 16, height = 8;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
  TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<float> row(width * 3);
  for (uint32_t x = 0; x < width; ++x) {
    row[x * 3 + 0] = 0.19f;  // X, Y, Z of a grey at the white point D65
    row[x * 3 + 1] = 0.2f;
    row[x * 3 + 2] = 0.218f;
  }
  bool ok = true;
  for (uint32_t y = 0; y < height; ++y) ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) == 1;
  TIFFClose(tif);
  return ok;
}

TEST_F(KeptContent, FilesWhoseContentWouldBeDroppedOrChangedAreRefused) {
  const std::string pages = folder() + "/pages.tif";
  ASSERT_TRUE(zvplug::writeTiffPages(pages, 3));
  EXPECT_NE(cleaned(pages, "").find("the TIFF file holds 3 pages"), std::string::npos)
      << textError();
  EXPECT_FALSE(zvtest::fileExists(folder() + "/Retouched/pages_retouched.tif"));

  const std::string logLuv = folder() + "/light.tif";
  ASSERT_TRUE(writeLogLuvTiff(logLuv));
  EXPECT_NE(cleaned(logLuv, "").find("it is a LogLuv TIFF"), std::string::npos) << textError();
  EXPECT_FALSE(zvtest::fileExists(folder() + "/Retouched/light_retouched.tif"));

  // A TIFF whose second directory is a reduced-resolution preview is one picture.
  const std::string preview = folder() + "/preview.tif";
  {
    TIFF* tif = TIFFOpen(preview.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (int k = 0; k < 2; ++k) {
      const uint32_t w = k == 0 ? 32 : 8, h = k == 0 ? 24 : 6;
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, k == 0 ? 0 : FILETYPE_REDUCEDIMAGE);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      std::vector<unsigned char> row(w * 3, 120);
      for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
  }
  EXPECT_EQ(cleaned(preview, ""), "");
  EXPECT_EQ(zvfix::decode(folder() + "/Retouched/preview_retouched.tif").width, 32);
}

}  // namespace
