#pragma once
#include <cstddef>
#include <functional>

// Splits [0, count) into ten consecutive ranges of ceil(count / 10) items (the last ones may be
// short or empty), runs body(first, end) for each on its own short-lived thread and joins them
// all, in order, before returning.
void RunOnTenThreads(size_t count, const std::function<void(size_t first, size_t end)>& body);

// The range of worker i (0..9) for count items: [first, end), empty when first >= count.
void WorkerRange(size_t count, int worker, size_t& first, size_t& end);
