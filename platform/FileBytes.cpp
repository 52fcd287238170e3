#include "platform/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileRead readRegularFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK: a FIFO at the path must not block the caller; regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Missing : FileRead::Failed;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return FileRead::Failed;
  }
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return FileRead::Failed;
    }
    content.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  bytes.swap(content);
  return FileRead::Ok;
}
