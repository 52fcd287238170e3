// Settings that older versions kept in the user-defaults store are taken over on their first read.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "tests/platform/PlatformTestSupport.h"

namespace {

using platformtest::PlatformTest;
using platformtest::readStrings;
using platformtest::writeStrings;
using Entries = std::map<std::string, std::string>;

// Prepares a legacy property list and a settings file in a test folder, reads settings through the
// public calls, then reads both files back to see what moved. The order matters: the take-over
// happens at a read, so a test writes its stores before the first one. Legacy keys are section and
// key run together, while the settings file puts an underscore between them: "Zorvelline
// Qoshresolution" becomes "Zorvelline Qosh_resolution". The parameterised test at the end checks
// where the legacy file is looked for.
constexpr const char* kEngine = "Zorvelline Qosh";

class LegacyDefaultsTest : public PlatformTest {
 protected:
  // The override hides the base's set-up, so it is called explicitly, and before configFolder() is
  // asked for the folder in which the legacy file lies.
  void SetUp() override {
    PlatformTest::SetUp();
    std::filesystem::create_directories(configFolder() + "/user-defaults");
  }
  // The flag tells an unreadable file from one without entries. Without it, a damaged file could
  // pass where a test expects an empty map.
  static Entries read(const std::string& path) {
    bool ok = false;
    Entries entries = readStrings(path, ok);
    EXPECT_TRUE(ok) << path << " is not a readable property list";
    return entries;
  }
};

TEST_F(LegacyDefaultsTest, EveryLegacyEntryMovesIntoTheSettingsFileAtTheFirstRead) {
  ASSERT_TRUE(writeStrings(legacyFile(), {{"Zorvelline Qoshresolution", "2"},
                                          {"Zorvelline QoshscaleFactor", "150"},
                                          {"VarNeticlogging", "1"},
                                          {"Other productresolution", "3"}}));
  // The fallback 0 differs from the stored 2, so a result of 2 can only have come from the legacy
  // entry.
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  // Every setting there is moves at once, also those not read yet; another product's stays.
  EXPECT_EQ(read(settingsFile()), (Entries{{"Zorvelline Qosh_resolution", "2"},
                                           {"Zorvelline Qosh_scaleFactor", "150"},
                                           {"VarNetic_logging", "1"}}));
  EXPECT_EQ(read(legacyFile()), (Entries{{"Other productresolution", "3"}}));
  EXPECT_EQ(getFromRegInt(kEngine, "scaleFactor", 100, 5, 400), 150);

  // The second read finds the file entry; the legacy store is not consulted for it any more.
  setToReg(kEngine, "resolution", "1");
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 1);
}

// The legacy store is looked at once, at the start: reads afterwards (the screens read settings
// every frame) neither read nor rewrite it.
TEST_F(LegacyDefaultsTest, TheLegacyStoreIsNotLookedAtAgainAfterTheTakeOver) {
  // Neither store holds faceSize, so this read gives the default. It also uses up the one look at
  // the legacy store, which makes the entry written next come too late.
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  ASSERT_TRUE(writeStrings(legacyFile(), {{"Zorvelline QoshpixelLimit", "5"}}));
  EXPECT_EQ(getFromReg(kEngine, "pixelLimit", "0"), "0");
  EXPECT_EQ(read(legacyFile()), (Entries{{"Zorvelline QoshpixelLimit", "5"}}));
}

// Both stores hold the setting with different values: 1 in the settings file, 2 in the legacy one.
// The 2 is dropped, not copied, and the legacy file remains a readable property list without
// entries.
TEST_F(LegacyDefaultsTest, FileEntryWinsAndTheLegacyEntryIsRemovedAllTheSame) {
  ASSERT_TRUE(writeStrings(settingsFile(), {{"Zorvelline Qosh_resolution", "1"}}));
  ASSERT_TRUE(writeStrings(legacyFile(), {{"Zorvelline Qoshresolution", "2"}}));
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 1);
  EXPECT_EQ(read(settingsFile()), (Entries{{"Zorvelline Qosh_resolution", "1"}}));
  EXPECT_EQ(read(legacyFile()), Entries{});
}

// An empty text is not passed on to the caller. The default "1" is returned and stored, and the
// empty entry is removed.
TEST_F(LegacyDefaultsTest, EmptyLegacyValueCountsAsNoneAndTheDefaultIsWritten) {
  ASSERT_TRUE(writeStrings(legacyFile(), {{"Zorvelline QoshfaceSize", ""}}));
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  EXPECT_EQ(read(settingsFile()), (Entries{{"Zorvelline Qosh_faceSize", "1"}}));
  EXPECT_EQ(read(legacyFile()), Entries{});
}

// Neither entry matches: one has an underscore at the join, the other a lower-case q. The
// comparison is exact, so the default 0 is returned and both entries stay.
TEST_F(LegacyDefaultsTest, LegacyKeysJoinSectionAndKeyWithoutSeparator) {
  ASSERT_TRUE(writeStrings(
      legacyFile(), {{"Zorvelline Qosh_resolution", "3"}, {"Zorvelline qoshresolution", "4"}}));
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 0);
  EXPECT_EQ(read(legacyFile()),
            (Entries{{"Zorvelline Qosh_resolution", "3"}, {"Zorvelline qoshresolution", "4"}}));
}

// While the settings file cannot take the setting over, the legacy entry is what the reader gets,
// and it stays where it is instead of being lost.
TEST_F(LegacyDefaultsTest, LegacyEntryStaysWhileTheSettingsFileCannotBeWritten) {
  // A plain file takes the name that the settings folder needs, so the folder cannot be created
  // and nothing can be written below it.
  const std::string blocker = zvtest::testFolder() + "/Zorvelline";
  ASSERT_TRUE(zvtest::writeFile(blocker, "in the way"));
  ::setenv("ZORVELLINE_SETTINGS_FILE", (blocker + "/Zorvelline.plist").c_str(), 1);
  ASSERT_TRUE(writeStrings(legacyFile(), {{"Zorvelline Qoshresolution", "2"}}));

  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  // Asking twice shows that the first read did not use the entry up although it could not be
  // stored.
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  EXPECT_EQ(read(legacyFile()), (Entries{{"Zorvelline Qoshresolution", "2"}}));

  // Once the folder can be made, the next read moves the entry.
  std::filesystem::remove(blocker);
  // The value is 2 whether or not the entry moved; the two file checks that follow prove the move.
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  EXPECT_EQ(read(blocker + "/Zorvelline.plist"), (Entries{{"Zorvelline Qosh_resolution", "2"}}));
  EXPECT_EQ(read(legacyFile()), Entries{});
}

// The damaged file is neither replaced nor repaired, and the legacy "0" is returned instead of the
// default "1".
TEST_F(LegacyDefaultsTest, LegacyEntryStaysWhileTheSettingsFileIsDamaged) {
  ASSERT_TRUE(zvtest::writeFile(settingsFile(), "damaged"));
  ASSERT_TRUE(writeStrings(legacyFile(), {{"Zorvelline QoshfaceSize", "0"}}));
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "0");
  EXPECT_EQ(zvtest::readFile(settingsFile()), "damaged");
  EXPECT_EQ(read(legacyFile()), (Entries{{"Zorvelline QoshfaceSize", "0"}}));
}

// Works on the legacy store alone: the value is handed to the caller once, and no settings file
// comes into being.
TEST_F(LegacyDefaultsTest, DeleteOldSettingsReturnsTheValueOnce) {
  ASSERT_TRUE(writeStrings(legacyFile(), {{"Varneticlogging", "1"}}));
  EXPECT_EQ(deleteOldSettings("Varnetic", "logging"), "1");
  EXPECT_EQ(deleteOldSettings("Varnetic", "logging"), "");
  EXPECT_FALSE(zvtest::fileExists(settingsFile()));
}

TEST_F(LegacyDefaultsTest, NoLegacyStoreGivesEmptyAndCreatesNothing) {
  // Undoes the folder made in SetUp, so that a call that creates it again would be noticed.
  std::filesystem::remove_all(configFolder());
  EXPECT_EQ(deleteOldSettings(kEngine, "resolution"), "");
  EXPECT_FALSE(zvtest::fileExists(configFolder()));
}

TEST_F(LegacyDefaultsTest, NumberInTheLegacyStoreIsTakenAsItsDecimalText) {
  ASSERT_TRUE(platformtest::writeWithPlistlib(legacyFile(), "{'Zorvelline Qoshresolution': 2}"));
  EXPECT_EQ(getFromReg(kEngine, "resolution", "0"), "2");
  EXPECT_EQ(read(settingsFile()), (Entries{{"Zorvelline Qosh_resolution", "2"}}));
  EXPECT_EQ(read(legacyFile()), Entries{});
}

// An array has no single text to take over, so the default 0 is returned and stored. The legacy
// file is compared as raw bytes, to show that it was not even rewritten.
TEST_F(LegacyDefaultsTest, LegacyValueThatIsNotTextIsLeftWhereItIs) {
  ASSERT_TRUE(
      platformtest::writeWithPlistlib(legacyFile(), "{'Zorvelline Qoshresolution': [2, 3]}"));
  const std::string before = zvtest::readFile(legacyFile());
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 0);
  EXPECT_EQ(zvtest::readFile(legacyFile()), before);
  EXPECT_EQ(read(settingsFile()), (Entries{{"Zorvelline Qosh_resolution", "0"}}));
}

// The property list breaks off in the middle of a key. Its raw text is compared because read()
// would fail on it.
TEST_F(LegacyDefaultsTest, DamagedLegacyFileIsIgnoredAndKept) {
  ASSERT_TRUE(zvtest::writeFile(legacyFile(), "<plist><dict><key>Zorvelline Qoshresolution"));
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 0);
  EXPECT_EQ(zvtest::readFile(legacyFile()), "<plist><dict><key>Zorvelline Qoshresolution");
}

// The legacy file is named after this domain, so renaming the test program also changes the paths
// expected in the location cases below.
TEST_F(LegacyDefaultsTest, TheDomainIsTheRunningExecutablesName) {
  EXPECT_EQ(userDefaultsDomain(), "test_platform");
}

// An empty variable and an unset one both carry "" as their value; xdgSet is what tells them
// apart.
struct LocationCase {
  const char* name;
  const char* xdgConfigHome;  // relative to the test folder when it does not start with '/'
  bool xdgSet;
  const char* expectedUnderTestFolder;
};

class LegacyLocationTest : public PlatformTest,
                           public ::testing::WithParamInterface<LocationCase> {};

TEST_P(LegacyLocationTest, FollowsTheConfigurationFolderOfTheEnvironment) {
  const LocationCase& c = GetParam();
  const std::string folder = zvtest::testFolder();
  // A value starting with '/' gets the test folder put in front, so "/xdg" stays inside it; other
  // values are set as they stand. The empty string is fine here, its first character being the
  // terminating zero.
  if (!c.xdgSet)
    ::unsetenv("XDG_CONFIG_HOME");
  else if (c.xdgConfigHome[0] == '/')
    ::setenv("XDG_CONFIG_HOME", (folder + c.xdgConfigHome).c_str(), 1);
  else
    ::setenv("XDG_CONFIG_HOME", c.xdgConfigHome, 1);
  EXPECT_EQ(userDefaultsFilePath(), folder + c.expectedUnderTestFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, LegacyLocationTest,
    ::testing::Values(
        LocationCase{"absolute", "/xdg", true, "/xdg/user-defaults/test_platform.plist"},
        LocationCase{"relative", "relative/config", true,
                     "/home/.config/user-defaults/test_platform.plist"},
        LocationCase{"empty", "", true, "/home/.config/user-defaults/test_platform.plist"},
        LocationCase{"unset", "", false, "/home/.config/user-defaults/test_platform.plist"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
