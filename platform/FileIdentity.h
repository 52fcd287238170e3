#pragma once
#include <sys/types.h>

#include <string>

// What is at a path, the entry itself (a symbolic link is not followed): nothing, or the file
// with this device and inode. Taken when a save is decided on, so that the moment it replaces
// the file can tell that very file from one put there since.
struct EntryIdentity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const EntryIdentity& other) const {
    return present == other.present && device == other.device && inode == other.inode;
  }
  bool operator!=(const EntryIdentity& other) const { return !(*this == other); }
};

// The identity of the entry at path now.
EntryIdentity entryIdentity(const std::string& path);

// True when both paths name one existing file (the same device and inode, whatever the spelling:
// relative parts, symbolic links and hard links included). False when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

// True when path names an existing folder (a symbolic link to one included).
bool isExistingFolder(const std::string& path);

// True when anything (a file, a folder, a link to an existing target) is at path.
bool pathExists(const std::string& path);

// True when any entry is at path, a symbolic link whose target is missing included.
bool entryExists(const std::string& path);

// Makes one folder (mode 0777 less the umask) unless a folder, or a link to one, is already
// there. False with the reason in words: a file in the way, a link to nothing, or what the
// system said (no permission, a read-only disk, a missing parent).
bool makeFolder(const std::string& path, std::string& reason);
