#pragma once
// The C interface's live instances. A host that clears an instance twice, calls on an instance it
// cleared or on a pointer createInstance never returned, or clears an instance from inside the
// progress callback of a call still running on it, must not crash the process: every instance
// createInstance made is listed here until it is cleared, every call on an instance asks here
// first and marks it busy, and a clear of a busy instance waits until that call returns.
// Process-wide; any thread (one mutex guards the list).
class PhotoEngine;

namespace kestrobin {

// Lists an instance createInstance made.
void AddInstance(PhotoEngine* engine);

// Ends a listed instance: destroyed at once, or when the busy call on it returns; it is unlisted
// at once either way. Anything else (null, an instance cleared already) is ignored.
void ClearInstance(void* instance);

// Marks a listed instance busy while the call that holds this lives (does nothing for anything
// else); destroys it at the end when it was cleared meanwhile. Declare it first in the call, so it
// ends after everything else the call does with the instance.
class BusyInstance {
 public:
  explicit BusyInstance(void* instance);
  ~BusyInstance();
  BusyInstance(const BusyInstance&) = delete;
  BusyInstance& operator=(const BusyInstance&) = delete;
  // Whether the instance is listed (made by createInstance, not cleared): only then may the call
  // touch it, and it stays alive until the call returns.
  bool listed() const { return listed_; }

 private:
  void* instance_;
  bool listed_;
};

}  // namespace kestrobin
