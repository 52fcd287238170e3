// The settings store: key joining, defaults written on first read, integer reads and limits.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>

#include "platform/Settings.h"
#include "tests/platform/PlatformTestSupport.h"

namespace {

using platformtest::PlatformTest;
using platformtest::readStrings;
using platformtest::writeStrings;

// Drives the settings store through its public calls and checks the results against the property
// list on disk, read back as a map from full key to text. A typical test seeds the file with
// writeStrings or setToReg, reads through getFromReg, getFromRegInt or getFromPlist, then compares
// the entries or the raw bytes. Order matters within a test, because getFromReg and getFromRegInt
// write their default when the key is missing. The tests count on starting without a settings
// file, and two parameterised suites run one body over a table of stored texts.
constexpr const char* kEngine = "Zorvelline Qosh";

using Entries = std::map<std::string, std::string>;

class SettingsStoreTest : public PlatformTest {
 protected:
  // Rereads the file at each call, so it shows the state after the latest write. An unreadable
  // file records a failure but does not stop the test.
  Entries entries() {
    bool ok = false;
    Entries read = readStrings(settingsFile(), ok);
    EXPECT_TRUE(ok) << "the settings file is not a readable property list";
    return read;
  }
};

TEST_F(SettingsStoreTest, FirstReadCreatesTheFileWithExactlyThatSetting) {
  ASSERT_FALSE(zvtest::fileExists(settingsFile()));
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  EXPECT_EQ(entries(), (Entries{{"Zorvelline Qosh_faceSize", "1"}}));
}

TEST_F(SettingsStoreTest, StoredValueWinsOverTheReadersDefault) {
  setToReg(kEngine, "faceSize", "0");
  // The default differs from the stored "0", so a reader that ignored the file would be caught.
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "0");
  EXPECT_EQ(entries(), (Entries{{"Zorvelline Qosh_faceSize", "0"}}));
}

TEST_F(SettingsStoreTest, EmptyDefaultIsWrittenAsAnEmptyEntry) {
  EXPECT_EQ(getFromReg(kEngine, "WIN_MAX", ""), "");
  EXPECT_EQ(entries(), (Entries{{"Zorvelline Qosh_WIN_MAX", ""}}));
  // The sentinel tells an entry found with empty text, which overwrites it, from a lookup that
  // left the output alone.
  std::string value = "untouched";
  EXPECT_TRUE(getFromPlist("Zorvelline Qosh_WIN_MAX", value));
  EXPECT_EQ(value, "");
}

TEST_F(SettingsStoreTest, IntegerReaderUsesItsDefaultForAnEmptyEntryAndKeepsItEmpty) {
  // The about text reads the device index as text with an empty default first.
  EXPECT_EQ(getFromReg(kEngine, "varneticFlags", ""), "");
  // Taken after the text read, since that read is what creates the empty entry.
  const std::string before = zvtest::readFile(settingsFile());
  EXPECT_EQ(getFromRegInt(kEngine, "varneticFlags", 0), 0);
  // A second default proves the first was not stored: had 0 been written, this would return 0.
  EXPECT_EQ(getFromRegInt(kEngine, "varneticFlags", 3), 3);
  EXPECT_EQ(zvtest::readFile(settingsFile()), before);
}

TEST_F(SettingsStoreTest, MissingIntegerGetsTheDefaultsDecimalTextWritten) {
  EXPECT_EQ(getFromRegInt("Varnetic", "tilessplit", -42), -42);
  EXPECT_EQ(entries(), (Entries{{"Varnetic_tilessplit", "-42"}}));
}

struct IntegerCase {
  const char* stored;
  int expected;
};

class IntegerReadTest : public SettingsStoreTest,
                        public ::testing::WithParamInterface<IntegerCase> {};

// The byte comparison covers the fallback cases too: text that yields the default 7 must stay in
// the file as it was.
TEST_P(IntegerReadTest, ReadsTheLeadingDecimalIntegerAndNeverWrites) {
  const IntegerCase& c = GetParam();
  ASSERT_TRUE(writeStrings(settingsFile(), {{"Zorvelline Qosh_modelrevision", c.stored}}));
  const std::string before = zvtest::readFile(settingsFile());
  EXPECT_EQ(getFromRegInt(kEngine, "modelrevision", 7), c.expected) << "stored: " << c.stored;
  EXPECT_EQ(zvtest::readFile(settingsFile()), before);
}

// Leading white space and one sign are accepted, then digits up to the first other character:
// "12abc" gives 12 and "0x1F" stops at the x, giving 0. Without a digit right after the sign, or
// outside the range of int, the default applies: 2147483648 is one past INT_MAX and gives 7, not
// INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    StoredTexts, IntegerReadTest,
    ::testing::Values(IntegerCase{"", 7}, IntegerCase{"42", 42}, IntegerCase{"0", 0},
                      IntegerCase{"-12", -12}, IntegerCase{"+5", 5}, IntegerCase{"  42", 42},
                      IntegerCase{"\t\n3", 3}, IntegerCase{"007", 7}, IntegerCase{"12abc", 12},
                      IntegerCase{"3.9", 3}, IntegerCase{"4 2", 4}, IntegerCase{"0x1F", 0},
                      IntegerCase{"abc", 7}, IntegerCase{"- 5", 7}, IntegerCase{"+-5", 7},
                      IntegerCase{" ", 7}, IntegerCase{"2147483647", INT_MAX},
                      IntegerCase{"-2147483648", INT_MIN}, IntegerCase{"2147483648", 7},
                      IntegerCase{"-2147483649", 7}, IntegerCase{"99999999999999999999", 7}));

struct LimitCase {
  const char* stored;  // null: no entry
  int expected;
};

class LimitedReadTest : public SettingsStoreTest,
                        public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitedReadTest, ScaleFactorIsHeldWithinItsLimits) {
  const LimitCase& c = GetParam();
  // A null case leaves the file absent, unlike "", which is an entry with empty text.
  if (c.stored) {
    ASSERT_TRUE(writeStrings(settingsFile(), {{"Zorvelline Qosh_scaleFactor", c.stored}}));
  }
  EXPECT_EQ(getFromRegInt(kEngine, "scaleFactor", 100, 5, 400), c.expected);
  // The stored text is never replaced by the limited value; a missing one gets the default.
  EXPECT_EQ(entries()["Zorvelline Qosh_scaleFactor"], c.stored ? c.stored : "100");
}

// Both limits are inclusive, so 5 and 400 come back unchanged. A number outside moves to the
// nearer limit (-20 gives 5), while text without a number gives the default 100.
INSTANTIATE_TEST_SUITE_P(StoredTexts, LimitedReadTest,
                         ::testing::Values(LimitCase{"3", 5}, LimitCase{"-20", 5},
                                           LimitCase{"1000", 400}, LimitCase{"250", 250},
                                           LimitCase{"5", 5}, LimitCase{"400", 400},
                                           LimitCase{"", 100}, LimitCase{"junk", 100},
                                           LimitCase{nullptr, 100}));

TEST_F(SettingsStoreTest, SetToRegChangesOnlyItsOwnEntry) {
  const Entries others{{"Zorvelline Qosh_resolution", "2"},
                       {"Varnetic_Device", "pthread-cpu, 4 units"},
                       {"Other Product_key", "kept as it was"}};
  ASSERT_TRUE(writeStrings(settingsFile(), others));
  setToReg(kEngine, "modelrevision", "3");
  // Starting from the seeded entries makes the comparison fail if a neighbour is lost or altered.
  Entries expected = others;
  expected["Zorvelline Qosh_modelrevision"] = "3";
  EXPECT_EQ(entries(), expected);

  setToReg(kEngine, "resolution", "1");
  expected["Zorvelline Qosh_resolution"] = "1";
  EXPECT_EQ(entries(), expected);
}

TEST_F(SettingsStoreTest, SectionsDifferingInTheCaseOfOneLetterAreSeparate) {
  setToReg("Varnetic", "OpenCLPlatformSkip", "5");
  // This miss also writes "0" under the VarNetic key, so the next call replaces an entry while the
  // Varnetic one must keep its 5.
  EXPECT_EQ(getFromRegInt("VarNetic", "OpenCLPlatformSkip", 0), 0);
  setToReg("VarNetic", "OpenCLPlatformSkip", "2");
  EXPECT_EQ(getFromRegInt("Varnetic", "OpenCLPlatformSkip", 0), 5);
  EXPECT_EQ(getFromRegInt("VarNetic", "OpenCLPlatformSkip", 0), 2);
  EXPECT_EQ(entries(),
            (Entries{{"Varnetic_OpenCLPlatformSkip", "5"}, {"VarNetic_OpenCLPlatformSkip", "2"}}));
}

TEST_F(SettingsStoreTest, FullKeyIsSectionUnderscoreKeyComparedByteForByte) {
  setToReg(kEngine, "resolution", "2");
  std::string value = "untouched";
  EXPECT_TRUE(getFromPlist("Zorvelline Qosh_resolution", value));
  EXPECT_EQ(value, "2");
  // Near misses: no underscore, lower-case section, capital in the key, trailing space.
  for (const char* other : {"Zorvelline Qoshresolution", "zorvelline qosh_resolution",
                            "Zorvelline Qosh_Resolution", "Zorvelline Qosh_resolution "}) {
    value = "untouched";
    EXPECT_FALSE(getFromPlist(other, value)) << other;
    EXPECT_EQ(value, "untouched") << other;
  }
}

// Unlike getFromReg, this lookup has no default to store, so a miss leaves the disk alone.
TEST_F(SettingsStoreTest, GetFromPlistWithoutAFileFindsNothingAndCreatesNothing) {
  std::string value = "untouched";
  EXPECT_FALSE(getFromPlist("Varnetic_logging", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_FALSE(zvtest::fileExists(settingsFile()));
}

TEST_F(SettingsStoreTest, MissingFoldersAreCreatedOnTheFirstWrite) {
  const std::string nested =
      zvtest::testFolder() + "/Application Support/Zorvelline/Zorvelline.plist";
  ::setenv("ZORVELLINE_SETTINGS_FILE", nested.c_str(), 1);
  // Writing the default for a missing key is enough to create both folder levels.
  EXPECT_EQ(getFromRegInt("Varnetic", "logging", 0), 0);
  bool ok = false;
  EXPECT_EQ(readStrings(nested, ok), (Entries{{"Varnetic_logging", "0"}}));
  EXPECT_TRUE(ok);
}

// Values no XML property list can hold are refused, so one odd value cannot make the whole file
// unreadable for every later read.
TEST_F(SettingsStoreTest, TextAnXmlPropertyListCannotHoldIsNotStored) {
  setToReg(kEngine, "faceSize", "1");
  const std::string before = zvtest::readFile(settingsFile());
  // The explicit length 10 keeps the text after the NUL; without it the string would end at "nul",
  // which is valid. The last three are not valid UTF-8: bytes that never occur in it, a lead byte
  // with no continuation, and an encoded surrogate.
  const std::string refused[] = {
      std::string("a\x01z"),   std::string("bell\a"), std::string("nul\0inside", 10),
      std::string("\xff\xfe"), std::string("\xc3"),   std::string("\xed\xa0\x80")};
  for (const std::string& text : refused) {
    // Each text is tried as a value, as a key and as a default; the default is still returned to
    // the caller though it is not stored.
    setToReg(kEngine, "Device", text);
    setToReg(kEngine, text, "value");
    EXPECT_EQ(getFromReg("Varnetic", "Device", text), text);
    EXPECT_EQ(zvtest::readFile(settingsFile()), before) << platformtest::hexOf(text);
  }
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "0"), "1");
}

}  // namespace
