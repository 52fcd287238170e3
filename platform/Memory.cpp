/*
 * Gathers what the system reports about memory and turns it into byte budgets. Each source is read
 * on its own, and one that cannot be read or parsed leaves its reading empty, so a budget is the
 * minimum over the bounds that are known. The control-group part climbs from the process's group
 * to the mount and keeps the smallest room it meets. Readings are taken afresh on each call; the
 * state shared between threads is the root folder, which redirects file readings but not the
 * system calls.
 */
#include "platform/Memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex rootMutex;
std::string readingsRoot;  // guarded by rootMutex

bool readText(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream content;
  // An empty file inserts nothing and sets the failbit of content, not of in, so it still counts
  // as read, with empty text.
  content << in.rdbuf();
  text = content.str();
  return true;
}

// A decimal number of bytes at the start of text (after blanks); false for anything else ("max").
bool parseBytes(const std::string& text, uint64_t& value) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
  uint64_t number = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Tested before the multiplication, which would wrap silently. With number at
    // 1844674407370955161, a further digit 5 just reaches UINT64_MAX and is accepted, while a 6 is
    // refused.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  value = number;
  return true;
}

bool readBytes(const std::string& path, uint64_t& value) {
  std::string text;
  return readText(path, text) && parseBytes(text, value);
}

// The number after "name" at the start of a line of text ("name value unit"); false without one.
bool fieldOf(const std::string& text, const std::string& name, uint64_t& value) {
  // The name must begin the line and be followed by a space or colon, so inactive_file does not
  // pick up the total_inactive_file line. parseBytes skips the padding and stops before the unit.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
        (line[name.size()] == ' ' || line[name.size()] == ':'))
      return parseBytes(line.substr(name.size() + 1), value);
  return false;
}

// The room left in one control group's folder: its limit less its use beyond the file cache it
// can give back. False when the folder sets no limit.
bool roomOf(const std::string& folder, bool version2, uint64_t& room) {
  uint64_t limit = UINT64_MAX;
  bool limited = false;
  // A file that is missing or holds no number is passed over: with "max" in memory.max and 1000 in
  // memory.high, the limit is 1000.
  for (const char* file : version2 ? std::vector<const char*>{"memory.max", "memory.high"}
                                   : std::vector<const char*>{"memory.limit_in_bytes"}) {
    uint64_t value = 0;
    if (readBytes(folder + "/" + file, value)) {
      limit = std::min(limit, value);
      limited = true;
    }
  }
  if (!limited) return false;
  // These zeros stand when a read fails: without a usage figure the whole limit counts as room,
  // and without a cache figure all usage counts against it.
  uint64_t used = 0, cache = 0;
  std::string stat;
  if (readBytes(folder + (version2 ? "/memory.current" : "/memory.usage_in_bytes"), used) &&
      readText(folder + "/memory.stat", stat))
    fieldOf(stat, version2 ? "inactive_file" : "total_inactive_file", cache);
  // A limit of 1000 with 700 used and 200 of cache gives 500 in use and 500 of room. Both
  // subtractions stop at 0 because unsigned values would wrap, and the figures come from separate
  // reads that need not agree.
  const uint64_t inUse = used > cache ? used - cache : 0;
  room = limit > inUse ? limit - inUse : 0;
  return true;
}

// The smallest room of a group and every group above it, below mount (the hierarchy's folder).
void narrowByGroups(const std::string& mount, std::string group, bool version2,
                    std::optional<uint64_t>& room) {
  // For "/a/b/" this visits /a/b, /a and then "/", whose folder is mount itself. A group without a
  // limit leaves room unchanged, and a path with no slash left becomes "/", so the loop ends.
  for (;;) {
    while (group.size() > 1 && group.back() == '/') group.pop_back();
    uint64_t here = 0;
    if (roomOf(group == "/" ? mount : mount + group, version2, here))
      room = room ? std::min(*room, here) : here;
    if (group.empty() || group == "/") return;
    const size_t slash = group.rfind('/');
    group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
  }
}

std::optional<uint64_t> controlGroupRoom(const std::string& root) {
  std::optional<uint64_t> room;
  std::string membership;
  if (!readText(root + "/proc/self/cgroup", membership)) return room;
  std::istringstream lines(membership);
  std::string line;
  while (std::getline(lines, line)) {
    // "hierarchy-ID:controllers:path"; version 2 has ID 0 and no controllers.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      narrowByGroups(root + "/sys/fs/cgroup", group, true, room);
    } else {
      // Version 1 may join controllers on one line, as in "cpu,memory", so whole names are
      // compared. Where both versions are listed, they narrow the same room.
      std::istringstream names(controllers);
      std::string name;
      while (std::getline(names, name, ','))
        if (name == "memory") narrowByGroups(root + "/sys/fs/cgroup/memory", group, false, room);
    }
  }
  return room;
}

}  // namespace

MemoryReadings readMemoryReadings(const std::string& root) {
  MemoryReadings readings;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0)
    readings.physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      readings.processLimit =
          std::min<uint64_t>(readings.processLimit.value_or(UINT64_MAX), limit.rlim_cur);
  }
  std::string meminfo;
  uint64_t kilobytes = 0;
  // The figure is in kB of 1024 bytes, hence the factor below.
  if (readText(root + "/proc/meminfo", meminfo) && fieldOf(meminfo, "MemAvailable", kilobytes))
    readings.available = kilobytes * 1024;
  readings.controlGroupRoom = controlGroupRoom(root);
  std::string statm;
  uint64_t mappedPages = 0;
  // The process's own, as its limit is: never below a folder of fake readings.
  if (pageSize > 0 && readText("/proc/self/statm", statm) && parseBytes(statm, mappedPages))
    readings.addressSpaceInUse = mappedPages * static_cast<uint64_t>(pageSize);
  return readings;
}

// Takes processLimit whole, without subtracting addressSpaceInUse; roomForRun is the one that
// does.
uint64_t usableMemoryBytes(const MemoryReadings& readings) {
  uint64_t usable = readings.physical.value_or(uint64_t{4} << 30);
  for (const std::optional<uint64_t>& bound :
       {readings.processLimit, readings.available, readings.controlGroupRoom})
    if (bound) usable = std::min(usable, *bound);
  return usable;
}

uint64_t usableMemoryBytes() { return usableMemoryBytes(readMemoryReadings(memoryReadingsRoot())); }

// With physical 8000, available 5000 and fixedBytes 1000, room goes from 7000 to 4000. A
// processLimit of 6000 with 2500 mapped and a reserve of 500 then lowers it to 3000; fixedBytes is
// not taken off that limit.
uint64_t roomForRun(const MemoryReadings& readings, uint64_t fixedBytes,
                    uint64_t addressSpaceReserve) {
  auto less = [](uint64_t bytes, uint64_t taken) { return bytes > taken ? bytes - taken : 0; };
  uint64_t room = less(readings.physical.value_or(uint64_t{4} << 30), fixedBytes);
  for (const std::optional<uint64_t>& bound : {readings.available, readings.controlGroupRoom})
    if (bound) room = std::min(room, less(*bound, fixedBytes));
  if (readings.processLimit)
    room = std::min(room, less(*readings.processLimit,
                               readings.addressSpaceInUse.value_or(0) + addressSpaceReserve));
  return room;
}

std::string memoryReadingsRoot() {
  // The result is copied while the lock is held, so a later change of the root cannot disturb a
  // caller's string.
  std::lock_guard<std::mutex> lock(rootMutex);
  return readingsRoot;
}

void setMemoryReadingsRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  readingsRoot = root;
}
