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

}  // namespace

int processThreadCount() { return static_cast<int>(folderNames("/proc/self/task").size()); }

int processThreadCountSettledAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
  int count = processThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
    count = processThreadCount();
  }
  return count;
}

int processThreadCountAfterFirstThread() {
  long tid = 0;
  std::thread([&tid] { tid = syscall(SYS_gettid); }).join();
  // The joined thread itself must be gone from the list, or the count would include it.
  const std::string entry = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
  while (fileExists(entry) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kPollInterval);
  return processThreadCount();
}

}  // namespace zvtest
