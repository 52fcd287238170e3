#include "support/TestFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace zvtest {
namespace {

std::string currentFolder;

// Creates a fresh folder before each test and removes it afterwards.
class PerTestFolders : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      ADD_FAILURE() << "cannot create a test folder";
      return;
    }
    currentFolder = pattern;
    std::filesystem::create_directories(currentFolder + "/tmp");
    setenv(kSettingsFileEnv, testSettingsFile().c_str(), 1);
    setenv(kTempFolderEnv, testTempFolder().c_str(), 1);
    // The legacy user-defaults store lives under the configuration folder; anything that is
    // not relocated lands in the test's folder too, never in the user's real places.
    setenv("XDG_CONFIG_HOME", (currentFolder + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (currentFolder + "/cache").c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ignored;
    if (!currentFolder.empty()) std::filesystem::remove_all(currentFolder, ignored);
    currentFolder.clear();
  }
};

}  // namespace

const std::string& testFolder() { return currentFolder; }
std::string testSettingsFile() { return currentFolder + "/Zorvelline.plist"; }
std::string testTempFolder() { return currentFolder + "/tmp/"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zvtest

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new zvtest::PerTestFolders);
  return RUN_ALL_TESTS();
}
