// What the file road keeps of its source in every output format: a lossless WebP comes back
// lossless and unchanged at strength 0, a lossy source at the highest quality; JPEG 2000 from a
// lossless source is lossless; a transparent WebP keeps its alpha in a WebP; a PNG's or WebP's
// own colour profile and Exif orientation (which the image library does not read from them) come
// out as the README promises: the pixels upright, the profile embedded, the orientation tag 1;
// an animation at the output's place is not replaced by one picture.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/clean_file.h"
#include "engine/imageio/image_save.h"
#include "engine/photo_creator.h"
#include "support/TestFolders.h"
#include "test_processing_fake_backend.h"
#include "tests/engine/fixtures/EngineFixtures.h"

namespace {

std::string at(const std::string& name) { return zvtest::testFolder() + "/" + name; }

// Cleans input into output through CleanImageFile with the fake (unchanging) network.
CleanOutcome clean(const std::string& input, const std::string& output, float strength,
                   std::string& reason) {
  ZoruzEvodove engine(false);
  engine.inferenceEngines = {new Varnetic(new zvtest::EngineFakeBackend),
                             new Varnetic(new zvtest::EngineFakeBackend)};
  *engine.scale = 3;
  *engine.strength = strength;
  const CleanOutcome outcome = CleanImageFile(
      engine, input, output, false, [](void*, float) {}, reason);
  engine.device = nullptr;
  return outcome;
}

// A picture of noise, which no lossy coder keeps exactly.
zvfix::Picture noise(int width, int height) {
  zvfix::Picture p{width, height, std::vector<float>(static_cast<size_t>(width) * height * 3)};
  uint32_t state = 12345;
  for (float& v : p.rgb) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 24) / 255.0f;
  }
  return p;
}

double psnr(const zvfix::Decoded& a, const zvfix::Decoded& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = (a.rgba[i] - b.rgba[i]) * 255.0;
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

std::string le(uint32_t value, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((value >> (8 * i)) & 255);
  return s;
}

std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The chunk types of a WebP file, in order.
std::vector<std::string> webpChunkTypes(const std::string& file) {
  std::vector<std::string> types;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t length = static_cast<unsigned char>(file[at + 4]) |
                            static_cast<unsigned char>(file[at + 5]) << 8 |
                            static_cast<unsigned char>(file[at + 6]) << 16 |
                            static_cast<uint32_t>(static_cast<unsigned char>(file[at + 7])) << 24;
    types.push_back(file.substr(at, 4));
    at += 8 + length + (length & 1);
  }
  return types;
}

bool hasChunk(const std::string& file, const std::string& type) {
  for (const std::string& t : webpChunkTypes(file))
    if (t == type) return true;
  return false;
}

TEST(OutputKeepsSource, ALosslessWebpComesBackUnchangedAndALossySourceAtTheHighestQuality) {
  // Noise for the lossless sources, which any loss would show; a smooth picture for the lossy
  // ones (a lossy coder halves the colour resolution).
  const zvfix::Picture picture = noise(64, 48);
  const zvfix::Picture smooth = zvfix::smoothPicture(64, 48);
  zvfix::WriteOptions lossless;
  lossless.flags = WEBP_LOSSLESS;
  ASSERT_TRUE(zvfix::writePicture(at("lossless.webp"), picture, lossless));
  zvfix::WriteOptions lossy;
  lossy.flags = 90;
  ASSERT_TRUE(zvfix::writePicture(at("lossy.webp"), smooth, lossy));
  zvfix::WriteOptions superb;
  superb.flags = JPEG_QUALITYSUPERB;
  ASSERT_TRUE(zvfix::writePicture(at("photo.jpg"), smooth, superb));
  ASSERT_TRUE(zvfix::writePicture(at("scan.png"), picture));

  struct Case {
    const char* input;
    bool losslessOut;  // the output's picture is VP8L and its pixels are the input's
    double leastPsnr;  // lossy: the output against the input, in dB (the default quality of 75
                       // gives 44 dB for the lossy WebP, 43 for the JPEG)
  };
  for (const Case c : {Case{"lossless.webp", true, 0}, Case{"scan.png", true, 0},
                       Case{"lossy.webp", false, 50}, Case{"photo.jpg", false, 40}}) {
    SCOPED_TRACE(c.input);
    const std::string output = at(std::string(c.input) + ".out.webp");
    std::string reason;
    ASSERT_EQ(clean(at(c.input), output, 0.0f, reason), CleanOutcome::Cleaned) << reason;
    const std::string bytes = zvtest::readFile(output);
    EXPECT_EQ(hasChunk(bytes, "VP8L"), c.losslessOut);
    EXPECT_EQ(hasChunk(bytes, "VP8 "), !c.losslessOut);
    const zvfix::Decoded in = zvfix::decode(at(c.input)), out = zvfix::decode(output);
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 48);
    if (c.losslessOut) {
      EXPECT_EQ(in.rgba, out.rgba);
    } else {
      EXPECT_GT(psnr(in, out), c.leastPsnr) << "the highest quality keeps what the source had";
    }
  }
}

// JPEG 2000, like WebP, is written losslessly from a source stored losslessly and at the
// library's default rate from a lossy one.
TEST(OutputKeepsSource, JpegTwoThousandFromALosslessSourceIsLossless) {
  const zvfix::Picture picture = noise(64, 48);
  ASSERT_TRUE(zvfix::writePicture(at("scan.png"), picture));
  zvfix::WriteOptions superb;
  superb.flags = JPEG_QUALITYSUPERB;
  ASSERT_TRUE(zvfix::writePicture(at("photo.jpg"), zvfix::smoothPicture(64, 48), superb));
  for (const char* extension : {"jp2", "j2k"}) {
    for (const char* input : {"scan.png", "photo.jpg"}) {
      SCOPED_TRACE(std::string(input) + " to " + extension);
      const std::string output = at(std::string(input) + "." + extension);
      std::string reason;
      ASSERT_EQ(clean(at(input), output, 0.0f, reason), CleanOutcome::Cleaned) << reason;
      const zvfix::Decoded in = zvfix::decode(at(input)), out = zvfix::decode(output);
      ASSERT_EQ(out.width, 64);
      if (std::string(input) == "scan.png") {
        EXPECT_EQ(in.rgba, out.rgba);
      } else {
        EXPECT_GT(psnr(in, out), 35.0);
      }
    }
  }
}

// A WebP with transparency is cleaned into a WebP of its own (its default output) with its
// alpha; lossless stays lossless, the colours of every pixel that shows as they were.
TEST(OutputKeepsSource, ATransparentWebpComesBackAsAWebpWithItsAlpha) {
  constexpr int kW = 48, kH = 32;
  FIBITMAP* bitmap = FreeImage_Allocate(kW, kH, 32);
  for (int y = 0; y < kH; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < kW; ++x) {
      BYTE* p = line + x * 4;
      p[FI_RGBA_RED] = static_cast<BYTE>(40 + 4 * x);
      p[FI_RGBA_GREEN] = static_cast<BYTE>(90 + 3 * y);
      p[FI_RGBA_BLUE] = static_cast<BYTE>(200 - 2 * x);
      p[FI_RGBA_ALPHA] = static_cast<BYTE>(30 + 4 * x);  // 30 to 218: every pixel shows
    }
  }
  ASSERT_TRUE(FreeImage_Save(FIF_WEBP, bitmap, at("glass.webp").c_str(), WEBP_LOSSLESS));
  ASSERT_TRUE(FreeImage_Save(FIF_WEBP, bitmap, at("lossy.webp").c_str(), 90));
  FreeImage_Unload(bitmap);
  for (const char* input : {"glass.webp", "lossy.webp"}) {
    SCOPED_TRACE(input);
    const std::string output = at(std::string(input) + ".out.webp");
    std::string reason;
    ASSERT_EQ(clean(at(input), output, 0.0f, reason), CleanOutcome::Cleaned) << reason;
    const zvfix::Decoded in = zvfix::decode(at(input)), out = zvfix::decode(output);
    ASSERT_EQ(out.width, kW);
    const bool lossless = std::string(input) == "glass.webp";
    EXPECT_EQ(hasChunk(zvtest::readFile(output), "VP8L"), lossless);
    for (int x : {0, 20, 47}) {
      EXPECT_NEAR(out.at(x, 9)[3], in.at(x, 9)[3], lossless ? 0.0f : 2.0f / 255.0f) << x;
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(out.at(x, 9)[k], in.at(x, 9)[k], lossless ? 0.0f : 12.0f / 255.0f) << x;
    }
  }
}

uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG with a profile (written by the library) and an eXIf chunk (Make and orientation) put in
// after its header, as cameras and phones write them.
std::string pngWithExif(const zvfix::Picture& picture, const std::vector<unsigned char>& icc,
                        int orientation) {
  zvfix::WriteOptions options;
  options.icc = icc;
  if (!zvfix::writePicture(at("plain.png"), picture, options)) return std::string();
  std::string png = zvtest::readFile(at("plain.png"));
  const std::vector<unsigned char> block = zvfix::exifBlock("Phone", orientation);
  const std::string tiff(block.begin() + 6, block.end());  // the chunk holds no "Exif\0\0"
  const std::string chunk =
      be32(static_cast<uint32_t>(tiff.size())) + "eXIf" + tiff + be32(crc32("eXIf" + tiff));
  png.insert(8 + 25, chunk);  // after the signature and IHDR
  return png;
}

// A lossless WebP with a profile and an EXIF chunk without the "Exif\0\0" prefix, as the WebP
// container wants it (and as tools other than the image library write it).
std::string webpWithExif(const zvfix::Picture& picture, const std::vector<unsigned char>& icc,
                         int orientation) {
  zvfix::WriteOptions options;
  options.flags = WEBP_LOSSLESS;
  if (!zvfix::writePicture(at("plain.webp"), picture, options)) return std::string();
  const std::string plain = zvtest::readFile(at("plain.webp"));
  std::string vp8l;
  for (size_t at = 12; at + 8 <= plain.size();) {
    const uint32_t length = static_cast<unsigned char>(plain[at + 4]) |
                            static_cast<unsigned char>(plain[at + 5]) << 8 |
                            static_cast<unsigned char>(plain[at + 6]) << 16 |
                            static_cast<uint32_t>(static_cast<unsigned char>(plain[at + 7])) << 24;
    if (plain.compare(at, 4, "VP8L") == 0) vp8l = plain.substr(at, 8 + length + (length & 1));
    at += 8 + length + (length & 1);
  }
  auto chunk = [](const std::string& type, const std::string& data) {
    return type + le(static_cast<uint32_t>(data.size()), 4) + data +
           (data.size() % 2 ? std::string(1, '\0') : std::string());
  };
  const std::vector<unsigned char> block = zvfix::exifBlock("Phone", orientation);
  const std::string flags(1, '\x20' | '\x08');  // a profile and Exif
  const std::string body =
      "WEBP" +
      chunk("VP8X", flags + le(0, 3) + le(static_cast<uint32_t>(picture.width - 1), 3) +
                        le(static_cast<uint32_t>(picture.height - 1), 3)) +
      chunk("ICCP", std::string(icc.begin(), icc.end())) + vp8l +
      chunk("EXIF", std::string(block.begin() + 6, block.end()));
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// The profile embedded in an output file: the library's for the formats it reads profiles from,
// lodepng's for PNG (the library does not read a PNG's profile).
std::vector<unsigned char> embeddedProfile(const std::string& path) {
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

// The Exif orientation and camera make of an output file (0 and empty when it has none): read
// by the TIFF library from a TIFF file, by the image library from the others.
struct Tags {
  int orientation = 0;
  std::string make;
};
Tags tagsOf(const std::string& path) {
  Tags tags;
  if (FreeImage_GetFileType(path.c_str(), 0) == FIF_TIFF) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return tags;
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) == 1) tags.orientation = orientation;
    char* make = nullptr;
    if (TIFFGetField(tif, TIFFTAG_MAKE, &make) == 1 && make) tags.make = make;
    TIFFClose(tif);
    return tags;
  }
  FIBITMAP* b =
      FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), FIF_LOAD_NOPIXELS);
  if (!b) return tags;
  FITAG* tag = nullptr;
  if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, b, "Orientation", &tag) && tag)
    tags.orientation = *static_cast<const uint16_t*>(FreeImage_GetTagValue(tag));
  if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, b, "Make", &tag) && tag)
    tags.make = static_cast<const char*>(FreeImage_GetTagValue(tag));
  FreeImage_Unload(b);
  return tags;
}

TEST(OutputKeepsSource, APngOrWebpProfileAndOrientationReachEveryOutputFormat) {
  // Stored 30 x 20 with a white top-left pixel; orientation 6 shows it turned a quarter clockwise:
  // 20 x 30 with the white pixel at the top right.
  zvfix::Picture stored = zvfix::smoothPicture(30, 20);
  for (float& v : stored.rgb) v *= 0.6f;
  std::fill(stored.at(0, 0), stored.at(0, 0) + 3, 1.0f);
  const std::vector<unsigned char> icc = zvfix::iccProfile("kept through the road");
  ASSERT_TRUE(zvtest::writeFile(at("phone.png"), pngWithExif(stored, icc, 6)));
  ASSERT_TRUE(zvtest::writeFile(at("phone.webp"), webpWithExif(stored, icc, 6)));

  struct Output {
    const char* extension;
    bool holdsProfile;  // the library writes a profile into this format
    bool holdsExif;     // ... and the source's Exif tags
  };
  const Output outputs[] = {{"png", true, false}, {"tif", true, true},   {"jpg", true, true},
                            {"webp", true, true}, {"bmp", false, false}, {"tga", false, false},
                            {"ppm", false, false}};
  for (const char* input : {"phone.png", "phone.webp"}) {
    for (const Output& o : outputs) {
      SCOPED_TRACE(std::string(input) + " to " + o.extension);
      const std::string output = at(std::string(input) + "." + o.extension);
      std::string reason;
      ASSERT_EQ(clean(at(input), output, 0.0f, reason), CleanOutcome::Cleaned) << reason;
      const zvfix::Decoded d = zvfix::decode(output);
      ASSERT_EQ(d.width, 20);
      ASSERT_EQ(d.height, 30);
      EXPECT_GT(d.at(19, 0)[0], 0.9f) << "the white pixel is at the top right";
      EXPECT_LT(d.at(0, 0)[0], 0.7f);
      if (o.holdsProfile) {
        EXPECT_EQ(embeddedProfile(output), icc);
      }
      if (o.holdsExif) {
        const Tags tags = tagsOf(output);
        EXPECT_EQ(tags.orientation, 1);
        EXPECT_EQ(tags.make, "Phone");
      }
    }
  }
}

TEST(OutputKeepsSource, AnAnimationAtTheOutputIsNotReplacedByOnePicture) {
  // Two frames of a GIF, as the library writes an animation; one frame is an earlier result.
  FIBITMAP* rgb = FreeImage_Allocate(40, 30, 24);
  FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
  ASSERT_TRUE(FreeImage_Save(FIF_GIF, palette, at("earlier.gif").c_str(), 0));
  FIMULTIBITMAP* gif =
      FreeImage_OpenMultiBitmap(FIF_GIF, at("anim.gif").c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(gif, nullptr);
  FreeImage_AppendPage(gif, palette);
  FreeImage_AppendPage(gif, palette);
  FreeImage_CloseMultiBitmap(gif, 0);
  FreeImage_Unload(palette);
  FreeImage_Unload(rgb);
  std::string why;
  EXPECT_TRUE(ExistingOutputReplaceable(at("earlier.gif"), FIF_GIF, why)) << why;
  EXPECT_FALSE(ExistingOutputReplaceable(at("anim.gif"), FIF_GIF, why));
  EXPECT_EQ(why, at("anim.gif") +
                     " holds several pages; it is left as it is: a result replaces "
                     "only an image of its format");
}

}  // namespace
