#include "platform/Settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileBytes.h"
#include "platform/Paths.h"
#include "platform/PlistFile.h"
#include "platform/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace {

std::string fullKey(const std::string& section, const std::string& key) {
  return section + "_" + key;
}

// The text entries of the product's sections as the settings file last held them, kept while
// the file stays the same (its stamp, platform/FileBytes.h): a settings file shared with other
// products may be tens of megabytes, and parsing it for every read of a setting took seconds
// each. Guarded by snapshotMutex.
struct Snapshot {
  bool valid = false;
  std::string path;
  FileStamp stamp;
  std::map<std::string, std::string> text;
};
std::mutex snapshotMutex;
Snapshot snapshot;

// A file changed this recently may change again within the same tick of the file system's clock
// without a new stamp: it is read again until it has been still for this long.
constexpr int64_t kStillNanoseconds = 1000000000;

int64_t nanosecondsOf(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

bool isOurKey(const std::string& key) {
  for (const char* section :
       {SettingSection::kProduct, SettingSection::kFacade, SettingSection::kBackend}) {
    const size_t length = std::char_traits<char>::length(section);
    if (key.size() > length && key.compare(0, length, section) == 0 && key[length] == '_')
      return true;
  }
  return false;
}

// Keeps the product's entries of a file just read, when it has been still long enough.
void keepSnapshot(const std::string& path, const FileStamp& stamp, plist_t dictionary) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t lastChange = std::max(nanosecondsOf(stamp.modified), nanosecondsOf(stamp.changed));
  const bool still = nanosecondsOf(now) - lastChange >= kStillNanoseconds;
  std::lock_guard<std::mutex> lock(snapshotMutex);
  snapshot = Snapshot();
  if (!still) return;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(dictionary, &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dictionary, iterator, &key, &item);
    if (!key) break;
    std::string text;
    if (isOurKey(key) && plistEntryText(dictionary, key, text) == PlistEntry::Text)
      snapshot.text.emplace(key, text);
    std::free(key);
  }
  std::free(iterator);
  snapshot.path = path;
  snapshot.stamp = stamp;
  snapshot.valid = true;
}

// True when the kept entries are those of the settings file as it is now and key holds value
// there: storing it again would change nothing.
bool snapshotHolds(const std::string& path, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(snapshotMutex);
  FileStamp now;
  if (!snapshot.valid || snapshot.path != path || !stampOf(path, now) || !(now == snapshot.stamp))
    return false;
  const auto found = snapshot.text.find(key);
  return found != snapshot.text.end() && found->second == value;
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

bool settingsFileUnreadable() {
  PlistNode dictionary;
  return readPlistDictionary(settingsFilePath(), dictionary) == PlistFileState::Unreadable;
}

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
  if (isOurKey(key) && snapshotHolds(settingsFilePath(), key, value)) return;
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
  const std::string path = settingsFilePath();
  const bool ours = isOurKey(key);
  if (ours) {
    std::lock_guard<std::mutex> lock(snapshotMutex);
    FileStamp now;
    if (snapshot.valid && snapshot.path == path && stampOf(path, now) && now == snapshot.stamp) {
      const auto found = snapshot.text.find(key);
      if (found == snapshot.text.end()) return false;
      out = found->second;
      return true;
    }
  }
  PlistNode dictionary;
  FileStamp stamp;
  if (readPlistDictionary(path, dictionary, &stamp) != PlistFileState::Dictionary) return false;
  if (ours) keepSnapshot(path, stamp, dictionary.get());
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
