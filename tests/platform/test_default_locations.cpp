// Where the settings file and the temporary folder are when nothing relocates them: the
// platform's configuration and cache places of the user.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/Paths.h"
#include "support/TestFolders.h"

namespace {

// Sets or unsets an environment variable for one test.
void put(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

TEST(DefaultLocations, FollowTheUsersConfigurationAndCacheFolders) {
  const std::string home = zvtest::testFolder() + "/home";
  struct Case {
    const char* configHome;
    const char* cacheHome;
    std::string settings;
    std::string temporary;
  };
  const std::string t = zvtest::testFolder();
  const std::string configHome = t + "/xc", cacheHome = t + "/xk";
  const Case cases[] = {
      {nullptr, nullptr, home + "/.config/Zorvelline/Zorvelline.plist",
       home + "/.cache/Zorvelline/"},
      {"", "", home + "/.config/Zorvelline/Zorvelline.plist", home + "/.cache/Zorvelline/"},
      // A relative base folder is ignored, as the XDG base directories say.
      {"relative/config", "relative/cache", home + "/.config/Zorvelline/Zorvelline.plist",
       home + "/.cache/Zorvelline/"},
      {configHome.c_str(), cacheHome.c_str(), t + "/xc/Zorvelline/Zorvelline.plist",
       t + "/xk/Zorvelline/"},
  };
  for (const Case& c : cases) {
    put(kSettingsFileEnv, nullptr);
    put(kTempFolderEnv, nullptr);
    put("HOME", home.c_str());
    put("XDG_CONFIG_HOME", c.configHome);
    put("XDG_CACHE_HOME", c.cacheHome);
    EXPECT_EQ(settingsFilePath(), c.settings);
    EXPECT_EQ(temporaryFolder(), c.temporary);
    struct stat info;
    ASSERT_EQ(stat(c.temporary.c_str(), &info), 0) << "made when missing";
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "for this user only";
  }

  // The product's own variables still relocate both.
  put(kSettingsFileEnv, (t + "/elsewhere.plist").c_str());
  put(kTempFolderEnv, (t + "/scratch").c_str());
  EXPECT_EQ(settingsFilePath(), t + "/elsewhere.plist");
  EXPECT_EQ(temporaryFolder(), t + "/scratch/");
}

}  // namespace
