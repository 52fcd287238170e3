// Where zvclean's results go and what they may take: a photograph without an extension (whose
// result has none either) takes its result's name only while nothing holds it, as named outputs
// do; a result's name is the run's only once that result is written; an option given twice is
// refused; a run stopped by a signal leaves no folder it made for its results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/HostFixture.h"
#include "tests/plugin/HostRun.h"
#include "tests/plugin/PluginBundle.h"

namespace {

namespace fs = std::filesystem;
using zvplug::HostRun;
using zvplug::shellQuoted;

using ZvcleanResults = zvplug::HostFixture;

// A photograph in the file format the name's extension gives (JPEG for "jpg", the library's
// choice), or, without an extension, in `format`.
std::string photograph(const std::string& path, FREE_IMAGE_FORMAT format = FIF_PNG,
                       int width = 64) {
  fs::create_directories(fs::path(path).parent_path());
  FIBITMAP* bitmap = FreeImage_Allocate(width, width * 3 / 4, 24);
  for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (int x = 0; x < width * 3; ++x) line[x] = static_cast<BYTE>(90 + (x * 3 + y * 5) % 80);
  }
  const FREE_IMAGE_FORMAT named = FreeImage_GetFIFFromFilename(path.c_str());
  EXPECT_TRUE(FreeImage_Save(named != FIF_UNKNOWN ? named : format, bitmap, path.c_str(), 0));
  FreeImage_Unload(bitmap);
  return zvtest::readFile(path);
}

// zvclean through the stand-in plug-in, with what it is to make appear during the run.
HostRun withStandIn(const std::string& environment, const std::string& arguments) {
  return zvplug::runCommand(environment + " " + shellQuoted(ZV_ZVCLEAN_BINARY) + " --plugin " +
                            shellQuoted(ZV_STANDIN_PLUGIN) + " " + arguments);
}

// A photograph without an extension: its result has none either, and appears under the name
// zvclean gives it only while nothing holds that name, whatever appears there during the run (a
// document, another run's result, a JPEG copied there, a link).
TEST_F(ZvcleanResults, AResultWithoutExtensionTakesItsNameOnlyWhileItIsFree) {
  struct Case {
    const char* kind;  // what appears during the run (empty: nothing)
    bool intoFolder;   // --output names a folder; otherwise the default Retouched/
  };
  const Case cases[] = {{"", false}, {"text", false}, {"result", false}, {"link", false},
                        {"", true},  {"text", true},  {"result", true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string kind = c.kind;
    const std::string what = kind + (c.intoFolder ? " in a folder" : " in Retouched");
    SCOPED_TRACE(what);
    const std::string dir = folder() + "/bare" + std::to_string(n++);
    const std::string source = dir + "/photo";
    const std::string sourceBytes = photograph(source);
    const std::string other = photograph(dir + "/copied.jpg");
    const std::string output =
        c.intoFolder ? dir + "/results/photo" : dir + "/Retouched/photo_retouched";
    const std::string appearing =
        kind.empty()
            ? std::string()
            : "ZVTEST_APPEARING_PATH=" + shellQuoted(output) + " ZVTEST_APPEARING_KIND=" + kind +
                  " ZVTEST_APPEARING_FROM=" + shellQuoted(dir + "/copied.jpg");
    const HostRun r =
        withStandIn(appearing, (c.intoFolder ? "--output " + shellQuoted(dir + "/results") : "") +
                                   " " + shellQuoted(source));
    if (kind.empty()) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(source + " -> " + output), std::string::npos) << r.output;
      EXPECT_TRUE(zvtest::readFile(output) == sourceBytes);
    } else {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("zvclean: " + source + " was not cleaned: " + output +
                              " appeared while the photograph was cleaned"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.output.find(" -> "), std::string::npos) << r.output;
    }
    if (kind == "text") {
      EXPECT_EQ(zvtest::readFile(output), "a document written during the run");
    } else if (kind == "result") {
      EXPECT_TRUE(zvtest::readFile(output) == other) << "the JPEG put there stays";
    } else if (kind == "link") {
      EXPECT_TRUE(fs::is_symlink(output));
    }
    // Nothing of the run's own is left beside the result.
    for (const auto& entry : fs::directory_iterator(fs::path(output).parent_path()))
      EXPECT_EQ(entry.path().filename(), fs::path(output).filename());
  }
}

// Two runs on one photograph without an extension: one writes the result (in the photograph's
// own format), the other is refused naming it.
TEST_F(ZvcleanResults, TwoRunsOnAPhotographWithoutExtensionLoseNoResult) {
  const std::string source = folder() + "/photo";
  photograph(source, FIF_JPEG, 320);
  const std::string result = folder() + "/Retouched/photo_retouched";
  auto start = [&] {
    return std::async(std::launch::async, [&] { return zvclean(shellQuoted(source)); });
  };
  auto first = start(), second = start();
  const HostRun a = first.get(), b = second.get();
  ASSERT_EQ(a.status + b.status, 1) << a.output << "\n" << b.output;
  const HostRun& refused = a.status == 1 ? a : b;
  EXPECT_NE(refused.output.find(result), std::string::npos) << refused.output;
  EXPECT_EQ(FreeImage_GetFileType(result.c_str(), 0), FIF_JPEG) << "the photograph's format";
  EXPECT_EQ(zvfix::decode(result).width, 320);
  for (const auto& entry : fs::directory_iterator(folder() + "/Retouched"))
    EXPECT_EQ(entry.path().filename(), "photo_retouched") << "nothing else is left";
}

// A photograph that is not cleaned holds no result name: the next photograph of the same name
// takes it. One that is cleaned keeps it from the next.
TEST_F(ZvcleanResults, AResultNameIsTakenOnlyOnceItsResultIsWritten) {
  struct Case {
    const char* name;                               // of both photographs
    std::function<void(const std::string&)> first;  // makes the first photograph (in d3/)
    const char* firstSays;                          // why it is not cleaned; empty: it is
    const char* result;                             // both photographs' result in res5/
  };
  const Case cases[] = {
      {"x.jpg", [](const std::string& p) { zvtest::writeFile(p, "not a photograph"); },
       "Error loading the image", "x.jpg"},
      {"x.gif",
       [](const std::string& p) {
         FIBITMAP* rgb = FreeImage_Allocate(40, 30, 24);
         FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
         FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, p.c_str(), TRUE, FALSE, FALSE, 0);
         FreeImage_AppendPage(gif, palette);
         FreeImage_AppendPage(gif, palette);
         FreeImage_CloseMultiBitmap(gif, 0);
         FreeImage_Unload(palette);
         FreeImage_Unload(rgb);
       },
       "the GIF file holds 2 pages", "x.png"},
      {"y.jpg", [](const std::string&) {}, "Error loading the image", "y.jpg"},  // missing
      {"z.jpg", [](const std::string& p) { photograph(p); }, "", "z.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dup = folder() + "/dup_" + c.name;
    fs::create_directories(dup + "/d3");
    c.first(dup + "/d3/" + c.name);
    if (std::string(c.name) == "x.gif") {
      FIBITMAP* rgb = FreeImage_Allocate(40, 30, 24);
      FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
      fs::create_directories(dup + "/d2");
      ASSERT_TRUE(FreeImage_Save(FIF_GIF, palette, (dup + "/d2/x.gif").c_str(), 0));
      FreeImage_Unload(palette);
      FreeImage_Unload(rgb);
    } else {
      photograph(dup + "/d2/" + c.name);
    }
    const std::string first = dup + "/d3/" + c.name, second = dup + "/d2/" + c.name;
    const std::string result = dup + "/res5/" + c.result;
    const HostRun r = zvclean("--output " + shellQuoted(dup + "/res5") + " " + shellQuoted(first) +
                              " " + shellQuoted(second));
    EXPECT_EQ(r.status, 1) << r.output;
    if (*c.firstSays) {
      EXPECT_NE(r.output.find(first + " was not cleaned: "), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(c.firstSays), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(second + " -> " + result), std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.output.find(first + " -> " + result), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(second + " was not cleaned: its result " + result +
                              " would replace the result of " + first),
                std::string::npos)
          << r.output;
    }
    EXPECT_GT(zvfix::decode(result).width, 0);
  }
}

TEST_F(ZvcleanResults, AnOptionGivenTwiceIsRefused) {
  const std::string source = folder() + "/one.png";
  photograph(source);
  for (const std::string& twice :
       {"--output " + shellQuoted(folder() + "/a.png") + " --output " +
            shellQuoted(folder() + "/b.png"),
        std::string("--size fine --size coarse"), std::string("--strength 0.5 --strength 1")}) {
    SCOPED_TRACE(twice);
    const HostRun r = zvclean(twice + " " + shellQuoted(source));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("is given more than once; give it once"), std::string::npos)
        << r.output;
  }
  EXPECT_FALSE(fs::exists(folder() + "/a.png"));
  EXPECT_FALSE(fs::exists(folder() + "/b.png"));
  EXPECT_FALSE(fs::exists(folder() + "/Retouched"));
}

// Starts zvclean through the stand-in, which holds its run after `held` photographs once it made
// the file `mark`; its output goes nowhere.
pid_t startHeld(const std::vector<std::string>& arguments, const std::string& mark, int held) {
  std::vector<std::string> args = {ZV_ZVCLEAN_BINARY, "--plugin", ZV_STANDIN_PLUGIN};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"ZVTEST_HOLD_MARK=" + mark,
                                          "ZVTEST_HOLD_AFTER=" + std::to_string(held)};
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, ZV_ZVCLEAN_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Stopped in the middle of a run (Ctrl+C, a kill, its terminal closed), zvclean takes away the
// folders it made that hold no result; a folder holding a result of the run stays, and so do
// folders that were there before.
TEST_F(ZvcleanResults, AStopLeavesNoFolderMadeForTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;   // photographs and output, within the case's folder
    int held;                             // photographs written before the run is held
    std::vector<std::string> gone, kept;  // folders, within the case's folder
  };
  const Case cases[] = {
      {"an output folder", {"--output", "new/a/b", "p.png"}, 0, {"new"}, {}},
      {"an output file's folders", {"--output", "new/x/out.png", "p.png"}, 0, {"new"}, {}},
      {"the default folder", {"p.png"}, 0, {"Retouched"}, {}},
      {"a folder that holds a result", {"p.png", "q.png"}, 1, {}, {"Retouched"}},
      {"below a folder that was there",
       {"--output", "there/new", "p.png"},
       0,
       {"there/new"},
       {"there"}},
  };
  int n = 0;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signalNumber));
      const std::string dir = folder() + "/stop" + std::to_string(n++);
      photograph(dir + "/p.png");
      photograph(dir + "/q.png");
      fs::create_directories(dir + "/there");
      std::vector<std::string> arguments;
      for (const std::string& a : c.arguments)
        arguments.push_back(a.rfind("--", 0) == 0 ? a : dir + "/" + a);
      const std::string mark = dir + "/held";
      const pid_t pid = startHeld(arguments, mark, c.held);
      ASSERT_GT(pid, 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!zvtest::fileExists(mark) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(zvtest::fileExists(mark)) << "the run was never held";
      kill(pid, signalNumber);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), signalNumber);
      for (const std::string& gone : c.gone) EXPECT_FALSE(fs::exists(dir + "/" + gone)) << gone;
      for (const std::string& kept : c.kept)
        EXPECT_TRUE(fs::is_directory(dir + "/" + kept)) << kept;
      if (c.held > 0) {
        EXPECT_TRUE(zvtest::fileExists(dir + "/Retouched/p_retouched.png"));
        EXPECT_EQ(zvtest::folderNames(dir + "/Retouched").size(), 1u) << "no partial result";
      }
    }
  }
}

}  // namespace
