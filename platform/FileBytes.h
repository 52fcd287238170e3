#pragma once
// Reading a whole file into memory, only when it is a regular file: a folder, a device or a FIFO
// at the path is refused without blocking. The property-list files (settings, user defaults) and
// the bundle's resources are read this way.
#include <string>

enum class FileRead {
  Ok,       // bytes hold the whole file
  Missing,  // nothing at the path (or a folder on the way is missing)
  Failed,   // present but not a readable regular file
};

// Reads a regular file whole; bytes is left empty unless the result is Ok.
FileRead readRegularFile(const std::string& path, std::string& bytes);
