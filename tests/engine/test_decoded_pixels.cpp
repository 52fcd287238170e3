// The loader's float conversion gives exactly the image library's own float conversion for every
// layout a file may decode to, whether it is converted directly or through the library.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/imageio/decoded_pixels.h"
#include "support/TestFolders.h"

namespace {

struct Layout {
  const char* name;
  FREE_IMAGE_TYPE type;
  int bitsPerPixel;
  bool greyPalette;  // 8 bits and fewer: a grey ramp instead of random colours
};

// Odd sizes, and enough rows for the conversion to split them between threads.
constexpr int kWidth = 37;
constexpr int kHeight = 203;

FIBITMAP* randomBitmap(const Layout& layout, unsigned seed) {
  FIBITMAP* bitmap = FreeImage_AllocateT(layout.type, kWidth, kHeight, layout.bitsPerPixel);
  if (bitmap == nullptr) return nullptr;
  std::mt19937 random(seed);
  const unsigned pitch = FreeImage_GetPitch(bitmap);
  for (int y = 0; y < kHeight; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, y);
    if (layout.type == FIT_RGBF || layout.type == FIT_RGBAF) {
      auto* samples = reinterpret_cast<float*>(line);
      const int count = kWidth * (layout.type == FIT_RGBF ? 3 : 4);
      std::uniform_real_distribution<float> value(-0.5f, 1.5f);
      for (int i = 0; i < count; ++i) samples[i] = value(random);
    } else {
      for (unsigned i = 0; i < pitch; ++i) line[i] = static_cast<BYTE>(random());
    }
  }
  if (RGBQUAD* palette = FreeImage_GetPalette(bitmap)) {
    const unsigned colours = FreeImage_GetColorsUsed(bitmap);
    for (unsigned i = 0; i < colours; ++i) {
      const BYTE grey = static_cast<BYTE>(i * 255 / (colours - 1));
      palette[i].rgbRed = layout.greyPalette ? grey : static_cast<BYTE>(random());
      palette[i].rgbGreen = layout.greyPalette ? grey : static_cast<BYTE>(random());
      palette[i].rgbBlue = layout.greyPalette ? grey : static_cast<BYTE>(random());
    }
  }
  return bitmap;
}

TEST(DecodedPixels, EveryLayoutGivesTheLibrarysFloatConversionBitForBit) {
  const Layout layouts[] = {
      {"24 bits", FIT_BITMAP, 24, false},      {"32 bits", FIT_BITMAP, 32, false},
      {"8-bit palette", FIT_BITMAP, 8, false}, {"8-bit grey", FIT_BITMAP, 8, true},
      {"16-bit RGB", FIT_RGB16, 48, false},    {"16-bit RGBA", FIT_RGBA16, 64, false},
      {"float RGB", FIT_RGBF, 96, false},      {"float RGBA", FIT_RGBAF, 128, false},
      {"16-bit grey", FIT_UINT16, 16, false},  {"4-bit palette", FIT_BITMAP, 4, false},
      {"1 bit", FIT_BITMAP, 1, true},          {"16 bits 555", FIT_BITMAP, 16, false},
  };
  unsigned seed = 1;
  for (const Layout& layout : layouts) {
    FIBITMAP* bitmap = randomBitmap(layout, seed++);
    ASSERT_NE(bitmap, nullptr) << layout.name;
    FIBITMAP* expected = FreeImage_ConvertToRGBF(bitmap);
    ASSERT_NE(expected, nullptr) << layout.name;
    // A spare pixel past the end shows a conversion that writes beyond the image.
    const size_t rowFloats = size_t{kWidth} * 3;
    std::vector<float> rgb(rowFloats * kHeight + 3, -7.0f);
    EXPECT_TRUE(DecodedToFloatRGB(bitmap, rgb.data())) << layout.name;
    for (int y = 0; y < kHeight; ++y) {
      const BYTE* want = FreeImage_GetScanLine(expected, kHeight - 1 - y);
      ASSERT_EQ(std::memcmp(rgb.data() + y * rowFloats, want, rowFloats * sizeof(float)), 0)
          << layout.name << ", row " << y << " from the top";
    }
    EXPECT_EQ(rgb[rowFloats * kHeight], -7.0f) << layout.name;
    FreeImage_Unload(expected);
    FreeImage_Unload(bitmap);
  }
}

// A decoded bitmap without pixels is refused with the reason the user is shown, never silently.
// (The image library allocates no bitmap of width or height 0, and a load without the header-only
// flag gives pixels: a header-only read of a file stands for a load that returns one anyway.)
TEST(DecodedPixels, ABitmapWithoutPixelsIsRefusedWithItsReason) {
  FIBITMAP* whole = FreeImage_Allocate(8, 6, 24);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(DecodedPixelsMissing(whole), "");
  const std::string path = zvtest::testFolder() + "/small.png";
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, whole, path.c_str(), 0));
  FreeImage_Unload(whole);
  FIBITMAP* headerOnly = FreeImage_Load(FIF_PNG, path.c_str(), FIF_LOAD_NOPIXELS);
  ASSERT_NE(headerOnly, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(headerOnly), 8u);
  EXPECT_EQ(DecodedPixelsMissing(headerOnly), "the image library found no pixels in the file");
  FreeImage_Unload(headerOnly);
  EXPECT_EQ(DecodedPixelsMissing(nullptr), "the image library found no pixels in the file");
}

}  // namespace
