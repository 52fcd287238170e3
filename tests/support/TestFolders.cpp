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
  // PoCL fixes its cache folder (kernel builds and their temporary files) once, at the process's
  // first OpenCL call, from XDG_CACHE_HOME, which each test points into its own folder; that
  // folder is removed when the test ends, and every later build of the process would then fail.
  // Unless the caller chose one, the process gets a cache folder that lasts as long as it does.
  std::string poclCache;
  if (getenv("POCL_CACHE_DIR") == nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvtest-pocl-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      poclCache = pattern;
      setenv("POCL_CACHE_DIR", poclCache.c_str(), 1);
    }
  }
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new zvtest::PerTestFolders);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  if (!poclCache.empty()) std::filesystem::remove_all(poclCache, ignored);
  return status;
}
