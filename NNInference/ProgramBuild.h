#pragma once
#include <CL/cl.h>

#include <future>
#include <string>

class ProgramCompileProgress;

// A program built for a model, from the compiled-program cache or from source.
struct BuiltProgram {
  cl_program program = nullptr;  // null: the build failed (the model's own build reports why)
  bool fromCache = false;        // read from the cache file rather than built from source
  bool saveFailed = false;       // built from source, but the cache file could not be written
};

// Builds one program text on a thread of its own, as NNModel::createProgram would (cache file
// first, then source, storing the binary), so that the build overlaps whatever the caller does
// meanwhile, such as decoding a photograph. It reports nothing and touches no shared state but the
// compile progress record: the model that takes the program logs and reports for it on its own
// thread.
class ProgramBuildJob {
 public:
  // installedFolder: the model's installedProgramFolder, tried after the user's cache; progress
  // (may be null) counts a compile from source while it runs.
  ProgramBuildJob(std::string text, cl_context context, cl_device_id device, bool useCache,
                  const std::string& installedFolder, ProgramCompileProgress* progress);
  // Waits for the build and releases a program nobody took.
  ~ProgramBuildJob();
  ProgramBuildJob(const ProgramBuildJob&) = delete;
  ProgramBuildJob& operator=(const ProgramBuildJob&) = delete;

  // Whether this job builds exactly that text for that context and device.
  bool builds(const std::string& text, cl_context context, cl_device_id device) const;
  // Waits for the build and hands its program over (once; later calls give an empty result).
  BuiltProgram take();

 private:
  const std::string text_;
  const cl_context context_;
  const cl_device_id device_;
  std::future<BuiltProgram> result_;
};
