// The settings file itself: damaged files, exchange with an independent property-list reader and
// writer, atomic replacement and concurrent writers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlistFile.h"
#include "platform/Settings.h"
#include "tests/platform/PlatformTestSupport.h"

namespace {

namespace fs = std::filesystem;
using platformtest::PlatformTest;
using platformtest::pythonText;
using platformtest::readWithPlistlib;
using platformtest::writeWithPlistlib;

constexpr const char* kEngine = "Zorvelline Qosh";

using SettingsFileTest = PlatformTest;

// A file that is present but cannot be read as a dictionary: every read yields its default,
// nothing finds an entry, and no write replaces the file.
struct DamagedCase {
  const char* name;
  std::string bytes;
};

std::string deeplyNested() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < 300000; ++i) xml += "<array>";
  return xml;
}

// A well-formed settings file holding "Zorvelline Qosh_resolution" = 2 and a note that brings
// it to exactly size bytes.
std::string settingsFileOfSize(size_t size) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>Zorvelline Qosh_resolution</key>\n\t<string>2</string>\n"
      "\t<key>Other_note</key>\n\t<string>";
  const std::string tail = "</string>\n</dict>\n</plist>\n";
  return head + std::string(size - head.size() - tail.size(), 'n') + tail;
}

std::vector<DamagedCase> damagedFiles() {
  return {
      {"larger_than_a_megabyte", settingsFileOfSize(kLargestPlistFile + 1)},
      {"empty", ""},
      {"garbage", "this is not a property list\n"},
      {"truncated",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
       "\t<key>Zorvelline Qosh_resolution</key>\n\t<string>2</string>\n\t<key>Varnetic_log"},
      {"array_root",
       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array><string>a</string>"
       "</array></plist>\n"},
      {"string_root", "<plist version=\"1.0\"><string>Zorvelline Qosh_resolution</string></plist>"},
      {"unknown_entity",
       "<plist version=\"1.0\"><dict><key>Zorvelline Qosh_resolution</key>"
       "<string>&bogus;</string></dict></plist>"},
      {"internal_subset",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY e \"2\"> ]>\n<plist version=\"1.0\">"
       "<dict><key>Zorvelline Qosh_resolution</key><string>2</string></dict></plist>"},
      {"deeply_nested", deeplyNested()},
      // The parser takes these, but a file rewritten with them opens in no other reader.
      {"invalid_utf8_byte",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
       "<key>Other_note</key><string>caf\xe9</string></dict></plist>"},
      {"invalid_utf8_in_a_key",
       "<plist version=\"1.0\"><dict><key>Other_\xff</key><string>1</string></dict></plist>"},
      {"control_character_reference",
       "<plist version=\"1.0\"><dict><key>Other_note</key><string>a&#1;b</string></dict>"
       "</plist>"},
      {"surrogate_reference",
       "<plist version=\"1.0\"><dict><key>Other_note</key><array><string>&#xD800;</string>"
       "</array></dict></plist>"},
  };
}

class DamagedSettingsFileTest : public PlatformTest,
                                public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedSettingsFileTest, ReadsYieldDefaultsAndTheFileIsNeverReplaced) {
  const std::string& bytes = GetParam().bytes;
  ASSERT_TRUE(zvtest::writeFile(settingsFile(), bytes));

  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 0);
  EXPECT_EQ(getFromRegInt(kEngine, "scaleFactor", 100, 5, 400), 100);
  std::string value = "untouched";
  EXPECT_FALSE(getFromPlist("Zorvelline Qosh_resolution", value));
  EXPECT_EQ(value, "untouched");
  setToReg(kEngine, "resolution", "3");
  updatePlist("1", "Varnetic_tilessplit");

  EXPECT_TRUE(zvtest::readFile(settingsFile()) == bytes) << "the damaged file was replaced";
  EXPECT_TRUE(settingsFileUnreadable());
  for (const auto& entry : fs::directory_iterator(zvtest::testFolder()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << "a temporary file was left: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSettingsFileTest, ::testing::ValuesIn(damagedFiles()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(SettingsFileTest, OnlyAFileThatIsThereAndCannotBeReadCountsAsUnreadable) {
  EXPECT_FALSE(settingsFileUnreadable());  // none yet: the first write makes it
  setToReg(kEngine, "resolution", "2");
  EXPECT_FALSE(settingsFileUnreadable());
  ASSERT_EQ(::chmod(settingsFile().c_str(), 0), 0);
  // A file this user may not read (root reads it all the same).
  const bool readable = ::access(settingsFile().c_str(), R_OK) == 0;
  EXPECT_EQ(settingsFileUnreadable(), !readable);
  ASSERT_EQ(::chmod(settingsFile().c_str(), 0600), 0);
}

// A file of the largest size read is read; a change that would take it past that size is not
// written (the file would then be refused as damaged), and the file stays as it was.
TEST_F(SettingsFileTest, AFileOfTheLargestSizeIsReadAndNeverWrittenPastIt) {
  const std::string bytes = settingsFileOfSize(kLargestPlistFile);
  ASSERT_TRUE(zvtest::writeFile(settingsFile(), bytes));
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  setToReg(kEngine, "resolution", "3333");
  EXPECT_TRUE(zvtest::readFile(settingsFile()) == bytes);
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
}

TEST_F(SettingsFileTest, AFolderAtTheSettingsPathIsLeftAlone) {
  fs::create_directories(settingsFile());
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  setToReg(kEngine, "resolution", "2");
  EXPECT_TRUE(fs::is_directory(settingsFile()));
  EXPECT_TRUE(fs::is_empty(settingsFile()));
}

TEST_F(SettingsFileTest, AFolderThatCannotBeMadeMeansDefaultsOnEveryRead) {
  // A plain file where the settings folder would have to be.
  const std::string blocker = zvtest::testFolder() + "/Zorvelline";
  ASSERT_TRUE(zvtest::writeFile(blocker, "in the way"));
  ::setenv("ZORVELLINE_SETTINGS_FILE", (blocker + "/Zorvelline.plist").c_str(), 1);

  setToReg(kEngine, "resolution", "2");
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 0);
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "x"), "x");
  EXPECT_EQ(zvtest::readFile(blocker), "in the way");
}

// Values that exercise XML escaping and non-ASCII text, as keys and as values.
const std::map<std::string, std::string>& trickyEntries() {
  static const std::map<std::string, std::string> entries{
      {"Zorvelline Qosh_faceSize", "1"},
      {"Zorvelline Qosh_WIN_MAX", ""},
      {"Varnetic_Device", "pthread-cpu <OpenCL 1.2> & \"quoted\" 'single'"},
      {"Zorvelline Qosh_path", "/Users/\xc3\xa9milie/Photos \xe2\x82\xac/\xf0\x9f\x93\xb7.tif"},
      {"Zorvelline Qosh_spaces", "  leading and trailing  "},
      {"Zorvelline Qosh_lines", "one\ntwo\tthree"},
      {"Section <&> \xc3\xa9_key \"q\"", "]]> and <![CDATA[ stay text"},
      {"Zorvelline Qosh_long", std::string(20000, 'x')},
  };
  return entries;
}

TEST_F(SettingsFileTest, AnIndependentReaderReadsWhatTheStoreWrites) {
  for (const auto& [key, value] : trickyEntries()) updatePlist(value, key);

  bool ok = false;
  const auto read = readWithPlistlib(settingsFile(), ok);
  ASSERT_TRUE(ok) << zvtest::readFile(settingsFile());
  std::map<std::string, std::string> expected;
  for (const auto& [key, value] : trickyEntries()) expected[key] = "str:" + value;
  EXPECT_EQ(read, expected);
}

TEST_F(SettingsFileTest, TheStoreReadsWhatAnIndependentWriterWrites) {
  std::string dict = "{";
  for (const auto& [key, value] : trickyEntries())
    dict += pythonText(key) + ": " + pythonText(value) + ", ";
  dict += "}";
  ASSERT_TRUE(writeWithPlistlib(settingsFile(), dict));

  for (const auto& [key, value] : trickyEntries()) {
    std::string read = "untouched";
    EXPECT_TRUE(getFromPlist(key, read)) << key;
    EXPECT_EQ(read, value) << key;
  }
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "0"), "1");
  EXPECT_EQ(getFromRegInt(kEngine, "WIN_MAX", 9), 9);
}

TEST_F(SettingsFileTest, EntriesOfOtherKindsSurviveEveryWrite) {
  // Another program sharing the file may keep numbers, lists and dates in it.
  ASSERT_TRUE(writeWithPlistlib(
      settingsFile(),
      "{'Other_count': 12, 'Other_negative': -7, 'Other_flag': True, 'Other_ratio': 2.5,"
      " 'Other_list': [1, 'a'], 'Other_table': {'k': 'v'}, 'Other_blob': b'\\x00\\x01',"
      " 'Other_when': datetime.datetime(2020, 1, 2, 3, 4, 5)}"));
  bool ok = false;
  const auto before = readWithPlistlib(settingsFile(), ok);
  ASSERT_TRUE(ok);

  setToReg(kEngine, "resolution", "2");
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");

  auto after = readWithPlistlib(settingsFile(), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(after["Zorvelline Qosh_resolution"], "str:2");
  EXPECT_EQ(after["Zorvelline Qosh_faceSize"], "str:1");
  after.erase("Zorvelline Qosh_resolution");
  after.erase("Zorvelline Qosh_faceSize");
  EXPECT_EQ(after, before);

  const std::string text = zvtest::readFile(settingsFile());
  EXPECT_NE(text.find("<date>2020-01-02T03:04:05Z</date>"), std::string::npos) << text;
}

TEST_F(SettingsFileTest, NumbersAndBooleansReadAsTheirDecimalText) {
  ASSERT_TRUE(writeWithPlistlib(settingsFile(),
                                "{'Zorvelline Qosh_resolution': 2, 'Varnetic_tilessplit': -3,"
                                " 'Varnetic_logging': True, 'VarNetic_logging': False,"
                                " 'Zorvelline Qosh_ratio': 2.5}"));
  const std::string before = zvtest::readFile(settingsFile());
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  EXPECT_EQ(getFromRegInt("Varnetic", "tilessplit", 0), -3);
  EXPECT_EQ(getFromRegInt("Varnetic", "logging", 0), 1);
  EXPECT_EQ(getFromReg("VarNetic", "logging", "1"), "0");
  EXPECT_EQ(getFromReg(kEngine, "ratio", ""), "2.5");
  EXPECT_EQ(zvtest::readFile(settingsFile()), before);
}

TEST_F(SettingsFileTest, AnEntryThatIsNotTextGivesTheDefaultAndIsKept) {
  ASSERT_TRUE(writeWithPlistlib(settingsFile(), "{'Zorvelline Qosh_faceSize': ['1', '2']}"));
  const std::string before = zvtest::readFile(settingsFile());
  std::string value = "untouched";
  EXPECT_FALSE(getFromPlist("Zorvelline Qosh_faceSize", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  EXPECT_EQ(zvtest::readFile(settingsFile()), before);
}

TEST_F(SettingsFileTest, ABinaryPropertyListIsNotReadNorReplaced) {
  ASSERT_TRUE(writeWithPlistlib(settingsFile(), "{'Zorvelline Qosh_resolution': '2'}", true));
  const std::string before = zvtest::readFile(settingsFile());
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 0);
  setToReg(kEngine, "resolution", "1");
  EXPECT_EQ(zvtest::readFile(settingsFile()), before);
}

TEST_F(SettingsFileTest, ReplacementKeepsPermissionsAndLeavesNoTemporaryFile) {
  setToReg(kEngine, "resolution", "1");
  ASSERT_EQ(::chmod(settingsFile().c_str(), 0640), 0);
  setToReg(kEngine, "resolution", "2");
  struct stat info {};
  ASSERT_EQ(::stat(settingsFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(zvtest::testFolder()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Zorvelline.plist", "tmp"}));
}

TEST_F(SettingsFileTest, ALinkedSettingsFileIsUpdatedWhereTheLinkPoints) {
  const std::string target = zvtest::testFolder() + "/shared/Zorvelline.plist";
  fs::create_directories(zvtest::testFolder() + "/shared");
  ASSERT_TRUE(platformtest::writeStrings(target, {{"Varnetic_logging", "1"}}));
  fs::create_symlink(target, settingsFile());

  setToReg(kEngine, "resolution", "2");
  EXPECT_TRUE(fs::is_symlink(settingsFile()));
  bool ok = false;
  EXPECT_EQ(platformtest::readStrings(target, ok),
            (std::map<std::string, std::string>{{"Varnetic_logging", "1"},
                                                {"Zorvelline Qosh_resolution", "2"}}));
}

// A link whose file does not exist yet (a settings file kept elsewhere, not written so far) is
// followed: the file is made where it points and the link stays. Where the link leads nowhere a
// file could be made, nothing is written and nothing is made.
TEST_F(SettingsFileTest, ADanglingLinkIsFollowedAndNeverReplaced) {
  fs::create_directories(zvtest::testFolder() + "/shared");
  fs::create_symlink("shared/Zorvelline.plist", settingsFile());
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  setToReg(kEngine, "resolution", "2");
  EXPECT_TRUE(fs::is_symlink(settingsFile()));
  bool ok = false;
  EXPECT_EQ(platformtest::readStrings(zvtest::testFolder() + "/shared/Zorvelline.plist", ok),
            (std::map<std::string, std::string>{{"Zorvelline Qosh_faceSize", "1"},
                                                {"Zorvelline Qosh_resolution", "2"}}));

  struct Case {
    const char* name;
    std::string target;
  };
  for (const Case& c : {Case{"into a missing folder", zvtest::testFolder() + "/gone/Z.plist"},
                        Case{"a loop", settingsFile()}}) {
    fs::remove(settingsFile());
    fs::create_symlink(c.target, settingsFile());
    setToReg(kEngine, "resolution", "3");
    EXPECT_EQ(getFromReg(kEngine, "resolution", "0"), "0") << c.name;
    EXPECT_TRUE(fs::is_symlink(settingsFile())) << c.name;
    EXPECT_EQ(fs::read_symlink(settingsFile()).string(), c.target) << c.name;
  }
  EXPECT_FALSE(fs::exists(zvtest::testFolder() + "/gone"));
}

// The file is replaced only when an entry changes: reading settings the file holds, or storing a
// value it holds already, leaves the file (and its modification time) as it was.
TEST_F(SettingsFileTest, TheFileIsRewrittenOnlyWhenAnEntryChanges) {
  setToReg(kEngine, "resolution", "2");
  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  struct stat before {};
  ASSERT_EQ(::stat(settingsFile().c_str(), &before), 0);
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, settingsFile().c_str(), old, 0), 0);
  const auto unchanged = [&](const char* step) {
    struct stat now {};
    ASSERT_EQ(::stat(settingsFile().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino) << step;
    EXPECT_EQ(now.st_mtim.tv_sec, 1000000000) << step;
  };

  EXPECT_EQ(getFromReg(kEngine, "faceSize", "1"), "1");
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  unchanged("reads");
  setToReg(kEngine, "resolution", "2");
  setToReg(kEngine, "faceSize", "1");
  unchanged("the same values stored again");

  setToReg(kEngine, "resolution", "3");
  struct stat after {};
  ASSERT_EQ(::stat(settingsFile().c_str(), &after), 0);
  EXPECT_NE(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 3);
}

// The bytes this process has read from files so far (/proc/self/io); -1 where it is not told.
long long bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = -1;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

// A start reads some twenty settings and a dialog reads some every frame: reads of a file that
// stays the same do not parse it again (a file shared with other products may be large, up to the
// largest size read), yet every change of it is seen, however it is made.
TEST_F(SettingsFileTest, ReadsParseTheFileOnlyWhenItChanged) {
  std::map<std::string, std::string> large{{"Zorvelline Qosh_resolution", "2"}};
  for (int i = 0; i < 6000; ++i)
    large["Other product_entry" + std::to_string(i)] = std::string(80, 'x');
  const std::string first = zvtest::testFolder() + "/first.plist";
  const std::string second = zvtest::testFolder() + "/second.plist";
  ASSERT_TRUE(platformtest::writeStrings(first, large));
  ASSERT_TRUE(platformtest::writeStrings(second, {{"Zorvelline Qosh_resolution", "5"}}));
  fs::create_symlink(first, settingsFile());
  // What changed within the last second may change again unseen: the store keeps only what has
  // been still longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  const long long before = bytesReadSoFar();
  if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
  for (int i = 0; i < 40; ++i) ASSERT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  const long long read = bytesReadSoFar() - before;
  EXPECT_LT(read, 3 * static_cast<long long>(fs::file_size(first))) << "bytes read: " << read;

  // Another program rewrites the file in place with an entry of the same size, its modification
  // time set back; a write of the value the kept entries hold must still reach the file, and a
  // write of the product must be read back at once.
  {
    struct stat old {};
    ASSERT_EQ(::stat(first.c_str(), &old), 0);
    large["Zorvelline Qosh_resolution"] = "4";
    ASSERT_TRUE(platformtest::writeStrings(first, large));
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), times, 0), 0);
    setToReg(kEngine, "resolution", "2");
    bool ok = false;
    EXPECT_EQ(platformtest::readStrings(first, ok)["Zorvelline Qosh_resolution"], "2");
    EXPECT_TRUE(ok);
    EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
    setToReg(kEngine, "resolution", "3");
    EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 3);
    EXPECT_EQ(platformtest::readStrings(first, ok).size(), large.size());
  }

  // The link points at another file.
  fs::remove(settingsFile());
  fs::create_symlink(second, settingsFile());
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 5);
  // That file is rewritten in place with an entry of the same size, its modification time set
  // back: its change time tells.
  struct stat old {};
  ASSERT_EQ(::stat(second.c_str(), &old), 0);
  ASSERT_TRUE(platformtest::writeStrings(second, {{"Zorvelline Qosh_resolution", "6"}}));
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, second.c_str(), times, 0), 0);
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 6);
  // Replaced by a writer of its own.
  ASSERT_TRUE(platformtest::writeStrings(second + ".new", {{"Zorvelline Qosh_resolution", "7"}}));
  fs::rename(second + ".new", second);
  EXPECT_EQ(getFromRegInt(kEngine, "resolution", 0), 7);
}

// A file changed within the last second may change again within the same tick of the file
// system's clock without a new stamp, so each read parses it again: a change made by hand or by
// another program right after the product read the file is never hidden behind kept entries.
TEST_F(SettingsFileTest, AFileChangedWithinTheLastSecondIsParsedAtEachRead) {
  std::map<std::string, std::string> entries{{"Zorvelline Qosh_resolution", "2"}};
  for (int i = 0; i < 2000; ++i)
    entries["Other product_entry" + std::to_string(i)] = std::string(80, 'x');
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(platformtest::writeStrings(settingsFile(), entries));
  const long long size = static_cast<long long>(fs::file_size(settingsFile()));

  const long long before = bytesReadSoFar();
  if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
  constexpr int kReads = 4;
  for (int i = 0; i < kReads; ++i) ASSERT_EQ(getFromRegInt(kEngine, "resolution", 0), 2);
  const long long read = bytesReadSoFar() - before;
  // A machine so slow that the file was still for a second by the last read may keep it.
  if (std::chrono::steady_clock::now() - written > std::chrono::milliseconds(900))
    GTEST_SKIP() << "the reads took longer than the file's still time";
  EXPECT_GE(read, kReads * size) << "bytes read: " << read;
}

// Writers in several processes, each with several threads, write distinct settings at once while
// this process keeps reading the file. Every read must see a complete property list, and no
// writer may lose another's entry.
TEST_F(SettingsFileTest, ConcurrentWritersNeitherTearTheFileNorLoseEntries) {
  constexpr int kProcesses = 4, kThreads = 2, kKeysPerThread = 12;
  setToReg("Writer", "start", "1");

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([p, t] {
          for (int k = 0; k < kKeysPerThread; ++k) {
            const std::string name =
                std::to_string(p) + "." + std::to_string(t) + "." + std::to_string(k);
            setToReg("Writer", name, "value " + name);
          }
        });
      for (auto& thread : threads) thread.join();
      ::_exit(0);
    }
    children.push_back(child);
  }

  int reads = 0, torn = 0, running = kProcesses;
  while (running > 0) {
    PlistNode dictionary;
    if (readPlistDictionary(settingsFile(), dictionary) != PlistFileState::Dictionary) ++torn;
    ++reads;
    running = 0;
    for (pid_t& child : children) {
      if (child == 0) continue;
      int status = 0;
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
      } else {
        ++running;
      }
    }
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";

  bool ok = false;
  const auto entries = readWithPlistlib(settingsFile(), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(entries.size(), 1u + kProcesses * kThreads * kKeysPerThread);
  for (int p = 0; p < kProcesses; ++p)
    for (int t = 0; t < kThreads; ++t)
      for (int k = 0; k < kKeysPerThread; ++k) {
        const std::string name =
            std::to_string(p) + "." + std::to_string(t) + "." + std::to_string(k);
        const auto found = entries.find("Writer_" + name);
        ASSERT_NE(found, entries.end()) << name << " was lost";
        EXPECT_EQ(found->second, "str:value " + name);
      }
}

}  // namespace
