#include "engine/imageio/image_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/imageio/image_frames.h"
#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_messages.h"
#include "engine/imageio/output_formats.h"
#include "engine/imageio/tiff_pages.h"
#include "platform/FilePlacement.h"
#include "platform/Paths.h"

namespace {

// A file the image library writes through: every short write is remembered, because some of
// the library's writers (TIFF, PNG) report success after their writes failed.
struct CheckedFile {
  FILE* file = nullptr;
  bool failed = false;
  int error = 0;  // the system's reason for the first failed write (errno), 0 when none
};

void rememberFailure(CheckedFile& f) {
  if (!f.failed) f.error = errno;
  f.failed = true;
}

unsigned DLL_CALLCONV checkedRead(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* f = static_cast<CheckedFile*>(handle);
  return static_cast<unsigned>(std::fread(buffer, size, count, f->file));
}

unsigned DLL_CALLCONV checkedWrite(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* f = static_cast<CheckedFile*>(handle);
  const size_t written = std::fwrite(buffer, size, count, f->file);
  if (written != count) rememberFailure(*f);
  return static_cast<unsigned>(written);
}

int DLL_CALLCONV checkedSeek(fi_handle handle, long offset, int origin) {
  auto* f = static_cast<CheckedFile*>(handle);
  return std::fseek(f->file, offset, origin);
}

long DLL_CALLCONV checkedTell(fi_handle handle) {
  return std::ftell(static_cast<CheckedFile*>(handle)->file);
}

// The folder an output file lies in, as a path that names it ("." for a bare name).
std::string folderOfOutput(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates a new file beside path under a name no other writer uses, with the permissions a new
// file gets (0666 less the umask). -1 when none could be made.
int createPartialFile(const std::string& path, std::string& partial) {
  const std::string folder = folderOfOutput(path);
  const long processId = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < kPartialFileAttempts; ++attempt) {
    partial = PartialFilePath(folder, processId, attempt);
    const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool allOf(const std::string& s, size_t first, size_t end, int (*test)(int)) {
  for (size_t i = first; i < end; ++i)
    if (!test(static_cast<unsigned char>(s[i]))) return false;
  return first < end;
}

// ".zv<digits>-<digits>.zvpart", or "<name>.<12 hex digits>.zvpart" of earlier versions.
bool isPartialFileName(const std::string& name) {
  static const std::string ending = ".zvpart";
  if (name.size() <= ending.size() ||
      name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
    return false;
  const size_t stem = name.size() - ending.size();
  if (name.compare(0, 3, ".zv") == 0) {
    const size_t dash = name.find('-', 3);
    if (dash != std::string::npos && allOf(name, 3, dash, isdigit) &&
        allOf(name, dash + 1, stem, isdigit))
      return true;
  }
  return stem > 13 && name[stem - 13] == '.' && allOf(name, stem - 12, stem, isxdigit);
}

// Writes the bitmap to the open file; true only when every byte reached the file. Closes the
// file either way; reason: the system's reason for a failed write, when it gave one.
bool saveChecked(const ImageHandler& handler, int fd, std::string& reason) {
  CheckedFile f;
  f.file = ::fdopen(fd, "w+b");
  if (!f.file) {
    reason = std::strerror(errno);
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
  if (!flushed) rememberFailure(f);
  const bool closed = std::fclose(f.file) == 0;
  if (!closed) rememberFailure(f);
  if (f.error != 0) reason = std::strerror(f.error);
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

// Gives the complete partial file the output's name under the rule of WriteOutputBitmap. False
// with the reason; refused when something the result must not replace is there.
bool placeOutput(const std::string& partial, const std::string& path, FREE_IMAGE_FORMAT format,
                 const EntryIdentity& replaces, std::string& reason, bool& refused) {
  // A name taken between the look and the rename is looked at again; a name that keeps changing
  // under the writer is left to the others.
  constexpr int kLooks = 3;
  for (int look = 0; look < kLooks; ++look) {
    const EntryIdentity now = entryIdentity(path);
    if (!now.present) {
      const Placement placed = placeWithoutReplacing(partial, path, reason);
      if (placed == Placement::Taken) continue;
      return placed == Placement::Placed;
    }
    std::string why;
    if (now != replaces && !ExistingOutputReplaceable(path, format, why)) {
      reason = why + " (it was put there while the result was made)";
      refused = true;
      return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) == 0) return true;
    reason = std::strerror(errno);
    return false;
  }
  reason = path + " changed again and again while the result was written; it is left as it is";
  refused = true;
  return false;
}

}  // namespace

bool WriteOutputBitmap(ImageHandler& handler, const std::string& path,
                       const EntryIdentity& replaces, std::string& error) {
  if (!handler.outputBitmap) {
    error = "Image data not allocated";
    return false;
  }
  const ImageMessages messages;
  RemoveStalePartialFiles(folderOfOutput(path));
  // Every writer has a partial file of its own: of writers racing for one output, the last
  // complete file wins, and the output is always a whole file.
  std::string partial;
  const int fd = createPartialFile(path, partial);
  bool ok = false;
  bool refused = false;  // the output holds a file the result must not replace
  std::string reason;
  if (fd < 0) {
    reason = std::strerror(errno);
  } else {
    ok = saveChecked(handler, fd, reason);
    const AfterWriteStep afterWrite = OutputFormatRowOf(handler.outputFormat).afterWrite;
    if (ok && afterWrite) ok = afterWrite(partial, handler.outputBitmap);
    // Complete on the disk before it takes the output's name, so a crash leaves the old file or
    // the new one, never a part.
    if (ok && !syncToDisk(partial)) {
      reason = std::strerror(errno);
      ok = false;
    }
    if (ok) ok = placeOutput(partial, path, handler.outputFormat, replaces, reason, refused);
    if (ok) syncToDisk(folderOfOutput(path));
    if (!ok) std::remove(partial.c_str());
    if (!ok && reason.empty()) reason = messages.last();
  }
  if (refused)
    error = reason;
  else if (!ok)
    error = "Failed to write " + path + (reason.empty() ? std::string() : " (" + reason + ")");
  handler.ReleaseOutputBitmap();
  return ok;
}

std::string PartialFilePath(const std::string& folder, long processId, int attempt) {
  return folder + "/.zv" + std::to_string(processId) + "-" + std::to_string(attempt) + ".zvpart";
}

int RemoveStalePartialFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  constexpr time_t kStaleSeconds = 3600;
  const time_t now = std::time(nullptr);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isPartialFileName(name)) continue;
    struct stat info;
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || now - info.st_mtime <= kStaleSeconds)
      continue;
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

bool ExistingOutputReplaceable(const std::string& path, FREE_IMAGE_FORMAT format,
                               std::string& why) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return true;  // nothing there
  const std::string kept = " is left as it is: a result replaces only an image of its format";
  if (S_ISLNK(info.st_mode)) {
    why = path + " is a symbolic link and" + kept;
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    why = path + " is not a regular file and" + kept;
    return false;
  }
  const ImageMessages quiet;
  const FREE_IMAGE_FORMAT found = FreeImage_GetFileType(path.c_str(), 0);
  if (found != format) {
    const char* name = FreeImage_GetFormatFromFIF(format);
    why = path + " exists and is not " + (name ? std::string(name) : std::string("an")) +
          " image; it" + kept;
    return false;
  }
  if ((format == FIF_TIFF && ReadTiffContent(path).pages > 1) || PicturesInFile(format, path) > 1) {
    why = path + " holds several pages; it" + kept;
    return false;
  }
  return true;
}

bool PathNamesFile(const std::string& path) {
  const std::string last = FileNameOfPath(path);
  if (last.empty() || last == "." || last == "..") return false;
  return last.find('.', 1) != std::string::npos;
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
