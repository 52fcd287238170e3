#include "platform/Settings.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Paths.h"
#include "platform/PlistFile.h"
#include "platform/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace {

std::string fullKey(const std::string& section, const std::string& key) {
  return section + "_" + key;
}

// Writes value under key unless the file holds that key by now (another thread or process may
// have written it since it was read), and returns the value in force afterwards. An entry that
// is not text (another program's) is left alone; the reader then gets value. inFile tells whether
// the file holds the setting as text afterwards.
std::string storeIfMissing(const std::string& key, const std::string& value, bool& inFile) {
  std::string inForce = value;
  inFile = false;
  if (!isPlistText(key) || !isPlistText(value)) return inForce;
  bool found = false;
  const bool written = modifyPlistFile(settingsFilePath(), [&](plist_t dictionary) {
    std::string existing;
    switch (plistEntryText(dictionary, key, existing)) {
      case PlistEntry::Text:
        inForce = existing;
        found = true;
        return false;
      case PlistEntry::NotText:
        return false;
      case PlistEntry::Missing:
        break;
    }
    plist_dict_set_item(dictionary, key.c_str(), plist_new_string(value.c_str()));
    return true;
  });
  inFile = written || found;
  return inForce;
}

// The decimal integer at the start of text: leading white space and one sign are allowed, and the
// digits end at the first other character. False when there are no digits or the number does not
// fit in an int.
bool parseLeadingInt(const std::string& text, int& value) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
  const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
  int64_t magnitude = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// Store locations (settings file and legacy file) whose legacy entries this process has taken
// over. Guarded by legacyMutex, which also keeps two threads from taking them over at once.
std::mutex legacyMutex;
std::set<std::string> legacyDone;

// Takes the legacy entry of every setting there is (kAllSettings) over in one pass: a value the
// settings file lacks is stored, and each entry the file then holds as text leaves the legacy
// store (an empty value counts as none and leaves as well). False, with the legacy store as it
// was, while the settings file cannot be read or written.
bool takeOverLegacyEntries() {
  UserDefaults legacy = UserDefaults::standard();
  legacy.synchronize();
  struct Found {
    std::string legacyKey, key, value;
    bool settled = false;
  };
  std::vector<Found> found;
  for (const SettingName& name : kAllSettings) {
    Found entry;
    entry.legacyKey = std::string(name.section) + name.key;
    if (!legacy.stringForKey(entry.legacyKey, entry.value)) continue;
    entry.key = fullKey(name.section, name.key);
    found.push_back(std::move(entry));
  }
  if (found.empty()) return true;

  bool fileRead = false, changed = false;
  const bool written = modifyPlistFile(settingsFilePath(), [&](plist_t dictionary) {
    fileRead = true;
    for (Found& entry : found) {
      std::string existing;
      const PlistEntry inFile = plistEntryText(dictionary, entry.key, existing);
      if (entry.value.empty() || inFile == PlistEntry::Text) {
        entry.settled = true;
      } else if (inFile == PlistEntry::Missing && isPlistText(entry.value)) {
        plist_dict_set_item(dictionary, entry.key.c_str(), plist_new_string(entry.value.c_str()));
        entry.settled = changed = true;
      }
    }
    return changed;
  });
  if (!fileRead || (changed && !written)) return false;
  std::vector<std::string> settledKeys;
  for (const Found& entry : found)
    if (entry.settled) settledKeys.push_back(entry.legacyKey);
  legacy.removeObjectsForKeys(settledKeys);
  return true;
}

// True once the legacy entries of the settings in force have been taken over: at the first read
// of a process (the start), and again only while the settings file could not take them.
bool legacyTakenOver() {
  const std::string store = settingsFilePath() + '\n' + userDefaultsFilePath();
  std::lock_guard<std::mutex> lock(legacyMutex);
  if (legacyDone.count(store) != 0) return true;
  if (!takeOverLegacyEntries()) return false;
  legacyDone.insert(store);
  return true;
}

}  // namespace

void setToReg(const std::string& section, const std::string& key, const std::string& value) {
  updatePlist(value, fullKey(section, key));
}

std::string getFromReg(const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  const std::string full = fullKey(section, key);
  if (legacyTakenOver()) {
    std::string value;
    if (getFromPlist(full, value)) return value;
    bool inFile = false;
    return storeIfMissing(full, defaultValue, inFile);
  }
  // While the settings file cannot take the legacy entries over, each read looks at its own. It
  // leaves the user-defaults store as soon as the settings file holds the setting (also when the
  // file had it already), but not while the file cannot take it (folder not writable, damaged
  // file): removing it then would lose it.
  UserDefaults legacy = UserDefaults::standard();
  legacy.synchronize();
  const std::string legacyKey = section + key;
  std::string old;
  const bool hasLegacy = legacy.stringForKey(legacyKey, old);

  std::string value;
  if (getFromPlist(full, value)) {
    if (hasLegacy) legacy.removeObjectForKey(legacyKey);
    return value;
  }
  bool inFile = false;
  value = storeIfMissing(full, old.empty() ? defaultValue : old, inFile);
  if (hasLegacy && inFile) legacy.removeObjectForKey(legacyKey);
  return value;
}

int getFromRegInt(const std::string& section, const std::string& key, int defaultValue) {
  const std::string text = getFromReg(section, key, std::to_string(defaultValue));
  int value = defaultValue;
  if (text.empty() || !parseLeadingInt(text, value)) return defaultValue;
  return value;
}

int getFromRegInt(const std::string& section, const std::string& key, int defaultValue,
                  int minValue, int maxValue) {
  int value = getFromRegInt(section, key, defaultValue);
  if (value < minValue) value = minValue;
  if (value > maxValue) value = maxValue;
  return value;
}

void updatePlist(const std::string& value, const std::string& key) {
  // Text an XML property list cannot hold is not stored: writing it would leave a file that no
  // reader (this store included) accepts any more.
  if (!isPlistText(key) || !isPlistText(value)) return;
  modifyPlistFile(settingsFilePath(), [&](plist_t dictionary) {
    // The file is replaced only when the entry changes: a large file shared with other products
    // costs a whole rewrite each time.
    const plist_t existing = plist_dict_get_item(dictionary, key.c_str());
    if (existing && plist_get_node_type(existing) == PLIST_STRING) {
      uint64_t length = 0;
      const char* chars = plist_get_string_ptr(existing, &length);
      if (chars && std::string(chars, static_cast<size_t>(length)) == value) return false;
    }
    plist_dict_set_item(dictionary, key.c_str(), plist_new_string(value.c_str()));
    return true;
  });
}

bool getFromPlist(const std::string& key, std::string& out) {
  PlistNode dictionary;
  if (readPlistDictionary(settingsFilePath(), dictionary) != PlistFileState::Dictionary)
    return false;
  std::string text;
  if (plistEntryText(dictionary.get(), key, text) != PlistEntry::Text) return false;
  out = text;
  return true;
}

std::string deleteOldSettings(const std::string& section, const std::string& key) {
  const std::string legacyKey = section + key;
  UserDefaults defaults = UserDefaults::standard();
  defaults.synchronize();
  if (!defaults.contains(legacyKey)) return "";
  std::string value;
  // A value that is not text stays where it is: it cannot serve as a setting, and removing it
  // would lose it.
  if (!defaults.stringForKey(legacyKey, value)) return "";
  defaults.removeObjectForKey(legacyKey);
  return value;
}
