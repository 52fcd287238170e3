// What a result keeps of its source's samples and colours, format by format: a photograph of 16
// bits per sample keeps them wherever the output's format holds 16 bits (PNG, TIFF, JPEG 2000,
// PNM); a PNG's gAMA is applied as its decoders show it, and only where no profile or sRGB chunk
// says how to read the samples; a CMYK photograph with a CMYK profile comes back as RGB converted
// through that profile, carrying an RGB profile that matches its pixels.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <lodepng.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestFolders.h"
#include "tests/engine/fixtures/CmykPhotographs.h"
#include "tests/engine/fixtures/EngineFixtures.h"
#include "tests/engine/fixtures/FakeFileRoad.h"
#include "tests/engine/fixtures/PngChunks.h"

namespace {

std::string at(const std::string& name) { return zvtest::testFolder() + "/" + name; }

// The profile embedded in a file: lodepng reads a PNG's (the image library does not), the image
// library the others'.
std::vector<unsigned char> profileOf(const std::string& path) {
  if (FreeImage_GetFileType(path.c_str(), 0) == FIF_PNG) {
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    lodepng::State state;
    const std::string file = zvtest::readFile(path);
    if (lodepng::decode(pixels, w, h, state, reinterpret_cast<const unsigned char*>(file.data()),
                        file.size()) != 0 ||
        !state.info_png.iccp_defined)
      return {};
    return std::vector<unsigned char>(
        state.info_png.iccp_profile,
        state.info_png.iccp_profile + state.info_png.iccp_profile_size);
  }
  std::vector<unsigned char> profile;
  FIBITMAP* b =
      FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), FIF_LOAD_NOPIXELS);
  if (!b) return profile;
  const FIICCPROFILE* icc = FreeImage_GetICCProfile(b);
  if (icc && icc->data && icc->size)
    profile.assign(static_cast<unsigned char*>(icc->data),
                   static_cast<unsigned char*>(icc->data) + icc->size);
  FreeImage_Unload(b);
  return profile;
}

cmsColorSpaceSignature colourSpaceOf(const std::vector<unsigned char>& icc) {
  if (icc.empty()) return cmsSigMCH1Data;  // none: no profile
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!profile) return cmsSigMCH2Data;  // not a profile
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  cmsCloseProfile(profile);
  return space;
}

// The red, green and blue samples of a decoded 16-bit or 8-bit file at (x, y) from the top, in
// its own bits.
std::vector<unsigned> samplesAt(FIBITMAP* b, int x, int y) {
  const BYTE* line = FreeImage_GetScanLine(b, static_cast<int>(FreeImage_GetHeight(b)) - 1 - y);
  switch (FreeImage_GetImageType(b)) {
    case FIT_RGB16: {
      const FIRGB16& p = reinterpret_cast<const FIRGB16*>(line)[x];
      return {p.red, p.green, p.blue};
    }
    case FIT_RGBA16: {
      const FIRGBA16& p = reinterpret_cast<const FIRGBA16*>(line)[x];
      return {p.red, p.green, p.blue, p.alpha};
    }
    case FIT_UINT16: {
      const unsigned v = reinterpret_cast<const uint16_t*>(line)[x];
      return {v, v, v};
    }
    default: {
      const unsigned bytes = FreeImage_GetBPP(b) / 8;
      const BYTE* p = line + x * bytes;
      if (bytes == 1) return {p[0], p[0], p[0]};
      return {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
    }
  }
}

// A picture whose 16-bit samples have low bytes of their own (an 8-bit result would lose them).
// 64 x 48 pixels: the JPEG 2000 coder's resolution levels need 32 and more on each side.
zvfix::Picture fineRamp() {
  zvfix::Picture p = zvfix::smoothPicture(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      p.at(x, y)[1] = static_cast<float>(1000 + 19 * (x + 64 * y)) / 65535.0f;
  return p;
}

// A 16-bit grey PNG with alpha (colour type 4) of a ramp of its own in both samples.
std::string greyAlpha16Png(int width, int height) {
  std::vector<unsigned char> raw;
  for (int i = 0; i < width * height; ++i) {
    const unsigned grey = 3000 + 29 * static_cast<unsigned>(i),
                   alpha = 65535 - 17 * static_cast<unsigned>(i);
    for (unsigned v : {grey, alpha}) {
      raw.push_back(static_cast<unsigned char>(v >> 8));
      raw.push_back(static_cast<unsigned char>(v & 255));
    }
  }
  std::vector<unsigned char> png;
  lodepng::State state;
  state.info_raw.colortype = LCT_GREY_ALPHA;
  state.info_raw.bitdepth = 16;
  state.info_png.color.colortype = LCT_GREY_ALPHA;
  state.info_png.color.bitdepth = 16;
  state.encoder.auto_convert = 0;
  lodepng::encode(png, raw, static_cast<unsigned>(width), static_cast<unsigned>(height), state);
  return std::string(png.begin(), png.end());
}

TEST(DepthAndProfile, SixteenBitsPerSampleAreKeptWhereTheFormatHoldsThem) {
  zvfix::WriteOptions sixteen;
  sixteen.bitsPerSample = 16;
  const zvfix::Picture ramp = fineRamp();
  ASSERT_TRUE(zvfix::writePicture(at("scan.png"), ramp, sixteen));
  ASSERT_TRUE(zvfix::writePicture(at("scan.tif"), ramp, sixteen));
  ASSERT_TRUE(zvtest::writeFile(at("greyalpha.png"), greyAlpha16Png(64, 48)));
  struct Case {
    const char* input;
    const char* output;
    FREE_IMAGE_TYPE type;  // of the written file
  };
  const Case cases[] = {
      {"scan.png", "png", FIT_RGBA16},  // PNG is written RGBA, its alpha opaque
      {"scan.png", "tif", FIT_RGB16},   {"scan.png", "jp2", FIT_RGB16},
      {"scan.png", "j2k", FIT_RGB16},   {"scan.png", "ppm", FIT_RGB16},
      {"scan.tif", "png", FIT_RGBA16},  {"greyalpha.png", "png", FIT_RGBA16},
      {"scan.png", "jpg", FIT_BITMAP},  // JPEG holds 8 bits
      {"scan.png", "webp", FIT_BITMAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    const std::string output = at(std::string(c.input) + "." + c.output);
    std::string reason;
    ASSERT_EQ(zvfix::cleanWithFakeNetwork(at(c.input), output, 0.0f, reason), CleanOutcome::Cleaned)
        << reason;
    FIBITMAP* source = FreeImage_Load(FreeImage_GetFileType(at(c.input).c_str()),
                                      at(c.input).c_str(), PNG_IGNOREGAMMA);
    FIBITMAP* written = FreeImage_Load(FreeImage_GetFileType(output.c_str()), output.c_str(), 0);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(written), c.type);
    if (c.type != FIT_BITMAP) {
      // At strength 0 the 16-bit samples come back as they were, the alpha too.
      for (int x : {0, 17, 63})
        for (int y : {0, 11, 47}) {
          const std::vector<unsigned> in = samplesAt(source, x, y), out = samplesAt(written, x, y);
          for (size_t k = 0; k < in.size(); ++k) {
            EXPECT_EQ(out[k], in[k]) << x << "," << y << " " << k;
          }
          if (in.size() == 3 && out.size() == 4) {
            EXPECT_EQ(out[3], 65535u) << "opaque alpha";
          }
        }
    }
    FreeImage_Unload(written);
    FreeImage_Unload(source);
  }
  // A photograph of 8 bits per sample stays 8-bit in PNG.
  ASSERT_TRUE(zvfix::writePicture(at("eight.png"), ramp));
  std::string reason;
  ASSERT_EQ(zvfix::cleanWithFakeNetwork(at("eight.png"), at("eight_out.png"), 0.0f, reason),
            CleanOutcome::Cleaned);
  EXPECT_EQ(zvfix::decode(at("eight_out.png")).type, FIT_BITMAP);
}

TEST(DepthAndProfile, APngsGammaIsAppliedAsItsDecodersShowIt) {
  const std::string gammaOne = zvfix::pngChunk("gAMA", zvfix::bigEndian32Bytes(100000));
  const std::string gammaSrgb = zvfix::pngChunk("gAMA", zvfix::bigEndian32Bytes(45455));
  const std::string srgb = zvfix::pngChunk("sRGB", std::string(1, '\0'));
  // A profile the PNG's own iCCP chunk holds, written by the image library.
  zvfix::WriteOptions profiled;
  profiled.icc = zvfix::iccProfile("kept with its gamma");
  const zvfix::Picture grey{16, 12, std::vector<float>(16 * 12 * 3, 128.0f / 255.0f)};
  ASSERT_TRUE(zvfix::writePicture(at("profiled.png"), grey, profiled));
  const double shown = std::pow(128.0 / 255.0, 1.0 / 2.2);  // a linear 128 on a display of 2.2
  struct Case {
    const char* name;
    std::string png;
    double expected;  // the result's sample, 0 to 1
  };
  const Case cases[] = {
      {"linear.png", zvfix::withChunksAfterHeader(zvfix::flatPng(16, 12, 128), gammaOne), shown},
      {"linear16.png", zvfix::withChunksAfterHeader(zvfix::flatPng(16, 12, 128, 16), gammaOne),
       std::pow(128.0 * 257 / 65535.0, 1.0 / 2.2)},
      {"srgb.png", zvfix::withChunksAfterHeader(zvfix::flatPng(16, 12, 128), gammaOne + srgb),
       128.0 / 255.0},
      {"profiled.png", zvfix::withChunksAfterHeader(zvtest::readFile(at("profiled.png")), gammaOne),
       128.0 / 255.0},
      {"usual.png", zvfix::withChunksAfterHeader(zvfix::flatPng(16, 12, 128), gammaSrgb),
       128.0 / 255.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zvtest::writeFile(at(c.name), c.png));
    const std::string output = at(std::string(c.name) + ".out.png");
    std::string reason;
    ASSERT_EQ(zvfix::cleanWithFakeNetwork(at(c.name), output, 0.0f, reason), CleanOutcome::Cleaned)
        << reason;
    const zvfix::Decoded out = zvfix::decode(output);  // the result has no gAMA of its own
    ASSERT_EQ(out.width, 16);
    EXPECT_NEAR(out.at(5, 5)[0], c.expected, 1.0 / 255.0);
    if (std::string(c.name) == "linear16.png") {
      EXPECT_NE(out.type, FIT_BITMAP) << "16 bits kept";
    }
  }
  EXPECT_EQ(profileOf(at("profiled.png.out.png")), profiled.icc);
}

// Grey pixels whose profile is an RGB one: a grey file cannot carry that profile (PNG refuses
// it, a JPEG's or TIFF's would not describe its pixels), so they come back as RGB with it. Without
// a profile they come back grey.
TEST(DepthAndProfile, GreyPixelsWithAnRgbProfileComeBackAsRgbCarryingIt) {
  const zvfix::Picture grey{48, 32, std::vector<float>(48 * 32 * 3, 0.4f)};
  zvfix::WriteOptions profiled;
  profiled.icc = zvfix::iccProfile("an RGB profile on grey pixels");
  for (const char* extension : {"png", "jpg", "tif"}) {
    SCOPED_TRACE(extension);
    for (const bool withProfile : {true, false}) {
      const std::string input = at(std::string(withProfile ? "profiled." : "plain.") + extension);
      ASSERT_TRUE(zvfix::writePicture(input, grey, withProfile ? profiled : zvfix::WriteOptions{}));
      const std::string output = input + ".out." + extension;
      std::string reason;
      ASSERT_EQ(zvfix::cleanWithFakeNetwork(input, output, 0.0f, reason), CleanOutcome::Cleaned)
          << reason;
      const zvfix::Decoded out = zvfix::decode(output);
      const bool greyFile = out.type == FIT_UINT16 || (out.type == FIT_BITMAP && out.bpp == 8);
      EXPECT_EQ(greyFile, !withProfile);
      if (withProfile) {
        EXPECT_EQ(profileOf(output), profiled.icc);
      }
      EXPECT_NEAR(out.at(10, 10)[1], 0.4f, 2.0f / 255.0f);
    }
  }
}

TEST(DepthAndProfile, ACmykPhotographComesBackAsRgbConvertedThroughItsProfile) {
  const std::vector<uint8_t> cmyk = zvfix::cmykProfile();
  constexpr int kW = 40, kH = 30;
  ASSERT_TRUE(zvfix::writeCmykJpeg(at("print.jpg"), kW, kH, cmyk));
  ASSERT_TRUE(zvfix::writeCmykTiff(at("print8.tif"), kW, kH, 8, cmyk));
  ASSERT_TRUE(zvfix::writeCmykTiff(at("print16.tif"), kW, kH, 16, cmyk));
  const std::vector<float> inks = zvfix::cmykPicture(kW, kH);
  ASSERT_TRUE(zvfix::writeCmykJpeg(at("turned.jpg"), kW, kH, cmyk, 6));
  struct Case {
    const char* input;
    const char* output;
    float tolerance;  // the JPEG's own loss besides the profile's table
  };
  const Case cases[] = {
      {"print.jpg", "jpg", 0.04f},  {"print.jpg", "png", 0.03f},   {"print8.tif", "tif", 0.02f},
      {"print8.tif", "png", 0.02f}, {"print16.tif", "tif", 0.02f}, {"print16.tif", "webp", 0.02f},
      {"turned.jpg", "jpg", 0.04f},  // orientation 6: shown a quarter turned clockwise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    const std::string output = at(std::string(c.input) + "." + c.output);
    std::string reason;
    ASSERT_EQ(zvfix::cleanWithFakeNetwork(at(c.input), output, 0.0f, reason), CleanOutcome::Cleaned)
        << reason;
    EXPECT_EQ(colourSpaceOf(profileOf(output)), cmsSigRgbData) << "an RGB profile";
    const zvfix::Decoded out = zvfix::decode(output);
    const bool turned = std::string(c.input) == "turned.jpg";
    ASSERT_EQ(out.width, turned ? kH : kW);
    for (int x : {0, 20, 39})
      for (int y : {0, 15, 29}) {
        float expected[3];
        zvfix::throughProfile(cmyk, &inks[(static_cast<size_t>(y) * kW + x) * 4], expected);
        // Stored (x, y) shows at (kH - 1 - y, x) once turned upright.
        const float* shown = turned ? out.at(kH - 1 - y, x) : out.at(x, y);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(shown[k], expected[k], c.tolerance) << x << "," << y << " " << k;
      }
  }
}

}  // namespace
