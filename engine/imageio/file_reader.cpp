/*
 * Opens a regular file and serves reads by offset, each checked against the size taken once at
 * opening.
 */
#include "engine/imageio/file_reader.h"

#include <sys/stat.h>

FileReader::FileReader(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  struct stat info;
  if (file_ && ::fstat(::fileno(file_), &info) == 0 && S_ISREG(info.st_mode)) {
    size_ = static_cast<uint64_t>(info.st_size);
  } else if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

FileReader::~FileReader() {
  if (file_) std::fclose(file_);
}

bool FileReader::readAt(uint64_t offset, void* buffer, size_t count) {
  // Subtracting after the offset test avoids a sum that could wrap: with size 10 and offset 8, a
  // count of 3 exceeds the 2 left.
  if (!file_ || offset > size_ || count > size_ - offset) return false;
  if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, count, file_) == count;
}

bool FileReader::readAt(uint64_t offset, std::string& text, size_t count) {
  // Tested before the resize, so an impossible count allocates nothing.
  if (!file_ || offset > size_ || count > size_ - offset) return false;
  text.resize(count);
  return readAt(offset, text.data(), count);
}
