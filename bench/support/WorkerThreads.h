#pragma once
#include <cstddef>

// A job split over a fixed ten threads, as the blends once were (they now take bands of rows on
// every processor the process may use, platform/ParallelRows.h): the benchmarks' ten-thread copy
// is the yardstick the blend is measured against.
constexpr int kWorkerThreads = 10;

// The range of worker i (0..9) for count items: [first, end), empty when first >= count. The ten
// ranges are consecutive, of ceil(count / 10) items each, the last ones short or empty.
void WorkerRange(size_t count, int worker, size_t& first, size_t& end);
