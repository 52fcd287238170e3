/*
 * Checks how error reports, model messages and log lines are built, joined and cleared. OpenCL
 * reports collect in the process-wide `oclErrorLog`, headed by `oclErrorPrefix`, while
 * `currentPrefix` remembers the heading last written so that it is not repeated. Model messages
 * collect separately until `joinAndClearErrorTexts` merges them with the context text and the log.
 * Since this state outlives a test, the fixture resets it on both sides of each one.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "NNInference/Diagnostics.h"
#include "support/TestFolders.h"

namespace {

// Process-wide texts start each test as at program start.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oclErrorLog.clear();
    oclErrorPrefix = "GPU ";
    currentPrefix.clear();
    modelLogicErrorMessage.clear();
    globalLogging = false;
  }
  // Resetting afterwards as well keeps leftovers, such as enabled logging, from reaching tests of
  // other suites.
  void TearDown() override { SetUp(); }
};

// The optional message is empty here, so the two newlines before it and the two after it stand
// together as four.
TEST_F(DiagnosticsTest, FirstReportIsHeadedByThePrefix) {
  oclCheckErrorEX(-5, 0, nullptr, "NNInference/NNInference", 10, "");
  EXPECT_EQ(oclErrorLog,
            "GPU !!! Error # -5 (CL_OUT_OF_RESOURCES) at line 10 , in file "
            "NNInference/NNInference !!!\n\n\n\n");
  EXPECT_EQ(currentPrefix, "GPU ");
}

TEST_F(DiagnosticsTest, SecondReportIsAppendedWithoutPrefix) {
  oclCheckErrorEX(-5, 0, nullptr, "a", 1, "");
  oclCheckErrorEX(-36, 0, nullptr, "b", 2, "extra");
  EXPECT_EQ(oclErrorLog,
            "GPU !!! Error # -5 (CL_OUT_OF_RESOURCES) at line 1 , in file a !!!\n\n\n\n"
            "!!! Error # -36 (CL_INVALID_COMMAND_QUEUE) at line 2 , in file b !!!\n\nextra\n\n");
}

TEST_F(DiagnosticsTest, ExpectedCodeChangesNothing) {
  oclCheckErrorEX(0, 0, nullptr, "a", 1, "");
  EXPECT_TRUE(oclErrorLog.empty());
  EXPECT_TRUE(currentPrefix.empty());
}

TEST_F(DiagnosticsTest, SuccessWhereAnotherCodeWasExpectedIsShownAs9999) {
  // Static, so that the lambda can write to it without capturing anything.
  static int cleanedWith = 1;
  oclCheckErrorEX(0, -1, [](int code) { cleanedWith = code; }, "f", 3, "");
  EXPECT_NE(oclErrorLog.find("!!! Error # -9999 (Unspecified Error) at line 3"), std::string::npos);
  // The cleanup callback receives the substituted code as well, not the original 0.
  EXPECT_EQ(cleanedWith, -9999);
}

// Gaps inside the table, such as -13, give an empty name, while codes past either end (-64 or 5)
// give "Unspecified Error".
TEST(OpenCLErrorNames, TableCoversDefinedUnassignedAndOutOfRangeCodes) {
  const std::pair<int, std::string> cases[] = {
      {0, "CL_SUCCESS"},
      {-1, "CL_DEVICE_NOT_FOUND"},
      {-11, "CL_BUILD_PROGRAM_FAILURE"},
      {-12, "CL_MAP_FAILURE"},
      {-13, ""},
      {-14, ""},
      {-29, ""},
      {-30, "CL_INVALID_VALUE"},
      {-54, "CL_INVALID_WORK_GROUP_SIZE"},
      {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
      {-64, "Unspecified Error"},
      {5, "Unspecified Error"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(oclErrorString(code), name) << code;
}

TEST_F(DiagnosticsTest, UnassignedCodeGivesEmptyNameInReport) {
  oclCheckErrorEX(-14, 0, nullptr, "f", 1, "");
  EXPECT_NE(oclErrorLog.find("!!! Error # -14 () at line 1"), std::string::npos) << oclErrorLog;
}

TEST_F(DiagnosticsTest, NewPrefixIsWrittenOnceBeforeTheFirstMessage) {
  oclErrorPrefix = "Qosh CPU";
  NNreportErrorOCL("A");
  NNreportErrorOCL("B");
  EXPECT_EQ(oclErrorLog, "Qosh CPU\nA\nB\n");
  EXPECT_TRUE(oclErrorPrefix.empty());
  // Writing the heading empties the pending prefix, so "B" follows without a second heading and
  // both prefixes end up empty.
  EXPECT_TRUE(currentPrefix.empty());
}

TEST_F(DiagnosticsTest, PrefixEqualToTheOneLastWrittenIsNotRepeated) {
  oclCheckErrorEX(-5, 0, nullptr, "f", 1, "");  // writes "GPU " as heading
  NNreportErrorOCL("after");
  EXPECT_EQ(oclErrorLog.substr(oclErrorLog.size() - 6), "after\n");
  // The search starts at 1 to pass over the heading at position 0; any further match would be a
  // repetition.
  EXPECT_EQ(oclErrorLog.find("GPU ", 1), std::string::npos);
}

// Only a message that already ends in a newline gets another one, so "Y" and "Z" run together.
TEST_F(DiagnosticsTest, CollectedMessagesEndingInNewlineGetOneMore) {
  collectErrorMessage("X\n");
  collectErrorMessage("Y");
  collectErrorMessage("Z");
  EXPECT_EQ(modelLogicErrorMessage, "X\n\nYZ");
}

TEST_F(DiagnosticsTest, JoiningFollowsTheOrderAndClearsEverything) {
  struct Case {
    std::string m, c, l, joined;
  };
  // The order is model message, context text, log. A non-empty log gets a newline in front even
  // when nothing precedes it, hence "\nL", while a lone context text gets none.
  const Case cases[] = {
      {"", "", "L", "\nL"},
      {"", "C", "", "C"},
      {"M", "C", "L", "M\nC\nL"},
      {"M", "", "", "M"},
      {"", "", "", ""},
  };
  for (const Case& tc : cases) {
    modelLogicErrorMessage = tc.m;
    std::string context = tc.c;
    oclErrorLog = tc.l;
    oclErrorPrefix = "P";
    currentPrefix = "Q";
    EXPECT_EQ(joinAndClearErrorTexts(context), tc.joined);
    EXPECT_TRUE(context.empty());
    EXPECT_TRUE(modelLogicErrorMessage.empty());
    EXPECT_TRUE(oclErrorLog.empty());
    // The prefixes are not part of the joined texts and must survive the clearing.
    EXPECT_EQ(oclErrorPrefix, "P");
    EXPECT_EQ(currentPrefix, "Q");
  }
}

TEST_F(DiagnosticsTest, ContextErrorsAreJoinedByNewlinesAndEmptyOnesIgnored) {
  std::string text;
  appendContextError(text, "one");
  appendContextError(text, "");
  appendContextError(text, "two");
  EXPECT_EQ(text, "one\ntwo");
}

TEST_F(DiagnosticsTest, LogLinesCarryTimestampAndTwoNewlines) {
  addLineToTempLog(kVarneticLogFile, "first\nsecond");
  addLineToTempLog(kVarneticLogFile, "third");
  const std::string log = zvtest::readFile(zvtest::testTempFolder() + "varnetic.log");
  // Months and days carry no leading zero, and the newline inside the first message is kept.
  // Matching the whole file also proves that the second call appends.
  const std::regex line(
      R"(\d{4}-[1-9]\d?-[1-9]\d? \d{1,2}:\d{1,2}:\d{1,2} first\nsecond\n\n)"
      R"(\d{4}-[1-9]\d?-[1-9]\d? \d{1,2}:\d{1,2}:\d{1,2} third\n\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

// The first report must leave no file, and the second must not bring the earlier one into the log
// later.
TEST_F(DiagnosticsTest, ReportsReachTheLogOnlyWhenLoggingIsOn) {
  oclCheckErrorEX(-5, 0, nullptr, "f", 1, "");
  EXPECT_FALSE(zvtest::fileExists(zvtest::testTempFolder() + "varnetic.log"));
  globalLogging = true;
  oclCheckErrorEX(-6, 0, nullptr, "f", 2, "");
  const std::string log = zvtest::readFile(zvtest::testTempFolder() + "varnetic.log");
  EXPECT_NE(log.find("!!! Error # -6 (CL_OUT_OF_HOST_MEMORY) at line 2"), std::string::npos);
  EXPECT_EQ(log.find("# -5 "), std::string::npos);
}

TEST_F(DiagnosticsTest, UnwritableLogFolderIsSilent) {
  // Points the log at a folder that does not exist; the write must neither fail loudly nor create
  // the folder.
  setenv("ZORVELLINE_TMP_DIR", (zvtest::testFolder() + "/missing/folder").c_str(), 1);
  addLineToTempLog(kVarneticLogFile, "lost");
  EXPECT_FALSE(zvtest::fileExists(zvtest::testFolder() + "/missing/folder/varnetic.log"));
}

TEST_F(DiagnosticsTest, ConsoleSinkPrintsMessageAndLogThenClearsLog) {
  oclErrorLog = "LOG";
  // Supplies a line of input so that a read from the console cannot wait for a key.
  std::istringstream input("7\n");
  std::ostringstream output;
  auto* oldIn = std::cin.rdbuf(input.rdbuf());
  auto* oldOut = std::cout.rdbuf(output.rdbuf());
  OCLConsoleMessage("message");
  // Both buffers go back before the checks, so that failures print to the real console and the
  // global streams do not keep pointing at local objects.
  std::cin.rdbuf(oldIn);
  std::cout.rdbuf(oldOut);
  EXPECT_EQ(output.str(), "message\nLOG\n");
  EXPECT_TRUE(oclErrorLog.empty());
}

}  // namespace
