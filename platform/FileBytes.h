#pragma once
// Reading a whole file into memory, only when it is a regular file: a folder, a device or a FIFO
// at the path is refused without blocking. The property-list files (settings, user defaults) and
// the bundle's resources are read this way.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What tells one version of a file from another without reading it: the file (device, inode),
// its size and its modification and change times. A rewrite in place changes the change time
// even where the modification time is set back.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileStamp& other) const;
};

// The stamp of the file at path (links followed); false when there is none.
bool stampOf(const std::string& path, FileStamp& stamp);

// The stamp of an open file's status.
FileStamp stampOf(const struct stat& info);

enum class FileRead {
  Ok,       // bytes hold the whole file
  Missing,  // nothing at the path (or a folder on the way is missing)
  Failed,   // present but not a readable regular file
};

// Reads a regular file whole; bytes is left empty unless the result is Ok. stamp, when given,
// receives the stamp of the file that was read. A file of more than largest bytes is not read
// (Failed), also when it grows past that while it is read.
FileRead readRegularFile(const std::string& path, std::string& bytes, FileStamp* stamp = nullptr,
                         size_t largest = SIZE_MAX);
