#include "platform/Resources.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/FileBytes.h"
#include "platform/Utf8.h"

// noinline keeps a real function, and so an address inside this image, even where every call
// could be folded away.
__attribute__((noinline)) void testfn() { asm volatile(""); }

namespace {

std::string executableFile() {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string findCodeImage() {
  Dl_info info{};
  link_map* image = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&testfn), &info, reinterpret_cast<void**>(&image),
                RTLD_DL_LINKMAP) == 0)
    return "";
  std::string path;
  if (!image || !image->l_name || image->l_name[0] == '\0') {
    // The main program: the loader reports it by argv[0], which may be relative or a bare name
    // found through PATH, while the kernel knows the file itself.
    path = executableFile();
  } else {
    path = (info.dli_fname && info.dli_fname[0]) ? info.dli_fname : image->l_name;
  }
  if (path.empty()) return "";
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  return path;
}

// The image holding this code never changes while the process runs.
const std::string& codeImagePath() {
  static const std::string path = findCodeImage();
  return path;
}

std::string parentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  return path.substr(0, slash);
}

// <image>/../.. (the bundle's Contents folder for an image in Contents/MacOS) + "/Resources/" +
// name.type. Empty when the code image is unknown or the name would leave the Resources folder.
std::string resourcePath(const char* name, const char* type) {
  if (!name || !type || !*name) return "";
  if (std::strchr(name, '/') || std::strchr(type, '/')) return "";
  std::string fileName(name);
  if (*type) fileName += std::string(".") + type;
  if (fileName == "." || fileName == "..") return "";
  const std::string& image = codeImagePath();
  if (image.empty()) return "";
  return parentFolder(parentFolder(image)) + "/Resources/" + fileName;
}

bool readResource(const char* name, const char* type, std::string& bytes) {
  const std::string path = resourcePath(name, type);
  return !path.empty() && readRegularFile(path, bytes) == FileRead::Ok;
}

std::atomic<ClipboardTextProvider> clipboardTextProvider{nullptr};

}  // namespace

void loadResource(const char* name, const char* type, unsigned char*& data, unsigned long& size) {
  std::string bytes;
  if (!readResource(name, type, bytes)) return;
  auto* copy = new (std::nothrow) unsigned char[bytes.size()];
  if (!copy) return;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  data = copy;
  size = static_cast<unsigned long>(bytes.size());
}

std::vector<unsigned char> loadResource(const char* name, const char* type) {
  std::string bytes;
  if (!readResource(name, type, bytes)) return {};
  try {
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

const char* getLibPath(const char* name, const char* type) {
  thread_local std::string lastPath;
  if (codeImagePath().empty()) return "";
  const std::string path = resourcePath(name, type);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return nullptr;
  lastPath = path;
  return lastPath.c_str();
}

const char* getExecPath() { return codeImagePath().c_str(); }

bool UTF8toUTF16(const char* text, unsigned short* buffer, unsigned int capacity) {
  if (!text || !buffer) return false;
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  const auto* end = begin + std::strlen(text);
  // First pass: validate and count, so a failure leaves the buffer untouched.
  size_t units = 0;
  for (const unsigned char* p = begin; p < end;) {
    char32_t c;
    if (!decodeUtf8(p, end, c)) return false;
    units += c >= 0x10000 ? 2 : 1;
  }
  if (units >= capacity) return false;
  unsigned short* out = buffer;
  for (const unsigned char* p = begin; p < end;) {
    char32_t c;
    decodeUtf8(p, end, c);
    if (c >= 0x10000) {
      c -= 0x10000;
      *out++ = static_cast<unsigned short>(0xD800 + (c >> 10));
      *out++ = static_cast<unsigned short>(0xDC00 + (c & 0x3FF));
    } else {
      *out++ = static_cast<unsigned short>(c);
    }
  }
  *out = 0;
  // Every well-formed UTF-8 character has a UTF-16 form, so nothing is ever replaced.
  return true;
}

std::string getClipboardText() {
  const ClipboardTextProvider provider = clipboardTextProvider.load();
  return provider ? provider() : std::string();
}

void setClipboardTextProvider(ClipboardTextProvider provider) {
  clipboardTextProvider.store(provider);
}
