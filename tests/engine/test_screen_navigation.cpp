// Folder navigation: the order of a folder's images and stepping through them with the keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/batch/folder_navigation.h"
#include "fixtures/EngineFixtures.h"
#include "fixtures/ScreenEngine.h"
#include "support/TestFolders.h"

namespace {

// Checks the folder's image order at three levels: the sorting of plain names, the lookup of a
// neighbour by signed offset, and the engine stepping from one loaded picture to the next. The
// fixture gives the last two a photos folder inside the test folder, and the lookups share this
// extension list. Running off either end yields an empty path from the lookup, and a toast with
// the picture kept from the engine.
const std::vector<std::string> kImageExtensions = {".jpg", ".jpeg", ".png",
                                                   ".bmp", ".tif",  ".tiff"};

TEST(SortStringVector, IgnoresCaseAndPutsUtf8BeforeAscii) {
  struct Case {
    std::vector<std::string> names, sorted;
  };
  // '_' (0x5F) lies between 'Z' and 'a', so "_x.jpg" comes before "Ax.jpg" only if letters are
  // compared in lower case.
  const Case cases[] = {
      {{"cherry.jpg", "Banana.jpg", "apple.jpg"}, {"apple.jpg", "Banana.jpg", "cherry.jpg"}},
      {{"c.png", "b.jpg", "A.JPG"}, {"A.JPG", "b.jpg", "c.png"}},
      {{"abc.jpg", "ab.jpg", "ab"}, {"ab", "ab.jpg", "abc.jpg"}},
      {{"a.jpg", "\xC3\xA9t\xC3\xA9.jpg", "Z.jpg"}, {"\xC3\xA9t\xC3\xA9.jpg", "a.jpg", "Z.jpg"}},
      {{"Ax.jpg", "_x.jpg", "2.jpg"}, {"2.jpg", "_x.jpg", "Ax.jpg"}},  // '_' sorts before 'a'
  };
  for (const Case& c : cases) {
    // The cases are const and the sort works in place, so it gets a copy.
    std::vector<std::string> names = c.names;
    sortStringVector(names);
    EXPECT_EQ(names, c.sorted);
  }
}

class FolderNavigation : public zvfix::ScreenTest {
 protected:
  std::string folder() { return zvtest::testFolder() + "/photos/"; }
  void SetUp() override {
    // This override replaces the base SetUp, so it has to call it itself.
    zvfix::ScreenTest::SetUp();
    mkdir(folder().c_str(), 0755);
  }
  void touch(const std::string& name) { zvtest::writeFile(folder() + name, "x"); }
  std::string shift(const std::string& name, int by) {
    return PhotoEngine::shiftFileInFolder(folder() + name, kImageExtensions, by);
  }
};

TEST_F(FolderNavigation, NeighboursInTheSortedImageList) {
  for (const char* name :
       {"A.JPG", "b.jpg", "c.png", "notes.txt", ".hidden.jpg", "x.tif.bak", "d.tiff", "jpg"})
    touch(name);
  mkdir((folder() + "e.jpeg").c_str(), 0755);  // a folder with an image's name counts too
  struct Case {
    const char* name;
    int shift;
    std::string expected;  // empty: no neighbour
  };
  // The list is A.JPG, b.jpg, c.png, d.tiff, e.jpeg, so A.JPG plus 3 is d.tiff. B.JPG finds
  // nothing: the order ignores case, but the lookup of the starting name does not.
  const Case cases[] = {
      {"b.jpg", -1, "A.JPG"},  {"b.jpg", 1, "c.png"},  {"c.png", 1, "d.tiff"},
      {"d.tiff", 1, "e.jpeg"}, {"e.jpeg", 1, ""},      {"A.JPG", -1, ""},
      {"A.JPG", 3, "d.tiff"},  {"notes.txt", 1, ""},   {".hidden.jpg", -1, ""},
      {"B.JPG", 1, ""},        {"missing.jpg", 1, ""}, {"x.tif.bak", -1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shift(c.name, c.shift), c.expected.empty() ? "" : folder() + c.expected)
        << c.name << " " << c.shift;
  EXPECT_EQ(
      PhotoEngine::shiftFileInFolder(zvtest::testFolder() + "/nowhere/a.jpg", kImageExtensions, 1),
      "");
  EXPECT_EQ(PhotoEngine::shiftFileInFolder("a.jpg", kImageExtensions, 1), "");  // no folder
}

TEST_F(FolderNavigation, StepsThroughTheFolderAndSaysWhenItEnds) {
  for (const char* name : {"a.png", "b.png", "c.png"})
    ASSERT_TRUE(zvfix::writePicture(folder() + name, zvfix::smoothPicture(16, 12)));
  engine->LoadImageFromFile(folder() + "b.png");
  engine->StopNetProcessing();
  const auto step = [&](int direction) {
    engine->StepInFolder(direction);
    engine->StopNetProcessing();
  };
  // Left in place so that the count of one below proves replacement, not just that a toast was
  // added.
  engine->SetToast(5000, "earlier", "");
  step(1);
  EXPECT_EQ(engine->currentImagePath, folder() + "c.png");
  EXPECT_NE(engine->imageHandler.loadedImage.data, nullptr);
  step(1);
  EXPECT_EQ(engine->currentImagePath, folder() + "c.png");
  // ASSERT, since the next lines index the first element.
  ASSERT_EQ(ImGui::notifications.size(), 1u);  // the earlier toast is gone
  EXPECT_STREQ(ImGui::notifications[0].content, "End");
  EXPECT_STREQ(ImGui::notifications[0].title, "");
  EXPECT_EQ(ImGui::notifications[0].dismissTime, 3000);
  step(-1);
  step(-1);
  EXPECT_EQ(engine->currentImagePath, folder() + "a.png");
  // Already at the first picture: the path stays, and "Beginning" stands alone, without the former
  // "End".
  step(-1);
  EXPECT_EQ(engine->currentImagePath, folder() + "a.png");
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "Beginning");
}

}  // namespace
