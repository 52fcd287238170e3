// Where a result may go and what a failed or stopped write leaves: an output path's last part
// decides file or folder; an existing file that is no image of the output's format is never
// replaced, and zvclean replaces nothing that was there before its run unless told to
// (--overwrite); partial files have short names of their own, go away on SIGINT, SIGTERM and
// SIGHUP and, once stale, at the next write; and every failure says what went wrong, once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "tests/plugin/HostFixture.h"
#include "tests/plugin/HostRun.h"
#include "tests/plugin/PluginBundle.h"
#include "tests/support/ModelResource.h"

namespace {

namespace fs = std::filesystem;
using zvplug::HostRun;
using zvplug::shellQuoted;

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> partialFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".zvpart") found.push_back(entry.path().filename().string());
  return found;
}

using FileRoadFaults = zvplug::HostFixture;

TEST_F(FileRoadFaults, OutputPathCasesOfTheCInterface) {
  const std::string source = folder() + "/in/photo.png";
  photo(source);
  enum Expect { kFolder, kWritten, kRefused };
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> output;  // made inside dir
    Expect expect;
    const char* says;  // for kRefused: part of getTextError
  };
  const Case cases[] = {
      {"a dot in a folder above names no file",
       [](const std::string& d) {
         fs::create_directories(d + "/j.doe");
         return d + "/j.doe/exports";
       },
       kFolder, ""},
      {"a relative folder", [](const std::string&) { return std::string("./relfolder"); }, kFolder,
       ""},
      {"a dot-file name is a folder", [](const std::string& d) { return d + "/.cache"; }, kFolder,
       ""},
      {"a path ending in a slash", [](const std::string& d) { return d + "/photo.v2/"; }, kFolder,
       ""},
      {"an existing text file without extension",
       [](const std::string& d) {
         fs::create_directories(d + "/j.doe");
         zvtest::writeFile(d + "/j.doe/notes", "my notes");
         return d + "/j.doe/notes";
       },
       kRefused, "a file of that name is in the way, not a folder"},
      {"an existing text file named like a JPEG",
       [](const std::string& d) {
         zvtest::writeFile(d + "/notes.jpg", "my notes");
         return d + "/notes.jpg";
       },
       kRefused, "exists and is not JPEG image"},
      {"a PNG named like a JPEG",
       [](const std::string& d) {
         zvfix::writePicture(d + "/other.jpg.png", zvfix::smoothPicture(20, 10));
         fs::rename(d + "/other.jpg.png", d + "/other.jpg");
         return d + "/other.jpg";
       },
       kRefused, "exists and is not JPEG image"},
      {"a multi-page TIFF",
       [](const std::string& d) {
         zvplug::writeTiffPages(d + "/pages.tif", 2);
         return d + "/pages.tif";
       },
       kRefused, "holds several pages"},
      {"a symbolic link to another image",
       [](const std::string& d) {
         zvfix::writePicture(d + "/target.png", zvfix::smoothPicture(20, 10));
         fs::create_symlink(d + "/target.png", d + "/link.png");
         return d + "/link.png";
       },
       kRefused, "is a symbolic link"},
      {"an earlier result",
       [](const std::string& d) {
         zvfix::writePicture(d + "/earlier.png", zvfix::smoothPicture(20, 10));
         return d + "/earlier.png";
       },
       kWritten, ""},
      {"a new file", [](const std::string& d) { return d + "/new.png"; }, kWritten, ""},
  };
  const fs::path startFolder = fs::current_path();
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = folder() + "/case" + std::to_string(n++);
    fs::create_directories(dir);
    fs::current_path(dir);
    const std::string output = c.output(dir);
    const std::string target = output.rfind("./", 0) == 0 ? dir + "/" + output.substr(2) : output;
    const bool existed = zvtest::fileExists(target) || fs::is_symlink(target);
    const std::string before = existed ? zvtest::readFile(target) : std::string();
    const int code = clean(source, output);
    fs::current_path(startFolder);
    switch (c.expect) {
      case kFolder:
        EXPECT_EQ(code, KESTROBIN_OUTPUT_IS_FOLDER) << c.what << ": " << textError();
        EXPECT_TRUE(fs::is_directory(target)) << c.what;
        break;
      case kWritten:
        EXPECT_EQ(code, 0) << c.what;
        EXPECT_EQ(textError(), "") << c.what;
        EXPECT_EQ(zvfix::decode(target).width, 64) << c.what;
        break;
      case kRefused:
        EXPECT_EQ(code, 0) << c.what;
        EXPECT_NE(textError().find(c.says), std::string::npos) << c.what << ": " << textError();
        EXPECT_TRUE(zvtest::readFile(target) == before) << c.what << ": changed";
        break;
    }
    EXPECT_TRUE(partialFilesIn(dir).empty()) << c.what;
  }
  EXPECT_TRUE(fs::is_symlink(folder() + "/case8/link.png")) << "the link itself stays";
}

// An output refused once the photograph has loaded leaves no folder the call made for it; a
// folder that was there stays, and a written result keeps the folder made for it.
TEST_F(FileRoadFaults, ARefusedOutputLeavesNoFolderTheCallMade) {
  const std::string source = folder() + "/in/photo.png";
  photo(source);
  fs::create_directories(folder() + "/old");
  struct Case {
    const char* output;  // inside the test's folder
    const char* says;    // part of getTextError; empty: written
  };
  const Case cases[] = {
      {"new1/out.gif", "GIF files cannot be written in colour"},
      {"new2/out.xyz", "the file name names no image format to write"},
      {"old/out.gif", "GIF files cannot be written in colour"},
      {"new3/out.png", ""},
  };
  for (const Case& c : cases) {
    const std::string output = folder() + "/" + c.output;
    EXPECT_EQ(clean(source, output), 0) << c.output;
    EXPECT_NE(textError().find(c.says), std::string::npos) << c.output << ": " << textError();
    EXPECT_EQ(zvtest::fileExists(output), *c.says == 0) << c.output;
  }
  EXPECT_FALSE(fs::exists(folder() + "/new1"));
  EXPECT_FALSE(fs::exists(folder() + "/new2"));
  EXPECT_TRUE(fs::is_directory(folder() + "/old"));
  EXPECT_EQ(zvfix::decode(folder() + "/new3/out.png").width, 64);
}

TEST_F(FileRoadFaults, ZvcleanReplacesNothingFromBeforeItsRunUnlessAsked) {
  const std::string card = folder() + "/card/IMG_0001.png";
  photo(card, 64);
  const std::string archived = folder() + "/archive/IMG_0001.png";
  const std::string archivedBytes = photo(archived, 40);  // another photograph of the same name
  const std::string notes = folder() + "/text/IMG_0001.png";
  fs::create_directories(folder() + "/text");
  zvtest::writeFile(notes, "not an image at all");

  struct Case {
    const char* what;
    std::string arguments;
    int status;
    std::string says;
    std::string target;
    int width;  // of the target afterwards; 0: its bytes are what they were
    std::string before;
  };
  const Case cases[] = {
      {"into a folder holding another photograph of that name",
       "--output " + shellQuoted(folder() + "/archive") + " " + shellQuoted(card), 1,
       card + " was not cleaned: " + archived + " exists already (--overwrite replaces it)",
       archived, 0, archivedBytes},
      {"the same, asked to overwrite",
       "--overwrite --output " + shellQuoted(folder() + "/archive") + " " + shellQuoted(card), 0,
       card + " -> " + archived, archived, 64, ""},
      {"a default result from an earlier run", shellQuoted(card), 0,
       card + " -> " + folder() + "/card/Retouched/IMG_0001_retouched.png",
       folder() + "/card/Retouched/IMG_0001_retouched.png", 64, ""},
      {"the default result again", shellQuoted(card), 1, "exists already (--overwrite replaces it)",
       folder() + "/card/Retouched/IMG_0001_retouched.png", 64, ""},
      {"overwrite never replaces what is no image of the format",
       "--overwrite --output " + shellQuoted(folder() + "/text") + " " + shellQuoted(card), 1,
       notes + " exists and is not PNG image", notes, 0, "not an image at all"},
  };
  for (const Case& c : cases) {
    const HostRun r = zvclean(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    if (c.width > 0)
      EXPECT_EQ(zvfix::decode(c.target).width, c.width) << c.what;
    else
      EXPECT_TRUE(zvtest::readFile(c.target) == c.before) << c.what;
  }
  EXPECT_NE(zvplug::runZvclean("--help").output.find("--overwrite"), std::string::npos);
}

TEST_F(FileRoadFaults, StalePartialFilesGoAtTheNextWriteAndLongNamesAreWritten) {
  const std::string source = folder() + "/photo.png";
  photo(source);
  const std::string out = folder() + "/out";
  fs::create_directories(out);
  const time_t twoHoursAgo = std::time(nullptr) - 7200;
  struct Leftover {
    std::string name;
    bool old;
    bool stays;
  };
  const Leftover leftovers[] = {
      {".zv99999-0.zvpart", true, false},
      {"result.png.0123456789ab.zvpart", true, false},  // the earlier naming
      {".zv88888-0.zvpart", false, true},               // a writer at work
      {"notes.zvpart", true, true},                     // not a partial file of ours
  };
  for (const Leftover& l : leftovers) {
    zvtest::writeFile(out + "/" + l.name, "partial");
    if (l.old) {
      const timespec times[2] = {{twoHoursAgo, 0}, {twoHoursAgo, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (out + "/" + l.name).c_str(), times, 0), 0);
    }
  }
  // A name of 250 bytes: the partial file's own name is short whatever the output's length.
  const std::string longName = out + "/" + std::string(246, 'n') + ".png";
  EXPECT_EQ(clean(source, longName), 0);
  EXPECT_EQ(textError(), "");
  EXPECT_EQ(zvfix::decode(longName).width, 64);
  for (const Leftover& l : leftovers)
    EXPECT_EQ(zvtest::fileExists(out + "/" + l.name), l.stays) << l.name;
}

// zvclean is stopped by a signal while it writes a result (SIGHUP: its terminal closed): the
// partial file goes with it, and no result is left under the output's name.
TEST_F(FileRoadFaults, ASignalDuringTheWriteLeavesNoPartialFile) {
  const std::string out = folder() + "/out";
  fs::create_directories(out);
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    bool caught = false;
    for (int width = 1600; width <= 6400 && !caught; width *= 2) {
      const std::string source = folder() + "/big" + std::to_string(width) + ".png";
      if (!zvtest::fileExists(source)) photo(source, width);
      const std::string output =
          out + "/result" + std::to_string(signalNumber) + "_" + std::to_string(width) + ".tif";
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
      std::vector<std::string> args = {ZV_ZVCLEAN_BINARY, "--plugin", plugin,
                                       "--output",        output,     source};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      ASSERT_EQ(posix_spawn(&pid, ZV_ZVCLEAN_BINARY, &actions, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      // Stop it as soon as its partial file appears.
      bool seen = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!seen && std::chrono::steady_clock::now() < deadline) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
          if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
          }
          continue;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if (event->len > 0 && std::string(event->name).find(".zvpart") != std::string::npos)
            seen = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      close(watch);
      if (pid < 0) continue;  // it finished before: try a larger photograph
      if (seen) kill(pid, signalNumber);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!seen) continue;
      // Stopped by the signal itself, unless the write had just ended.
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        caught = true;
        EXPECT_FALSE(zvtest::fileExists(output)) << "no result, whole or part, under its name";
      }
      EXPECT_TRUE(partialFilesIn(out).empty()) << "signal " << signalNumber;
    }
    EXPECT_TRUE(caught) << "zvclean was never caught writing (signal " << signalNumber << ")";
  }
}

TEST_F(FileRoadFaults, AFolderThatCannotBeMadeSaysWhy) {
  const std::string source = folder() + "/in/photo.png";
  photo(source);
  struct Case {
    const char* what;
    std::function<void(const std::string& retouched)> block;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a file", [](const std::string& r) { zvtest::writeFile(r, "x"); },
       "a file of that name is in the way, not a folder"},
      {"a dangling link", [](const std::string& r) { fs::create_symlink(r + "-gone", r); },
       "it is a symbolic link to something that does not exist"},
  };
  for (const Case& c : cases) {
    const std::string retouched = folder() + "/in/Retouched";
    fs::remove_all(retouched);
    c.block(retouched);
    EXPECT_EQ(clean(source, ""), 0);
    EXPECT_EQ(textError(), "Error creating output path " + retouched + ": " + c.says) << c.what;
  }
  // A folder the system refuses for its own reason (sysfs takes no new folders, even from root):
  // the message gives that reason, not what a look at the missing folder said afterwards.
  const std::string refused = "/sys/zv-no-folder-here";
  const int made = ::mkdir(refused.c_str(), 0777);
  const int refusal = errno;
  if (made == 0) ::rmdir(refused.c_str());
  if (made != 0 && refusal != ENOENT) {
    const std::string why = std::strerror(refusal);
    EXPECT_EQ(clean(source, refused + "/out.png"), 0);
    EXPECT_EQ(textError(), "Error creating output path " + refused + ": " + why);
  }
  // A folder the user may not write in (root may write anywhere).
  if (geteuid() != 0) {
    const std::string locked = folder() + "/locked";
    photo(locked + "/photo.png");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(clean(locked + "/photo.png", ""), 0);
    EXPECT_EQ(textError(),
              "Error creating output path " + locked + "/Retouched: Permission denied");
    fs::permissions(locked, fs::perms::owner_all);
  }
}

TEST_F(FileRoadFaults, ZvcleanPrintsEachFailureOnce) {
  const std::string broken = folder() + "/broken.jpg";
  zvtest::writeFile(broken, "not a photograph");
  const HostRun r = zvclean(shellQuoted(broken));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(occurrences(r.output, "Error loading the image " + broken), 1u) << r.output;
}

// A disk that fills while a PNG is written: a small file system of its own (a tmpfs in a mount
// namespace of the run; mounting needs root, as CI runs).
TEST_F(FileRoadFaults, AFullDiskSaysNoSpaceLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unshare";
  // Noise: the PNG cannot be compressed below the file system's size.
  zvfix::Picture noise = zvfix::smoothPicture(400, 300);
  std::mt19937 random(7);
  for (float& v : noise.rgb) v = static_cast<float>(random() % 256) / 255.0f;
  const std::string source = folder() + "/noise.png";
  ASSERT_TRUE(zvfix::writePicture(source, noise));
  const std::string small = folder() + "/small";
  fs::create_directories(small);
  const std::string command =
      "unshare -m --propagation private sh -c " +
      shellQuoted("mount -t tmpfs -o size=96k tmpfs " + shellQuoted(small) + " && exec " +
                  shellQuoted(ZV_ZVCLEAN_BINARY) + " --plugin " + shellQuoted(plugin) +
                  " --output " + shellQuoted(small + "/out.png") + " " + shellQuoted(source)) +
      " 2>&1 </dev/null";
  std::string output;
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  if (output.find("mount") != std::string::npos && output.find("zvclean") == std::string::npos)
    GTEST_SKIP() << "no mount namespace here: " << output;
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(occurrences(output, "No space left on device"), 1u) << output;
  EXPECT_NE(output.find("Failed to write " + small + "/out.png"), std::string::npos) << output;
}

TEST(FileRoadStart, NoDeviceIsSaidSo) {
  zvplug::CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  // Every OpenCL platform skipped, in both sections that read the setting.
  setToReg("VarNetic", "OpenCLPlatformSkip", "65535");
  setToReg("Varnetic", "OpenCLPlatformSkip", "65535");
  const HostRun r = zvplug::runZvclean(
      "--plugin " +
      shellQuoted(zvtest::testFolder() + "/T.plugin/Contents/MacOS/ZorvellineQoshPlugin") +
      " x.png");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("No OpenCL device is available"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Failed to parse model"), std::string::npos) << r.output;
}

// A model installed on purpose (with its digest beside it) whose input layer declares garbage
// loads, and every run fails: the host is told why, not only that the image could not be
// prepared for saving.
TEST(FileRoadStart, AModelThatFailsToRunSaysWhy) {
  if (!zvtest::fileExists(ZV_SHIPPED_MODEL)) GTEST_SKIP() << "resources/Qosh.cnn is not there";
  zvplug::CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  std::string model = zvtest::readFile(ZV_SHIPPED_MODEL);
  ASSERT_GT(model.size(), 100u);
  for (size_t i = 88; i < 92; ++i) model[i] = 0x7f;  // the input layer's channel count
  const std::string resources = zvtest::testFolder() + "/T.plugin/Contents/Resources";
  ASSERT_TRUE(zvtest::writeModelResource(resources, "Qosh.cnn", model));
  const std::string source = zvtest::testFolder() + "/photo.png";
  ASSERT_TRUE(zvfix::writePicture(source, zvfix::smoothPicture(64, 48)));
  const HostRun r = zvplug::runZvclean(
      "--plugin " +
      shellQuoted(zvtest::testFolder() + "/T.plugin/Contents/MacOS/ZorvellineQoshPlugin") + " " +
      shellQuoted(source));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Failed to prepare image for saving.\nFailed to process image: "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("input channels mismatch"), std::string::npos) << r.output;
}

}  // namespace
