#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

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
