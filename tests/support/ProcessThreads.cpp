#include "support/ProcessThreads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/TestFolders.h"

namespace zvtest {
namespace {

constexpr auto kSettleTime = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// Polls until `done` holds or the settle time has passed.
template <typename Condition>
void waitUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kPollInterval);
}

}  // namespace

int processThreadCount() { return static_cast<int>(folderNames("/proc/self/task").size()); }

int processThreadCountSettledAt(int expected) {
  int count = 0;
  waitUntil([&] { return (count = processThreadCount()) == expected; });
  return count;
}

int processThreadCountAfterFirstThread() {
  long tid = 0;
  std::thread([&tid] { tid = syscall(SYS_gettid); }).join();
  // The joined thread itself must be gone from the list, or the count would include it.
  const std::string entry = "/proc/self/task/" + std::to_string(tid);
  waitUntil([&] { return !fileExists(entry); });
  return processThreadCount();
}

}  // namespace zvtest
