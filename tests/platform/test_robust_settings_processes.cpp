// Settings written by several processes at once, one of them killed in the middle of its
// writes: the file stays a whole, readable property list, large values are never mixed, and the
// writers that finished lose nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/PlistFile.h"
#include "platform/Settings.h"
#include "support/TestFolders.h"

namespace {

constexpr int kValueBytes = 20000;
constexpr int kRounds = 25;

// Writes the shared key with a large value made of one letter, and keys of its own.
[[noreturn]] void writer(char letter, bool forever) {
  const std::string big(kValueBytes, letter);
  for (int round = 0; forever || round < kRounds; ++round) {
    setToReg("Shared", "big", big);
    if (round < kRounds) setToReg("Own", std::string(1, letter) + std::to_string(round), "v");
  }
  ::_exit(0);
}

TEST(RobustSettingsProcesses, ConcurrentWritersAndAKilledOneLeaveAWholeFile) {
  const std::string path = settingsFilePath();
  ASSERT_EQ(path, zvtest::testSettingsFile());

  std::vector<pid_t> finishing;
  for (char letter : {'a', 'b'}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) writer(letter, false);
    finishing.push_back(child);
  }
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) writer('k', true);

  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  EXPECT_TRUE(WIFSIGNALED(status));
  for (pid_t child : finishing) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  PlistNode dictionary;
  ASSERT_EQ(readPlistDictionary(path, dictionary), PlistFileState::Dictionary);
  std::string big;
  ASSERT_EQ(plistEntryText(dictionary.get(), "Shared_big", big), PlistEntry::Text);
  ASSERT_EQ(big.size(), static_cast<size_t>(kValueBytes));
  EXPECT_EQ(big, std::string(kValueBytes, big[0])) << "one writer's value, whole";
  for (char letter : {'a', 'b'})
    for (int round = 0; round < kRounds; ++round) {
      std::string value;
      EXPECT_EQ(plistEntryText(dictionary.get(),
                               std::string("Own_") + letter + std::to_string(round), value),
                PlistEntry::Text)
          << letter << round << " was lost";
    }

  // The store keeps working after the killed writer (its lock went with it).
  setToReg("After", "kill", "ok");
  std::string after;
  EXPECT_TRUE(getFromPlist("After_kill", after));
  EXPECT_EQ(after, "ok");
}

}  // namespace
