/*
 * Reads whole regular files up to a size limit and stamps them with identity, size and times, so
 * that two stamps can be compared to notice a change.
 */
#include "platform/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

FileStamp stampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  return stamp;
}

bool stampOf(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  stamp = stampOf(info);
  return true;
}

FileRead readRegularFile(const std::string& path, std::string& bytes, FileStamp* stamp,
                         size_t largest) {
  bytes.clear();
  // O_NONBLOCK: a FIFO at the path must not block the caller; regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Missing : FileRead::Failed;
  struct stat info {};
  // Checks the open descriptor rather than the path, so the answer concerns the very file being
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uintmax_t>(info.st_size) > largest) {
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
    // The file may have grown since fstat, so the limit is checked again for each chunk. content
    // never exceeds largest, so the subtraction cannot wrap.
    if (static_cast<size_t>(got) > largest - content.size()) {
      ::close(fd);
      return FileRead::Failed;
    }
    content.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  // Handed over only after a complete read: on failure bytes stays empty and stamp untouched. The
  // stamp dates from before the read, so a later one can reveal a write made during it.
  bytes.swap(content);
  if (stamp) *stamp = stampOf(info);
  return FileRead::Ok;
}
