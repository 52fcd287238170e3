#pragma once
#include <cstdint>

// The memory this process may use, in bytes: the computer's physical memory, or less where a
// limit on the process's address space or data says so.
uint64_t usableMemoryBytes();
