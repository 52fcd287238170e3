// Model resources are checked against the digests the build ships beside them: a changed model
// is refused with a message that names it, before it can clean a photograph wrongly; a model put
// in on purpose with its own digest beside it is taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "platform/Digest.h"
#include "support/HeadlessGui.h"
#include "support/ModelResource.h"
#include "support/TestFolders.h"
#include "support/TinyModels.h"

namespace {

namespace fs = std::filesystem;

const char* const kModels[] = {"Qosh.cnn", "regression_facesize.cnn"};

std::string shipped(const std::string& file) {
  return zvtest::readFile(zvtest::appResourcesFolder() + "/" + file);
}

TEST(ModelDigest, TheBuiltBundleCarriesTheDigestOfEveryShippedModel) {
  for (const char* model : kModels) {
    const std::string bytes = shipped(model);
    ASSERT_GT(bytes.size(), 1000u) << model;
    const std::string digest = shipped(std::string(model) + ".sha256");
    EXPECT_EQ(digest, Sha256Hex(bytes.data(), bytes.size()) + "  " + model + "\n") << model;
  }
}

TEST(ModelDigest, DigestsAndDigestFiles) {
  EXPECT_EQ(Sha256Hex("abc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const auto file = [](const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
  };
  const std::vector<unsigned char> bytes = file("abc");
  struct Case {
    std::string text;
    bool matches;
  };
  std::string upper = abc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {abc, true},
      {abc + "  model.cnn\n", true},  // as sha256sum writes it
      {abc + "\n", true},
      {upper + "\r\n", true},
      {abc.substr(0, 63), false},                 // one digit short
      {abc.substr(0, 63) + "g", false},           // not a digit
      {abc + "0", false},                         // 65 digits
      {std::string(64, '0') + "  abc\n", false},  // another digest
      {"", false},
      {"  " + abc, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesDigestFile(bytes, file(c.text)), c.matches) << c.text;
}

// The start-up an instance or the application makes, on model resources in a folder of the
// test's own: true when both models were taken.
class ChangedModel : public ::testing::Test {
 public:  // the cases' preparations reach the folder
  void SetUp() override {
    ImGui::ClearAllNotifications();
    folder = zvtest::testFolder() + "/resources";
    fs::create_directories(folder);
    // The shipped models and their shipped digests, as a bundle holds them.
    for (const char* model : kModels)
      for (const std::string& file : {std::string(model), std::string(model) + ".sha256"})
        ASSERT_TRUE(zvtest::writeFile(folder + "/" + file, shipped(file)));
    PhotoEngine::resourceFolderOverride() = folder;
  }
  void TearDown() override {
    PhotoEngine::resourceFolderOverride().clear();
    ImGui::ClearAllNotifications();
  }

  bool startUp() {
    ZoruzEvodove engine(false);
    engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
    return engine.LoadModelSystem(MODEL_SYSTEM_OPENCL) &&
           engine.LoadModel(MODEL_SYSTEM_OPENCL, false);
  }
  std::string toasts() const {
    std::string all;
    for (const ImGuiToast& t : ImGui::notifications) all += std::string(t.content) + "\n";
    return all;
  }
  void change(const std::string& file, const std::function<void(std::string&)>& how) {
    std::string bytes = zvtest::readFile(folder + "/" + file);
    how(bytes);
    ASSERT_TRUE(zvtest::writeFile(folder + "/" + file, bytes));
  }

  std::string folder;
};

TEST_F(ChangedModel, IsRefusedWithAMessageThatNamesIt) {
  struct Case {
    const char* name;
    std::function<void(ChangedModel&)> prepare;
    bool loads;
    const char* message;  // a part of the toast that must be there (null: no toast at all)
  };
  const auto weights = [](std::string& bytes) {
    // 4000 bytes of the weights, well inside the stream.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4000; ++i) bytes[i] ^= 0x5A;
  };
  const Case cases[] = {
      {"as shipped", [](ChangedModel&) {}, true, nullptr},
      {"4000 bytes of the weights changed", [&](ChangedModel& t) { t.change("Qosh.cnn", weights); },
       false, "Failed to load model Qosh: Qosh.cnn does not match its digest in Qosh.cnn.sha256"},
      {"one bit of one byte changed",
       [](ChangedModel& t) { t.change("Qosh.cnn", [](std::string& b) { b[b.size() - 5] ^= 1; }); },
       false, "Failed to load model Qosh: Qosh.cnn does not match its digest"},
      {"cut short by one byte",
       [](ChangedModel& t) { t.change("Qosh.cnn", [](std::string& b) { b.pop_back(); }); }, false,
       "Failed to load model Qosh: Qosh.cnn does not match its digest"},
      {"face-size model changed",
       [&](ChangedModel& t) { t.change("regression_facesize.cnn", weights); }, false,
       "Failed to load model regression_facesize: regression_facesize.cnn does not match its "
       "digest in regression_facesize.cnn.sha256"},
      {"digest file missing", [](ChangedModel& t) { fs::remove(t.folder + "/Qosh.cnn.sha256"); },
       false,
       "Failed to load model Qosh: Qosh.cnn has no readable digest beside it (Qosh.cnn.sha256)"},
      {"digest file holds no digest",
       [](ChangedModel& t) { zvtest::writeFile(t.folder + "/Qosh.cnn.sha256", "damaged\n"); },
       false, "has no readable digest beside it"},
      {"another model installed on purpose with its digest beside it",
       [](ChangedModel& t) {
         ASSERT_TRUE(zvtest::writeModelResource(t.folder, "Qosh.cnn", zvtest::boxBlurModel(7)));
       },
       true, nullptr},
      {"the shipped model changed and its digest made anew",
       [&](ChangedModel& t) {
         t.change("Qosh.cnn", weights);
         const std::string bytes = zvtest::readFile(t.folder + "/Qosh.cnn");
         // Only the digest, in capitals, as a hand-made file may hold it.
         std::string digest = Sha256Hex(bytes.data(), bytes.size());
         for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         zvtest::writeFile(t.folder + "/Qosh.cnn.sha256", digest);
       },
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare(*this);
    EXPECT_EQ(startUp(), c.loads) << toasts();
    if (c.message) {
      EXPECT_NE(toasts().find(c.message), std::string::npos) << toasts();
      EXPECT_NE(toasts().find("put its SHA-256 digest into"), std::string::npos) << toasts();
      // A refused model is not parsed: no parse error follows the message.
      EXPECT_EQ(toasts().find("Failed to parse"), std::string::npos) << toasts();
    } else {
      EXPECT_EQ(toasts(), "");
    }
    TearDown();
  }
}

// An empty file or a folder in a model's place holds no model: the message says what is there,
// where one that is not there at all keeps the message of a missing model.
TEST_F(ChangedModel, AnEmptyFileOrAFolderInItsPlaceIsNamed) {
  struct Case {
    const char* name;
    std::function<void(ChangedModel&)> prepare;
    std::string toasts;  // every toast, in order
  };
  const auto empty = [](const char* file) {
    return [=](ChangedModel& t) { ASSERT_TRUE(zvtest::writeFile(t.folder + "/" + file, "")); };
  };
  const auto folderInstead = [](const char* file) {
    return [=](ChangedModel& t) {
      fs::remove(t.folder + "/" + file);
      fs::create_directory(t.folder + "/" + file);
    };
  };
  const Case cases[] = {
      {"empty main model", empty("Qosh.cnn"),
       "Failed to load model Qosh!Can't continue.\n"
       "Failed to load model Qosh: Qosh.cnn is empty. Reinstall the program.\n"},
      {"folder for the main model", folderInstead("Qosh.cnn"),
       "Failed to load model Qosh!Can't continue.\n"
       "Failed to load model Qosh: Qosh.cnn is a folder, not a file. Reinstall the program.\n"},
      {"empty face-size model", empty("regression_facesize.cnn"),
       "Failed to load model regression_facesize!Can't continue.\n"
       "Failed to load model regression_facesize: regression_facesize.cnn is empty. Reinstall "
       "the program.\n"},
      {"folder for the face-size model", folderInstead("regression_facesize.cnn"),
       "Failed to load model regression_facesize!Can't continue.\n"
       "Failed to load model regression_facesize: regression_facesize.cnn is a folder, not a "
       "file. Reinstall the program.\n"},
      {"main model not there", [](ChangedModel& t) { fs::remove(t.folder + "/Qosh.cnn"); },
       "Failed to load model Qosh!Can't continue.\n"
       "Failed to load model Qosh from resources\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare(*this);
    EXPECT_FALSE(startUp());
    EXPECT_EQ(toasts(), c.toasts);
    TearDown();
    fs::remove_all(folder);
  }
}

}  // namespace
