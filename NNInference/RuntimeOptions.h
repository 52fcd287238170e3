#pragma once

// Settings of the OpenCL runtime that must be in place before its first call.
//
// PoCL (the CPU runtime) compiles a kernel once for the program binary that the compiled-program
// cache stores (a work-group function for any local size) and, by default, once more at its first
// launch for that launch's local size. Our kernels run as fast with the first (measured in
// bench/results.md, "Cold start"), so PoCL is asked to keep to it: a first start compiles every
// kernel once, and a program read back from the cache compiles nothing. A value the user set
// stays. Other runtimes ignore the setting. Safe to call more than once.
void applyOpenCLRuntimeOptions();
