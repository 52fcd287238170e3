#include "platform/Memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

uint64_t usableMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  uint64_t usable = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * pageSize
                                              : uint64_t{4} << 30;  // unknown: assume 4 GiB
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      usable = std::min<uint64_t>(usable, limit.rlim_cur);
  }
  return usable;
}
