#pragma once
#include <plist/plist.h>

#include <functional>
#include <string>

#include "platform/FileBytes.h"

// Property-list files holding one dictionary (the settings file and the user-defaults files),
// read whole and replaced whole. Only the XML form is read and written.

// Owns one libplist node tree and frees it on destruction.
class PlistNode {
 public:
  PlistNode() = default;
  explicit PlistNode(plist_t node) : node_(node) {}
  ~PlistNode() { reset(); }
  PlistNode(PlistNode&& other) noexcept : node_(other.release()) {}
  PlistNode& operator=(PlistNode&& other) noexcept;
  PlistNode(const PlistNode&) = delete;
  PlistNode& operator=(const PlistNode&) = delete;

  plist_t get() const { return node_; }
  plist_t release();
  void reset(plist_t node = nullptr);

 private:
  plist_t node_ = nullptr;
};

enum class PlistFileState {
  Missing,     // nothing at the path
  Dictionary,  // an XML property list whose root is a dictionary
  Unreadable,  // present but not readable as such a dictionary (damaged, foreign, no access,
               // larger than kLargestPlistFile)
};

// The largest property-list file that is read: the product's files hold a few hundred bytes, and
// parsing one of many megabytes would hold up every read of a setting (seconds each), so a larger
// one is taken for damaged, and left as it is like any other.
constexpr size_t kLargestPlistFile = 1024 * 1024;

// Reads the file at path; dictionary holds the root only when the result is Dictionary. stamp,
// when given, receives the stamp of the file read (platform/FileBytes.h).
PlistFileState readPlistDictionary(const std::string& path, PlistNode& dictionary,
                                   FileStamp* stamp = nullptr);

// The same for bytes already in memory.
PlistFileState parsePlistDictionary(const std::string& bytes, PlistNode& dictionary);

enum class PlistEntry {
  Missing,  // no entry with that key
  Text,     // a string, or a number or boolean given as its decimal text
  NotText,  // an entry of another kind (array, dictionary, data, date)
};

// Looks key up in a dictionary node; text receives the entry's text only for Text.
PlistEntry plistEntryText(plist_t dictionary, const std::string& key, std::string& text);

// True when text is UTF-8 that an XML property list can hold: libplist writes any bytes as they
// are, and a control character or broken UTF-8 would leave a file no XML reader accepts.
bool isPlistText(const std::string& text);

// Read-modify-write of the dictionary file at path. Missing folders are created (not where a
// symbolic link at path points: that file is written where it is, or not at all); the file is
// re-read under an exclusive lock on its folder (so concurrent writers, in this or other processes,
// do not lose each other's changes); a missing file gives an empty dictionary, an unreadable one
// stops here and stays as it is. change edits the dictionary and returns whether to write it; the
// file is then replaced atomically by a complete new file, unless it would be larger than
// kLargestPlistFile (the change is then not kept). True only when the file was replaced.
bool modifyPlistFile(const std::string& path,
                     const std::function<bool(plist_t dictionary)>& change);
