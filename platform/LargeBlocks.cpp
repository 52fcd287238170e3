#include "platform/LargeBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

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

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// Faults the block's pages in for writing: in one call where the kernel offers it, else by
// writing one byte per page (the block's contents are undefined until its owner writes them).
void prefault(void* block, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes) & ~(page - 1);
  if (end <= begin) return;
  // In pieces: the call holds the address space's lock while it runs, and the caller's own
  // allocations (the decoder's bitmap) wait for that lock.
  constexpr uintptr_t kPiece = uintptr_t{16} << 20;
  for (uintptr_t at = begin; at < end; at += kPiece) {
    const uintptr_t length = end - at < kPiece ? end - at : kPiece;
    if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) == 0) continue;
    for (uintptr_t p = at; p < at + length; p += page) *reinterpret_cast<volatile char*>(p) = 0;
  }
}

}  // namespace

BlockPrefault::BlockPrefault(void* block, size_t bytes) {
  // A small block faults in about as fast as a thread starts.
  constexpr size_t kSmallest = size_t{8} << 20;
  if (block == nullptr || bytes < kSmallest) return;
  try {
    thread_ = std::thread(prefault, block, bytes);
  } catch (const std::system_error&) {
    // No thread: the pages fault in as the block is written.
  }
}

void BlockPrefault::wait() {
  if (thread_.joinable()) thread_.join();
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
