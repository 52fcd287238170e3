// A stand-in for the plug-in that zvclean loads in tests (--plugin): its processImageFromFile
// copies the photograph to the output file, and while it "runs" makes appear at
// ZVTEST_APPEARING_PATH what ZVTEST_APPEARING_KIND names: "text" a text document, "result"
// another run's result (a copy of the file ZVTEST_APPEARING_FROM), "link" a symbolic link to
// nothing. So the
// moment zvclean puts a result in place is tested without a race. With ZVTEST_HOLD_MARK set, the
// call after the first ZVTEST_HOLD_AFTER calls (0 when unset) makes that file and then waits
// (up to a minute) before it writes, so that a test can stop zvclean in the middle of a run.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "plugin/Kestrobin.h"

namespace {

std::string lastError;

// The test's paths are ASCII.
std::string narrow(const wchar_t* wide) {
  std::string s;
  for (; wide && *wide; ++wide) s += static_cast<char>(*wide);
  return s;
}

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

void makeAppear() {
  const char* path = std::getenv("ZVTEST_APPEARING_PATH");
  const char* kind = std::getenv("ZVTEST_APPEARING_KIND");
  if (!path || !kind) return;
  const std::string k = kind;
  if (k == "text") write(path, "a document written during the run");
  const char* from = std::getenv("ZVTEST_APPEARING_FROM");
  if (k == "result" && from) write(path, bytesOf(from));
  if (k == "link") (void)::symlink("nowhere.png", path);
}

// The calls so far, for ZVTEST_HOLD_AFTER.
int calls = 0;

void holdIfAsked() {
  const char* mark = std::getenv("ZVTEST_HOLD_MARK");
  const char* after = std::getenv("ZVTEST_HOLD_AFTER");
  if (!mark || calls++ < (after ? std::atoi(after) : 0)) return;
  write(mark, "held");
  for (int i = 0; i < 1200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

extern "C" {

KESTROBIN_EXPORT void* createInstance(void) {
  static int instance;
  return &instance;
}

KESTROBIN_EXPORT void clearInstance(void*) {}

KESTROBIN_EXPORT int setSettingsFromJson(void*, const char*) { return 0; }

KESTROBIN_EXPORT void getTextError(void*, char* buffer, int size) {
  if (!buffer || size < 1) return;
  const std::string text = lastError.substr(0, static_cast<size_t>(size - 1));
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
}

KESTROBIN_EXPORT int processImageFromFile(void*, const wchar_t* input, const wchar_t* output, int,
                                          bool, KestrobinProgress, float, float) {
  const std::string photo = narrow(input), result = narrow(output);
  lastError.clear();
  holdIfAsked();
  makeAppear();
  if (result.empty() || !write(result, bytesOf(photo))) lastError = "cannot write " + result;
  return 0;
}

}  // extern "C"
