#pragma once
// A test of the file road through the plug-in as hosts load it: a per-test bundle with the tiny
// models, one instance made on first use, dusty photographs on disk, processImageFromFile and the
// command-line host zvclean against that bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Utf8.h"
#include "tests/plugin/HostRun.h"
#include "tests/plugin/PluginBundle.h"

namespace zvplug {

inline std::wstring wideOf(const std::string& utf8) {
  std::wstring wide;
  EXPECT_TRUE(utf8ToWide(utf8, wide)) << utf8;
  return wide;
}

// A TIFF file of `pages` full pages of 32 x 24 pixels.
inline bool writeTiffPages(const std::string& path, int pages) {
  FIMULTIBITMAP* multi = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, TRUE, 0);
  if (!multi) return false;
  for (int k = 0; k < pages; ++k) {
    FIBITMAP* page = FreeImage_Allocate(32, 24, 24);
    FreeImage_AppendPage(multi, page);
    FreeImage_Unload(page);
  }
  return FreeImage_CloseMultiBitmap(multi, 0) != FALSE;
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    loadPlugin(api);
    ASSERT_TRUE(api.ready()) << api.error;
    plugin = folder() + "/T.plugin/Contents/MacOS/ZorvellineQoshPlugin";
  }
  void TearDown() override {
    if (instance) api.clear(instance);
  }
  void* make() {
    if (!instance) instance = api.create();
    return instance;
  }
  std::string folder() const { return zvtest::testFolder(); }
  std::string textError() {
    char buffer[4096];
    api.textError(instance, buffer, sizeof buffer);
    return buffer;
  }
  // A dusty photograph of the given width (height 3/4 of it) at path; its bytes.
  std::string photo(const std::string& path, int width = 64) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    zvfix::Picture picture = zvfix::smoothPicture(width, width * 3 / 4);
    zvfix::addDarkSpecks(picture);
    EXPECT_TRUE(zvfix::writePicture(path, picture));
    return zvtest::readFile(path);
  }
  int clean(const std::string& input, const std::string& output, float strength = 1.0f) {
    return api.fromFile(
        make(), wideOf(input).c_str(), wideOf(output).c_str(), 3, false, [](void*, float) {},
        strength, 1.0f);
  }
  HostRun zvclean(const std::string& arguments) {
    return runZvclean("--plugin " + shellQuoted(plugin) + " " + arguments);
  }

  CInterface api;
  void* instance = nullptr;
  std::string plugin;
};

}  // namespace zvplug
