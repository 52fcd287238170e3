#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kProductFolder = "Zorvelline";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// $HOME, else the home folder the user database gives; empty when neither does.
std::string homeFolder() {
  const std::string home = environment("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return std::string();
}

// An XDG base folder: the variable when it holds an absolute path (the XDG base-directory rules
// ignore a relative one), else the folder under the home folder.
std::string baseFolder(const char* variable, const char* underHome) {
  const std::string value = environment(variable);
  if (!value.empty() && value[0] == '/') return value;
  const std::string home = homeFolder();
  return (home.empty() ? std::string(".") : home) + "/" + underHome;
}

}  // namespace

std::string settingsFilePath() {
  const std::string overridden = environment(kSettingsFileEnv);
  if (!overridden.empty()) return overridden;
  return baseFolder("XDG_CONFIG_HOME", ".config") + "/" + kProductFolder + "/Zorvelline.plist";
}

std::string temporaryFolder() {
  std::string folder = environment(kTempFolderEnv);
  if (!folder.empty()) return folder.back() == '/' ? folder : folder + '/';
  folder = baseFolder("XDG_CACHE_HOME", ".cache") + "/" + kProductFolder + "/";
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    // Made for this user alone: the log and the compiled programs are nobody else's business.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    ::chmod(folder.c_str(), 0700);
  }
  return folder;
}

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string FileNameOfPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
