#include "platform/LargeBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void adviseHugePages(const void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole huge pages inside the block can be advised; a block under two of them gains little.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (block == nullptr || bytes < 2 * kHugePage) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void releaseBlockPages(const void* block, size_t from, size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (block == nullptr || from >= bytes || page == 0) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + from + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)block;
  (void)from;
  (void)bytes;
#endif
}

size_t LargeBlockCount(int64_t width, int64_t height, int64_t channels, int64_t extra,
                       size_t elementSize) {
  if (width < 0 || height < 0 || channels < 0 || extra < 0) return 0;
  const unsigned __int128 count = static_cast<unsigned __int128>(width) *
                                      static_cast<unsigned __int128>(height) *
                                      static_cast<unsigned __int128>(channels) +
                                  static_cast<unsigned __int128>(extra);
  const unsigned __int128 limit = static_cast<unsigned __int128>(PTRDIFF_MAX) / elementSize;
  return count == 0 || count > limit ? 0 : static_cast<size_t>(count);
}

float* NewFloatBlock(int64_t width, int64_t height, int64_t channels, int64_t extra) {
  const size_t count = LargeBlockCount(width, height, channels, extra, sizeof(float));
  return count ? newLargeBlock<float>(count) : nullptr;
}

uint8_t* NewByteBlock(int64_t width, int64_t height) {
  const size_t count = LargeBlockCount(width, height, 1, 0, 1);
  return count ? newLargeBlock<uint8_t>(count) : nullptr;
}
