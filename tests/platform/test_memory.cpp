// The memory a process may use, read from a fake /proc and /sys laid out below a test folder:
// what is available now and what the process's control groups allow count besides the
// computer's memory and the process's own limits. Large blocks: pages given back and pages faulted
// in ahead.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/LargeBlocks.h"
#include "platform/Memory.h"
#include "support/ProcessThreads.h"
#include "support/TestFolders.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

std::string meminfo(uint64_t availableKiB) {
  return "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   " +
         std::to_string(availableKiB) + " kB\nBuffers:          100000 kB\n";
}

// Writes the files (paths relative to the fake root) and returns the root.
std::string fakeSystem(const std::map<std::string, std::string>& files) {
  const std::string root = zvtest::testFolder() + "/system";
  for (const auto& [path, content] : files) {
    const std::filesystem::path full = root + "/" + path;
    std::filesystem::create_directories(full.parent_path());
    EXPECT_TRUE(zvtest::writeFile(full.string(), content)) << path;
  }
  return root;
}

struct ReadingCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::optional<uint64_t> available;
  std::optional<uint64_t> room;
};

class MemoryReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(MemoryReadingTest, AvailableMemoryAndControlGroupRoom) {
  const ReadingCase& c = GetParam();
  const MemoryReadings readings = readMemoryReadings(fakeSystem(c.files));
  EXPECT_EQ(readings.available, c.available);
  EXPECT_EQ(readings.controlGroupRoom, c.room);
  // The computer's memory and the process's limits are the real ones.
  EXPECT_GT(readings.physical.value_or(0), 0u);
}

const std::string kV2 = "sys/fs/cgroup/user.slice/app.scope/";
const std::string kV1 = "sys/fs/cgroup/memory/";

INSTANTIATE_TEST_SUITE_P(
    FakeSystems, MemoryReadingTest,
    ::testing::Values(
        ReadingCase{"nothing", {}, std::nullopt, std::nullopt},
        ReadingCase{
            "available_only", {{"proc/meminfo", meminfo(2 * 1024 * 1024)}}, 2 * kGiB, std::nullopt},
        ReadingCase{"meminfo_without_available",
                    {{"proc/meminfo", "MemTotal: 24000000 kB\nMemFree: 1000 kB\n"}},
                    std::nullopt,
                    std::nullopt},
        // Version 2: the limit less what is used beyond the inactive file cache.
        ReadingCase{"v2_group_limit",
                    {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {kV2 + "memory.max", std::to_string(kGiB) + "\n"},
                     {kV2 + "memory.high", "max\n"},
                     {kV2 + "memory.current", std::to_string(300 * kMiB) + "\n"},
                     {kV2 + "memory.stat",
                      "anon 1000\nfile 5000\ninactive_file " + std::to_string(100 * kMiB) + "\n"}},
                    std::nullopt,
                    kGiB - 200 * kMiB},
        // A group above sets the smaller limit; "max" sets none.
        ReadingCase{"v2_parent_limit",
                    {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {kV2 + "memory.max", "max\n"},
                     {"sys/fs/cgroup/user.slice/memory.max", std::to_string(512 * kMiB)},
                     {"sys/fs/cgroup/user.slice/memory.current", std::to_string(12 * kMiB)}},
                    std::nullopt,
                    500 * kMiB},
        ReadingCase{"v2_unlimited",
                    {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {kV2 + "memory.max", "max\n"},
                     {kV2 + "memory.high", "max\n"}},
                    std::nullopt,
                    std::nullopt},
        ReadingCase{"v2_high_below_max",
                    {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {kV2 + "memory.max", std::to_string(2 * kGiB)},
                     {kV2 + "memory.high", std::to_string(kGiB)}},
                    std::nullopt,
                    kGiB},
        // A group using more than its limit leaves no room at all.
        ReadingCase{"v2_over_the_limit",
                    {{"proc/self/cgroup", "0::/app\n"},
                     {"sys/fs/cgroup/app/memory.max", std::to_string(kGiB)},
                     {"sys/fs/cgroup/app/memory.current", std::to_string(2 * kGiB)},
                     {"sys/fs/cgroup/app/memory.stat", "inactive_file 0\n"}},
                    std::nullopt,
                    uint64_t{0}},
        // A container's own group is the root of what it sees.
        ReadingCase{"v2_container_root",
                    {{"proc/self/cgroup", "0::/\n"},
                     {"sys/fs/cgroup/memory.max", std::to_string(768 * kMiB)}},
                    std::nullopt,
                    768 * kMiB},
        // Version 1: the memory hierarchy only; a path the container does not show is walked up
        // to the root it does show; the "unlimited" value is no bound below physical memory.
        ReadingCase{"v1_container",
                    {{"proc/meminfo", meminfo(8 * 1024 * 1024)},
                     {"proc/self/cgroup",
                      "12:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n1:name=systemd:/x\n"},
                     {kV1 + "memory.limit_in_bytes", std::to_string(kGiB)},
                     {kV1 + "memory.usage_in_bytes", std::to_string(400 * kMiB)},
                     {kV1 + "memory.stat",
                      "cache 1\ntotal_inactive_file " + std::to_string(100 * kMiB) + "\n"}},
                    8 * kGiB,
                    kGiB - 300 * kMiB},
        ReadingCase{"v1_unlimited",
                    {{"proc/self/cgroup", "4:memory:/\n"},
                     {kV1 + "memory.limit_in_bytes", "9223372036854771712\n"}},
                    std::nullopt,
                    uint64_t{9223372036854771712u}}),
    [](const ::testing::TestParamInfo<ReadingCase>& param) {
      return std::string(param.param.name);
    });

TEST(UsableMemory, TheSmallestKnownReadingCounts) {
  struct Case {
    MemoryReadings readings;
    uint64_t usable;
  };
  const Case cases[] = {
      {{24 * kGiB, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 24 * kGiB},
      {{24 * kGiB, std::nullopt, 3 * kGiB, std::nullopt, std::nullopt}, 3 * kGiB},
      {{24 * kGiB, 16 * kGiB, 20 * kGiB, 2 * kGiB, std::nullopt}, 2 * kGiB},
      {{24 * kGiB, kGiB, 20 * kGiB, 2 * kGiB, std::nullopt}, kGiB},
      {{24 * kGiB, std::nullopt, 20 * kGiB, uint64_t{0}, std::nullopt}, 0},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 4 * kGiB},
  };
  for (const Case& c : cases) EXPECT_EQ(usableMemoryBytes(c.readings), c.usable);
}

// The room a run has for what grows with its work: the memory readings less its fixed part; an
// address-space limit less what is mapped already and what the run reserves besides its blocks.
TEST(RoomForRun, EachReadingLessWhatTheRunTakesBesidesItsPixels) {
  struct Case {
    const char* name;
    MemoryReadings readings;
    uint64_t room;
  };
  const uint64_t fixed = 300 * kMiB, reserve = 640 * kMiB;
  const Case cases[] = {
      {"available memory",
       {24 * kGiB, std::nullopt, 2 * kGiB, std::nullopt, 50 * kMiB},
       2 * kGiB - fixed},
      {"control group", {24 * kGiB, std::nullopt, 20 * kGiB, kGiB, std::nullopt}, kGiB - fixed},
      // 1.5 GB of address space, 860 MB of it mapped by the runtime before the photograph: the
      // run's threads would take the rest.
      {"address space used up", {24 * kGiB, 1500 * kMiB, 20 * kGiB, std::nullopt, 860 * kMiB}, 0},
      {"address space",
       {24 * kGiB, 2500 * kMiB, 20 * kGiB, std::nullopt, 860 * kMiB},
       2500 * kMiB - 860 * kMiB - reserve},
      {"address space, nothing mapped read",
       {24 * kGiB, 2 * kGiB, 20 * kGiB, std::nullopt, std::nullopt},
       2 * kGiB - reserve},
      {"less memory than the fixed part",
       {24 * kGiB, std::nullopt, 200 * kMiB, std::nullopt, std::nullopt},
       0},
      {"nothing known",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       4 * kGiB - fixed},
  };
  for (const Case& c : cases) EXPECT_EQ(roomForRun(c.readings, fixed, reserve), c.room) << c.name;
}

TEST(RoomForRun, WhatIsMappedIsTheProcessesOwnBelowAnyRoot) {
  // The address space in use goes with the process's own limit: a folder of fake readings does
  // not replace it.
  const MemoryReadings readings =
      readMemoryReadings(fakeSystem({{"proc/self/statm", "1 1 1 1 0 1 0\n"}}));
  ASSERT_TRUE(readings.addressSpaceInUse.has_value());
  EXPECT_GT(*readings.addressSpaceInUse, 16 * kMiB) << "a test process maps its libraries";
}

TEST(UsableMemory, FollowsTheReadingsRootInForce) {
  const std::string root = fakeSystem({{"proc/meminfo", meminfo(1024 * 1024)}});
  setMemoryReadingsRoot(root);
  EXPECT_EQ(usableMemoryBytes(), kGiB);
  setMemoryReadingsRoot("");
  EXPECT_EQ(memoryReadingsRoot(), "");
}

}  // namespace

namespace {

// Giving a block's pages back keeps every byte before the range and the partial page at its
// start, zeroes the whole pages inside it, and leaves the block whole for delete[].
TEST(LargeBlocks, PagesGivenBackReadAsZeroAndTheRestIsKept) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = 64 * page + 100;
  auto* block = new unsigned char[bytes];
  std::fill(block, block + bytes, 0x5A);
  const size_t from = 10 * page + 7;  // inside a page: that page is kept
  releaseBlockPages(block, from, bytes);
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const size_t firstReleased = ((start + from + page - 1) & ~(page - 1)) - start;
  const size_t endReleased = ((start + bytes) & ~(page - 1)) - start;
  ASSERT_LT(firstReleased, endReleased);
  EXPECT_TRUE(std::all_of(block, block + firstReleased, [](unsigned char b) { return b == 0x5A; }))
      << "the bytes before the first whole page of the range are kept";
  EXPECT_TRUE(std::all_of(block + firstReleased, block + endReleased,
                          [](unsigned char b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(block + endReleased, block + bytes, [](unsigned char b) {
    return b == 0x5A;
  })) << "the partial page at the block's end is kept";
  releaseBlockPages(block, bytes, bytes);  // an empty range
  releaseBlockPages(nullptr, 0, bytes);    // no block
  delete[] block;
}

// Faulting a block in ahead leaves it writable and whole, with no thread once waited for or
// destroyed, also for blocks too small to get a thread.
TEST(LargeBlocks, PrefaultedBlocksAreWrittenAfterTheWait) {
  const int threadsBefore = zvtest::processThreadCountAfterFirstThread();
  for (const size_t bytes : {size_t{32} << 20, size_t{4096}}) {
    float* block = NewFloatBlock(static_cast<int64_t>(bytes / sizeof(float)), 1, 1, 0);
    ASSERT_NE(block, nullptr);
    {
      BlockPrefault prefault(block, bytes);
      prefault.wait();
      const size_t n = bytes / sizeof(float);
      for (size_t i = 0; i < n; ++i) block[i] = static_cast<float>(i % 1000);
      EXPECT_EQ(block[n - 1], static_cast<float>((n - 1) % 1000));
    }
    { const BlockPrefault unwaited(block, bytes); }  // the destructor waits
    EXPECT_EQ(zvtest::processThreadCountSettledAt(threadsBefore), threadsBefore);
    delete[] block;
  }
}

}  // namespace
