#pragma once
#include <cstddef>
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

// count elements of T advised for huge pages; null when the memory is not available.
template <typename T>
T* newLargeBlock(size_t count) {
  T* block = new (std::nothrow) T[count];
  if (block != nullptr) adviseHugePages(block, count * sizeof(T));
  return block;
}
