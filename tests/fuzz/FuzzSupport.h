#pragma once
// Shared set-up of the fuzz targets: a private folder for the settings file and the temporary
// folder (never the real ones), and small helpers to split a fuzz input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zvfuzz {

// Creates a private folder once per process and points the settings file and the temporary folder
// into it. Returns the folder (ends without '/').
inline const std::string& privateFolder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zvfuzz.XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    const std::string f(made);
    ::setenv("ZORVELLINE_SETTINGS_FILE", (f + "/Zorvelline.plist").c_str(), 1);
    ::setenv("ZORVELLINE_TMP_DIR", (f + "/tmp/").c_str(), 1);
    std::string tmp = f + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    // Removed at exit through a copy that outlives this function's static.
    static const std::string* const removeAtExit = new std::string(f);
    std::atexit([] { std::filesystem::remove_all(*removeAtExit); });
    return f;
  }();
  return folder;
}

inline bool writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Consumes fixed-size values from the front of a fuzz input.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T take(T fallback = T()) {
    if (size_ < sizeof(T)) return fallback;
    T value;
    std::memcpy(&value, data_, sizeof(T));
    data_ += sizeof(T);
    size_ -= sizeof(T);
    return value;
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace zvfuzz
