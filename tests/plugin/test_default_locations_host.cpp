// A user who relocates nothing: the settings and the compiled-program cache live in the user's
// own configuration and cache folders, so a second start reads what the first one stored.
//
// The host runs with a fresh HOME and without the relocation variables (ZORVELLINE_SETTINGS_FILE,
// ZORVELLINE_TMP_DIR, XDG_CONFIG_HOME, XDG_CACHE_HOME), so the user's real folders are never
// touched. When the tests run as root, the host runs as the user "nobody" (where it exists), as
// a normal user would: root could create folders that a user cannot.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/PluginBundle.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ChildRun {
  int status = -1;
  std::string output;
};

// Runs the command with the environment, as the user uid/gid when they differ from ours.
ChildRun runAs(uid_t uid, gid_t gid, const std::vector<std::string>& command,
               const std::vector<std::string>& environment) {
  ChildRun r;
  int out[2];
  if (pipe(out) != 0) return r;
  std::vector<char*> argv, envp;
  std::vector<std::string> args = command, env = environment;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    if (gid != getgid() && setgid(gid) != 0) _exit(126);
    if (uid != getuid() && setuid(uid) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, n);
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  return r;
}

// The value of one key in an XML property list written by the settings store.
std::string plistValue(const std::string& text, const std::string& key) {
  const std::string marker = "<key>" + key + "</key>";
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "(missing)";
  const size_t open = text.find("<string>", at);
  const size_t close = text.find("</string>", open);
  if (open == std::string::npos || close == std::string::npos) return "(not text)";
  return text.substr(open + 8, close - open - 8);
}

TEST(DefaultLocationsHost, ASecondStartReadsTheFirstStartsSettingsAndCache) {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) {
    if (passwd* nobody = getpwnam("nobody")) {
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
    }
  }
  const std::string folder = zvtest::testFolder();
  zvplug::CInterface api;
  zvplug::loadPlugin(api);  // the bundle with the tiny models
  ASSERT_TRUE(api.ready()) << api.error;
  const std::string home = folder + "/home";
  fs::create_directories(home);
  zvfix::Picture picture = zvfix::smoothPicture(64, 48);
  ASSERT_TRUE(zvfix::writePicture(home + "/photo.png", picture));
  // The user may enter the test folder and owns the home folder.
  ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
  ASSERT_EQ(chown((home + "/photo.png").c_str(), uid, gid), 0);

  std::vector<std::string> environment = {"HOME=" + home};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool relocates = false;
    for (const char* name : {"HOME=", "ZORVELLINE_SETTINGS_FILE=", "ZORVELLINE_TMP_DIR=",
                             "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "POCL_CACHE_DIR="})
      relocates = relocates || entry.rfind(name, 0) == 0;
    if (relocates) continue;
    // PoCL builds its kernels afresh in the new home, and LeakSanitizer then checks the
    // compiler's allocations against the module suppressions at exit. Its symbolizer, set up at
    // that moment, can deadlock on its own error report (seen as a hang under load); the module
    // names the suppressions match are found without it, so the check stays.
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
      environment.push_back(entry + ":symbolize=0");
    else
      environment.push_back(entry);
  }
  const std::vector<std::string> command = {
      ZV_ZVCLEAN_BINARY, "--plugin", folder + "/T.plugin/Contents/MacOS/ZorvellineQoshPlugin",
      "--overwrite", home + "/photo.png"};

  const std::string settings = home + "/.config/Zorvelline/Zorvelline.plist";
  const std::string cache = home + "/.cache/Zorvelline";
  const ChildRun first = runAs(uid, gid, command, environment);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(plistValue(zvtest::readFile(settings), "Varnetic_tilessplit"), "1");
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator(cache))
    if (entry.path().filename().string().rfind("varnetic_", 0) == 0 &&
        entry.path().extension() == ".tmp")
      programs.push_back(entry.path());
  ASSERT_FALSE(programs.empty()) << "the compiled programs are cached in " << cache;
  struct stat before;
  ASSERT_EQ(stat(programs[0].c_str(), &before), 0);
  EXPECT_EQ(before.st_uid, uid);

  const ChildRun second = runAs(uid, gid, command, environment);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(plistValue(zvtest::readFile(settings), "Varnetic_tilessplit"), "2")
      << "the second start counted on from the first one's settings";
  struct stat after;
  ASSERT_EQ(stat(programs[0].c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the cached program was read, not built again";
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(fs::exists(home + "/Retouched/photo_retouched.png"));
}

}  // namespace
