#pragma once
#include <string>
#include <vector>

namespace zvtest {

// The fresh folder of the running test. Every test gets its own, with the settings file
// ($ZORVELLINE_SETTINGS_FILE) and the temporary folder ($ZORVELLINE_TMP_DIR) inside it, so no
// test touches the real locations or sees another test's files.
const std::string& testFolder();

// <testFolder>/Zorvelline.plist
std::string testSettingsFile();

// <testFolder>/tmp/ (exists at the start of each test)
std::string testTempFolder();

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes a whole file; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);

bool fileExists(const std::string& path);

// The names in a folder, sorted; empty when it cannot be read.
std::vector<std::string> folderNames(const std::string& folder);

}  // namespace zvtest
