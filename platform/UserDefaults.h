#pragma once
#include <string>
#include <vector>

#include "platform/PlistFile.h"

// The user-defaults store of the running process, where older versions kept their settings. Each
// domain is one XML property-list file in the user's configuration folder:
//   $XDG_CONFIG_HOME/user-defaults/<domain>.plist   ($HOME/.config when XDG_CONFIG_HOME is unset
//                                                    or not an absolute path)
// The domain is the file name of the running executable: the application's own, or the host
// application's when the code runs inside a plug-in.

// The domain of the running process.
std::string userDefaultsDomain();

// The file of the running process's domain as the environment names it now; empty when neither
// XDG_CONFIG_HOME nor HOME gives a folder.
std::string userDefaultsFilePath();

class UserDefaults {
 public:
  // The store of the running process's domain.
  static UserDefaults standard();

  explicit UserDefaults(std::string filePath);

  // Reloads the entries from the domain's file; a missing or unreadable file gives no entries.
  void synchronize();

  bool contains(const std::string& key) const;

  // The entry's value as text (a number or boolean as its decimal text); false, with value
  // unchanged, when the entry is missing or holds another kind of value.
  bool stringForKey(const std::string& key, std::string& value) const;

  // Removes the entry from the store and from the domain's file (which is rewritten atomically).
  void removeObjectForKey(const std::string& key);
  // The same for several entries, with one rewrite of the file.
  void removeObjectsForKeys(const std::vector<std::string>& keys);

 private:
  std::string filePath_;
  PlistNode entries_;
};
