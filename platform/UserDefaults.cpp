/*
 * Finds the property-list file that belongs to the running executable and holds a copy of its
 * dictionary in memory. Lookups read only that copy, so they show the file as it was at the last
 * synchronize(). Removals change the copy and then the file itself, where modifyPlistFile supplies
 * its own dictionary to edit.
 */
#include "platform/UserDefaults.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

std::string userDefaultsDomain() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. When the
  // link gives nothing, the name the program was started with serves instead; either way
  // "/opt/app/bin/tool" ends as "tool".
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string executable = length > 0 ? std::string(buffer, static_cast<size_t>(length))
                                      : std::string(program_invocation_name);
  const size_t slash = executable.rfind('/');
  if (slash != std::string::npos) executable.erase(0, slash + 1);
  return executable;
}

std::string userDefaultsFilePath() {
  std::string configFolder;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    configFolder = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string homeFolder = (home && home[0] == '/') ? home : "";
    if (homeFolder.empty()) {
      // Without a usable HOME the folder comes from the user database.
      if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        homeFolder = user->pw_dir;
    }
    if (homeFolder.empty()) return "";
    configFolder = homeFolder + "/.config";
  }
  const std::string domain = userDefaultsDomain();
  if (domain.empty()) return "";
  return configFolder + "/user-defaults/" + domain + ".plist";
}

UserDefaults UserDefaults::standard() { return UserDefaults(userDefaultsFilePath()); }

UserDefaults::UserDefaults(std::string filePath) : filePath_(std::move(filePath)) {}

void UserDefaults::synchronize() {
  // Dropped before loading, so a failed read cannot leave entries of an earlier load visible.
  entries_.reset();
  if (filePath_.empty()) return;
  PlistNode loaded;
  if (readPlistDictionary(filePath_, loaded) == PlistFileState::Dictionary)
    entries_ = std::move(loaded);
}

bool UserDefaults::contains(const std::string& key) const {
  std::string ignored;
  return plistEntryText(entries_.get(), key, ignored) != PlistEntry::Missing;
}

bool UserDefaults::stringForKey(const std::string& key, std::string& value) const {
  std::string text;
  if (plistEntryText(entries_.get(), key, text) != PlistEntry::Text) return false;
  value = text;
  return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) { removeObjectsForKeys({key}); }

void UserDefaults::removeObjectsForKeys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys)
    if (contains(key)) plist_dict_remove_item(entries_.get(), key.c_str());
  if (filePath_.empty() || keys.empty()) return;
  modifyPlistFile(filePath_, [&keys](plist_t dictionary) {
    bool removed = false;
    for (const std::string& key : keys) {
      // c_str() ends at the first zero character: a key "a\0b" would look up and remove entry "a",
      // so such keys are passed over.
      if (key.find('\0') != std::string::npos || !plist_dict_get_item(dictionary, key.c_str()))
        continue;
      plist_dict_remove_item(dictionary, key.c_str());
      removed = true;
    }
    return removed;
  });
}
