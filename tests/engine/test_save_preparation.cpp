// Output preparation: sample conversion per format, save flags, the orientation step for every
// Exif value, the console progress bar and the failing stages with their toasts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_orientation.h"
#include "engine/imageio/image_save.h"
#include "engine/imageio/output_formats.h"
#include "engine/imageio/tiff_exif_save.h"
#include "engine/photo_creator.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/EngineFixtures.h"

namespace {

// A 2 x 1 RGBA output: pixel 0 holds the probe samples, pixel 1 is white with alpha 0.25.
image_template<float> probeOutput(float r, float g, float b, float a) {
  // Samples are interleaved, four floats per pixel. The tests free the array with delete[]
  // themselves unless a save step has already released it.
  return image_template<float>(2, 1, 4, new float[8]{r, g, b, a, 1.0f, 1.0f, 1.0f, 0.25f});
}

// Samples are widened to unsigned so that 8-bit and 16-bit results can be compared by the same
// code.
struct Converted {
  unsigned r, g, b, a;
};

Converted firstPixel(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, bool alpha) {
  BYTE* line = FreeImage_GetScanLine(bitmap, 0);  // the only row
  if (format == FIF_TIFF) {
    // The 16-bit TIFF bitmaps hold their samples in red, green, blue order, while the 8-bit ones
    // need the FI_RGBA_ offsets, which depend on the platform's byte order.
    auto* s = reinterpret_cast<uint16_t*>(line);
    // Without alpha a pixel has three samples and s[3] would be the red of pixel 1, so opaque is
    // reported instead.
    return {s[0], s[1], s[2], alpha ? s[3] : 65535u};
  }
  return {line[FI_RGBA_RED], line[FI_RGBA_GREEN], line[FI_RGBA_BLUE],
          FreeImage_GetBPP(bitmap) == 32 ? line[FI_RGBA_ALPHA] : 255u};
}

struct SampleCase {
  float value;
  unsigned eight;
  unsigned sixteen;
};

TEST(SavePreparation, SamplesAreTruncatedAndLimited) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Samples are scaled and cut off, not rounded: 0.5 gives 127.5 and so 127, or 32767.5 and so
  // 32767; 0.999 gives 254.745 and so 254, where rounding would give 255. Values above 1 end at
  // the maximum, and negative values and NaN become 0.
  const SampleCase cases[] = {{0.5f, 127, 32767},  {1.0f, 255, 65535}, {1.7f, 255, 65535},
                              {0.0f, 0, 0},        {-0.2f, 0, 0},      {nan, 0, 0},
                              {0.999f, 254, 65469}};
  for (const SampleCase& c : cases) {
    for (const char* name : {"o.png", "o.jpg", "o.tif"}) {
      ImageHandler h;
      h.outputImage = probeOutput(c.value, c.value, c.value, c.value);
      std::string error = "x";
      ASSERT_TRUE(h.PrepareDataForSaving(name, true, error));
      const Converted px = firstPixel(h.outputBitmap, h.outputFormat, true);
      // The depth follows the format the handler derived from the name, so only the .tif case
      // expects 16-bit values.
      const unsigned expected = h.outputFormat == FIF_TIFF ? c.sixteen : c.eight;
      EXPECT_EQ(px.r, expected) << name << " " << c.value;
      EXPECT_EQ(px.g, expected);
      EXPECT_EQ(px.b, expected);
      // Preparation alone leaves the float pixels allocated, so both the bitmap and the array have
      // to be freed here.
      FreeImage_Unload(h.outputBitmap);
      delete[] h.outputImage.data;
    }
  }
}

struct FormatCase {
  const char* path;
  bool keepAlpha;
  FREE_IMAGE_FORMAT format;
  FREE_IMAGE_TYPE type;
  unsigned bpp;
  int flags;
  // The second pixel's alpha of 0.25 becomes 63 in 8 bits (63.75 cut off) and 16383 in 16 bits
  // (16383.75 cut off).
  unsigned alphaOfSecondPixel;  // 0 when the bitmap has no alpha
};

TEST(SavePreparation, BitmapTypeAlphaAndFlagsFollowTheFormat) {
  // PNG stays at 32 bits even when alpha is not kept, with every pixel then opaque (255). TIFF
  // drops the channel instead, going from 64 to 48 bits. JPEG and BMP come out at 24 bits even
  // when alpha is asked for.
  const FormatCase cases[] = {
      {"a.png", true, FIF_PNG, FIT_BITMAP, 32, 0, 63},
      {"a.png", false, FIF_PNG, FIT_BITMAP, 32, 0, 255},
      {"a.tif", false, FIF_TIFF, FIT_RGB16, 48, TIFF_LZW, 0},
      {"a.tiff", true, FIF_TIFF, FIT_RGBA16, 64, TIFF_LZW, 16383},
      {"a.jpg", true, FIF_JPEG, FIT_BITMAP, 24, JPEG_QUALITYSUPERB, 0},
      {"a.jpeg", false, FIF_JPEG, FIT_BITMAP, 24, JPEG_QUALITYSUPERB, 0},
      {"a.bmp", true, FIF_BMP, FIT_BITMAP, 24, 0, 0},
  };
  for (const FormatCase& c : cases) {
    ImageHandler h;
    h.outputImage = probeOutput(0.1f, 0.2f, 0.3f, 0.4f);
    std::string error;
    ASSERT_TRUE(h.PrepareDataForSaving(c.path, c.keepAlpha, error)) << c.path;
    EXPECT_EQ(h.outputFormat, c.format) << c.path;
    EXPECT_EQ(FreeImage_GetImageType(h.outputBitmap), c.type) << c.path;
    EXPECT_EQ(FreeImage_GetBPP(h.outputBitmap), c.bpp) << c.path;
    if (c.alphaOfSecondPixel) {
      BYTE* line = FreeImage_GetScanLine(h.outputBitmap, 0);
      // In 16-bit samples the second pixel's alpha is index 4 + 3 = 7; in 8-bit samples the second
      // pixel starts at byte 4.
      const unsigned alpha =
          c.format == FIF_TIFF ? reinterpret_cast<uint16_t*>(line)[7] : line[4 + FI_RGBA_ALPHA];
      EXPECT_EQ(alpha, c.alphaOfSecondPixel) << c.path;
    }
    // The save flags are compared only after this step, which also frees the float pixels; that is
    // why this test has no delete[].
    ASSERT_TRUE(h.SaveImageICC(error));
    EXPECT_EQ(h.saveFlags, c.flags) << c.path;
    EXPECT_EQ(h.outputImage.data, nullptr) << "the float pixels are released";
    EXPECT_EQ(h.outputImage.width, 0);
    FreeImage_Unload(h.outputBitmap);
  }
}

TEST(SavePreparation, RowsAreStoredBottomUp) {
  ImageHandler h;
  // One pixel wide and two high: the top pixel is red, the bottom one blue.
  h.outputImage = image_template<float>(1, 2, 4, new float[8]{1, 0, 0, 1, 0, 0, 1, 1});
  std::string error;
  ASSERT_TRUE(h.PrepareDataForSaving("r.png", false, error));
  EXPECT_EQ(FreeImage_GetScanLine(h.outputBitmap, 1)[FI_RGBA_RED], 255)
      << "top row is the last scan line";
  EXPECT_EQ(FreeImage_GetScanLine(h.outputBitmap, 0)[FI_RGBA_BLUE], 255);
  FreeImage_Unload(h.outputBitmap);
  delete[] h.outputImage.data;
}

TEST(SavePreparation, RefusalsAndTheirTexts) {
  ImageHandler h;
  std::string error;
  EXPECT_FALSE(h.PrepareDataForSaving("a.png", false, error));
  EXPECT_EQ(error, "Image data not allocated");
  // The array exists but the width is 0, so the size is checked as well as the pointer.
  h.outputImage = image_template<float>(0, 3, 4, new float[4]);
  EXPECT_FALSE(h.PrepareDataForSaving("a.png", false, error));
  EXPECT_EQ(error, "Image data not allocated");
  delete[] h.outputImage.data;
  h.outputImage = probeOutput(0, 0, 0, 0);
  // A preset text shows that the refusal replaces the message and does not append to it.
  error = "x";
  EXPECT_FALSE(h.PrepareDataForSaving("a.nosuchformat", false, error));
  EXPECT_EQ(error, "the file name names no image format to write (use .png, .tif or .jpg)");
  // The handler has no source image, so a name without an extension leaves nothing to derive a
  // format from.
  EXPECT_FALSE(h.PrepareDataForSaving("noextension", false, error))
      << "no source to take a format from";
  delete[] h.outputImage.data;
}

// A 3 x 2 picture whose six pixels are numbered; turned by each orientation value it must end up
// as the picture the orientation describes (the Exif definition of where row 0 and column 0 go).
TEST(SaveOrientation, EveryExifValueTurnsTheStoredPixelsUpright) {
  auto numbered = []() {
    FIBITMAP* b = FreeImage_Allocate(3, 2, 24);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        FreeImage_GetScanLine(b, 1 - y)[x * 3] = static_cast<BYTE>(10 * y + x);
    return b;
  };
  // Reads with y counted from the top. The height is asked for on each call because a quarter turn
  // changes it from 2 to 3.
  auto at = [](FIBITMAP* b, int x, int y) {
    return FreeImage_GetScanLine(b, FreeImage_GetHeight(b) - 1 - y)[x * 3];
  };
  // stored pixel (sx, sy) -> shown position, for a W x H = 3 x 2 stored picture
  struct Expect {
    // For each stored pixel, x and y give the place where it must show. With orientation 6 the
    // stored pixel (0, 0) shows at (1, 0), the top right, and (2, 1) shows at (0, 2), the bottom
    // left. Values 5 to 8 swap width and height.
    int orientation, width, height;
    int (*x)(int sx, int sy);
    int (*y)(int sx, int sy);
  } cases[] = {
      {1, 3, 2, [](int sx, int) { return sx; }, [](int, int sy) { return sy; }},
      {2, 3, 2, [](int sx, int) { return 2 - sx; }, [](int, int sy) { return sy; }},
      {3, 3, 2, [](int sx, int) { return 2 - sx; }, [](int, int sy) { return 1 - sy; }},
      {4, 3, 2, [](int sx, int) { return sx; }, [](int, int sy) { return 1 - sy; }},
      {5, 2, 3, [](int, int sy) { return sy; }, [](int sx, int) { return sx; }},
      {6, 2, 3, [](int, int sy) { return 1 - sy; }, [](int sx, int) { return sx; }},
      {7, 2, 3, [](int, int sy) { return 1 - sy; }, [](int sx, int) { return 2 - sx; }},
      {8, 2, 3, [](int, int sy) { return sy; }, [](int sx, int) { return 2 - sx; }},
  };
  for (const Expect& c : cases) {
    FIBITMAP* b = numbered();
    // A turn can replace the bitmap, so everything after this call goes through b and no pointer
    // or size from before it may be reused.
    ASSERT_TRUE(TurnUpright(b, c.orientation));
    ASSERT_EQ(static_cast<int>(FreeImage_GetWidth(b)), c.width) << c.orientation;
    ASSERT_EQ(static_cast<int>(FreeImage_GetHeight(b)), c.height) << c.orientation;
    // The six numbers differ, so a pixel that lands in the wrong place cannot be mistaken for the
    // right one.
    for (int sy = 0; sy < 2; ++sy)
      for (int sx = 0; sx < 3; ++sx)
        EXPECT_EQ(at(b, c.x(sx, sy), c.y(sx, sy)), 10 * sy + sx) << "orientation " << c.orientation;
    FreeImage_Unload(b);
  }
}

// The library's own Exif rotation of JPEG files agrees with the turns above for every value.
TEST(SaveOrientation, AgreesWithTheJpegLoadersTurns) {
  zvfix::Picture stored = zvfix::smoothPicture(24, 16);
  // A white block of 6 x 4 pixels in one corner breaks the symmetry of the smooth picture, so that
  // a wrong turn or mirroring shows up clearly.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      std::fill(stored.at(x, y), stored.at(x, y) + 3, 1.0f);  // corner mark
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string path = zvtest::testFolder() + "/o" + std::to_string(orientation) + ".jpg";
    zvfix::WriteOptions options;
    options.exifMake = "Turns";
    options.orientation = orientation;
    options.flags = JPEG_QUALITYSUPERB;
    ASSERT_TRUE(zvfix::writePicture(path, stored, options));
    // The same file is loaded twice: once turned by the loader according to its Exif tag, and once
    // as stored, to be turned by TurnUpright.
    FIBITMAP* loaderTurned = FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_EXIFROTATE);
    FIBITMAP* ours = FreeImage_Load(FIF_JPEG, path.c_str(), 0);
    ASSERT_TRUE(TurnUpright(ours, orientation));
    ASSERT_EQ(FreeImage_GetWidth(ours), FreeImage_GetWidth(loaderTurned)) << orientation;
    ASSERT_EQ(FreeImage_GetHeight(ours), FreeImage_GetHeight(loaderTurned)) << orientation;
    int differing = 0;
    // Counts the bytes that differ by more than 2 levels. Small deviations are tolerated, while a
    // wrong turn would move the corner mark and exceed that by far.
    for (unsigned y = 0; y < FreeImage_GetHeight(ours); ++y)
      for (unsigned x = 0; x < FreeImage_GetWidth(ours) * 3; ++x)
        differing += std::abs(FreeImage_GetScanLine(ours, y)[x] -
                              FreeImage_GetScanLine(loaderTurned, y)[x]) > 2;
    EXPECT_EQ(differing, 0) << "orientation " << orientation;
    FreeImage_Unload(ours);
    FreeImage_Unload(loaderTurned);
  }
}

TEST(SaveOrientation, TagAndRawExifBlockSayOne) {
  zvfix::Picture p = zvfix::smoothPicture(8, 6);
  const std::string path = zvtest::testFolder() + "/tag.jpg";
  zvfix::WriteOptions options;
  options.exifMake = "TagCam";
  options.orientation = 8;
  ASSERT_TRUE(zvfix::writePicture(path, p, options));
  // Loaded without JPEG_EXIFROTATE, so the pixels and the orientation value 8 arrive as they were
  // stored.
  FIBITMAP* b = FreeImage_Load(FIF_JPEG, path.c_str(), 0);
  SetOrientationTagUpright(b);
  FITAG* tag = nullptr;
  ASSERT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_MAIN, b, "Orientation", &tag));
  EXPECT_EQ(*static_cast<const uint16_t*>(FreeImage_GetTagValue(tag)), 1);
  const std::string out = zvtest::testFolder() + "/tag_out.jpg";
  // Saving and loading again checks the raw Exif block too: the JPEG writer stores that block and
  // not the parsed tags, so changing the tag alone would bring the old value back.
  ASSERT_TRUE(FreeImage_Save(FIF_JPEG, b, out.c_str(), 0));
  FreeImage_Unload(b);
  FIBITMAP* back = FreeImage_Load(FIF_JPEG, out.c_str(), 0);
  tag = nullptr;
  ASSERT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_MAIN, back, "Orientation", &tag));
  EXPECT_EQ(*static_cast<const uint16_t*>(FreeImage_GetTagValue(tag)), 1);
  // Another tag has to survive, which shows that the block was adjusted and not dropped or rebuilt
  // without its contents.
  ASSERT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_MAIN, back, "Make", &tag));
  EXPECT_STREQ(static_cast<const char*>(FreeImage_GetTagValue(tag)), "TagCam");
  FreeImage_Unload(back);
}

// A TIFF read without any Exif tag still carries an (empty) main Exif model; the metadata step
// must not take the image library's search over an empty model for a tag.
TEST(SaveTiffExif, SourceWithoutTagsAndSourceWithTags) {
  zvfix::Picture p = zvfix::smoothPicture(6, 4);
  for (const char* make : {"", "ExifTiffCam"}) {
    const std::string source = zvtest::testFolder() + "/plain" + std::string(make) + ".tif";
    zvfix::WriteOptions options;
    options.exifMake = make;
    ASSERT_TRUE(zvfix::writePicture(source, p, options));
    FIBITMAP* loaded = FreeImage_Load(FIF_TIFF, source.c_str(), 0);
    ASSERT_NE(loaded, nullptr);
    const std::string out = zvtest::testFolder() + "/copy" + std::string(make) + ".tif";
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, loaded, out.c_str(), 0));
    // The tags are added to a file that is already written and are taken from the source bitmap,
    // so loaded must stay allocated until this call returns.
    EXPECT_TRUE(WriteTiffExifTags(out, loaded)) << make;
    FreeImage_Unload(loaded);
    FIBITMAP* back = FreeImage_Load(FIF_TIFF, out.c_str(), 0);
    ASSERT_NE(back, nullptr);
    FITAG* tag = nullptr;
    const bool hasMake = FreeImage_GetMetadata(FIMD_EXIF_MAIN, back, "Make", &tag) && tag;
    // A Make tag is expected exactly when make has a first character, and its text is compared
    // only when the tag was found.
    EXPECT_EQ(hasMake, *make != 0);
    if (hasMake) {
      EXPECT_STREQ(static_cast<const char*>(FreeImage_GetTagValue(tag)), make);
    }
    FreeImage_Unload(back);
  }
}

TEST(SaveProgressBar, ConsoleCallbackDrawsSeventyCells) {
  // The number of filled cells is percent * 0.7 cut off: 50 gives 35 cells, then the arrow and 34
  // spaces, 70 in all. At 99.9 it is 69 cells plus the arrow, and at 100 no room is left for the
  // arrow. The printed number is cut off as well, so 99.9 shows 99.
  struct BarCase {
    float percent;
    std::string expected;
  } cases[] = {
      {0.0f, "[>" + std::string(69, ' ') + "] 0 %\r"},
      {100.0f, "[" + std::string(70, '=') + "] 100 %\r"},
      {50.0f, "[" + std::string(35, '=') + ">" + std::string(34, ' ') + "] 50 %\r"},
      {99.9f, "[" + std::string(69, '=') + ">] 99 %\r"},
      {-0.001f, "[>" + std::string(69, ' ') + "] 0 %\r"},
      {250.0f, "[" + std::string(70, '=') + "] 250 %\r"},
      {std::numeric_limits<float>::quiet_NaN(), "[>" + std::string(69, ' ') + "] 0 %\r"},
      {3e30f, "[" + std::string(70, '=') + "] 1000000 %\r"},
  };
  // The odd inputs must not break the line: NaN and a tiny negative value draw as 0, 250 fills the
  // bar but keeps its number, and 3e30 is limited to 1000000. The closing carriage return lets the
  // next call draw over the same line.
  for (const BarCase& c : cases) {
    testing::internal::CaptureStdout();
    ConsoleCallback(nullptr, c.percent);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.percent;
  }
}

TEST(SavePaths, DefaultOutputBesideTheInput) {
  EXPECT_EQ(DefaultRetouchedPath("/a/b/photo.jpg"), "/a/b/Retouched/photo_retouched.jpg");
  EXPECT_EQ(DefaultRetouchedPath("/a/b/photo"), "/a/b/Retouched/photo_retouched");
  // Only the last dot of the file name starts the extension; the dot in the folder b.c is left
  // alone.
  EXPECT_EQ(DefaultRetouchedPath("/a/b.c/photo.x.tif"), "/a/b.c/Retouched/photo.x_retouched.tif");
  // A backslash also ends the folder part, though the added folder is joined with forward slashes.
  EXPECT_EQ(DefaultRetouchedPath("C:\\pics\\p.png"), "C:\\pics/Retouched/p_retouched.png");
  // A bare name has no folder part, so the current folder is written out as a dot.
  EXPECT_EQ(DefaultRetouchedPath("photo.png"), "./Retouched/photo_retouched.png");
}

// The list of notifications is shared by the whole process; clearing it on both sides keeps toasts
// of other tests out of the checks and these toasts out of theirs.
class SaveStages : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::ClearAllNotifications(); }
  void TearDown() override { ImGui::ClearAllNotifications(); }
  static std::string lastToast() {
    // Calling back() on an empty list is undefined, so the empty case is answered first.
    return ImGui::notifications.empty() ? "" : ImGui::notifications.back().content;
  }
  static std::string lastTitle() {
    return ImGui::notifications.empty() ? "" : ImGui::notifications.back().title;
  }
};

TEST_F(SaveStages, NoImageFailsAtStageZeroWithItsToast) {
  ZoruzEvodove engine(true);
  engine.statusText = "before";
  // With true as the third argument the stages run before the call returns, so the failure can be
  // checked straight away.
  engine.SaveImage(zvtest::testFolder() + "/x.png", false, true, nullptr);
  EXPECT_FALSE(engine.saving);
  EXPECT_EQ(engine.saveStage, -1);
  EXPECT_EQ(engine.statusText, "");
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  // The window's message names the file it is about.
  EXPECT_EQ(lastToast(),
            "x.png: Can't save the image - image data missing. Please check that you have "
            "enough RAM available");
  EXPECT_EQ(lastTitle(), "Saving failed!");
  EXPECT_EQ(ImGui::notifications.back().dismissTime, 30000);
}

TEST_F(SaveStages, WindowSaveIsArmedAndAdvancesOneStagePerCall) {
  ZoruzEvodove engine(true);
  engine.SaveImage("", false, false, nullptr);
  EXPECT_TRUE(engine.saving) << "the window's frames drive the stages";
  // Without immediate running the call only arms stage 0; no stage has run yet, and each
  // UpdateSave moves the save on by one.
  EXPECT_EQ(engine.saveStage, 0);
  // A null callback is replaced by the console bar, so the stages have a function to call.
  EXPECT_EQ(engine.saveProgress, &ConsoleCallback);
  engine.UpdateSave(false);  // stage 0 without a working image
  EXPECT_FALSE(engine.saving);
  EXPECT_EQ(lastTitle(), "Saving failed!");
}

TEST_F(SaveStages, PreparationFailureToastsAndResets) {
  ZoruzEvodove engine(true);
  // The fields are set by hand to the state of a save that has passed stage 0, so that the
  // preparation stage can be tested without an engine run.
  engine.saving = true;
  engine.saveStage = 1;
  engine.savePath = zvtest::testFolder() + "/out.unknownformat";
  engine.imageHandler.outputImage = probeOutput(0.5f, 0.5f, 0.5f, 1.0f);
  engine.processing = true;
  engine.UpdateSave(false);
  // The toast says why: the name gives no format to write.
  EXPECT_EQ(lastToast(),
            "out.unknownformat: Image not saved - the file name names no image format to write "
            "(use .png, .tif or .jpg)");
  EXPECT_EQ(lastTitle(), "");
  // This toast stays 1200 times as long as the 30000 of the stage 0 failure.
  EXPECT_EQ(ImGui::notifications.back().dismissTime, 36000000);
  EXPECT_FALSE(engine.saving);
  EXPECT_FALSE(engine.processing);
  EXPECT_EQ(engine.saveStage, -1);
  // The failing stage frees the float pixels itself, so a delete[] here would free them twice.
  EXPECT_EQ(engine.imageHandler.outputImage.data, nullptr) << "released, not kept";
}

TEST_F(SaveStages, StagesTwoToFourPrepareAndWriteThroughATemporaryFile) {
  ZoruzEvodove engine(true);
  const std::string path = zvtest::testFolder() + "/staged.png";
  zvtest::writeFile(path, "an earlier result");
  engine.saving = true;
  engine.saveStage = 1;
  engine.savePath = path;
  // Taken after the earlier file is written, so that it describes the file now at the path.
  engine.saveReplaces = entryIdentity(path);  // the file the save was armed to replace
  engine.saveProgress = [](void*, float) {};
  engine.imageHandler.outputImage = probeOutput(0.5f, 0.25f, 1.0f, 1.0f);
  engine.UpdateSave(false);
  EXPECT_EQ(engine.saveStage, 2);
  EXPECT_FLOAT_EQ(engine.progress, 0.5f);
  engine.UpdateSave(false);
  EXPECT_EQ(engine.saveStage, 3);
  // Two stages have run and the file at the path is still the earlier one; preparing the bitmap
  // and its metadata must not touch it.
  EXPECT_EQ(zvtest::readFile(path), "an earlier result");
  engine.UpdateSave(false);
  EXPECT_EQ(engine.saveStage, 4);
  EXPECT_FLOAT_EQ(engine.progress, 1.0f);
  engine.UpdateSave(false);
  EXPECT_FALSE(engine.saving);
  EXPECT_EQ(engine.saveStage, -1);
  EXPECT_EQ(engine.imageHandler.outputBitmap, nullptr);
  EXPECT_TRUE(ImGui::notifications.empty()) << lastToast();
  const zvfix::Decoded written = zvfix::decode(path);
  ASSERT_EQ(written.width, 2);
  // The green sample 0.25 gives 63.75, is cut off to 63 and is decoded as 63 / 255.
  EXPECT_NEAR(written.at(0, 0)[1], 63.0f / 255.0f, 1e-6f);
  // The temporary file is the output name with .zvpart added; it must be gone once the save is
  // done.
  EXPECT_FALSE(zvtest::fileExists(path + ".zvpart"));
}

TEST_F(SaveStages, AFailedWriteToastsItsReason) {
  ZoruzEvodove engine(true);
  // This folder is never created, so preparation succeeds and only the write fails.
  const std::string folder = zvtest::testFolder() + "/missing-folder";
  const std::string path = folder + "/out.png";
  engine.saving = true;
  engine.saveStage = 1;
  engine.savePath = path;
  engine.imageHandler.outputImage = probeOutput(0.5f, 0.5f, 0.5f, 1.0f);
  // The four calls cover stages 1 to 4, and the bound keeps a save that never ends from hanging
  // the test.
  for (int i = 0; i < 4 && engine.saving; ++i) engine.UpdateSave(false);
  EXPECT_FALSE(engine.saving);
  // Finding the text at position 0 is a prefix check, which leaves room for further detail after
  // the path.
  EXPECT_EQ(lastToast().rfind("out.png: Image not saved - Failed to write " + path, 0), 0u)
      << lastToast();
}

}  // namespace

namespace {

struct SpareCase {
  const char* name;
  bool keepAlpha;
  bool gray;
  int sourceBits;
  int orientation;  // Exif orientation of the source: anything but 1 turns the bitmap
};

// A W x H RGBA output of varied samples (gray where asked), rows of odd width so that the
// bitmap's rows carry padding bytes.
image_template<float> variedOutput(int w, int h, bool gray) {
  // Widening w before multiplying keeps the size from overflowing int.
  auto* data = new float[static_cast<size_t>(w) * h * 4];
  for (int p = 0; p < w * h; ++p) {
    // Gray pixels get three equal samples from 0 to 1 in steps of 1/16. For colour, pixel 1 gets
    // 7/22, 12/22 and 17/22. Alpha cycles through 0, 0.5 and 1.
    for (int c = 0; c < 3; ++c)
      data[p * 4 + c] = gray ? static_cast<float>(p % 17) / 16.0f
                             : static_cast<float>((p * 7 + c * 5) % 23) / 22.0f;
    data[p * 4 + 3] = static_cast<float>(p % 3) / 2.0f;
  }
  return image_template<float>(w, h, 4, data);
}

// Prepares and writes the output of the case to path, with a spare block of spareBytes filled
// with garbage (none for 0); the handler's blocks tell what the preparation did.
std::string writeWithSpare(const SpareCase& c, size_t spareBytes, const std::string& path,
                           bool& spareTaken, bool& blockFreedByTurn) {
  // Seven pixels of three bytes make 21 bytes, which FreeImage pads to 24, so the rows really
  // contain padding.
  constexpr int kW = 7, kH = 5;
  ImageHandler h;
  h.outputImage = variedOutput(kW, kH, c.gray);
  h.grayImage = c.gray;
  h.sourceBitsPerSample = c.sourceBits;
  h.sourceBitmap = FreeImage_Allocate(kW, kH, 1);
  h.sourceOrientation = c.orientation;
  if (spareBytes) {
    // Rounds the byte count up to whole floats: 420 bytes need 105, and 16 bytes need 4.
    auto* spare = new float[(spareBytes + 3) / 4];
    // The pattern makes any byte the preparation forgets to set, padding included, show up as a
    // difference in the written file.
    std::memset(spare, 0xAB, spareBytes);
    // The handler owns the block from here on, so this function does not free it.
    h.KeepSpareBlock(spare, spareBytes);
  }
  std::string error;
  EXPECT_TRUE(h.PrepareDataForSaving(path, c.keepAlpha, error)) << c.name << error;
  EXPECT_EQ(h.spareBlock, nullptr) << "a spare the bitmap did not take is freed at once";
  // A non-null outputBitmapBlock means that the bitmap lies in the spare block.
  spareTaken = h.outputBitmapBlock != nullptr;
  EXPECT_TRUE(h.SaveImageICC(error)) << c.name << error;
  // Has to be read between these two steps: SaveImageICC does the turn that can free the block,
  // and the write below clears the pointer in every case.
  blockFreedByTurn = spareTaken && h.outputBitmapBlock == nullptr;
  EXPECT_TRUE(WriteOutputBitmap(h, path, entryIdentity(path), error)) << c.name << error;
  EXPECT_EQ(h.outputBitmap, nullptr);
  EXPECT_EQ(h.outputBitmapBlock, nullptr) << "the block goes with the bitmap";
  // The source bitmap is not released by the write, so it is freed here.
  FreeImage_Unload(h.sourceBitmap);
  return zvtest::readFile(path);
}

}  // namespace

// The file road's save lays the bitmap into the source's block, which holds other bytes: the
// written file is the very file a bitmap of the library's own gives, in every layout, turned or
// not, and a spare too small for the bitmap is not used.
TEST(SavePreparation, BitmapOnASpareBlockWritesTheSameFile) {
  const SpareCase cases[] = {
      {"rgb.jpg", false, false, 8, 1},    {"rgba.png", true, false, 8, 1},
      {"rgb16.tif", false, false, 16, 1}, {"rgba16.tif", true, false, 16, 1},
      {"gray8.png", false, true, 8, 1},   {"gray16.png", false, true, 16, 1},
      {"turned.jpg", false, false, 8, 6}, {"mirrored.png", true, false, 8, 2},
  };
  const std::string folder = zvtest::testTempFolder();
  for (const SpareCase& c : cases) {
    bool taken = false, freedByTurn = false;
    // The reference file, written without a spare block; both later files of the same case are
    // compared with it.
    const std::string own =
        writeWithSpare(c, 0, folder + "/own_" + std::string(c.name), taken, freedByTurn);
    EXPECT_FALSE(taken);
    // This is 420 bytes. The largest layout, four 16-bit samples per pixel, needs 7 * 5 * 8 = 280.
    const std::string spare =
        writeWithSpare(c, 7 * 5 * 12, folder + "/spare_" + c.name, taken, freedByTurn);
    EXPECT_TRUE(taken) << c.name << ": a block of 12 bytes per pixel holds every layout here";
    // The quarter turn of orientation 6 needs a bitmap of other dimensions and gives up the block,
    // while the mirroring of orientation 2 keeps it.
    EXPECT_EQ(freedByTurn, c.orientation == 6) << c.name << ": a turn makes a new bitmap";
    // Two files that could not be read would compare as equal, so the reference must have
    // contents.
    ASSERT_FALSE(own.empty()) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole image files.
    EXPECT_TRUE(own == spare) << c.name << ": the files differ";
    // 16 bytes are too few even for one byte per pixel (35), so the handler must fall back to a
    // bitmap of its own and still write the same file.
    const std::string small =
        writeWithSpare(c, 16, folder + "/small_" + std::string(c.name), taken, freedByTurn);
    EXPECT_FALSE(taken) << c.name;
    EXPECT_TRUE(own == small) << c.name;
  }
}
