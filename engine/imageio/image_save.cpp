#include "engine/imageio/image_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_messages.h"
#include "engine/imageio/output_formats.h"

namespace {

// A file the image library writes through: every short write is remembered, because some of
// the library's writers (TIFF, PNG) report success after their writes failed.
struct CheckedFile {
  FILE* file = nullptr;
  bool failed = false;
};

unsigned DLL_CALLCONV checkedRead(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* f = static_cast<CheckedFile*>(handle);
  return static_cast<unsigned>(std::fread(buffer, size, count, f->file));
}

unsigned DLL_CALLCONV checkedWrite(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* f = static_cast<CheckedFile*>(handle);
  const size_t written = std::fwrite(buffer, size, count, f->file);
  if (written != count) f->failed = true;
  return static_cast<unsigned>(written);
}

int DLL_CALLCONV checkedSeek(fi_handle handle, long offset, int origin) {
  auto* f = static_cast<CheckedFile*>(handle);
  return std::fseek(f->file, offset, origin);
}

long DLL_CALLCONV checkedTell(fi_handle handle) {
  return std::ftell(static_cast<CheckedFile*>(handle)->file);
}

// Creates a new file beside path under a name no other writer uses ("<path>.<random>.zvpart"),
// with the permissions a new file gets (0666 less the umask). -1 when none could be made.
int createPartialFile(const std::string& path, std::string& partial) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%04x.zvpart", random(), (counter++) & 0xffffu);
    partial = path + suffix;
    const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes the bitmap to the open file; true only when every byte reached the file. Closes the
// file either way.
bool saveChecked(const ImageHandler& handler, int fd) {
  CheckedFile f;
  f.file = ::fdopen(fd, "w+b");
  if (!f.file) {
    ::close(fd);
    return false;
  }
  FreeImageIO io;
  io.read_proc = checkedRead;
  io.write_proc = checkedWrite;
  io.seek_proc = checkedSeek;
  io.tell_proc = checkedTell;
  const bool saved = FreeImage_SaveToHandle(handler.outputFormat, handler.outputBitmap, &io, &f,
                                            handler.saveFlags) != FALSE;
  const bool flushed = std::fflush(f.file) == 0 && !std::ferror(f.file);
  const bool closed = std::fclose(f.file) == 0;
  return saved && !f.failed && flushed && closed;
}

// Flushes a file's or a folder's contents to the disk; false when that failed.
bool syncToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

bool WriteOutputBitmap(ImageHandler& handler, const std::string& path, std::string& error) {
  if (!handler.outputBitmap) {
    error = "Image data not allocated";
    return false;
  }
  const ImageMessages messages;
  // Every writer has a partial file of its own: of writers racing for one output, the last
  // complete file wins, and the output is always a whole file.
  std::string partial;
  const int fd = createPartialFile(path, partial);
  bool ok = false;
  std::string reason;
  if (fd < 0) {
    reason = std::strerror(errno);
  } else {
    ok = saveChecked(handler, fd);
    const AfterWriteStep afterWrite = OutputFormatRowOf(handler.outputFormat).afterWrite;
    if (ok && afterWrite) ok = afterWrite(partial, handler.outputBitmap);
    // Complete on the disk before it takes the output's name, so a crash leaves the old file or
    // the new one, never a part.
    if (ok && !syncToDisk(partial)) {
      reason = std::strerror(errno);
      ok = false;
    }
    if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
      reason = std::strerror(errno);
      ok = false;
    }
    if (ok) {
      const size_t slash = path.find_last_of('/');
      syncToDisk(slash == std::string::npos ? "." : path.substr(0, slash + 1));
    }
    if (!ok) std::remove(partial.c_str());
    if (!ok && reason.empty()) reason = messages.last();
  }
  if (!ok)
    error = "Failed to write " + path + (reason.empty() ? std::string() : " (" + reason + ")");
  FreeImage_Unload(handler.outputBitmap);
  handler.outputBitmap = nullptr;
  return ok;
}

// Default save progress callback: a 70-cell progress bar on the standard output.
void ConsoleCallback(void*, float percent) {
  // Values outside any sensible range (or NaN) are drawn at the nearest end, never converted
  // to an integer they do not fit.
  const float shown =
      percent != percent ? 0.0f : (percent < -1e6f ? -1e6f : (percent > 1e6f ? 1e6f : percent));
  const int k = static_cast<int>(70.0f * shown / 100.0f);
  std::string bar = "[";
  for (int i = 0; i < 70; ++i) bar += i < k ? '=' : (i == k ? '>' : ' ');
  bar += "] " + std::to_string(static_cast<int>(shown)) + " %\r";
  std::fputs(bar.c_str(), stdout);
  std::fflush(stdout);
}
