/*
 * Tries up to three ways of giving a file its final name, strictest first, and moves to the next
 * only when the error says the current one is not offered. A name already in use ends the attempt
 * as Taken.
 */
#include "platform/FilePlacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Errors by which a file system says it does not offer an operation, as opposed to refusing it.
bool notOffered(int error) {
  // EPERM belongs here because link reports it on a file system without hard links.
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Call it before anything else can change errno.
Placement failed(std::string& reason) {
  reason = std::strerror(errno);
  return Placement::Failed;
}

}  // namespace

Placement placeWithoutReplacing(const std::string& file, const std::string& path,
                                std::string& reason) {
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return Placement::Placed;
  if (errno == EEXIST) return Placement::Taken;
  if (!notOffered(errno)) return failed(reason);

  if (::link(file.c_str(), path.c_str()) == 0) {
    ::unlink(file.c_str());
    return Placement::Placed;
  }
  if (errno == EEXIST) return Placement::Taken;
  if (!notOffered(errno)) return failed(reason);

  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return Placement::Taken;
  if (::rename(file.c_str(), path.c_str()) == 0) return Placement::Placed;
  return failed(reason);
}
