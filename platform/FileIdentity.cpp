/*
 * Looks up what is at a path anew on each call and keeps nothing between calls. The checks built
 * on stat follow a symbolic link to its target, while those built on lstat look at the link
 * itself, so a dangling link is absent to the first kind and present to the second.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

EntryIdentity entryIdentity(const std::string& path) {
  EntryIdentity identity;
  struct stat info;
  // Any lstat error, not just a missing entry, leaves the default identity, so two failed lookups
  // compare equal.
  if (::lstat(path.c_str(), &info) != 0) return identity;
  identity.present = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  return identity;
}

bool isExistingFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool entryExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool makeFolder(const std::string& path, std::string& reason) {
  if (isExistingFolder(path)) return true;
  struct stat info;
  // lstat also sees a dangling link, for which mkdir would report only that the name exists.
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode))
      reason = ::stat(path.c_str(), &info) == 0
                   ? "it is a symbolic link to a file, not to a folder"
                   : "it is a symbolic link to something that does not exist";
    else
      reason = "a file of that name is in the way, not a folder";
    return false;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const int why = errno;                    // before the check below sets it anew
  if (isExistingFolder(path)) return true;  // made by another process meanwhile
  reason = std::strerror(why);
  return false;
}
