#include "platform/Paths.h"

#include <cstdlib>

std::string settingsFilePath() {
  const char* overridden = std::getenv(kSettingsFileEnv);
  return (overridden && *overridden) ? std::string(overridden) : std::string(kDefaultSettingsFile);
}

std::string temporaryFolder() {
  const char* overridden = std::getenv(kTempFolderEnv);
  if (!overridden || !*overridden) return kDefaultTempFolder;
  std::string folder(overridden);
  if (folder.back() != '/') folder += '/';
  return folder;
}
