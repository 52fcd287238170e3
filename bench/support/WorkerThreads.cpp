/*
 * Turns a worker's index into its slice of count items, clamped so that late workers get nothing.
 */
#include "bench/support/WorkerThreads.h"

void WorkerRange(size_t count, int worker, size_t& first, size_t& end) {
  const size_t chunk = (count + kWorkerThreads - 1) / kWorkerThreads;
  first = chunk * static_cast<size_t>(worker);
  end = first + chunk;
  if (first > count) first = count;
  if (end > count) end = count;
}
