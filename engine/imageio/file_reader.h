#pragma once
// Reading parts of an image file by offset, for the checks that look at a file's structure before
// the image library decodes it (its size, chunks, frames and metadata blocks).
#include <cstdint>
#include <cstdio>
#include <string>

class FileReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  uint64_t size() const { return size_; }
  // Reads count bytes at offset; false when the file ends before them.
  bool readAt(uint64_t offset, void* buffer, size_t count);
  // Reads count bytes at offset into text; false when the file ends before them.
  bool readAt(uint64_t offset, std::string& text, size_t count);

 private:
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

inline uint32_t littleEndian16(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t littleEndian32(const unsigned char* p) {
  return littleEndian16(p) | littleEndian16(p + 2) << 16;
}
inline uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
