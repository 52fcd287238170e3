// Row bands: every row of a job is handled exactly once, whatever the count, and a failing band
// is reported after every band ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/ParallelRows.h"

namespace {

TEST(ParallelRows, EveryRowIsHandledExactlyOnce) {
  for (const int rows : {0, 1, 15, 16, 17, 33, 1000, 100003}) {
    std::vector<std::atomic<int>> visits(static_cast<size_t>(rows));
    forEachRowBand(rows, [&](int first, int end) {
      ASSERT_LE(0, first);
      ASSERT_LE(first, end);
      ASSERT_LE(end, rows);
      for (int r = first; r < end; ++r) ++visits[static_cast<size_t>(r)];
    });
    for (int r = 0; r < rows; ++r)
      ASSERT_EQ(visits[static_cast<size_t>(r)].load(), 1) << rows << " rows, row " << r;
  }
}

TEST(ParallelRows, AFailingBandIsRethrownAfterEveryBandEnded) {
  constexpr int kRows = 4096;
  std::atomic<int> handled{0};
  const auto failing = [&] {
    forEachRowBand(kRows, [&](int first, int end) {
      handled += end - first;
      if (first <= kRows / 2 && kRows / 2 < end) throw std::runtime_error("band failed");
    });
  };
  EXPECT_THROW(failing(), std::runtime_error);
  EXPECT_EQ(handled.load(), kRows);
}

}  // namespace
