// The command-line host: zvclean loads a plug-in bundle with dlopen and cleans the photographs
// it is given through processImageFromFile; and the shipped model cleans a dusty photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/HostRun.h"
#include "tests/plugin/PluginBundle.h"

namespace {

using zvplug::HostRun;
using zvplug::shellQuoted;

HostRun run(const std::string& arguments) { return zvplug::runZvclean(arguments); }

// The percentages the progress bar showed for photograph `name`, in the order shown (each redraw
// is "\r[=====>   ] N % name").
std::vector<int> shownPercents(const std::string& output, const std::string& name) {
  std::vector<int> shown;
  const std::string tail = " % " + name;
  for (size_t at = output.find(tail); at != std::string::npos; at = output.find(tail, at + 1)) {
    const size_t bracket = output.rfind("] ", at);
    if (bracket != std::string::npos) shown.push_back(std::stoi(output.substr(bracket + 2)));
  }
  return shown;
}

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
  // Each photograph's bar only moves forward, also when the result is written after the run
  // reached 100 %.
  for (const char* photo : {"/one.png", "/two.tif"}) {
    const std::vector<int> shown = shownPercents(r.output, folder + photo);
    ASSERT_FALSE(shown.empty()) << photo << ": " << r.output;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << photo << ": " << r.output;
    EXPECT_EQ(shown.back(), 100) << photo;
  }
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

TEST_F(ZvcleanHost, EveryFailureSaysWhatWentWrong) {
  const std::string folder = zvtest::testFolder();
  zvfix::Picture picture = zvfix::smoothPicture(64, 48);
  ASSERT_TRUE(zvfix::writePicture(folder + "/one.png", picture));
  ASSERT_TRUE(zvfix::writePicture(folder + "/camera.tif", picture));
  std::filesystem::create_directory(folder + "/album.jpg");
  zvtest::writeFile(folder + "/plain", "a file without extension");
  const std::string p = "--plugin " + shellQuoted(plugin) + " ";

  struct Case {
    std::string arguments;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {shellQuoted(folder + "/album.jpg"), 1, "it is a folder, not an image file"},
      {"--output " + shellQuoted(folder + "/o.xyz") + " " + shellQuoted(folder + "/one.png"), 1,
       "Image not saved - the file name names no image format to write"},
      {"--output " + shellQuoted(folder + "/o.gif") + " " + shellQuoted(folder + "/one.png"), 1,
       "Image not saved - GIF files cannot be written in colour"},
      {"--output " + shellQuoted(folder + "/plain") + " " + shellQuoted(folder + "/one.png"), 2,
       "is a file without extension"},
      {"--strength 1.5 " + shellQuoted(folder + "/one.png"), 2,
       "strength must be a number from 0 to 1"},
      {"--strength -0.1 " + shellQuoted(folder + "/one.png"), 2, "strength must be a number"},
      {"--strength nan " + shellQuoted(folder + "/one.png"), 2, "strength must be a number"},
  };
  for (const Case& c : cases) {
    const HostRun r = run(p + c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << "\n" << r.output;
  }
  EXPECT_FALSE(zvtest::fileExists(folder + "/o.gif"));

  // A TIFF from a camera is cleaned without a word from the TIFF library; a photograph whose
  // name starts with a dash is given after "--".
  std::filesystem::copy_file(folder + "/one.png", folder + "/-dash.png");
  const HostRun quiet = run(p + shellQuoted(folder + "/camera.tif") + " -- -dash.png");
  EXPECT_EQ(quiet.status, 1) << quiet.output;  // -dash.png is looked for in the current folder
  EXPECT_EQ(quiet.output.find("tag"), std::string::npos) << quiet.output;
  const HostRun dashed =
      run("--plugin " + shellQuoted(plugin) + " -- " + shellQuoted(folder + "/-dash.png"));
  EXPECT_EQ(dashed.status, 0) << dashed.output;
  EXPECT_TRUE(zvtest::fileExists(folder + "/Retouched/-dash_retouched.png"));

  // A GIF is cleaned into a PNG beside it, as GIF cannot hold the result.
  FIBITMAP* rgb = FreeImage_Allocate(40, 30, 24);
  FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
  ASSERT_TRUE(FreeImage_Save(FIF_GIF, palette, (folder + "/anim.gif").c_str(), 0));
  FreeImage_Unload(palette);
  FreeImage_Unload(rgb);
  const HostRun gif = run(p + shellQuoted(folder + "/anim.gif"));
  EXPECT_EQ(gif.status, 0) << gif.output;
  EXPECT_NE(gif.output.find("-> " + folder + "/Retouched/anim_retouched.png"), std::string::npos)
      << gif.output;
  EXPECT_EQ(zvfix::decode(folder + "/Retouched/anim_retouched.png").width, 40);
}

// An animation would come back as its first frame, a cut-short BMP with its lower half black:
// both are refused with their reasons, and the output folder made for them is taken away again.
TEST_F(ZvcleanHost, AnimationsAndCutShortFilesAreRefusedAndNothingIsWritten) {
  const std::string folder = zvtest::testFolder();
  FIBITMAP* rgb = FreeImage_Allocate(40, 30, 24);
  FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
  FIMULTIBITMAP* gif =
      FreeImage_OpenMultiBitmap(FIF_GIF, (folder + "/anim.gif").c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(gif, nullptr);
  FreeImage_AppendPage(gif, palette);
  FreeImage_AppendPage(gif, palette);
  FreeImage_CloseMultiBitmap(gif, 0);
  ASSERT_TRUE(FreeImage_Save(FIF_BMP, rgb, (folder + "/whole.bmp").c_str(), 0));
  FreeImage_Unload(palette);
  FreeImage_Unload(rgb);
  const std::string bmp = zvtest::readFile(folder + "/whole.bmp");
  ASSERT_TRUE(zvtest::writeFile(folder + "/cut.bmp", bmp.substr(0, bmp.size() / 2)));

  const HostRun r =
      run("--plugin " + shellQuoted(plugin) + " --output " + shellQuoted(folder + "/D") + " " +
          shellQuoted(folder + "/anim.gif") + " " + shellQuoted(folder + "/cut.bmp"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the GIF file holds 2 pages, and only the first would be cleaned"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("the file is damaged (its " + std::to_string(bmp.size() / 2) +
                          " bytes cannot hold the 40 x 30 pixels its header declares)"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(folder + "/D")) << r.output;
}

TEST(ZvcleanStart, AModelThatCannotBeLoadedIsNamed) {
  const std::string bundle = zvtest::testFolder() + "/T.plugin";
  const std::string model = bundle + "/Contents/Resources/Qosh.cnn";
  struct Case {
    zvplug::Models models;
    void (*replace)(const std::string& model);  // what takes the model's place, if anything
    const char* says;                           // the loader's own words
  };
  const Case cases[] = {
      {zvplug::Models::Missing, nullptr, "Failed to load model Qosh from resources"},
      {zvplug::Models::Corrupt, nullptr, "Exception during plug-in start: NNLayer creation error"},
      {zvplug::Models::Valid, [](const std::string& m) { zvtest::writeFile(m, ""); },
       "Failed to load model Qosh: Qosh.cnn is empty. Reinstall the program."},
      {zvplug::Models::Valid,
       [](const std::string& m) {
         std::filesystem::remove(m);
         std::filesystem::create_directory(m);
       },
       "Failed to load model Qosh: Qosh.cnn is a folder, not a file. Reinstall the program."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::filesystem::remove_all(bundle);
    zvplug::CInterface api;
    zvplug::loadPlugin(api, c.models);
    ASSERT_TRUE(api.ready()) << api.error;
    if (c.replace) c.replace(model);
    const HostRun r =
        run("--plugin " + shellQuoted(bundle + "/Contents/MacOS/ZorvellineQoshPlugin") + " x.png");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("could not start (its reason is above)"), std::string::npos);
  }
}

// A photograph of 12 megapixels, as large as a small CI machine's memory comfortably allows,
// goes the whole road (decode, tiled run with resampling, blend, save) and is written whole: at
// strength 0 every band of rows comes back as it went in, so a band lost, moved or left unwritten
// shows. Each band has a level of its own.
TEST_F(ZvcleanHost, ALargePhotographIsCleanedAndWrittenWhole) {
  const std::string folder = zvtest::testFolder();
  constexpr int kWidth = 4240, kHeight = 2832, kBand = 48;
  zvfix::Picture picture = zvfix::smoothPicture(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      picture.at(x, y)[0] = 0.2f + 0.06f * static_cast<float>((y / kBand) * 7 % 10);
  zvfix::WriteOptions jpeg;
  jpeg.flags = JPEG_QUALITYSUPERB;
  ASSERT_TRUE(zvfix::writePicture(folder + "/large.jpg", picture, jpeg));

  const HostRun r =
      run("--plugin " + shellQuoted(plugin) + " --size coarse --strength 0 " + "--output " +
          shellQuoted(folder + "/large_clean.jpg") + " " + shellQuoted(folder + "/large.jpg"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("100 %"), std::string::npos) << "the tiled run ended: " << r.output;
  const zvfix::Decoded written = zvfix::decode(folder + "/large_clean.jpg");
  ASSERT_EQ(written.width, kWidth);
  ASSERT_EQ(written.height, kHeight);
  for (int band = 0; band * kBand < kHeight; ++band) {
    double difference = 0.0;
    const int first = band * kBand, end = std::min(kHeight, first + kBand);
    for (int y = first; y < end; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          difference += std::fabs(written.at(x, y)[c] - picture.at(x, y)[c]);
    difference /= 3.0 * kWidth * (end - first);
    ASSERT_LT(difference, 0.01) << "rows " << first << " to " << end - 1;
  }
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

// zvprograms compiles exactly the program a photograph's run builds: after it filled the bundle,
// a run with an empty cache of its own compiles nothing (it would store a file there).
TEST_F(ZvcleanHost, ProgramsCompiledForTheBundleSpareTheFirstRunItsCompile) {
  const std::string folder = zvtest::testFolder();
  ASSERT_TRUE(zvfix::writePicture(folder + "/one.png", zvfix::smoothPicture(64, 48)));
  const auto cachedPrograms = [] {
    int count = 0;
    for (const std::string& name : zvtest::folderNames(zvtest::testTempFolder()))
      count += name.rfind("varnetic_", 0) == 0 ? 1 : 0;
    return count;
  };
  const std::string clean = "--plugin " + shellQuoted(plugin) + " --size medium --overwrite " +
                            "--output " + shellQuoted(folder + "/out.png") + " " +
                            shellQuoted(folder + "/one.png");

  // Without the bundle's programs the first run compiles and stores the program.
  const HostRun compiled = run(clean);
  ASSERT_EQ(compiled.status, 0) << compiled.output;
  ASSERT_EQ(cachedPrograms(), 1);
  for (const std::string& name : zvtest::folderNames(zvtest::testTempFolder()))
    if (name.rfind("varnetic_", 0) == 0) std::remove((zvtest::testTempFolder() + name).c_str());

  const std::string resources = folder + "/T.plugin/Contents/Resources";
  const HostRun filled =
      zvplug::runCommand(shellQuoted(ZV_ZVPROGRAMS_BINARY) + " " + shellQuoted(resources));
  ASSERT_EQ(filled.status, 0) << filled.output;
  // One program per network of the bundle: the dirt network's and the face-size network's.
  EXPECT_EQ(zvtest::folderNames(resources + "/programs").size(), 2u);

  const HostRun fromBundle = run(clean);
  EXPECT_EQ(fromBundle.status, 0) << fromBundle.output;
  EXPECT_EQ(zvfix::decode(folder + "/out.png").width, 64);
  EXPECT_EQ(cachedPrograms(), 0) << "the run compiled its program instead of reading the bundle's";
}

}  // namespace
