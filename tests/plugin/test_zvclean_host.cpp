// The command-line host: zvclean loads a plug-in bundle with dlopen and cleans the photographs
// it is given through processImageFromFile; and the shipped model cleans a dusty photograph.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/plugin/HostRun.h"
#include "tests/plugin/PluginBundle.h"

namespace {

using zvplug::HostRun;
using zvplug::shellQuoted;

HostRun run(const std::string& arguments) { return zvplug::runZvclean(arguments); }

class ZvcleanHost : public ::testing::Test {
 protected:
  void SetUp() override {
    zvplug::loadPlugin(api);  // builds the bundle with the tiny models
    ASSERT_TRUE(api.ready()) << api.error;
    plugin = zvtest::testFolder() + "/T.plugin/Contents/MacOS/ZorvellineQoshPlugin";
  }
  zvplug::CInterface api;
  std::string plugin;
};

TEST_F(ZvcleanHost, CleansEachPhotographIntoItsRetouchedFolder) {
  const std::string folder = zvtest::testFolder();
  zvfix::Picture picture = zvfix::smoothPicture(64, 48);
  const auto specks = zvfix::addDarkSpecks(picture);
  ASSERT_TRUE(zvfix::writePicture(folder + "/one.png", picture));
  ASSERT_TRUE(zvfix::writePicture(folder + "/two.tif", picture));

  const HostRun r = run("--plugin " + shellQuoted(plugin) + " --size fine --strength 1 " +
                        shellQuoted(folder + "/one.png") + " " + shellQuoted(folder + "/two.tif"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("100 %"), std::string::npos) << "progress bar: " << r.output;
  for (const char* name : {"/Retouched/one_retouched.png", "/Retouched/two_retouched.tif"}) {
    const zvfix::Decoded written = zvfix::decode(folder + name);
    ASSERT_EQ(written.width, 64) << name;
    EXPECT_LT(zvfix::speckContrast(zvfix::toPicture(written), specks),
              zvfix::speckContrast(picture, specks) * 0.25f)
        << name;
  }

  // Strength 0 writes the photograph unchanged.
  const HostRun none =
      run("--plugin " + shellQuoted(plugin) + " --strength 0 --output " +
          shellQuoted(folder + "/same.png") + " " + shellQuoted(folder + "/one.png"));
  EXPECT_EQ(none.status, 0) << none.output;
  const zvfix::Decoded same = zvfix::decode(folder + "/same.png");
  ASSERT_EQ(same.width, 64);
  EXPECT_NEAR(zvfix::speckContrast(zvfix::toPicture(same), specks),
              zvfix::speckContrast(picture, specks), 0.01f);

  // An output folder (made when missing) takes each photograph under its own name.
  const HostRun into =
      run("--plugin " + shellQuoted(plugin) + " --size coarse --output " +
          shellQuoted(folder + "/cleaned") + " " + shellQuoted(folder + "/one.png") + " " +
          shellQuoted(folder + "/two.tif"));
  EXPECT_EQ(into.status, 0) << into.output;
  EXPECT_EQ(zvfix::decode(folder + "/cleaned/one.png").width, 64);
  EXPECT_EQ(zvfix::decode(folder + "/cleaned/two.tif").width, 64);
}

TEST_F(ZvcleanHost, ReportsFailuresAndBadOptions) {
  const std::string folder = zvtest::testFolder();
  zvtest::writeFile(folder + "/broken.jpg", "not a photograph");
  const HostRun broken =
      run("--plugin " + shellQuoted(plugin) + " " + shellQuoted(folder + "/broken.jpg"));
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("Error loading the image " + folder + "/broken.jpg"),
            std::string::npos)
      << broken.output;
  EXPECT_NE(broken.output.find("was not cleaned"), std::string::npos);

  EXPECT_EQ(run("--size huge x.png").status, 2);
  EXPECT_EQ(run("--strength abc x.png").status, 2);
  EXPECT_EQ(run("").status, 2);
  const HostRun noPlugin = run("--plugin " + shellQuoted(folder + "/nothing.so") + " x.png");
  EXPECT_EQ(noPlugin.status, 1);
  EXPECT_NE(noPlugin.output.find("cannot load the plug-in"), std::string::npos);
}

// The model that ships in resources/ (Qosh.cnn), through the plug-in bundle as built. Until the
// trained model exists in the repository there is nothing to check here.
TEST(ShippedModel, CleansADustyPhotograph) {
  if (!zvtest::fileExists(ZV_SHIPPED_MODEL)) GTEST_SKIP() << "resources/Qosh.cnn is not there yet";
  zvplug::CInterface api;
  api.handle = dlopen(ZV_PLUGIN_BINARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(api.handle, nullptr) << dlerror();
  api.create = reinterpret_cast<decltype(api.create)>(dlsym(api.handle, "createInstance"));
  api.clear = reinterpret_cast<decltype(api.clear)>(dlsym(api.handle, "clearInstance"));
  api.fromFile =
      reinterpret_cast<decltype(api.fromFile)>(dlsym(api.handle, "processImageFromFile"));
  api.textError = reinterpret_cast<decltype(api.textError)>(dlsym(api.handle, "getTextError"));
  ASSERT_TRUE(api.create && api.clear && api.fromFile && api.textError);
  void* instance = api.create();
  ASSERT_NE(instance, nullptr) << "the shipped models load";

  const std::string folder = zvtest::testFolder();
  zvfix::Picture picture = zvfix::smoothPicture(256, 192);
  const auto specks = zvfix::addDarkSpecks(picture, 24, 16);
  ASSERT_TRUE(zvfix::writePicture(folder + "/dusty.png", picture));
  EXPECT_EQ(api.fromFile(instance, zvplug::wide(folder + "/dusty.png").c_str(), L"", 3, false,
                         nullptr, 1.0f, 1.0f),
            0);
  char reason[1024];
  api.textError(instance, reason, sizeof reason);
  const zvfix::Decoded written = zvfix::decode(folder + "/Retouched/dusty_retouched.png");
  ASSERT_EQ(written.width, 256) << reason;
  EXPECT_LT(zvfix::speckContrast(zvfix::toPicture(written), specks),
            zvfix::speckContrast(picture, specks) * 0.5f)
      << "the dark specks are mostly removed";
  api.clear(instance);
}

}  // namespace
