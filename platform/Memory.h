#pragma once
#include <cstdint>
#include <optional>
#include <string>

// How much memory this process may use, from what the system says about it. A photograph that
// would need more is refused before it is decoded (the engine's pixel limit), rather than pushing
// the computer into swapping or the process into the out-of-memory killer.

// What the system says; empty where it says nothing.
struct MemoryReadings {
  std::optional<uint64_t> physical;           // the computer's memory
  std::optional<uint64_t> processLimit;       // the smaller rlimit on address space or data
  std::optional<uint64_t> available;          // what can be had now without swapping
  std::optional<uint64_t> controlGroupRoom;   // what the process's control groups still allow
  std::optional<uint64_t> addressSpaceInUse;  // what the process has mapped already
};

// The readings of the running process. The files are read below root: "" reads the system's own
// /proc and /sys; a test hands in a folder laid out the same way (root/proc/meminfo, ...).
//   available         MemAvailable of /proc/meminfo
//   controlGroupRoom  for the process's control group (/proc/self/cgroup) and each one above it:
//                     its limit less what its processes use beyond reclaimable file cache;
//                     version 2: /sys/fs/cgroup/<group>/memory.max, memory.high, memory.current,
//                     memory.stat (inactive_file); version 1: /sys/fs/cgroup/memory/<group>/
//                     memory.limit_in_bytes, memory.usage_in_bytes, memory.stat
//                     (total_inactive_file). The smallest room counts.
//   addressSpaceInUse the first field of /proc/self/statm (pages mapped) times the page size,
//                     read from the system's own /proc as the limits are (physical memory and
//                     processLimit come from the system too)
MemoryReadings readMemoryReadings(const std::string& root);

// The smallest of the readings that are known (physical memory assumed 4 GiB when unknown).
uint64_t usableMemoryBytes(const MemoryReadings& readings);

// The memory this process may use now: usableMemoryBytes(readMemoryReadings(memoryReadingsRoot())).
uint64_t usableMemoryBytes();

// The bytes a run may still take for what grows with its work: the smallest of
//   each memory reading (physical, available, control group) less the run's fixed part, and
//   under an address-space limit, that limit less what the process has mapped already and the
//   address space the run will reserve besides its blocks (its threads' stacks and heaps),
// 0 when one of them leaves nothing. An address-space limit counts what is mapped, touched or
// not: the libraries and the threads' reservations of a process with an OpenCL runtime take
// more than a gigabyte of it before any photograph is read.
uint64_t roomForRun(const MemoryReadings& readings, uint64_t fixedBytes,
                    uint64_t addressSpaceReserve);

// The folder the readings are taken below ("" for the system's own). Tests set a folder of fake
// readings so that limits computed from them stay the same from one moment to the next.
// Any thread may read it; it is guarded.
std::string memoryReadingsRoot();
void setMemoryReadingsRoot(const std::string& root);
