#pragma once
#include <string>

// Where the product keeps its files on this platform, and the environment variables that
// relocate them (tests and side-by-side installations point them at folders of their own).
//
//   settings file     $ZORVELLINE_SETTINGS_FILE, else $XDG_CONFIG_HOME/Zorvelline/Zorvelline.plist
//                     (else ~/.config/Zorvelline/Zorvelline.plist)
//   temporary folder  $ZORVELLINE_TMP_DIR, else $XDG_CACHE_HOME/Zorvelline/
//   (log, compiled    (else ~/.cache/Zorvelline/)
//   programs)
//
// The platform's own places for a user's configuration and cache: every user can create them,
// where a machine-wide folder would need an administrator.

// Environment variable naming the settings file to use instead of the default.
inline constexpr const char* kSettingsFileEnv = "ZORVELLINE_SETTINGS_FILE";
// Environment variable naming the temporary folder (diagnostic log, compiled-program cache).
inline constexpr const char* kTempFolderEnv = "ZORVELLINE_TMP_DIR";

// The settings file path in force now. Its folder is made when the settings are first written.
std::string settingsFilePath();

// The temporary folder in force now, always ending in '/'. The default folder is made (for this
// user only) when it is missing; a relocated one is used as it is.
std::string temporaryFolder();

// The folder part of a path: up to, not including, its last '/' or '\\' (all of it when none).
std::string FolderOfPath(const std::string& path);

// The file name of a path: the part after its last '/' or '\\' (all of it when none).
std::string FileNameOfPath(const std::string& path);
