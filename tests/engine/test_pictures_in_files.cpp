// Files of several pictures, of which the image library decodes one (animated PNG, GIF and WebP
// frames, the images of an MNG stream or an icon, TIFF pages): such a photograph is refused,
// naming what it holds, rather than cleaned into one picture; and such a file at the output's
// place is never replaced by a result of one picture. Files of one picture in the same formats
// go through.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "engine/imageio/image_frames.h"
#include "engine/imageio/image_save.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/EngineFixtures.h"
#include "tests/engine/fixtures/FakeFileRoad.h"
#include "tests/engine/fixtures/PngChunks.h"

namespace {

std::string at(const std::string& name) { return zvtest::testFolder() + "/" + name; }

// An icon of square 32-bit images of the given sides.
bool writeIcon(const std::string& path, std::initializer_list<int> sides) {
  FIMULTIBITMAP* icon = FreeImage_OpenMultiBitmap(FIF_ICO, path.c_str(), TRUE, FALSE, TRUE, 0);
  if (!icon) return false;
  for (int side : sides) {
    FIBITMAP* image = FreeImage_Allocate(side, side, 32);
    FreeImage_AppendPage(icon, image);
    FreeImage_Unload(image);
  }
  return FreeImage_CloseMultiBitmap(icon, 0) != FALSE;
}

// A GIF of `frames` frames.
bool writeGif(const std::string& path, int frames) {
  FIBITMAP* rgb = FreeImage_Allocate(40, 30, 24);
  FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
  FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, path.c_str(), TRUE, FALSE, FALSE, 0);
  if (gif)
    for (int f = 0; f < frames; ++f) FreeImage_AppendPage(gif, palette);
  const bool ok = gif && FreeImage_CloseMultiBitmap(gif, 0) != FALSE;
  FreeImage_Unload(palette);
  FreeImage_Unload(rgb);
  return ok;
}

// A TIFF of `pages` full pages.
bool writeTiffPages(const std::string& path, int pages) {
  FIMULTIBITMAP* multi = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, TRUE, 0);
  if (!multi) return false;
  for (int k = 0; k < pages; ++k) {
    FIBITMAP* page = FreeImage_Allocate(32, 24, 24);
    FreeImage_AppendPage(multi, page);
    FreeImage_Unload(page);
  }
  return FreeImage_CloseMultiBitmap(multi, 0) != FALSE;
}

struct Case {
  const char* name;                                    // the file, its format by its extension
  std::function<bool(const std::string& path)> write;  // writes it
  const char* refusal;                                 // empty: one picture, cleaned
};

const Case kCases[] = {
    {"three.png", [](const std::string& p) { return zvtest::writeFile(p, zvfix::animatedPng(3)); },
     "the PNG file holds 3 pages, and only the first would be cleaned and kept"},
    // One frame, and the default image that is not a frame: two pictures.
    {"beside.png",
     [](const std::string& p) { return zvtest::writeFile(p, zvfix::animatedPng(1, false)); },
     "the PNG file holds 2 pages"},
    {"single.png", [](const std::string& p) { return zvtest::writeFile(p, zvfix::animatedPng(1)); },
     ""},
    {"sizes.ico",
     [](const std::string& p) {
       return writeIcon(p, {16, 32, 64, 256});
     },
     "the ICO file holds 4 images, and only the first would be cleaned and kept; save each image "
     "as a file of its own"},
    {"one.ico", [](const std::string& p) { return writeIcon(p, {32}); }, ""},
    {"two.mng", [](const std::string& p) { return zvtest::writeFile(p, zvfix::mngStream(2)); },
     "the MNG file holds 2 pages"},
    {"one.mng", [](const std::string& p) { return zvtest::writeFile(p, zvfix::mngStream(1)); }, ""},
    {"anim.gif", [](const std::string& p) { return writeGif(p, 2); }, "the GIF file holds 2 pages"},
    {"pages.tif", [](const std::string& p) { return writeTiffPages(p, 3); },
     "the TIFF file holds 3 pages"},
};

TEST(PicturesInFiles, APhotographOfSeveralPicturesIsRefusedAndOneOfOnePictureCleaned) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = at(c.name);
    ASSERT_TRUE(c.write(input));
    const std::string output = input + ".out.png";
    std::string reason;
    const CleanOutcome outcome = zvfix::cleanWithFakeNetwork(input, output, 1.0f, reason);
    if (*c.refusal) {
      EXPECT_EQ(outcome, CleanOutcome::NotLoaded) << reason;
      EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
      EXPECT_FALSE(zvtest::fileExists(output));
    } else {
      EXPECT_EQ(outcome, CleanOutcome::Cleaned) << reason;
      EXPECT_GT(zvfix::decode(output).width, 0);
    }
  }
}

// The formats the library writes: a file of several pictures at the output stays, also when the
// result is of its own format (an --overwrite, the window's save over it); one of one picture is
// an earlier result and may be replaced.
TEST(PicturesInFiles, AFileOfSeveralPicturesAtTheOutputIsNeverReplaced) {
  ASSERT_TRUE(zvfix::writePicture(at("photo.png"), zvfix::smoothPicture(64, 48)));
  for (const Case& c : kCases) {
    const std::string output = at(std::string("out_") + c.name);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(c.name);
    if (!FreeImage_FIFSupportsWriting(format)) continue;
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write(output));
    const std::string before = zvtest::readFile(output);
    std::string why;
    EXPECT_EQ(ExistingOutputReplaceable(output, format, why), *c.refusal == 0) << why;
    if (*c.refusal == 0) continue;
    EXPECT_NE(why.find("holds several pages; it is left as it is"), std::string::npos) << why;
    if (format == FIF_GIF) continue;  // refused before: GIF cannot hold the result in colour
    std::string reason;
    EXPECT_EQ(zvfix::cleanWithFakeNetwork(at("photo.png"), output, 1.0f, reason),
              CleanOutcome::NotSaved);
    EXPECT_NE(reason.find("holds several pages"), std::string::npos) << reason;
    EXPECT_TRUE(zvtest::readFile(output) == before) << "the file was replaced";
  }
}

TEST(PicturesInFiles, PicturesAreCountedAsTheFileDeclaresThem) {
  struct Count {
    const char* name;
    FREE_IMAGE_FORMAT format;
    int pictures;
  };
  for (const Count& c : {Count{"three.png", FIF_PNG, 3}, Count{"beside.png", FIF_PNG, 2},
                         Count{"single.png", FIF_PNG, 1}, Count{"sizes.ico", FIF_ICO, 4},
                         Count{"two.mng", FIF_MNG, 2}, Count{"anim.gif", FIF_GIF, 2}}) {
    for (const Case& k : kCases) {
      if (std::string(k.name) == c.name) {
        ASSERT_TRUE(k.write(at(c.name)));
      }
    }
    EXPECT_EQ(PicturesInFile(c.format, at(c.name)), c.pictures) << c.name;
  }
  // A plain PNG and a file that is no image of the format count as one picture.
  ASSERT_TRUE(zvtest::writeFile(at("plain.png"), zvfix::flatPng(8, 8, 90)));
  EXPECT_EQ(PicturesInFile(FIF_PNG, at("plain.png")), 1);
  ASSERT_TRUE(zvtest::writeFile(at("text.ico"), "not an icon"));
  EXPECT_EQ(PicturesInFile(FIF_ICO, at("text.ico")), 1);
}

}  // namespace
