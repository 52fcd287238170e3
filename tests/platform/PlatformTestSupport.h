#pragma once
// Helpers of the platform tests: an isolated user-defaults folder per test, an independent reader
// and writer of property lists (Python's plistlib) and a direct libplist view of a file.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "support/TestFolders.h"

namespace platformtest {

inline std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command; returns its exit status and collects its standard output.
inline int runCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a Python script (written into the test folder) with the given arguments.
inline int runPython(const std::string& script, const std::string& arguments, std::string& output) {
  const std::string scriptPath = zvtest::testFolder() + "/script.py";
  if (!zvtest::writeFile(scriptPath, script)) return -1;
  // Debian's interpreter when present: it starts much faster than wrappers earlier on the PATH.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return runCommand(std::string(python) + " " + shellQuote(scriptPath) + " " + arguments, output);
}

inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

inline std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// What Python's plistlib reads from a file: key -> "<type>:<value>" for strings, integers and
// booleans (type str, int or bool), "<type>" for anything else. ok is false when plistlib fails
// or the root is not a dictionary.
inline std::map<std::string, std::string> readWithPlistlib(const std::string& path, bool& ok) {
  const char* script = R"(import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
if not isinstance(root, dict):
    sys.exit(3)
for key, value in root.items():
    kind = type(value).__name__
    text = str(value) if isinstance(value, (str, int)) else ''
    print(key.encode().hex(), kind, text.encode().hex())
)";
  std::string output;
  ok = runPython(script, shellQuote(path), output) == 0;
  std::map<std::string, std::string> entries;
  std::istringstream lines(output);
  std::string keyHex, kind, valueHex;
  while (lines >> keyHex >> kind) {
    std::string rest;
    std::getline(lines, rest);
    valueHex = rest.size() > 1 ? rest.substr(1) : "";
    const bool scalar = kind == "str" || kind == "int" || kind == "bool";
    entries[fromHex(keyHex)] = scalar ? kind + ":" + fromHex(valueHex) : kind;
  }
  return entries;
}

// Writes a property list with plistlib; pythonDict is a Python expression (datetime is imported).
inline bool writeWithPlistlib(const std::string& path, const std::string& pythonDict,
                              bool binary = false) {
  const std::string script = "import plistlib, sys, datetime\nvalue = " + pythonDict +
                             "\nwith open(sys.argv[1], 'wb') as f:\n    plistlib.dump(value, f" +
                             (binary ? ", fmt=plistlib.FMT_BINARY" : "") + ")\n";
  std::string output;
  return runPython(script, shellQuote(path), output) == 0;
}

// A Python string literal holding the given UTF-8 bytes.
inline std::string pythonText(const std::string& utf8) {
  return "bytes.fromhex('" + hexOf(utf8) + "').decode()";
}

// The string entries of a property-list file read directly through libplist (not through the
// store); ok is false when the file does not parse as a dictionary.
inline std::map<std::string, std::string> readStrings(const std::string& path, bool& ok) {
  std::map<std::string, std::string> entries;
  const std::string bytes = zvtest::readFile(path);
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  ok = root && plist_get_node_type(root) == PLIST_DICT;
  if (!ok) {
    if (root) plist_free(root);
    return entries;
  }
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, it, &key, &value);
    if (!key) break;
    if (plist_get_node_type(value) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(value, &text);
      entries[key] = text ? text : "";
      std::free(text);
    } else {
      entries[key] = "<not a string>";
    }
    std::free(key);
  }
  std::free(it);
  plist_free(root);
  return entries;
}

// Writes string entries as an XML property list directly through libplist.
inline bool writeStrings(const std::string& path,
                         const std::map<std::string, std::string>& entries) {
  plist_t root = plist_new_dict();
  for (const auto& [key, value] : entries)
    plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  plist_free(root);
  if (!xml) return false;
  const bool ok = zvtest::writeFile(path, std::string(xml, length));
  plist_to_xml_free(xml);
  return ok;
}

// Every platform test gets its own user configuration folder, so the legacy user-defaults store
// lives inside the test folder and the user's own is never read or changed.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = saved("HOME");
    savedConfig_ = saved("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", configFolder().c_str(), 1);
    ::setenv("HOME", (zvtest::testFolder() + "/home").c_str(), 1);
  }
  void TearDown() override {
    restore("HOME", savedHome_);
    restore("XDG_CONFIG_HOME", savedConfig_);
  }

  static std::string configFolder() { return zvtest::testFolder() + "/config"; }
  // The legacy store of this test program (domain: the executable's name).
  static std::string legacyFile() { return configFolder() + "/user-defaults/test_platform.plist"; }
  static std::string settingsFile() { return zvtest::testSettingsFile(); }

 private:
  using SavedVariable = std::pair<bool, std::string>;
  static SavedVariable saved(const char* name) {
    const char* value = std::getenv(name);
    return {value != nullptr, value ? value : ""};
  }
  static void restore(const char* name, const SavedVariable& value) {
    if (value.first)
      ::setenv(name, value.second.c_str(), 1);
    else
      ::unsetenv(name);
  }
  SavedVariable savedHome_, savedConfig_;
};

}  // namespace platformtest
