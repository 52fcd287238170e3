#include "platform/PlistFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/FileBytes.h"
#include "platform/Utf8.h"

PlistNode& PlistNode::operator=(PlistNode&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

plist_t PlistNode::release() {
  plist_t node = node_;
  node_ = nullptr;
  return node;
}

void PlistNode::reset(plist_t node) {
  if (node_) plist_free(node_);
  node_ = node;
}

namespace {

// libplist parses arrays and dictionaries recursively, so a file nested deeply enough would
// overflow the stack. A settings dictionary is flat; anything deeper than this is not ours.
constexpr int kMaxNesting = 256;

bool startsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// True when the element name at `at` is `name` (not merely a name beginning with it).
bool isElement(const std::string& xml, size_t at, const char* name) {
  if (!startsWith(xml, at, name)) return false;
  const size_t after = at + std::char_traits<char>::length(name);
  if (after >= xml.size()) return false;
  const char next = xml[after];
  return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

// Counts the nesting of <array> and <dict> elements the way the parser will see them: comments,
// character data sections and processing instructions are skipped. Files with a document type
// holding an internal subset are refused outright (no writer of property lists produces one).
bool nestingWithinLimit(const std::string& xml) {
  int depth = 0;
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    const char* terminator = ">";
    if (startsWith(xml, at, "<!--")) {
      terminator = "-->";
    } else if (startsWith(xml, at, "<![CDATA[")) {
      terminator = "]]>";
    } else if (startsWith(xml, at, "<?")) {
      terminator = "?>";
    } else if (startsWith(xml, at, "<!")) {
      const size_t close = xml.find('>', at);
      if (xml.find('[', at) < close) return false;
    } else if (startsWith(xml, at, "</")) {
      if ((isElement(xml, at + 2, "array") || isElement(xml, at + 2, "dict")) && depth > 0) --depth;
    } else if (isElement(xml, at + 1, "array") || isElement(xml, at + 1, "dict")) {
      const size_t close = xml.find('>', at);
      const bool selfClosing = close != std::string::npos && xml[close - 1] == '/';
      if (!selfClosing && ++depth > kMaxNesting) return false;
    }
    const size_t end = xml.find(terminator, at + 1);
    if (end == std::string::npos) return true;  // unterminated: the parser refuses it
    at = end + std::char_traits<char>::length(terminator);
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once every symbolic link at its end is followed, also when the last link
// points at nothing yet: a file kept elsewhere through a link is written where the link points,
// and the link stays. Empty for a chain of links that does not end (a loop).
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096), '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return "";
    target.resize(static_cast<size_t>(length));
    current = (target.empty() || target[0] == '/') ? target : folderOf(current) + "/" + target;
  }
  return "";
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An exclusive advisory lock on a folder, held for the lifetime of the object. flock() locks
// belong to the open file description, so two threads of one process exclude each other too.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Writes bytes to a new file in the target's folder and renames it over the target, so readers
// see either the old file or the complete new one. An existing file's permissions are kept; a new
// one gets the usual permissions of the process (0666 less the umask).
bool replaceFileAtomically(const std::string& path, const std::string& bytes) {
  static std::atomic<unsigned> serial{0};
  struct stat existing {};
  const bool hadFile = ::stat(path.c_str(), &existing) == 0;
  const std::string prefix =
      folderOf(path) + "/." + fileNameOf(path) + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = prefix + std::to_string(serial++) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // a leftover of a crashed writer with the same name
      return false;
    }
    bool ok = writeAll(fd, bytes);
    if (ok && hadFile) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    if (ok) ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
  }
  return false;
}

// True when every key and string in the tree is text an XML property list can hold. The parser
// takes broken UTF-8 and character references to characters XML forbids ("&#1;") as they are; a
// file holding them is not one this store may rewrite, since no other reader would open the
// result.
bool holdsOnlyXmlText(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* chars = plist_get_string_ptr(node, &length);
      return isPlistText(std::string(chars ? chars : "", chars ? static_cast<size_t>(length) : 0));
    }
    case PLIST_ARRAY: {
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i)
        if (!holdsOnlyXmlText(plist_array_get_item(node, i))) return false;
      return true;
    }
    case PLIST_DICT: {
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      bool ok = true;
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        if (!key) break;
        ok = isPlistText(key) && holdsOnlyXmlText(item);
        std::free(key);
        if (!ok) break;
      }
      std::free(iterator);
      return ok;
    }
    default:
      return true;
  }
}

}  // namespace

PlistFileState parsePlistDictionary(const std::string& bytes, PlistNode& dictionary) {
  dictionary.reset();
  if (bytes.empty() || bytes.size() > kLargestPlistFile) return PlistFileState::Unreadable;
  // Only the XML form is read; the binary parser of libplist is not guarded against nesting.
  if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())))
    return PlistFileState::Unreadable;
  if (!nestingWithinLimit(bytes)) return PlistFileState::Unreadable;
  // Bytes that are not UTF-8 make a file no XML reader accepts; the parser would take them.
  if (!isPlistText(bytes)) return PlistFileState::Unreadable;
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  PlistNode parsed(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT || !holdsOnlyXmlText(root))
    return PlistFileState::Unreadable;
  dictionary = std::move(parsed);
  return PlistFileState::Dictionary;
}

PlistFileState readPlistDictionary(const std::string& path, PlistNode& dictionary,
                                   FileStamp* stamp) {
  dictionary.reset();
  std::string bytes;
  switch (readRegularFile(path, bytes, stamp, kLargestPlistFile)) {
    case FileRead::Missing:
      return PlistFileState::Missing;
    case FileRead::Failed:
      return PlistFileState::Unreadable;
    case FileRead::Ok:
      break;
  }
  return parsePlistDictionary(bytes, dictionary);
}

PlistEntry plistEntryText(plist_t dictionary, const std::string& key, std::string& text) {
  if (!dictionary || key.find('\0') != std::string::npos) return PlistEntry::Missing;
  const plist_t node = plist_dict_get_item(dictionary, key.c_str());
  if (!node) return PlistEntry::Missing;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* chars = plist_get_string_ptr(node, &length);
      text.assign(chars ? chars : "", chars ? static_cast<size_t>(length) : 0);
      return PlistEntry::Text;
    }
    case PLIST_UINT: {
      // libplist keeps negative integers as their 64-bit two's complement.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      text = std::to_string(static_cast<int64_t>(value));
      return PlistEntry::Text;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      char digits[64];
      const auto result = std::to_chars(digits, digits + sizeof digits, value);
      text.assign(digits, result.ptr);
      return PlistEntry::Text;
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      text = value ? "1" : "0";
      return PlistEntry::Text;
    }
    default:
      return PlistEntry::NotText;
  }
}

bool isPlistText(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c;
    if (!decodeUtf8(p, end, c)) return false;
    // The characters XML 1.0 allows in a document.
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!allowed) return false;
  }
  return true;
}

bool modifyPlistFile(const std::string& path,
                     const std::function<bool(plist_t dictionary)>& change) {
  const std::string target = followLinks(path);
  if (target.empty()) return false;
  const std::string folder = folderOf(target);
  if (target == path) {
    std::error_code ignored;  // a folder that cannot be made shows up as a failed write below
    std::filesystem::create_directories(folder, ignored);
  } else if (!isFolder(folder)) {
    return false;  // a link into a folder that is not there: nothing is made where it points
  }

  FolderLock lock(folder);
  PlistNode dictionary;
  switch (readPlistDictionary(target, dictionary)) {
    case PlistFileState::Unreadable:
      return false;  // never replace a file whose contents could not be read
    case PlistFileState::Missing:
      dictionary.reset(plist_new_dict());
      break;
    case PlistFileState::Dictionary:
      break;
  }
  if (!change(dictionary.get())) return false;

  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dictionary.get(), &xml, &length);
  if (!xml) return false;
  const std::string bytes(xml, length);
  plist_to_xml_free(xml);
  // A file the reader would refuse is never written: the change is not kept instead.
  if (bytes.empty() || bytes.size() > kLargestPlistFile) return false;
  return replaceFileAtomically(target, bytes);
}
