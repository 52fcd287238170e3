#pragma once

namespace zvtest {

// The threads of this process as /proc/self/task lists them. A thread that has been joined can
// stay listed for a moment: its kernel task is reaped a little after join() returns.
int processThreadCount();

// Waits, up to a few seconds, until the process has `expected` threads, and returns the count it
// ended at: a thread that is still running (a leak) keeps it above `expected`.
int processThreadCountSettledAt(int expected);

// Counts the sanitizer runtime's own helper thread, which starts with the process's first thread,
// so that a count taken after this call only changes by the threads the test starts.
int processThreadCountAfterFirstThread();

}  // namespace zvtest
