#pragma once
#include <cstddef>

// Number of short-lived threads every per-pixel job is split over.
constexpr int kWorkerThreads = 10;

// The range of worker i (0..9) for count items: [first, end), empty when first >= count. The ten
// ranges are consecutive, of ceil(count / 10) items each, the last ones short or empty.
void WorkerRange(size_t count, int worker, size_t& first, size_t& end);
