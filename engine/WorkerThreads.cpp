/*
 * Splits a number of items into consecutive ranges, one per thread, and returns after all threads
 * have finished.
 */
#include "engine/WorkerThreads.h"

#include <thread>
#include <vector>

#include "engine/blend.h"

void WorkerRange(size_t count, int worker, size_t& first, size_t& end) {
  // Rounded up: with ten workers, 25 items give chunks of 3, worker 8 gets [24, 25) and worker 9
  // nothing.
  const size_t chunk = (count + kWorkerThreads - 1) / kWorkerThreads;
  first = chunk * static_cast<size_t>(worker);
  end = first + chunk;
  if (first > count) first = count;
  if (end > count) end = count;
}

void RunOnTenThreads(size_t count, const std::function<void(size_t, size_t)>& body) {
  std::vector<std::thread> threads;
  threads.reserve(kWorkerThreads);
  for (int i = 0; i < kWorkerThreads; ++i) {
    size_t first = 0, end = 0;
    WorkerRange(count, i, first, end);
    threads.emplace_back([&body, first, end] {
      if (first < end) body(first, end);
    });
  }
  for (auto& thread : threads) thread.join();
}
