#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>

// Large pixel blocks: whole photographs, float planes and tile blocks of tens of megabytes. They
// come from non-throwing new[], so every owner keeps freeing them with delete[]; the C library
// gives blocks this large a mapping of their own, returned to the system when freed.
//
// Each block is written completely right after it is allocated. With small pages that first write
// costs one page fault per 4 KB, which took a third of a photograph's time; asking for transparent
// huge pages on the block (where the kernel grants them on request) makes it one fault per 2 MB.
// Only a hint: contents and lifetime are unchanged.
void adviseHugePages(const void* block, size_t bytes);

// Gives the pages of block[from, bytes) back to the system while the block stays allocated: its
// owner no longer reads those bytes (they read as zeros afterwards). Only whole pages inside the
// range are released; the block is still freed with delete[].
void releaseBlockPages(const void* block, size_t from, size_t bytes);

// count elements of T advised for huge pages; null when the memory is not available.
template <typename T>
T* newLargeBlock(size_t count) {
  T* block = new (std::nothrow) T[count];
  if (block != nullptr) adviseHugePages(block, count * sizeof(T));
  return block;
}

// The element count of a block of width x height x channels + extra elements of elementSize
// bytes; 0 when a size is negative, the count is 0, or the block would not fit the address space
// (new[] throws for such a count even in its non-throwing form).
size_t LargeBlockCount(int64_t width, int64_t height, int64_t channels, int64_t extra,
                       size_t elementSize);

// Pixel blocks of width x height x channels + extra elements (newLargeBlock); null when the memory
// is not there or LargeBlockCount gives 0.
float* NewFloatBlock(int64_t width, int64_t height, int64_t channels, int64_t extra);
uint8_t* NewByteBlock(int64_t width, int64_t height);

// Faults a fresh block's pages in on a thread of its own while the caller does other work (the
// photograph's decode before the block receives its pixels): the system clears each page on its
// first touch, which costs about as much as the decode itself, and the two then overlap. The
// block's contents stay undefined; the caller writes it only after wait(). The destructor waits,
// so no thread outlives the object; without a thread to be had the pages fault in as they are
// written, as without it.
class BlockPrefault {
 public:
  BlockPrefault(void* block, size_t bytes);
  ~BlockPrefault() { wait(); }
  BlockPrefault(const BlockPrefault&) = delete;
  BlockPrefault& operator=(const BlockPrefault&) = delete;
  void wait();

 private:
  std::thread thread_;  // owned by the thread that made the object, which alone joins it
};
