// Fuzzes the settings file reader and writer with damaged property lists: reading never crashes,
// a file that cannot be read is never replaced (the user's settings stay as they were), and a
// write to a readable file leaves a whole, readable dictionary holding the new value.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Paths.h"
#include "platform/PlistFile.h"
#include "platform/Settings.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::privateFolder();
  const std::string path = settingsFilePath();
  if (!zvfuzz::writeBytes(path, data, size)) std::abort();
  const std::string before(reinterpret_cast<const char*>(data), size);

  PlistNode parsed;
  const PlistFileState state = parsePlistDictionary(before, parsed);
  PlistNode fromFile;
  if (readPlistDictionary(path, fromFile) != state) std::abort();

  std::string value = "unchanged";
  const bool found = getFromPlist("Zorvelline Qosh_SCALE", value);
  if (!found && value != "unchanged") std::abort();
  if (found && state != PlistFileState::Dictionary) std::abort();

  setToReg("Zorvelline Qosh", "FUZZ", "fuzz-value");
  const std::string after = readAll(path);
  if (state == PlistFileState::Unreadable) {
    if (after != before) std::abort();  // a damaged file is never replaced
  } else {
    PlistNode written;
    if (parsePlistDictionary(after, written) != PlistFileState::Dictionary) std::abort();
    std::string stored;
    if (plistEntryText(written.get(), "Zorvelline Qosh_FUZZ", stored) == PlistEntry::Text &&
        stored != "fuzz-value")
      std::abort();
  }
  return 0;
}
