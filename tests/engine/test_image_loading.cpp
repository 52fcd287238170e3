// Image loading: files through the image library with their profile and orientation, pixels
// handed over in memory, the preview size, the arrays and clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/imageio/image_handler.h"
#include "engine/photo_creator.h"
#include "engine/photo_engine_loading.h"
#include "support/ProcessThreads.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/EngineFixtures.h"
#include "tests/engine/fixtures/LoadedImage.h"

namespace {

using zvfix::Loaded;

std::string fixturePath(const std::string& name) { return zvtest::testFolder() + "/" + name; }

TEST(ImageLoading, JpegWithOrientationSixIsLoadedUprightWithItsProfile) {
  zvfix::Picture stored = zvfix::smoothPicture(30, 20);
  // One white pixel in the stored corner shows where the turn takes it. The high JPEG quality set
  // below helps it to survive compression.
  std::fill(stored.at(0, 0), stored.at(0, 0) + 3, 1.0f);
  zvfix::WriteOptions options;
  options.icc = zvfix::iccProfile("upright");
  options.exifMake = "Upright";
  options.orientation = 6;
  options.flags = JPEG_QUALITYSUPERB;
  const std::string path = fixturePath("six.jpg");
  ASSERT_TRUE(zvfix::writePicture(path, stored, options));
  Loaded l;
  l.load(path);
  ASSERT_TRUE(l.ok);
  // The sides are swapped: 30 x 20 stored is 20 x 30 upright.
  EXPECT_EQ(l.handler.loadedImage.width, 20);
  EXPECT_EQ(l.handler.loadedImage.height, 30);
  EXPECT_EQ(l.handler.loadedImage.channels, 3);
  // Stored (0, 0) is shown at the top right after a clockwise quarter turn.
  const float* corner = l.handler.loadedImage.data + (19) * 3;
  // The corner is column 19 of the 20 in row 0. The bound leaves room for JPEG loss, so this
  // checks the direction of the turn and not the exact value.
  EXPECT_GT(corner[0], 0.9f);
  ASSERT_NE(l.handler.profileBytes, nullptr);
  // The length must match before the comparison below, which reads as many bytes as the original
  // profile has.
  ASSERT_EQ(l.handler.profileLength, options.icc.size());
  EXPECT_EQ(std::memcmp(l.handler.profileBytes, options.icc.data(), options.icc.size()), 0);
  EXPECT_TRUE(l.handler.profileChanged);
  EXPECT_EQ(l.handler.path, path);
  EXPECT_FALSE(l.errorFlag);
}

TEST(ImageLoading, PngAlphaIsKeptBesideTheRgbImageAndSixteenBitTiffKeepsPrecision) {
  zvfix::Picture p = zvfix::smoothPicture(9, 7);
  zvfix::WriteOptions alpha;
  alpha.alpha = true;
  const std::string png = fixturePath("alpha.png");
  ASSERT_TRUE(zvfix::writePicture(png, p, alpha));
  Loaded l;
  l.load(png);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.handler.loadedImage.channels, 3);
  // Sample 3 * 5 + 1 is the green of the sixth pixel in the first row. One step of 8 bits is
  // allowed for rounding.
  EXPECT_NEAR(l.handler.loadedImage.data[3 * 5 + 1], p.rgb[3 * 5 + 1], 1.0f / 255.0f);
  // The transparency the RGB image cannot carry waits beside it for the output.
  ASSERT_NE(l.handler.sourceAlpha, nullptr);
  // The alpha plane has one sample per pixel, so the same pixel is at index 5 here and not at 15.
  EXPECT_NEAR(l.handler.sourceAlpha[5], alpha.alphaValue, 1.0f / 255.0f);

  zvfix::WriteOptions sixteen;
  sixteen.bitsPerSample = 16;
  const std::string tif = fixturePath("deep.tif");
  ASSERT_TRUE(zvfix::writePicture(tif, p, sixteen));
  Loaded t;
  t.load(tif);
  ASSERT_TRUE(t.ok);
  // The tolerance is one 16-bit step, 257 times finer than an 8-bit one, so a detour through 8
  // bits would fail.
  for (size_t i = 0; i < p.rgb.size(); ++i)
    ASSERT_NEAR(t.handler.loadedImage.data[i], p.rgb[i], 1.0f / 65535.0f) << i;
  // Rows top to bottom: the first row of the file is the first row in memory.
  EXPECT_NEAR(t.handler.loadedImage.data[1], p.rgb[1], 1e-4f);
  // This file was written with neither profile nor orientation: no profile is a null pointer, and
  // no orientation counts as 1, upright.
  EXPECT_EQ(t.handler.profileBytes, nullptr);
  EXPECT_EQ(t.handler.sourceOrientation, 1);
}

TEST(ImageLoading, TiffOrientationIsReadFromTheFile) {
  zvfix::Picture p = zvfix::smoothPicture(6, 4);
  zvfix::WriteOptions options;
  options.orientation = 8;
  const std::string tif = fixturePath("turned.tif");
  ASSERT_TRUE(zvfix::writePicture(tif, p, options));
  // The orientation is read from the file by its own function and must agree with what the loader
  // stores below.
  EXPECT_EQ(ReadTiffOrientation(tif), 8);
  Loaded l;
  l.load(tif);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.handler.loadedImage.width, 6) << "TIFF pixels are loaded as stored";
  // The sides stay 6 x 4, unlike those of a turned JPEG, so sourceUpright has to tell later steps
  // that the turn is still to be made.
  EXPECT_EQ(l.handler.sourceOrientation, 8);
  EXPECT_FALSE(l.handler.sourceUpright);
  // A file that is not there gives 1, the value for an upright picture, and no error.
  EXPECT_EQ(ReadTiffOrientation(fixturePath("nothing.tif")), 1);
}

TEST(ImageLoading, ProfileWithAWrongHeaderSizeIsNotKeptAndDropsThePreviousOne) {
  zvfix::Picture p = zvfix::smoothPicture(5, 5);
  zvfix::WriteOptions good;
  good.icc = zvfix::iccProfile();
  ASSERT_TRUE(zvfix::writePicture(fixturePath("good.tif"), p, good));
  zvfix::WriteOptions bad = good;
  // Bytes 0 to 3 hold the profile's size in big-endian order. Flipping one bit of the lowest byte
  // shifts the stated size by 16 while the real length stays the same.
  bad.icc[3] ^= 0x10;  // the header's size field no longer equals the length
  ASSERT_TRUE(zvfix::writePicture(fixturePath("bad.tif"), p, bad));
  ASSERT_TRUE(zvfix::writePicture(fixturePath("none.tif"), p));

  // A rejected profile and a missing one must end alike: the profile of the picture before may not
  // be applied to the new pixels.
  for (const char* second : {"bad.tif", "none.tif"}) {
    Loaded l;
    l.load(fixturePath("good.tif"));
    ASSERT_TRUE(l.ok);
    ASSERT_NE(l.handler.profileBytes, nullptr);
    // The first load has set the flag, so it is cleared to show that dropping the profile counts
    // as a change too.
    l.handler.profileChanged = false;
    // Pixels and bitmap of the first load are released by hand, each by the means that fits its
    // allocation. The profile is left in place on purpose, as the leftover the second load has to
    // deal with.
    delete[] l.handler.loadedImage.data;
    l.handler.loadedImage = image_template<float>();
    FreeImage_Unload(l.handler.sourceBitmap);
    l.handler.sourceBitmap = nullptr;
    l.load(fixturePath(second));
    ASSERT_TRUE(l.ok) << second;
    EXPECT_EQ(l.handler.profileBytes, nullptr) << second;
    EXPECT_EQ(l.handler.profileLength, 0u) << second;
    EXPECT_TRUE(l.handler.profileChanged) << second;
  }
}

TEST(ImageLoading, ProfileCheckKeepsCopiesAndRejectsWhatLittleCmsRejects) {
  ImageHandler h;
  bool flag = false;
  std::string text;
  std::vector<unsigned char> icc = zvfix::iccProfile();
  h.LoadICCProfile(icc.data(), static_cast<unsigned>(icc.size()), nullptr, flag, text);
  ASSERT_NE(h.profileBytes, nullptr);
  // A different address means the handler holds its own copy, so the caller's buffer may go away.
  EXPECT_NE(h.profileBytes, icc.data());
  EXPECT_TRUE(h.profileChanged);

  h.profileChanged = false;
  // Source and destination are the same buffer here. Freeing the old profile before copying the
  // new one would read freed memory, and the flag must stay down because nothing has changed.
  h.LoadICCProfile(h.profileBytes, h.profileLength, nullptr, flag, text);  // its own copy
  EXPECT_FALSE(h.profileChanged);
  EXPECT_EQ(h.profileLength, icc.size());

  // The size field of this block reads 0x5A5A5A5A, far from its 200 bytes, so it cannot pass as a
  // profile.
  std::vector<unsigned char> garbage(200, 0x5A);
  h.LoadICCProfile(garbage.data(), static_cast<unsigned>(garbage.size()), nullptr, flag, text);
  EXPECT_EQ(h.profileBytes, nullptr);
  EXPECT_EQ(h.profileLength, 0u);
  EXPECT_TRUE(h.profileChanged);

  // The length alone must not be trusted: 40 bytes are announced, but there is no pointer to read
  // them from.
  h.LoadICCProfile(nullptr, 40, nullptr, flag, text);  // no data: nothing to copy
  EXPECT_EQ(h.profileBytes, nullptr);
  EXPECT_EQ(h.profileLength, 0u);
  // A refused profile is not a failed load: neither the error flag nor the text was touched by the
  // calls above.
  EXPECT_FALSE(flag);
  EXPECT_EQ(text, "");
}

TEST(ImageLoading, UnreadableTruncatedAndMissingFilesFail) {
  zvfix::Picture p = zvfix::smoothPicture(40, 30);
  ASSERT_TRUE(zvfix::writePicture(fixturePath("whole.png"), p));
  const std::string whole = zvtest::readFile(fixturePath("whole.png"));
  // Half of a PNG keeps a valid signature and header, so it is recognised and fails only while its
  // pixels are decoded. The text and the empty file have no signature at all, and the last two
  // names in the list are never written.
  zvtest::writeFile(fixturePath("cut.png"), whole.substr(0, whole.size() / 2));
  zvtest::writeFile(fixturePath("text.jpg"), "no image here");
  zvtest::writeFile(fixturePath("empty.png"), "");
  for (const char* name : {"cut.png", "text.jpg", "empty.png", "absent.tif", "noextension"}) {
    Loaded l;
    l.load(fixturePath(name));
    EXPECT_FALSE(l.ok) << name;
    EXPECT_EQ(l.handler.loadedImage.data, nullptr) << name;
    EXPECT_EQ(l.handler.sourceBitmap, nullptr) << name;
  }
}

// The float image of a file as the image library decodes it (JPEG upright), one sample per byte.
std::vector<float> libraryPixels(const std::string& path, int& w, int& h) {
  // The format is found from the file's first bytes, not from its extension.
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(),
                                    format == FIF_JPEG ? JPEG_ACCURATE | JPEG_EXIFROTATE : 0);
  std::vector<float> rgb;
  // On failure w and h keep the caller's values and the result is empty, which the caller checks.
  if (!bitmap) return rgb;
  w = static_cast<int>(FreeImage_GetWidth(bitmap));
  h = static_cast<int>(FreeImage_GetHeight(bitmap));
  for (int y = 0; y < h; ++y) {
    // The library stores its rows bottom up, so row y of the picture is scan line h - 1 - y.
    const BYTE* line = FreeImage_GetScanLine(bitmap, h - 1 - y);
    for (int x = 0; x < w; ++x)
      for (int c : {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE})
        rgb.push_back(static_cast<float>(line[x * 3 + c]) / 255.0f);
  }
  FreeImage_Unload(bitmap);
  return rgb;
}

// Photographs large enough that their float block is faulted in on a thread while they decode:
// the pixels are the decoder's (also when an Exif turn swaps the sides the header gave), and a
// file that fails to decode is refused as before, with its block freed and no thread left.
TEST(ImageLoading, LargePhotographsDecodeWhileTheirBlockIsPrepared) {
  // 1200 x 800 pixels with 3 samples are 2,880,000 floats, about 11.5 MB. Turned by orientation 6
  // the picture is 800 x 1200, so the sides change but the size of the block does not.
  const zvfix::Picture p = zvfix::smoothPicture(1200, 800);
  zvfix::WriteOptions turned;
  turned.exifMake = "Maker";
  turned.orientation = 6;
  turned.flags = JPEG_QUALITYSUPERB;
  ASSERT_TRUE(zvfix::writePicture(fixturePath("large.png"), p));
  ASSERT_TRUE(zvfix::writePicture(fixturePath("turned.jpg"), p, turned));
  for (const char* name : {"large.png", "turned.jpg"}) {
    int w = 0, h = 0;
    const std::vector<float> expected = libraryPixels(fixturePath(name), w, h);
    ASSERT_FALSE(expected.empty()) << name;
    Loaded l;
    l.load(fixturePath(name));
    ASSERT_TRUE(l.ok) << name << " " << l.errorText;
    ASSERT_EQ(l.handler.loadedImage.width, w) << name;
    ASSERT_EQ(l.handler.loadedImage.height, h) << name;
    // The comparison is exact, without a tolerance. It reads w * h * 3 samples, which the asserts
    // on both sides keep within the loaded block.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), l.handler.loadedImage.data)) << name;
  }

  const std::string whole = zvtest::readFile(fixturePath("turned.jpg"));
  zvtest::writeFile(fixturePath("cut.jpg"), whole.substr(0, whole.size() / 2));
  // The count is taken just before the load and compared with itself afterwards, because the
  // process may have other threads of its own.
  const int threadsBefore = zvtest::processThreadCountAfterFirstThread();
  Loaded cut;
  cut.load(fixturePath("cut.jpg"));
  EXPECT_FALSE(cut.ok);
  // The text must name the damage, so that the user is told about the file and not about some
  // other failure.
  EXPECT_NE(cut.errorText.find("damaged"), std::string::npos) << cut.errorText;
  EXPECT_EQ(cut.handler.loadedImage.data, nullptr);
  EXPECT_EQ(zvtest::processThreadCountSettledAt(threadsBefore), threadsBefore)
      << "no thread outlives the load";
}

// The samples repeat every 97 steps, from value to value + 0.096, so neighbouring pixels and
// channels differ. The block comes from new[] and has no owner here: the engine it is loaded into
// takes it over.
image_template<float> memoryImage(int w, int h, float value = 0.5f) {
  const size_t n = static_cast<size_t>(w) * h * 3;
  float* block = new float[n];
  for (size_t i = 0; i < n; ++i) block[i] = value + 0.001f * static_cast<float>(i % 97);
  return image_template<float>(w, h, 3, block);
}

struct PreviewCase {
  int w, h, pw, ph;
  float scale;
};

TEST(ImageTexture, PreviewIsAtMost3000PixelsOnItsLongerSide) {
  // The scaled shorter side is cut down, not rounded: 10 * 3000 / 3001 = 9.997 gives 9, and 2 *
  // 0.75 = 1.5 gives 1. A picture that already fits, such as 7 x 5, is not enlarged.
  const PreviewCase cases[] = {{3001, 10, 3000, 9, 3000.0f / 3001.0f},
                               {10, 3001, 9, 3000, 3000.0f / 3001.0f},
                               {4000, 2, 3000, 1, 0.75f},
                               {7, 5, 7, 5, 1.0f}};
  for (const PreviewCase& c : cases) {
    ZoruzEvodove engine(false);
    image_template<float> image = memoryImage(c.w, c.h);
    ASSERT_TRUE(engine.LoadTexture(image)) << c.w << "x" << c.h;
    EXPECT_EQ(engine.previewWidth, c.pw);
    EXPECT_EQ(engine.previewHeight, c.ph);
    EXPECT_FLOAT_EQ(engine.previewScale, c.scale);
    EXPECT_EQ(engine.imageHandler.loadedImage.data, image.data) << "the block is taken over";
    EXPECT_EQ(engine.displayImage.width, c.pw);
    EXPECT_EQ(engine.displayImage.channels, 4);
    // The working image and the mask keep the full size; only the display image has the preview's
    // size.
    EXPECT_EQ(engine.workingImage.width, c.w);
    const size_t pixels = static_cast<size_t>(c.w) * c.h;
    for (size_t i = 0; i < pixels; ++i) ASSERT_EQ(engine.mask[i], 255);
    for (size_t i = 0; i < static_cast<size_t>(c.pw) * c.ph; ++i)
      ASSERT_EQ(engine.displayImage.data[i * 4 + 3], 1.0f);
    EXPECT_TRUE(engine.processing);
    EXPECT_FALSE(engine.resultCached);
    EXPECT_EQ(engine.faceSizeInputWidth, 256);
  }
}

TEST(ImageTexture, DisplayIsTheBoxAverage) {
  ZoruzEvodove engine(false);
  image_template<float> image = memoryImage(4, 2);
  // The 4 * 2 * 3 = 24 samples are copied first, since the engine owns the block once it is
  // loaded.
  std::vector<float> copy(image.data, image.data + 24);
  ASSERT_TRUE(engine.LoadTexture(image));
  // At scale 1 each box covers a single pixel, so the average must equal the source exactly. The
  // display has four samples per pixel and the source three, hence the two strides.
  for (int p = 0; p < 8; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(engine.displayImage.data[p * 4 + c], copy[p * 3 + c]);
}

TEST(ImageTexture, RefusesImagesThatAreNotRgbAndFailedAllocations) {
  ZoruzEvodove engine(false);
  image_template<float> rgba(2, 2, 4, new float[16]());
  // Four channels are refused, but the block has changed hands all the same, so the engine has to
  // free it.
  EXPECT_FALSE(engine.LoadTexture(rgba));
  EXPECT_FALSE(engine.processing);
  EXPECT_TRUE(engine.messagePending);
  engine.ClearImageData();  // frees the block it took over

  // Sizes no machine has memory for: every large block is allocated without throwing.
  ZoruzEvodove product(false);
  // The sizes promise about 1.4e19 samples while the block has three, so the load has to give up
  // before it reads the pixels.
  image_template<float> huge(INT_MAX, INT_MAX, 3, new float[3]());
  EXPECT_FALSE(product.LoadTexture(huge));
  EXPECT_EQ(product.messageText, "Not enough memory RAM!");
  EXPECT_TRUE(product.messagePending);
  EXPECT_FALSE(product.processing);
  // The engine still holds the block with the impossible sizes. They are set to what three samples
  // really cover, so that later code stays within it.
  product.imageHandler.loadedImage =
      image_template<float>(1, 1, 3, product.imageHandler.loadedImage.data);

  // The same refusal in PhotoEngine's own LoadTexture, which has its own message.
  PhotoEngine base;
  image_template<float> huge2(INT_MAX, INT_MAX, 3, new float[3]());
  EXPECT_FALSE(base.LoadTexture(huge2));
  EXPECT_EQ(base.messageText, "Not enough RAM to process the image!");
  base.imageHandler.loadedImage =
      image_template<float>(1, 1, 3, base.imageHandler.loadedImage.data);
}

TEST(ImageFiles, OnlyAStandaloneEngineOpensFilesAndClearingIsRepeatable) {
  zvfix::Picture p = zvfix::smoothPicture(12, 8);
  const std::string path = fixturePath("open.png");
  ASSERT_TRUE(zvfix::writePicture(path, p));

  ZoruzEvodove embedded(false);
  EXPECT_FALSE(embedded.LoadMainTextureFromFile(path));
  EXPECT_EQ(embedded.imageHandler.loadedImage.data, nullptr);
  EXPECT_TRUE(LoadFileIntoEngine(embedded, path)) << "hosts that hand over files use this";
  EXPECT_EQ(embedded.currentImagePath, path);

  ZoruzEvodove app(true);
  EXPECT_TRUE(app.LoadMainTextureFromFile(path));
  EXPECT_EQ(app.currentImagePath, path);
  EXPECT_NE(app.imageHandler.sourceBitmap, nullptr);
  // The second call meets pointers that are already null, so it fails if the first one left
  // anything behind to be freed twice.
  app.ClearImageData();
  app.ClearImageData();
  EXPECT_EQ(app.currentImagePath, "");
  EXPECT_EQ(app.imageHandler.loadedImage.data, nullptr);
  EXPECT_EQ(app.imageHandler.sourceBitmap, nullptr);
  EXPECT_EQ(app.workingImage.data, nullptr);
  EXPECT_EQ(app.mask, nullptr);

  // An unreadable file after a good one: the old image is gone, no new one.
  ASSERT_TRUE(app.LoadMainTextureFromFile(path));
  zvtest::writeFile(fixturePath("bad.tif"), "broken");
  app.LoadImageFromFile(fixturePath("bad.tif"));
  EXPECT_EQ(app.imageHandler.loadedImage.data, nullptr);
  EXPECT_EQ(app.currentImagePath, "");
}

// A texture factory standing in for the window's: hands out numbered handles.
class CountingDevice : public GuiTextureDevice {
 public:
  void CreateTextureFromBytes(void** handle, const float* rgba, int width, int height,
                              PictureColours) override {
    // Counting up before the handle is made gives 0x1001, 0x1002 and so on: distinct and never
    // null, so the test can tell textures apart. Nothing may read through them.
    ++made;
    lastWidth = width;
    lastHeight = height;
    // -1 marks a call without pixels, a value memoryImage does not produce in this test.
    lastFirstSample = rgba ? rgba[0] : -1.0f;
    *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + made));
  }
  // The handles stand for no resource, so there is nothing to release.
  void ReleaseTexture(void*) override {}
  int made = 0;
  int lastWidth = 0, lastHeight = 0;
  float lastFirstSample = 0.0f;
};

TEST(ImageTextures, PrepareMakesBothPreviewTexturesAndClearingQueuesThemForRelease) {
  ZoruzEvodove engine(false);
  // Declared after the engine, the device is destroyed before it, which is why the last line of
  // the test detaches it.
  CountingDevice device;
  engine.device = &device;
  image_template<float> image = memoryImage(8, 6, 0.25f);
  ASSERT_TRUE(engine.LoadTexture(image));
  engine.PrepareImage();
  // PrepareImage also starts processing, so it is stopped before the textures are looked at.
  engine.StopNetProcessing();
  // A lower bound, because processing may make further textures besides the two previews.
  EXPECT_GE(device.made, 2);
  EXPECT_EQ(device.lastWidth, 8);
  EXPECT_EQ(device.lastHeight, 6);
  EXPECT_NE(engine.resultTexture, nullptr);
  EXPECT_NE(engine.unprocessedTexture, nullptr);
  EXPECT_NE(engine.resultTexture, engine.unprocessedTexture);

  // Clearing sets both members to null, so the handles are kept to look for them in the queue.
  void* result = engine.resultTexture;
  void* unprocessed = engine.unprocessedTexture;
  engine.ClearImageData();
  EXPECT_EQ(engine.resultTexture, nullptr);
  EXPECT_EQ(engine.unprocessedTexture, nullptr);
  // The textures are queued and not released at once; the order in the queue is left open.
  const std::vector<void*> pending = engine.textureManager.Pending();
  EXPECT_NE(std::find(pending.begin(), pending.end(), result), pending.end());
  EXPECT_NE(std::find(pending.begin(), pending.end(), unprocessed), pending.end());

  // Without a window nothing is made and PrepareImage still starts (and ends) processing.
  ZoruzEvodove headless(false);
  image_template<float> other = memoryImage(4, 4);
  ASSERT_TRUE(headless.LoadTexture(other));
  headless.PrepareImage();
  headless.StopNetProcessing();
  EXPECT_EQ(headless.resultTexture, nullptr);
  EXPECT_EQ(headless.busy, 0);
  headless.ClearImageData();
  headless.PrepareImage();  // no image: nothing happens
  EXPECT_TRUE(headless.textureManager.Pending().empty());
  engine.device = nullptr;  // the engine would release its queued textures through it
}

}  // namespace
