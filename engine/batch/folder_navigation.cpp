// Stepping to the previous or the next image of the open image's folder.
#include "engine/batch/folder_navigation.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "engine/photo_engine.h"

namespace {

// ASCII letters only, whatever the process's locale.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares byte by byte over the shared length and lets the size decide only when that part is
// equal. It must stay a strict ordering, false for equal names, because std::sort relies on it.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Plain char may be signed or unsigned by platform; the cast fixes the order. Byte 0xC3
    // becomes -61 and sorts before 'a' (97).
    const auto ca = static_cast<signed char>(lowerAscii(a[i]));
    const auto cb = static_cast<signed char>(lowerAscii(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

bool endsWithIgnoringCase(const std::string& name, const std::string& extension) {
  // Without this check the unsigned subtraction below would wrap round.
  if (extension.size() > name.size()) return false;
  const size_t start = name.size() - extension.size();
  for (size_t i = 0; i < extension.size(); ++i)
    if (lowerAscii(name[start + i]) != lowerAscii(extension[i])) return false;
  return true;
}

// The names in folder that are not hidden and end with one of the extensions.
std::vector<std::string> imageNames(const std::string& folder,
                                    const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  // Closes the directory on every return; the deleter is not run for a null pointer.
  std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(folder.c_str()), closedir);
  if (!directory) return names;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    // This also drops the "." and ".." entries.
    if (name.empty() || name[0] == '.') continue;
    for (const std::string& extension : extensions)
      if (endsWithIgnoringCase(name, extension)) {
        names.push_back(name);
        // A name matching two extensions is listed once.
        break;
      }
  }
  return names;
}

}  // namespace

void sortStringVector(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), lessIgnoringCase);
}

// Reads the folder afresh on each call. An empty string means there is no such neighbour; the ends
// do not wrap round.
std::string PhotoEngine::shiftFileInFolder(std::string path, std::vector<std::string> extensions,
                                           int shift) {
  const char separator = path.find('/') != std::string::npos ? '/' : '\\';
  std::string folder, name;
  const size_t last = path.find_last_of(separator);
  if (last != std::string::npos) {
    // The folder keeps its trailing separator, so a name can be appended directly.
    folder = path.substr(0, last + 1);
    name = path.substr(last + 1);
  } else if (const size_t colon = path.find(':'); colon != std::string::npos) {
    folder = path.substr(0, colon + 1) + separator;
    name = path.substr(colon + 1);
  } else {
    return std::string();
  }

  std::vector<std::string> names = imageNames(folder, extensions);
  sortStringVector(names);
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::string();
  // Signed arithmetic: index 0 with shift -1 gives -1, which the range check rejects.
  const long long k = static_cast<long long>(found - names.begin()) + shift;
  if (k < 0 || k >= static_cast<long long>(names.size())) return std::string();
  return folder + names[static_cast<size_t>(k)];
}
