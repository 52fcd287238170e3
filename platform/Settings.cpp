#include "platform/Settings.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/Paths.h"
#include "platform/PlistFile.h"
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

}  // namespace

void setToReg(const std::string& section, const std::string& key, const std::string& value) {
  updatePlist(value, fullKey(section, key));
}

std::string getFromReg(const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  const std::string full = fullKey(section, key);
  // The legacy entry is looked at on every read. It leaves the user-defaults store as soon as the
  // settings file holds the setting (also when the file had it already), but not while the file
  // cannot take it (folder not writable, damaged file): removing it then would lose it.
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
