// Black-and-white photographs: a grayscale file comes back as grayscale in its own bit depth,
// without a trace of colour where specks were removed; gray pixels handed over in memory come
// back gray.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/plugin/PluginBundle.h"

namespace {

// A dusty grayscale photograph: 8 bits (palette of grays) or 16 bits per pixel.
bool writeGray(const std::string& path, int bits, const zvfix::Picture& picture) {
  const int w = picture.width, h = picture.height;
  // FreeImage_Allocate takes a bit depth, while 16-bit gray is a pixel type of its own and needs
  // FreeImage_AllocateT.
  FIBITMAP* b = bits == 16 ? FreeImage_AllocateT(FIT_UINT16, w, h) : FreeImage_Allocate(w, h, 8);
  if (!b) return false;
  if (bits == 8) {
    RGBQUAD* palette = FreeImage_GetPalette(b);
    // Entry i is gray level i, so a pixel's byte is its brightness as well as its palette index.
    for (int i = 0; i < 256; ++i)
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
  }
  for (int y = 0; y < h; ++y) {
    // FreeImage stores rows bottom-up: in a picture 48 high, row 0 goes to scanline 47.
    BYTE* line = FreeImage_GetScanLine(b, h - 1 - y);
    for (int x = 0; x < w; ++x) {
      // Only green is read, so the file is gray whatever red and blue hold. The samples must lie
      // in 0 to 1, and the casts below cut off the fraction: 0.5 becomes 127 in 8 bits and 32767
      // in 16.
      const float v = picture.at(x, y)[1];
      if (bits == 16)
        reinterpret_cast<uint16_t*>(line)[x] = static_cast<uint16_t>(v * 65535.0f);
      else
        line[x] = static_cast<BYTE>(v * 255.0f);
    }
  }
  // The outcome is held in a variable so that the bitmap is freed after a failed save too.
  const bool ok =
      FreeImage_Save(FreeImage_GetFIFFromFilename(path.c_str()), b, path.c_str(), 0) != FALSE;
  FreeImage_Unload(b);
  return ok;
}

class Grayscale : public ::testing::Test {
 protected:
  void SetUp() override {
    zvplug::loadPlugin(api);
    ASSERT_TRUE(api.ready()) << api.error;
    instance = api.create();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion ended SetUp early, and then there may be no instance to
    // clear.
    if (instance) api.clear(instance);
  }
  std::string textError() {
    char buffer[1024];
    api.textError(instance, buffer, sizeof buffer);
    return buffer;
  }
  zvplug::CInterface api;
  void* instance = nullptr;
};

TEST_F(Grayscale, AGrayFileComesBackGrayInItsOwnDepth) {
  struct Case {
    const char* input;
    int bits;
    const char* output;  // extension of the result
    FREE_IMAGE_TYPE type;
    unsigned bpp;
  };
  // A 16-bit input is expected at 8 bits only for the JPEG output, as baseline JPEG has no 16-bit
  // samples.
  const Case cases[] = {
      {"gray8.png", 8, "png", FIT_BITMAP, 8}, {"gray16.png", 16, "png", FIT_UINT16, 16},
      {"gray8.tif", 8, "tif", FIT_BITMAP, 8}, {"gray16.tif", 16, "tif", FIT_UINT16, 16},
      {"gray8.jpg", 8, "jpg", FIT_BITMAP, 8}, {"gray16.png", 16, "jpg", FIT_BITMAP, 8},
      {"gray8.png", 8, "bmp", FIT_BITMAP, 8},
  };
  for (const Case& c : cases) {
    const std::string folder = zvtest::testFolder();
    zvfix::Picture picture = zvfix::smoothPicture(64, 48);
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
      picture.rgb[i] = picture.rgb[i + 2] = picture.rgb[i + 1];
    const auto specks = zvfix::addDarkSpecks(picture);
    const std::string input = folder + "/" + c.input;
    ASSERT_TRUE(writeGray(input, c.bits, picture)) << c.input;
    // The input's full name stays in the output's, so gray16.png gives gray16.png.png and
    // gray16.png.jpg.
    const std::string output = folder + "/out/" + c.input + "." + c.output;
    // A return of 0 does not prove success, since refused files give 0 as well; the empty error
    // text checked next does.
    EXPECT_EQ(api.fromFile(instance, zvplug::wide(input).c_str(), zvplug::wide(output).c_str(), 3,
                           false, nullptr, 1.0f, 1.0f),
              0);
    ASSERT_EQ(textError(), "") << c.input << " -> " << c.output;

    // Loaded without conversion, so type, depth and colour type are those stored in the file.
    FIBITMAP* written = FreeImage_Load(FreeImage_GetFileType(output.c_str(), 0), output.c_str(), 0);
    ASSERT_NE(written, nullptr) << output;
    EXPECT_EQ(FreeImage_GetImageType(written), c.type) << output;
    EXPECT_EQ(FreeImage_GetBPP(written), c.bpp) << output;
    EXPECT_EQ(FreeImage_GetColorType(written), FIC_MINISBLACK) << output;
    FreeImage_Unload(written);
    const zvfix::Decoded decoded = zvfix::decode(output);
    ASSERT_EQ(decoded.width, 64);
    EXPECT_LT(zvfix::speckContrast(zvfix::toPicture(decoded), specks),
              zvfix::speckContrast(picture, specks) * 0.5f)
        << output << " is cleaned";
  }
}

TEST_F(Grayscale, GrayPixelsInMemoryComeBackGray) {
  zvfix::Picture picture = zvfix::smoothPicture(64, 48);
  zvfix::addDarkSpecks(picture);
  std::vector<float> rgba(static_cast<size_t>(64) * 48 * 4);
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    rgba[p * 4] = rgba[p * 4 + 1] = rgba[p * 4 + 2] = picture.rgb[p * 3 + 1];
    rgba[p * 4 + 3] = 1.0f;
  }
  // The call works in place on rgba, so the input must be copied first.
  const std::vector<float> before = rgba;
  ASSERT_EQ(api.fromMemory(instance, rgba.data(), 64, 48, nullptr), 0);
  size_t colored = 0;
  // The comparison is exact: the slightest difference between channels counts as colour.
  for (size_t p = 0; p < rgba.size() / 4; ++p)
    colored += rgba[p * 4] != rgba[p * 4 + 1] || rgba[p * 4] != rgba[p * 4 + 2] ? 1 : 0;
  EXPECT_EQ(colored, 0u);
  // Without this check, a call that left the buffer untouched would pass.
  EXPECT_NE(rgba, before) << "the specks were cleaned";
}

}  // namespace
