#include "platform/ParallelRows.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

int rowWorkerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count < 1) count = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(count, 1);
}

void forEachRowBand(int rows, const std::function<void(int first, int end)>& band) {
  if (rows <= 0) return;
  // Bands of fewer rows than this cost more to start than they save.
  constexpr int kMinRowsPerBand = 16;
  const int bands = std::clamp(rows / kMinRowsPerBand, 1, rowWorkerCount());
  if (bands == 1) {
    band(0, rows);
    return;
  }
  std::exception_ptr failure;
  std::mutex failureGuard;  // guards failure; any band's thread may set it
  const auto run = [&](int index) {
    const int first = static_cast<int>(static_cast<long long>(rows) * index / bands);
    const int end = static_cast<int>(static_cast<long long>(rows) * (index + 1) / bands);
    try {
      band(first, end);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureGuard);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<size_t>(bands - 1));
  for (int index = 1; index < bands; ++index) {
    try {
      helpers.emplace_back(run, index);
    } catch (const std::system_error&) {
      run(index);  // no thread to be had: this band on the caller's
    }
  }
  run(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}
