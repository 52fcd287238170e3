// The record of program compiles in progress.
#include "NNInference/ProgramCompileProgress.h"

#include <new>

void ProgramCompileProgress::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!counts_.running()) counts_ = Counts();
  ++counts_.total;
}

void ProgramCompileProgress::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counts_.running()) ++counts_.done;
}

ProgramCompileProgress::Counts ProgramCompileProgress::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

ProgramCompileProgress& programCompileProgress() {
  // Never destroyed: a build thread of a plug-in instance may still end its compile while the
  // process's static objects are being destroyed.
  // Built in static storage rather than on the heap, so that a plug-in unloaded with dlclose
  // leaves no block behind that nothing points to any more.
  alignas(ProgramCompileProgress) static unsigned char storage[sizeof(ProgramCompileProgress)];
  static ProgramCompileProgress* const record = new (storage) ProgramCompileProgress;
  return *record;
}
