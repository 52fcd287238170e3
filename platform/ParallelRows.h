#pragma once
#include <functional>

// The threads a per-pixel job of the inference runtime may use: the processors this process may
// run on (its affinity), at least 1.
int rowWorkerCount();

// Runs band(first, end) over disjoint bands of the rows [0, rows) on up to rowWorkerCount()
// threads (the caller's among them) and returns when all are done. Each row is written by one
// band only, so the result is the same bytes as one loop over all rows. The first exception of a
// band is rethrown after every band ended.
void forEachRowBand(int rows, const std::function<void(int first, int end)>& band);
