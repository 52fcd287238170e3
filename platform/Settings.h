#pragma once
#include <string>

// The settings store: one XML property-list file for the machine (platform/Paths.h), every entry
// stored under section + "_" + key with a text value; the sections and keys in use are named in
// platform/SettingsKeys.h. A read parses the file only when it has changed since the last read
// (the entries of the product's sections are kept while the file's stamp stays the same and it
// has been still for a second); every write re-reads it under the folder lock, changes one entry
// and replaces the whole file, only when the entry's text changes.
//
// Entries that older versions kept in the user-defaults store (platform/UserDefaults.h) are taken
// over once, at the first read of a process, for every setting of kAllSettings: the settings file
// keeps its own value where it has one, and each entry taken over leaves the user-defaults store.
// While the settings file cannot take them (damaged, not writable), each read looks at its own
// legacy entry instead and the take-over is tried again at the next read.

// True when the settings file is there but cannot be read as one (damaged, or not readable by
// this user): no setting is then read from it or stored in it, and the file is left as it is.
bool settingsFileUnreadable();

// Stores value under section + "_" + key.
void setToReg(const std::string& section, const std::string& key, const std::string& value);

// The setting's text; a missing setting gets the default written and returned.
std::string getFromReg(const std::string& section, const std::string& key,
                       const std::string& defaultValue);

// Integer setting; a missing one gets the default's decimal text written.
int getFromRegInt(const std::string& section, const std::string& key, int defaultValue);

// Integer setting limited to [minValue, maxValue].
int getFromRegInt(const std::string& section, const std::string& key, int defaultValue,
                  int minValue, int maxValue);

// Writes one entry (full key) of the settings file.
void updatePlist(const std::string& value, const std::string& key);

// True and out = the entry's text when the entry exists; false and out unchanged otherwise.
bool getFromPlist(const std::string& key, std::string& out);

// Takes a legacy user-defaults entry over: its value (the entry is removed), or an empty string.
std::string deleteOldSettings(const std::string& section, const std::string& key);
