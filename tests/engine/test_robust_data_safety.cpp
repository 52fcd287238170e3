// The user's files under failure: a save that fails part-way leaves neither a partial file nor a
// damaged earlier file at the output path, and a whole load-clean-save run never opens the
// source photograph for writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_save.h"
#include "engine/imageio/output_formats.h"
#include "engine/photo_creator.h"
#include "engine/photo_engine_loading.h"
#include "platform/Paths.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/EngineFixtures.h"

namespace {

namespace fs = std::filesystem;

// Collects plain names one level deep, hidden ones included, so a leftover temporary file shows up
// whatever it is called. The sorted set lets two listings be compared regardless of the order the
// folder yields.
std::set<std::string> folderEntries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Writes handler's bitmap to output in a child process whose file-size limit is `limit` bytes
// (the disk-full case of a real save: writes beyond it fail with EFBIG). The child keeps the
// limit, the ignored SIGXFSZ and anything the image library leaves behind on its error paths
// (its JPEG writer leaks its compressor state when a write fails) away from the test process.
// Returns the child's result: 1 written, 0 refused with an error text, -1 anything else.
int writeInChildWithFileSizeLimit(ImageHandler& handler, const std::string& output, rlim_t limit) {
  // The child works on its own copy of handler, so a bitmap it frees is still allocated in the
  // parent and the caller has to unload it.
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // By default SIGXFSZ ends the process at the first write past the limit; ignored, it lets the
    // write return EFBIG so that the save's own error path runs.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limited{};
    // Reading the limits first keeps the hard limit as it is; only the soft one is lowered.
    getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) _exit(3);
    std::string error;
    const bool written = WriteOutputBitmap(handler, output, entryIdentity(output), error);
    // A refusal counts as 0 only with an error text and a released bitmap; otherwise the code is
    // 2, which the parent turns into -1. _exit skips exit handlers and stdio flushing, so the
    // child neither repeats the parent's buffered output nor runs its cleanup.
    _exit(written ? 1 : (error.empty() || handler.outputBitmap != nullptr ? 2 : 0));
  }
  int status = 0;
  // A child ended by a signal has no exit code and yields -1, so a crash cannot pass for a
  // refusal.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  switch (WEXITSTATUS(status)) {
    case 0:
      return 0;
    case 1:
      return 1;
    default:
      return -1;
  }
}

// A noisy bitmap (compresses badly) far larger than the limit in every format.
FIBITMAP* noisyBitmap(int width, int height) {
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
  unsigned state = 12345;
  for (int y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < width * 3; ++x) {
      // The fixed seed gives the same pixels in every run, and unsigned overflow wraps by
      // definition. The byte comes from bits 16 to 23 because the low bits of such a generator
      // repeat after few steps.
      state = state * 1103515245u + 12345u;
      line[x] = static_cast<BYTE>(state >> 16);
    }
  }
  return bitmap;
}

struct FormatCase {
  // Serves both as the file extension and as the suffix of the test's name.
  const char* name;
  FREE_IMAGE_FORMAT format;
  int flags;
};

class FailingSave : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override { FreeImage_Initialise(FALSE); }
  void TearDown() override { FreeImage_DeInitialise(); }
};

TEST_P(FailingSave, LeavesNoPartialFileAndKeepsTheEarlierFile) {
  const FormatCase c = GetParam();
  const std::string folder = zvtest::testFolder() + "/out";
  fs::create_directories(folder);
  const std::string output = folder + "/photo_retouched." + c.name;
  const std::string earlier = "the earlier result the user already has";
  ASSERT_TRUE(zvtest::writeFile(output, earlier));
  // Taken after the earlier file is written, so the listing holds its name and any further name
  // seen later is a leftover.
  const auto entriesBefore = folderEntries(folder);

  ImageHandler handler;
  handler.outputBitmap = noisyBitmap(300, 200);  // 180 kB of pixels
  handler.outputFormat = c.format;
  handler.saveFlags = c.flags;
  // 16 KiB is less than a tenth of the 180,000 pixel bytes, so the write stops part-way.
  EXPECT_EQ(writeInChildWithFileSizeLimit(handler, output, 16 * 1024), 0)
      << "a write cut short is reported as a failure with a message";
  FreeImage_Unload(handler.outputBitmap);
  EXPECT_EQ(zvtest::readFile(output), earlier) << "the earlier file is untouched";
  EXPECT_EQ(folderEntries(folder), entriesBefore) << "no partial file is left behind";
}

TEST_P(FailingSave, WithoutAnEarlierFileLeavesNothingAtTheOutputPath) {
  const FormatCase c = GetParam();
  const std::string folder = zvtest::testFolder() + "/out";
  fs::create_directories(folder);
  const std::string output = folder + "/photo_retouched." + c.name;

  ImageHandler handler;
  handler.outputBitmap = noisyBitmap(300, 200);
  handler.outputFormat = c.format;
  handler.saveFlags = c.flags;
  EXPECT_EQ(writeInChildWithFileSizeLimit(handler, output, 16 * 1024), 0);
  FreeImage_Unload(handler.outputBitmap);
  // An empty folder rules out a partial output as well as a temporary file beside it.
  EXPECT_TRUE(folderEntries(folder).empty());
}

TEST_P(FailingSave, SucceedsWithRoomAndReplacesTheEarlierFileWhole) {
  const FormatCase c = GetParam();
  const std::string folder = zvtest::testFolder() + "/out";
  fs::create_directories(folder);
  const std::string output = folder + "/photo_retouched." + c.name;
  ASSERT_TRUE(zvtest::writeFile(output, "earlier"));

  ImageHandler handler;
  handler.outputBitmap = noisyBitmap(30, 20);
  handler.outputFormat = c.format;
  handler.saveFlags = c.flags;
  std::string error;
  // Runs in the test process without a limit, which shows that the refusals above come from the
  // limit and not from the format or its flags.
  ASSERT_TRUE(WriteOutputBitmap(handler, output, entryIdentity(output), error)) << error;
  // A single name means the temporary file is gone. The bitmap is not unloaded here because the
  // write releases it.
  EXPECT_EQ(folderEntries(folder), std::set<std::string>{fs::path(output).filename().string()});
  const zvfix::Decoded d = zvfix::decode(output);
  EXPECT_EQ(d.width, 30);
  EXPECT_EQ(d.height, 20);
}

INSTANTIATE_TEST_SUITE_P(Formats, FailingSave,
                         ::testing::Values(FormatCase{"tif", FIF_TIFF, TIFF_NONE},
                                           FormatCase{"png", FIF_PNG, PNG_Z_NO_COMPRESSION},
                                           FormatCase{"jpg", FIF_JPEG, JPEG_QUALITYSUPERB},
                                           FormatCase{"bmp", FIF_BMP, BMP_DEFAULT}),
                         [](const ::testing::TestParamInfo<FormatCase>& testInfo) {
                           // gtest accepts only letters, digits and underscores in this suffix.
                           return std::string(testInfo.param.name);
                         });

// Watches one file for every kind of access through inotify (works for root, which file modes
// do not stop) and tells what happened to it.
class FileWatch {
 public:
  explicit FileWatch(const std::string& path) {
    // Non-blocking, so that reading an empty queue returns at once instead of waiting for another
    // event.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch follows the inode and not the name, so removing the file or moving it away is
    // reported too.
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS);
  }
  ~FileWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool active() const { return fd_ >= 0 && watch_ >= 0; }
  uint32_t events() {
    // The kernel packs whole event records into the buffer, and the alignment makes reading them
    // through an inotify_event pointer valid.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Bits add up over all calls, so a later call still reports what an earlier one drained.
        seen_ |= event->mask;
        // Records vary in length: the header is followed by len bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen_;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
  uint32_t seen_ = 0;
};

class SourcePhotograph : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::ClearAllNotifications();
    models = zvtest::testFolder() + "/models";
    fs::create_directories(models);
    ASSERT_TRUE(zvfix::writeModels(models));
    // The override is shared by all engines in the process, so TearDown clears it to keep this
    // folder out of later tests.
    PhotoEngine::resourceFolderOverride() = models;
  }
  void TearDown() override {
    PhotoEngine::resourceFolderOverride().clear();
    ImGui::ClearAllNotifications();
  }
  std::string models;
};

TEST_F(SourcePhotograph, IsNeverOpenedForWritingByALoadCleanSaveRun) {
  for (const char* extension : {"jpg", "tif", "png"}) {
    SCOPED_TRACE(extension);
    zvfix::Picture picture = zvfix::smoothPicture(48, 32);
    zvfix::addDarkSpecks(picture);
    const std::string input = zvtest::testFolder() + "/source." + extension;
    zvfix::WriteOptions options;
    options.icc = zvfix::iccProfile();
    ASSERT_TRUE(zvfix::writePicture(input, picture, options));
    // Read before the watch starts, and read again only after the events are collected, so the
    // test's own opens are not counted as the engine's.
    const std::string bytesBefore = zvtest::readFile(input);
    struct stat before {};
    ASSERT_EQ(stat(input.c_str(), &before), 0);

    FileWatch watch(input);
    ASSERT_TRUE(watch.active());
    {
      // The inner scope destroys the engine before the events are read, so accesses made during
      // its destruction count as well.
      auto engine = std::make_unique<ZoruzEvodove>(false);
      engine->InitVarnetic(MODEL_SYSTEM_OPENCL);
      ASSERT_TRUE(engine->LoadModelSystem(MODEL_SYSTEM_OPENCL));
      ASSERT_TRUE(engine->LoadModel(MODEL_SYSTEM_OPENCL, false));
      ASSERT_TRUE(LoadFileIntoEngine(*engine, input));
      int fine = 3;
      engine->SetResolution(fine);
      const std::string output = DefaultRetouchedPath(input);
      fs::create_directories(FolderOfPath(output));
      engine->SaveImage(output, false, true, [](void*, float) {});
      EXPECT_TRUE(fs::exists(output));
    }
    const uint32_t seen = watch.events();
    // Without this check a watch that recorded nothing would pass the next one.
    EXPECT_NE(seen & IN_OPEN, 0u) << "the watch saw the source being read";
    // Reading and closing after reading stay allowed; IN_ATTRIB also catches changes of mode or
    // timestamps.
    EXPECT_EQ(seen & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF), 0u)
        << "events 0x" << std::hex << seen;
    struct stat after {};
    ASSERT_EQ(stat(input.c_str(), &after), 0);
    // A file rewritten elsewhere and renamed into place would have the same name but another
    // inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // Whole seconds would miss a rewrite within the second in which the test created the file.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(zvtest::readFile(input), bytesBefore);
  }
}

}  // namespace
