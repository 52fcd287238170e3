#pragma once
// How far the compiles of programs from source have come, for a window that shows it while a
// photograph waits for them. Compiles run on the program-build threads (ProgramBuildJob) and on a
// model's own thread; the window reads the counts on its thread.
#include <mutex>

class ProgramCompileProgress {
 public:
  struct Counts {
    int done = 0;   // compiles of the current round that have ended, built or failed
    int total = 0;  // compiles the current round has begun
    // Whether a compile of the round is still running.
    bool running() const { return done < total; }
  };

  // A thread begins compiling one program from source. The first compile begun while none runs
  // starts a new round, so the counts never mix with compiles that ended long before.
  void begin();
  // That compile has ended (whether it built or failed).
  void end();
  // The current round's counts; once its compiles have all ended they stay as they were until
  // the next round begins.
  Counts counts() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_: written by whichever thread begins or ends a compile (the program-build
  // threads, a model's own thread), read by any (the window's thread).
  Counts counts_;
};

// Counts one compile from its construction to its destruction, on the thread that compiles.
class CountedCompile {
 public:
  explicit CountedCompile(ProgramCompileProgress* progress) : progress_(progress) {
    if (progress_) progress_->begin();
  }
  ~CountedCompile() {
    if (progress_) progress_->end();
  }
  CountedCompile(const CountedCompile&) = delete;
  CountedCompile& operator=(const CountedCompile&) = delete;

 private:
  ProgramCompileProgress* const progress_;
};

// The process's record: every model counts its compiles in it unless given another.
ProgramCompileProgress& programCompileProgress();
