// Files that must not be taken for a photograph: a JPEG or TIFF cut short (the image library
// would fill the rest with grey or streaks), files that are no image, and files that declare far
// more pixels than this computer holds (refused from their header, before anything is decoded).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "engine/clean_file.h"
#include "engine/imageio/image_handler.h"
#include "engine/photo_creator.h"
#include "engine/photo_engine_loading.h"
#include "platform/Memory.h"
#include "platform/Settings.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/AddressSpace.h"
#include "tests/engine/fixtures/EngineFixtures.h"
#include "tests/engine/fixtures/LoadedImage.h"

namespace {

std::string at(const std::string& name) { return zvtest::testFolder() + "/" + name; }

// A little-endian, uncompressed RGB TIFF whose directory comes before its pixels (as cameras and
// scanners write them), so that a cut file keeps its directory and loses pixels.
std::string tiffDirectoryFirst(int width, int height) {
  std::string f;
  auto u16 = [&](unsigned v) {
    f += static_cast<char>(v & 255);
    f += static_cast<char>((v >> 8) & 255);
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  const unsigned rows = 8, strips = (height + rows - 1) / rows, entries = 10;
  const unsigned bitsAt = 8 + 2 + entries * 12 + 4, offsetsAt = bitsAt + 6;
  const unsigned countsAt = offsetsAt + 4 * strips, pixelsAt = countsAt + 4 * strips;
  f += "II";
  u16(42);
  u32(8);
  u16(entries);
  auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 3, bitsAt);
  entry(259, 3, 1, 1);  // no compression
  entry(262, 3, 1, 2);  // RGB
  entry(273, 4, strips, offsetsAt);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, rows);
  entry(279, 4, strips, countsAt);
  entry(284, 3, 1, 1);
  u32(0);
  for (int i = 0; i < 3; ++i) u16(8);
  for (unsigned s = 0; s < strips; ++s) u32(pixelsAt + s * rows * width * 3);
  for (unsigned s = 0; s < strips; ++s)
    u32(std::min<unsigned>(rows, height - s * rows) * width * 3);
  for (int i = 0; i < width * height * 3; ++i) f += static_cast<char>(60 + (i * 7) % 120);
  return f;
}

uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG file that declares a grayscale image of width x height pixels.
std::string pngDeclaring(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  const std::string header = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
  // A deflate stream of zeros (no end): decoding it would fill the declared rows.
  const std::string zeros("\x78\x01\x00\x00\x80\xff\x7f", 7);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zeros) +
         chunk("IEND", "");
}

// Fixed readings of the memory below a fake /proc and /sys (files relative to it), so that the
// default limit does not follow what the other programs on this computer happen to use.
class FakeMemory {
 public:
  explicit FakeMemory(const std::map<std::string, std::string>& files) {
    const std::string root = zvtest::testFolder() + "/system";
    for (const auto& [path, content] : files) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
      EXPECT_TRUE(zvtest::writeFile(root + "/" + path, content));
    }
    setMemoryReadingsRoot(root);
  }
  ~FakeMemory() { setMemoryReadingsRoot(""); }
  FakeMemory(const FakeMemory&) = delete;
  FakeMemory& operator=(const FakeMemory&) = delete;
};

std::string availableKiB(uint64_t kib) {
  return "MemTotal: 98000000 kB\nMemAvailable: " + std::to_string(kib) + " kB\n";
}

// Loads through the engine as the file road does; the message is the loader's reason.
struct EngineLoad {
  ZoruzEvodove engine{false};
  bool ok = false;
  explicit EngineLoad(const std::string& path) { ok = LoadFileIntoEngine(engine, path); }
};

TEST(DamagedFiles, CutJpegAndTiffAreRefusedAsDamaged) {
  zvfix::Picture picture = zvfix::smoothPicture(600, 400);
  zvfix::addDarkSpecks(picture);
  ASSERT_TRUE(zvfix::writePicture(at("whole.jpg"), picture));
  const std::string jpeg = zvtest::readFile(at("whole.jpg"));
  const std::string tiff = tiffDirectoryFirst(64, 48);
  ASSERT_TRUE(zvtest::writeFile(at("whole.tif"), tiff));
  ASSERT_TRUE(zvtest::writeFile(at("cut.jpg"), jpeg.substr(0, jpeg.size() / 3)));
  ASSERT_TRUE(zvtest::writeFile(at("cut.tif"), tiff.substr(0, tiff.size() / 3)));

  struct Case {
    const char* file;
    std::string reason;  // empty: loads
  };
  // The cut TIFF's strips no longer reach their declared bytes: refused before it is decoded.
  const std::string cutTiff = "the file is damaged (its " + std::to_string(tiff.size() / 3) +
                              " bytes cannot hold the 64 x 48 pixels its header declares)";
  for (const Case& c : {Case{"whole.jpg", ""}, Case{"whole.tif", ""},
                        Case{"cut.jpg", "the file is damaged (Premature end of JPEG file)"},
                        Case{"cut.tif", cutTiff}}) {
    EngineLoad load(at(c.file));
    EXPECT_EQ(load.ok, c.reason.empty()) << c.file;
    EXPECT_EQ(load.engine.messageText.rfind(c.reason, 0), 0u)
        << c.file << ": " << load.engine.messageText;
    EXPECT_EQ(load.engine.imageHandler.loadedImage.data == nullptr, !c.reason.empty()) << c.file;
  }
}

// A small RGB PSD of raw planes, written by hand: the library's own PSD writer leaks a block of
// each file it writes, which the leak checker would count against the test.
std::string rawPsd(int width = 40, int height = 30) {
  std::string bytes = "8BPS";
  const auto put = [&bytes](uint32_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>((value >> shift) & 0xff));
  };
  put(1, 2);  // version
  put(0, 4);  // reserved, six bytes
  put(0, 2);
  put(3, 2);  // channels
  put(static_cast<uint32_t>(height), 4);
  put(static_cast<uint32_t>(width), 4);
  put(8, 2);  // bits per channel
  put(3, 2);  // RGB
  put(0, 4);  // no colour-mode data
  put(0, 4);  // no image resources
  put(0, 4);  // no layers
  put(0, 2);  // raw planes
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        bytes.push_back(static_cast<char>(40 + (x * 7 + y * 13 + c * 29) % 170));
  return bytes;
}

// A small 24-bit picture in the format the library writes for the name, as the file's bytes.
std::string encoded(FREE_IMAGE_FORMAT format, int flags, int width = 40, int height = 30,
                    int bits = 24) {
  FIBITMAP* rgb = FreeImage_Allocate(width, height, 24);
  for (int y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(rgb, y);
    for (int i = 0; i < width * 3; ++i) line[i] = static_cast<BYTE>(40 + (i * 7 + y * 13) % 170);
  }
  FIBITMAP* bitmap = bits == 8 ? FreeImage_ColorQuantize(rgb, FIQ_WUQUANT) : rgb;
  FIMEMORY* memory = FreeImage_OpenMemory();
  FreeImage_SaveToMemory(format, bitmap, memory, flags);
  BYTE* data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &data, &size);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FreeImage_CloseMemory(memory);
  if (bitmap != rgb) FreeImage_Unload(bitmap);
  FreeImage_Unload(rgb);
  return bytes;
}

// A GIF of two frames, as the library writes an animation.
std::string animatedGif() {
  const std::string frame = encoded(FIF_GIF, 0, 40, 30, 8);
  if (!zvtest::writeFile(at("frame.gif"), frame)) return std::string();
  const std::string path = at("two-frames.gif");
  FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, path.c_str(), TRUE, FALSE, FALSE, 0);
  FIBITMAP* picture = FreeImage_Load(FIF_GIF, at("frame.gif").c_str(), 0);
  FreeImage_AppendPage(gif, picture);
  FreeImage_AppendPage(gif, picture);
  FreeImage_Unload(picture);
  FreeImage_CloseMultiBitmap(gif, 0);
  return zvtest::readFile(path);
}

std::string le(uint32_t value, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((value >> (8 * i)) & 255);
  return s;
}

// A RIFF chunk: type, little-endian length, data, padded to an even length.
std::string riffChunk(const std::string& type, const std::string& data) {
  return type + le(static_cast<uint32_t>(data.size()), 4) + data +
         (data.size() % 2 ? std::string(1, '\0') : std::string());
}

// The data of the first chunk of a type in a WebP file; empty when it has none.
std::string webpChunk(const std::string& file, const std::string& type) {
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t length = static_cast<unsigned char>(file[at + 4]) |
                            static_cast<unsigned char>(file[at + 5]) << 8 |
                            static_cast<unsigned char>(file[at + 6]) << 16 |
                            static_cast<uint32_t>(static_cast<unsigned char>(file[at + 7])) << 24;
    if (file.compare(at, 4, type) == 0) return file.substr(at + 8, length);
    at += 8 + length + (length & 1);
  }
  return std::string();
}

// An animated WebP of `frames` frames of 40 x 30 (each a lossless picture), as animation tools
// write them: VP8X with the animation flag, ANIM, then one ANMF chunk per frame.
std::string animatedWebp(int frames) {
  const std::string still = encoded(FIF_WEBP, WEBP_LOSSLESS);
  const std::string picture = riffChunk("VP8L", webpChunk(still, "VP8L"));
  std::string body = "WEBP" +
                     riffChunk("VP8X", std::string(1, '\x02') + le(0, 3) + le(39, 3) + le(29, 3)) +
                     riffChunk("ANIM", le(0, 4) + le(0, 2));
  for (int f = 0; f < frames; ++f)
    body += riffChunk("ANMF", le(0, 3) + le(0, 3) + le(39, 3) + le(29, 3) + le(100, 3) +
                                  std::string(1, '\0') + picture);
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// An 8-bit BMP of 4 x 2 pixels whose rows are run-length coded (RLE8): four pixels of colour 1,
// end of line, four of colour 2, end of picture. Without `ending`, the second row is missing.
std::string runLengthBmp(bool ending) {
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += std::string{char(i), char(i), char(i), '\0'};
  const std::string runs =
      ending ? std::string("\x04\x01\x00\x00\x04\x02\x00\x01", 8) : std::string("\x04\x01", 2);
  const uint32_t pixelsAt = 14 + 40 + 1024;
  return "BM" + le(pixelsAt + static_cast<uint32_t>(runs.size()), 4) + le(0, 4) + le(pixelsAt, 4) +
         le(40, 4) + le(4, 4) + le(2, 4) + le(1, 2) + le(8, 2) + le(1, 4) +
         le(static_cast<uint32_t>(runs.size()), 4) + le(2835, 4) + le(2835, 4) + le(256, 4) +
         le(0, 4) + palette + runs;
}

// A BMP of 1 KB whose header declares 6000 x 4000 pixels of 24 bits.
std::string bmpDeclaringMore() {
  std::string bmp = encoded(FIF_BMP, 0).substr(0, 1024);
  bmp.replace(18, 8, le(6000, 4) + le(4000, 4));
  return bmp;
}

// A GIF of a few dozen bytes whose screen and picture declare 20000 x 20000 pixels, with a
// little LZW data (minimum code size 2) that cannot cover them.
std::string gifDeclaringMore() {
  return "GIF89a" + le(20000, 2) + le(20000, 2) + std::string("\0\0\0", 3) + "," + le(0, 2) +
         le(0, 2) + le(20000, 2) + le(20000, 2) + std::string(1, '\0') + std::string(1, '\x02') +
         std::string("\x04\x84\x8f\xa9\x1b\0", 6) + ";";
}

// A JPEG of a few kilobytes whose frame header declares 20000 x 20000 pixels.
std::string jpegDeclaringMore() {
  std::string jpeg = encoded(FIF_JPEG, JPEG_QUALITYSUPERB);
  for (size_t at = 2; at + 9 < jpeg.size();) {
    const auto type = static_cast<unsigned char>(jpeg[at + 1]);
    if (type == 0xC0 || type == 0xC2) {
      jpeg.replace(at + 5, 4, std::string{'\x4e', '\x20', '\x4e', '\x20'});
      break;
    }
    at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 |
               static_cast<unsigned char>(jpeg[at + 3]));
  }
  return jpeg;
}

TEST(DamagedFiles, SeveralPicturesAndCutShortFilesOfEveryFormatAreRefused) {
  setToReg("Zorvelline Qosh", "pixelLimit", "1000");  // the size limit lets every file through
  const std::string several =
      " pages, and only the first would be cleaned and kept; save each "
      "page as a file of its own";
  const std::string damaged = "the file is damaged (";
  struct Case {
    std::string name, bytes;
    std::string reason;  // the message begins so; empty: loads
  };
  const std::string bmp = encoded(FIF_BMP, 0), tga = encoded(FIF_TARGA, 0);
  const std::string tgaRuns = encoded(FIF_TARGA, TARGA_SAVE_RLE);
  const std::string ppm = encoded(FIF_PPMRAW, 0), ppmText = encoded(FIF_PPM, 0);
  const std::string pgm = encoded(FIF_PGMRAW, 0, 40, 30, 8);
  const std::string gif = animatedGif();
  const std::string psd = rawPsd();
  auto half = [](const std::string& s) { return s.substr(0, s.size() / 2); };
  const Case cases[] = {
      {"still.webp", animatedWebp(1), ""},
      {"anim.gif", gif, "the GIF file holds 2" + several},
      {"anim.webp", animatedWebp(3), "the WebP file holds 3" + several},
      {"tiny.gif", gifDeclaringMore(),
       damaged + "its " + std::to_string(gifDeclaringMore().size()) +
           " bytes cannot hold the 20000 x 20000 pixels its header declares)"},
      {"tiny.jpg", jpegDeclaringMore(),
       damaged + "its " + std::to_string(jpegDeclaringMore().size()) +
           " bytes cannot hold the 20000 x 20000 pixels its header declares)"},
      {"whole.jpg", encoded(FIF_JPEG, JPEG_QUALITYSUPERB), ""},
      {"whole.gif", encoded(FIF_GIF, 0, 40, 30, 8), ""},
      {"whole.bmp", bmp, ""},
      {"cut.bmp", half(bmp),
       damaged + "its " + std::to_string(bmp.size() / 2) +
           " bytes cannot hold the 40 x 30 pixels its header declares)"},
      {"declares-more.bmp", bmpDeclaringMore(),
       damaged + "its 1024 bytes cannot hold the 6000 x 4000 pixels its header declares)"},
      {"runs.bmp", runLengthBmp(true), ""},
      {"cut-runs.bmp", runLengthBmp(false), damaged},
      {"whole.tga", tga, ""},
      {"cut.tga", half(tga), damaged},
      {"runs.tga", tgaRuns, ""},
      {"cut-runs.tga", half(tgaRuns), damaged},
      {"whole.ppm", ppm, ""},
      {"cut.ppm", half(ppm), damaged},
      {"text.ppm", ppmText, ""},
      {"cut-text.ppm", half(ppmText), damaged},
      {"whole.psd", psd, ""},
      {"cut.psd", half(psd), damaged},
      {"whole.pgm", pgm, ""},
      {"cut.pgm", pgm.substr(0, pgm.size() - 1), damaged},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(zvtest::writeFile(at(c.name), c.bytes)) << c.name;
    EngineLoad load(at(c.name));
    EXPECT_EQ(load.ok, c.reason.empty()) << c.name << ": " << load.engine.messageText;
    if (!c.reason.empty()) {
      EXPECT_EQ(load.engine.messageText.rfind(c.reason, 0), 0u)
          << c.name << ": " << load.engine.messageText;
    }
  }
}

TEST(DamagedFiles, WhatIsNoImageSaysWhy) {
  ASSERT_TRUE(zvtest::writeFile(at("notes.txt"), "shopping list"));
  ASSERT_TRUE(zvtest::writeFile(at("notes.png"), "shopping list"));
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c : {Case{at("missing.jpg"), "No such file or directory"},
                        Case{zvtest::testFolder(), "it is a folder, not an image file"},
                        Case{at("notes.txt"), "it is not an image file this program reads"},
                        Case{at("notes.png"), "the file is damaged or not a complete image"}}) {
    zvfix::Loaded l;
    l.load(c.path);
    EXPECT_FALSE(l.ok) << c.path;
    EXPECT_TRUE(l.errorFlag) << c.path;
    EXPECT_EQ(l.errorText.rfind(c.reason, 0), 0u) << c.path << ": " << l.errorText;
  }
}

TEST(DamagedFiles, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  // A pipe named like a photograph (or a device) would hold the loader in its open for ever.
  const std::string pipe = at("camera.jpg");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Outcome {
    bool ok, errorFlag;
    std::string errorText;
  };
  auto loading = std::async(std::launch::async, [&] {
    zvfix::Loaded l;
    l.load(pipe);
    return Outcome{l.ok, l.errorFlag, l.errorText};
  });
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let each waiting open return (an empty pipe reads as its end) before the test fails.
    do {
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    } while (loading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    FAIL() << "the load waited for a writer of the pipe";
  }
  const Outcome l = loading.get();
  EXPECT_FALSE(l.ok);
  EXPECT_TRUE(l.errorFlag);
  EXPECT_EQ(l.errorText, "it is a pipe, a socket or a device, not an image file");
}

TEST(LargeFiles, ADeclaredSizeBeyondTheLimitIsRefusedBeforeDecoding) {
  // 25000 x 25000: 625 megapixels in a file of a few dozen bytes.
  ASSERT_TRUE(zvtest::writeFile(at("bomb.png"), pngDeclaring(25000, 25000)));
  setToReg("Zorvelline Qosh", "pixelLimit", "100");
  EngineLoad bomb(at("bomb.png"));
  EXPECT_FALSE(bomb.ok);
  EXPECT_EQ(bomb.engine.messageText,
            "the image has 25000 x 25000 pixels (625.0 megapixels), more than the limit of 100 "
            "megapixels (the setting \"pixelLimit\"; by default what this computer's memory "
            "holds)");

  // Without the setting, the limit follows from the memory: no computer holds 10 gigapixels
  // of working images.
  setToReg("Zorvelline Qosh", "pixelLimit", "0");
  ASSERT_TRUE(zvtest::writeFile(at("huge.png"), pngDeclaring(100000, 100000)));
  EngineLoad huge(at("huge.png"));
  EXPECT_FALSE(huge.ok);
  EXPECT_NE(huge.engine.messageText.find("100000 x 100000 pixels"), std::string::npos)
      << huge.engine.messageText;
  EXPECT_GT(huge.engine.PixelLimit(), 1000000) << "a megapixel fits any computer";
}

// The megapixels of the limit a refusal names ("... more than the limit of L megapixels ...").
long limitNamedIn(const std::string& message) {
  const std::string before = "more than the limit of ";
  const size_t at = message.find(before);
  return at == std::string::npos ? -1 : std::stol(message.substr(at + before.size()));
}

TEST(LargeFiles, OneFileCleanedAndForgottenMayHaveMoreThanTwiceTheWindowsPixels) {
  // The window keeps the working image, mask and float output beside the network's result; one
  // file cleaned and forgotten composes in the result itself: 28 bytes per pixel against 80 of
  // what the run's fixed part leaves. Both refuse a file beyond their own limit from its header.
  const FakeMemory memory({{"proc/meminfo", availableKiB(8 * 1024 * 1024)}});
  setToReg("Zorvelline Qosh", "pixelLimit", "0");
  ASSERT_TRUE(zvtest::writeFile(at("huge.png"), pngDeclaring(100000, 100000)));
  EngineLoad window(at("huge.png"));
  ASSERT_FALSE(window.ok);
  const long windowLimit = limitNamedIn(window.engine.messageText);

  ZoruzEvodove engine(false);
  std::string reason;
  EXPECT_EQ(CleanImageFile(engine, at("huge.png"), at("huge_out.png"), false, nullptr, reason),
            CleanOutcome::NotLoaded);
  const long oneFileLimit = limitNamedIn(reason);
  ASSERT_GT(windowLimit, 0) << window.engine.messageText;
  EXPECT_NEAR(oneFileLimit, windowLimit * 80.0 / 28.0, 3) << reason;
  EXPECT_FALSE(engine.singleUse) << "only while the file is cleaned";
  EXPECT_EQ(engine.PixelLimit() / 1000000, windowLimit);
}

TEST(LargeFiles, TheLimitHoldsForFormatsReadWhole) {
  // GIF declares its size only to a full decode: it is checked before the float copies.
  const zvfix::Picture picture = zvfix::smoothPicture(1200, 1000);
  FIBITMAP* rgb = FreeImage_Allocate(1200, 1000, 24);
  FIBITMAP* gray = FreeImage_ConvertToGreyscale(rgb);
  ASSERT_TRUE(FreeImage_Save(FIF_GIF, gray, at("wide.gif").c_str(), 0));
  FreeImage_Unload(gray);
  FreeImage_Unload(rgb);
  ASSERT_TRUE(zvfix::writePicture(at("wide.png"), picture));
  setToReg("Zorvelline Qosh", "pixelLimit", "1");
  for (const char* name : {"wide.gif", "wide.png"}) {
    EngineLoad load(at(name));
    EXPECT_FALSE(load.ok) << name;
    EXPECT_NE(load.engine.messageText.find("1200 x 1000 pixels (1.2 megapixels), more than the "
                                           "limit of 1 megapixels"),
              std::string::npos)
        << name << ": " << load.engine.messageText;
  }
  setToReg("Zorvelline Qosh", "pixelLimit", "2");
  EXPECT_TRUE(EngineLoad(at("wide.png")).ok);
}

// A file the computer's memory would hold but what is free of it now, or what the process's
// control group allows, would not: refused from its header with the same message, the limit
// named being the one in force (the memory less the run's fixed part of 300 MB, / 80 bytes per
// pixel in the window, / 28 for one file).
TEST(LargeFiles, TheDefaultLimitFollowsTheMemoryAvailableAndTheControlGroup) {
  ASSERT_TRUE(zvtest::writeFile(at("large.png"), pngDeclaring(10000, 10000)));
  setToReg("Zorvelline Qosh", "pixelLimit", "0");
  const std::string refusal =
      "the image has 10000 x 10000 pixels (100.0 megapixels), more than the limit of ";
  const std::string reason =
      " megapixels (the setting \"pixelLimit\"; by default what this computer's memory holds)";
  struct Case {
    const char* name;
    std::map<std::string, std::string> system;
    long windowLimit, oneFileLimit;
  };
  const Case cases[] = {
      // 2 GiB available of a computer with far more.
      {"available", {{"proc/meminfo", availableKiB(2 * 1024 * 1024)}}, 22, 65},
      // Plenty available, but the group the process runs in may have 1 GiB.
      {"control group",
       {{"proc/meminfo", availableKiB(64 * 1024 * 1024)},
        {"proc/self/cgroup", "0::/app.slice/zv.scope\n"},
        {"sys/fs/cgroup/app.slice/memory.max", "1073741824\n"}},
       9,
       27},
  };
  for (const Case& c : cases) {
    const FakeMemory memory(c.system);
    EngineLoad window(at("large.png"));
    EXPECT_FALSE(window.ok) << c.name;
    EXPECT_EQ(window.engine.messageText, refusal + std::to_string(c.windowLimit) + reason)
        << c.name;

    ZoruzEvodove engine(false);
    std::string why;
    EXPECT_EQ(CleanImageFile(engine, at("large.png"), at("large_out.png"), false, nullptr, why),
              CleanOutcome::NotLoaded)
        << c.name;
    EXPECT_EQ(why, refusal + std::to_string(c.oneFileLimit) + reason) << c.name;
  }
}

// Where the memory left holds nothing beyond the run's fixed part, no photograph fits: the
// refusal says so rather than naming a limit of a millionth of a megapixel.
TEST(LargeFiles, WhereNoPhotographFitsTheRefusalSaysSo) {
  ASSERT_TRUE(zvfix::writePicture(at("small.png"), zvfix::smoothPicture(200, 150)));
  setToReg("Zorvelline Qosh", "pixelLimit", "0");
  const std::string refusal =
      "the image has 200 x 150 pixels (0.0 megapixels), and no photograph fits in the memory "
      "this computer has left now (the setting \"pixelLimit\" sets a limit of its own)";
  struct Case {
    const char* name;
    std::map<std::string, std::string> system;
  };
  const Case cases[] = {
      {"available", {{"proc/meminfo", availableKiB(200 * 1024)}}},
      {"control group",
       {{"proc/meminfo", availableKiB(64 * 1024 * 1024)},
        {"proc/self/cgroup", "0::/app.slice/zv.scope\n"},
        {"sys/fs/cgroup/app.slice/memory.max", "209715200\n"}}},
  };
  for (const Case& c : cases) {
    const FakeMemory memory(c.system);
    EngineLoad window(at("small.png"));
    EXPECT_FALSE(window.ok) << c.name;
    EXPECT_EQ(window.engine.messageText, refusal) << c.name;
    ZoruzEvodove engine(false);
    std::string why;
    EXPECT_EQ(CleanImageFile(engine, at("small.png"), at("small_out.png"), false, nullptr, why),
              CleanOutcome::NotLoaded)
        << c.name;
    EXPECT_EQ(why, refusal) << c.name;
  }
}

// "pixelLimit" is a number of megapixels with decimals; what is not a positive number leaves the
// default (what the memory holds).
TEST(LargeFiles, APixelLimitWithDecimalsIsTaken) {
  const zvfix::Picture picture = zvfix::smoothPicture(200, 100);  // 0.02 megapixels
  ASSERT_TRUE(zvfix::writePicture(at("small.png"), picture));
  struct Case {
    const char* setting;
    const char* limitNamed;  // null: the photograph loads
  };
  for (const Case& c : {Case{"0.01", "0.01"}, Case{" 0.015", "0.015"}, Case{"0.0199", "0.0199"},
                        Case{"0.02", nullptr}, Case{"1e-2", "0.01"}, Case{"0.0000001", "0.000001"},
                        Case{"0.5", nullptr}, Case{"-0.01", nullptr}, Case{"lots", nullptr}}) {
    setToReg("Zorvelline Qosh", "pixelLimit", c.setting);
    EngineLoad load(at("small.png"));
    EXPECT_EQ(load.ok, c.limitNamed == nullptr) << c.setting;
    if (c.limitNamed) {
      EXPECT_EQ(
          load.engine.messageText,
          std::string("the image has 200 x 100 pixels (0.0 megapixels), more than the limit of ") +
              c.limitNamed +
              " megapixels (the setting \"pixelLimit\"; by default what this computer's "
              "memory holds)")
          << c.setting;
    }
  }
}

// A tiny file declaring a huge picture is refused from its bytes before the bitmap for it is had:
// with 256 MB of address space beyond what the process has mapped, where the 400-megapixel
// picture (400 MB as the library decodes it, 4.8 GB as floats) does not fit.
TEST(LargeFiles, ATinyFileDeclaringAHugeSizeIsRefusedWithinAFewHundredMegabytes) {
  if (zvfix::kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
  const std::string bomb = pngDeclaring(20000, 20000);
  ASSERT_LT(bomb.size(), 100u);
  ASSERT_TRUE(zvtest::writeFile(at("bomb.png"), bomb));
  setToReg("Zorvelline Qosh", "pixelLimit", "1000");  // the size limit lets it through
  const std::string message = zvfix::inChildWithAddressSpace(uint64_t{256} << 20, [] {
    EngineLoad load(at("bomb.png"));
    return load.ok ? std::string("loaded") : load.engine.messageText;
  });
  EXPECT_EQ(message, "the file is damaged (its " + std::to_string(bomb.size()) +
                         " bytes cannot hold the 20000 x 20000 pixels its header declares)");
}

// Under an address-space limit, what the process has mapped (the OpenCL runtime's libraries) and
// what the run's threads reserve besides its blocks are not there for pixels: the limit is what
// is left, so that a photograph it lets through is cleaned rather than failing half-way.
TEST(LargeFiles, UnderAnAddressSpaceLimitTheLimitCountsWhatIsMappedAndTheThreadsReserve) {
  if (zvfix::kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
  const FakeMemory memory({{"proc/meminfo", availableKiB(64 * 1024 * 1024)}});
  ASSERT_TRUE(zvtest::writeFile(at("large.png"), pngDeclaring(10000, 10000)));
  setToReg("Zorvelline Qosh", "pixelLimit", "0");
  const uint64_t room = uint64_t{1} << 30;
  const std::string message = zvfix::inChildWithAddressSpace(room, [] {
    ZoruzEvodove engine(false);
    std::string reason;
    CleanImageFile(engine, at("large.png"), at("large_out.png"), false, nullptr, reason);
    return reason;
  });
  const long limit = limitNamedIn(message);
  ASSERT_GE(limit, 0) << message;
  // The whole room at 28 bytes per pixel would be 38 megapixels; the threads' reserve (128 MB
  // and 64 MB per processor) comes off first.
  const uint64_t reserve =
      (uint64_t{128} << 20) +
      uint64_t{std::max(1u, std::thread::hardware_concurrency())} * (64u << 20);
  EXPECT_LE(static_cast<uint64_t>(limit) * 1000000, (room - reserve) / 28) << message;
  EXPECT_GE(static_cast<uint64_t>(limit + 1) * 1000000,
            (room - reserve) / 28 - (uint64_t{64} << 20) / 28)
      << "only what the child mapped since it started comes off besides: " << message;
}

TEST(LargeFiles, MegapixelsOfASetting) {
  struct Case {
    const char* text;
    double megapixels;
  };
  for (const Case& c : {Case{"250", 250}, Case{"0.01", 0.01}, Case{"  +2.5 MP", 2.5},
                        Case{"1e3", 1000}, Case{"", 0}, Case{"0", 0}, Case{"-3", 0}, Case{"inf", 0},
                        Case{"nan", 0}, Case{"MP 3", 0}, Case{"1e400", 0}})
    EXPECT_EQ(MegapixelsOf(c.text), c.megapixels) << c.text;
}

}  // namespace
