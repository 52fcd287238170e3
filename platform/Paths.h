#pragma once
#include <string>

// Fixed locations of the product and the environment variables that relocate them
// (tests and side-by-side installations point them at folders of their own).

// Environment variable naming the settings file to use instead of the default.
inline constexpr const char* kSettingsFileEnv = "ZORVELLINE_SETTINGS_FILE";
// Environment variable naming the temporary folder (diagnostic log, compiled-program cache).
inline constexpr const char* kTempFolderEnv = "ZORVELLINE_TMP_DIR";

inline constexpr const char* kDefaultSettingsFile =
    "/Library/Application Support/Zorvelline/Zorvelline.plist";
inline constexpr const char* kDefaultTempFolder = "/private/tmp/";

// The settings file path in force now: $ZORVELLINE_SETTINGS_FILE or the default.
std::string settingsFilePath();

// The temporary folder in force now, always ending in '/': $ZORVELLINE_TMP_DIR or "/private/tmp/".
std::string temporaryFolder();
