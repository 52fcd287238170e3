// What may be written where: a result never replaces its own photograph (however its path is
// spelled), another photograph of the run, or another result of the run; writers racing for one
// output leave a whole file; success is what the plug-in reports, not what a timestamp suggests;
// paths in any script reach the files they name; nothing waits for a key that nobody presses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Utf8.h"
#include "tests/plugin/HostFixture.h"
#include "tests/plugin/HostRun.h"
#include "tests/plugin/PluginBundle.h"

namespace {

namespace fs = std::filesystem;
using zvplug::HostRun;
using zvplug::shellQuoted;

using zvplug::wideOf;

using OutputSafety = zvplug::HostFixture;

TEST_F(OutputSafety, AResultNeverReplacesItsSourceOrAFolder) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> output;  // made inside dir
    const char* reason;
  };
  const Case cases[] = {
      {"the same path", [](const std::string& d) { return d + "/photo.png"; },
       "is the photograph itself"},
      {"another spelling", [](const std::string& d) { return d + "/./photo.png"; },
       "is the photograph itself"},
      {"a way through the parent",
       [](const std::string& d) {
         return d + "/../" + fs::path(d).filename().string() + "/photo.png";
       },
       "is the photograph itself"},
      {"a symbolic link to the source",
       [](const std::string& d) {
         fs::create_symlink(d + "/photo.png", d + "/link.png");
         return d + "/link.png";
       },
       "is the photograph itself"},
      {"a hard link to the source",
       [](const std::string& d) {
         fs::create_hard_link(d + "/photo.png", d + "/hard.png");
         return d + "/hard.png";
       },
       "is the photograph itself"},
      {"a folder named like a photograph",
       [](const std::string& d) {
         fs::create_directory(d + "/folder.png");
         return d + "/folder.png";
       },
       "is a folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = folder() + "/case" + std::to_string(n++);
    const std::string source = dir + "/photo.png";
    const std::string before = photo(source);
    const std::string output = c.output(dir);
    EXPECT_EQ(clean(source, output), 0) << c.what;
    EXPECT_NE(textError().find(c.reason), std::string::npos) << c.what << ": " << textError();
    EXPECT_TRUE(zvtest::readFile(source) == before) << c.what;
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().string().find(".zvpart"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(fs::is_symlink(folder() + "/case3/link.png")) << "the link itself stays";

  // An earlier result (an image of the output's format) is replaced by the result.
  const std::string source = folder() + "/other/photo.png";
  photo(source);
  const std::string previous = folder() + "/other/previous.png";
  photo(previous, 40);
  EXPECT_EQ(clean(source, previous), 0);
  EXPECT_EQ(textError(), "");
  EXPECT_EQ(zvfix::decode(previous).width, 64);
}

TEST_F(OutputSafety, HostNeverReplacesAPhotographOrAnotherResultOfItsRun) {
  const std::string dir = folder() + "/photos";
  const std::string a = dir + "/a.png", b = dir + "/b.png";
  const std::string aBytes = photo(a), bBytes = photo(b);

  // The photographs' own folder as the output folder: every original stays.
  const HostRun own =
      zvclean("--output " + shellQuoted(dir) + " " + shellQuoted(a) + " " + shellQuoted(b));
  EXPECT_EQ(own.status, 1) << own.output;
  EXPECT_NE(own.output.find("would replace the photograph " + a), std::string::npos) << own.output;
  EXPECT_TRUE(zvtest::readFile(a) == aBytes);
  EXPECT_TRUE(zvtest::readFile(b) == bBytes);

  // The photograph as its own output file.
  const HostRun same = zvclean("--output " + shellQuoted(a) + " " + shellQuoted(a));
  EXPECT_EQ(same.status, 1) << same.output;
  EXPECT_TRUE(zvtest::readFile(a) == aBytes);

  // One photograph's result would be another photograph of the run.
  const std::string c = folder() + "/more/a.png";
  const std::string cBytes = photo(c);
  const HostRun other = zvclean("--output " + shellQuoted(folder() + "/more") + " " +
                                shellQuoted(a) + " " + shellQuoted(c));
  EXPECT_EQ(other.status, 1) << other.output;
  EXPECT_NE(other.output.find(a + " was not cleaned: its result " + folder() +
                              "/more/a.png would replace the photograph " + c),
            std::string::npos)
      << other.output;
  EXPECT_TRUE(zvtest::readFile(c) == cBytes);

  // Two photographs of one name from two folders into one folder: the second is refused, and
  // the first one's result stays.
  const std::string first = folder() + "/d1/x.png", second = folder() + "/d2/x.png";
  photo(first, 64);
  photo(second, 40);
  const std::string results = folder() + "/results";
  const HostRun both = zvclean("--output " + shellQuoted(results) + " " + shellQuoted(first) + " " +
                               shellQuoted(second));
  EXPECT_EQ(both.status, 1) << both.output;
  EXPECT_NE(both.output.find(first + " -> " + results + "/x.png"), std::string::npos)
      << both.output;
  EXPECT_NE(both.output.find(second + " was not cleaned: its result " + results +
                             "/x.png would replace the result of " + first),
            std::string::npos)
      << both.output;
  EXPECT_EQ(zvfix::decode(results + "/x.png").width, 64);

  // The same photograph twice with the default output: one result.
  const HostRun twice = zvclean(shellQuoted(a) + " " + shellQuoted(dir + "/../photos/a.png"));
  EXPECT_EQ(twice.status, 1) << twice.output;
  EXPECT_NE(twice.output.find("would replace the result of " + a), std::string::npos)
      << twice.output;
  EXPECT_EQ(zvfix::decode(dir + "/Retouched/a_retouched.png").width, 64);
}

// A run that writes no result takes away the folders it made for one; folders that were there
// before stay (a made folder that holds a result stays too: see the tests above).
TEST_F(OutputSafety, HostRunThatWritesNothingLeavesNoFolderItMade) {
  const std::string p = folder() + "/p.png";
  const std::string pBytes = photo(p);
  fs::create_directories(folder() + "/kept");
  fs::create_directories(folder() + "/album.jpg");
  const auto in = [&](const std::string& path) { return shellQuoted(folder() + "/" + path); };
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      // Through a folder that is not there yet, back to the photograph itself.
      {"--output " + in("p.png.d/../p.png") + " " + in("p.png"), "would replace the photograph"},
      // Several folders deep, for a photograph that cannot be read.
      {"--output " + in("new/a/b/out.png") + " " + in("missing.png"), "Error loading the image"},
      // Below a folder that was there before, for a folder given as a photograph.
      {"--output " + in("kept/fresh/deeper") + " " + in("album.jpg"), "not an image file"},
      // A file in the way after a folder was made.
      {"--output " + in("made/../p.png/x/out.png") + " " + in("p.png"), "cannot make the folder"},
      // A plug-in that cannot be loaded (the last --plugin counts).
      {"--plugin " + in("nothing.so") + " --output " + in("gone/out.png") + " " + in("p.png"),
       "cannot load the plug-in"},
  };
  for (const Case& c : cases) {
    const HostRun r = zvclean(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << "\n" << r.output;
  }
  for (const char* made : {"p.png.d", "new", "kept/fresh", "made", "gone"})
    EXPECT_FALSE(fs::exists(folder() + "/" + made)) << made;
  EXPECT_TRUE(fs::is_directory(folder() + "/kept"));
  EXPECT_TRUE(fs::is_empty(folder() + "/kept"));
  EXPECT_TRUE(zvtest::readFile(p) == pBytes);
}

TEST_F(OutputSafety, HostSuccessIsWhatThePluginReportsNotATimestamp) {
  const std::string broken = folder() + "/broken.jpg";
  zvtest::writeFile(broken, "not a photograph");
  // A result from an earlier run, dated in the future (a clock set wrong, a copied file).
  fs::create_directories(folder() + "/Retouched");
  const std::string earlier = folder() + "/Retouched/broken_retouched.jpg";
  zvtest::writeFile(earlier, "earlier result");
  const utimbuf future{std::time(nullptr) + 3600, std::time(nullptr) + 3600};
  ASSERT_EQ(utime(earlier.c_str(), &future), 0);

  const HostRun r = zvclean("--overwrite " + shellQuoted(broken));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(broken + " was not cleaned: Error loading the image " + broken),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find(" -> "), std::string::npos) << r.output;
  EXPECT_EQ(zvtest::readFile(earlier), "earlier result");

  // A good photograph after it: cleaned, and the run as a whole still failed.
  const std::string good = folder() + "/good.png";
  photo(good);
  const HostRun mixed = zvclean("--overwrite " + shellQuoted(broken) + " " + shellQuoted(good));
  EXPECT_EQ(mixed.status, 1) << mixed.output;
  EXPECT_NE(mixed.output.find(good + " -> "), std::string::npos) << mixed.output;
  const HostRun clean = zvclean("--overwrite " + shellQuoted(good));
  EXPECT_EQ(clean.status, 0) << clean.output;
}

TEST_F(OutputSafety, RacingHostsLeaveAWholeResult) {
  const std::string source = folder() + "/big.png";
  photo(source, 1200);
  const std::string output = folder() + "/out/result.png";
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<HostRun>> runs;
    for (int k = 0; k < 3; ++k)
      runs.push_back(std::async(std::launch::async, [&] {
        return zvclean("--overwrite --output " + shellQuoted(output) + " " + shellQuoted(source));
      }));
    for (auto& run : runs) {
      const HostRun r = run.get();
      EXPECT_EQ(r.status, 0) << r.output;
    }
    EXPECT_EQ(zvfix::decode(output).width, 1200) << "round " << round;
  }
  for (const auto& entry : fs::directory_iterator(folder() + "/out"))
    EXPECT_EQ(entry.path().filename(), "result.png") << "no partial file is left";
}

// What a test puts at the output while processImageFromFile runs: done on the first progress
// report, when the output has been checked and the result is not written yet.
std::function<void()> duringTheRun;
void actDuringTheRun(void*, float) {
  if (!duringTheRun) return;
  const std::function<void()> act = duringTheRun;
  duringTheRun = nullptr;
  act();
}

TEST_F(OutputSafety, WhatIsPutAtTheOutputDuringTheRunIsReplacedOnlyWhenAResult) {
  struct Case {
    const char* what;
    bool earlierResult;                              // an earlier result at the output at the start
    std::function<void(const std::string&)> appear;  // puts something at the output
    bool written;                                    // the result replaces it
  };
  const auto document = [](const std::string& out) {
    ASSERT_TRUE(zvtest::writeFile(out + ".txt", "notes written during the run"));
    fs::rename(out + ".txt", out);
  };
  const Case cases[] = {
      {"a document where nothing was", false, document, false},
      {"a document over the earlier result", true, document, false},
      {"a symbolic link where nothing was", false,
       [](const std::string& out) { fs::create_symlink("elsewhere.png", out); }, false},
      {"a folder where nothing was", false,
       [](const std::string& out) { fs::create_directory(out); }, false},
      {"another writer's result where nothing was", false,
       [this](const std::string& out) { photo(out, 40); }, true},
      {"the earlier result left alone", true, [](const std::string&) {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = folder() + "/during" + std::to_string(n++);
    const std::string source = dir + "/photo.png", output = dir + "/out.png";
    photo(source);
    if (c.earlierResult) photo(output, 32);
    bool acted = false;
    duringTheRun = [&] {
      c.appear(output);
      acted = true;
    };
    EXPECT_EQ(api.fromFile(make(), wideOf(source).c_str(), wideOf(output).c_str(), 3, false,
                           actDuringTheRun, 1.0f, 1.0f),
              0)
        << c.what;
    ASSERT_TRUE(acted) << c.what << ": no progress was reported during the run";
    const std::string text = textError();
    if (c.written) {
      EXPECT_EQ(text, "") << c.what;
      EXPECT_EQ(zvfix::decode(output).width, 64) << c.what;
    } else {
      EXPECT_NE(text.find(output), std::string::npos) << c.what << ": " << text;
      EXPECT_NE(text.find("was put there while the result was made"), std::string::npos)
          << c.what << ": " << text;
      EXPECT_NE(zvfix::decode(output).width, 64) << c.what << ": replaced";
    }
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().string().find(".zvpart"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(zvtest::readFile(folder() + "/during0/out.png"), "notes written during the run");
  EXPECT_EQ(zvtest::readFile(folder() + "/during1/out.png"), "notes written during the run");
  EXPECT_TRUE(fs::is_symlink(folder() + "/during2/out.png"));
  EXPECT_TRUE(fs::is_directory(folder() + "/during3/out.png"));
}

// zvclean without --overwrite puts a result in place only while nothing holds its name, whatever
// appears there during the run (the stand-in plug-in makes it appear while it "runs").
TEST_F(OutputSafety, HostWithoutOverwriteKeepsWhatAppearsDuringTheRun) {
  struct Case {
    const char* kind;  // what appears (empty: nothing)
    bool defaultOutput;
  };
  const Case cases[] = {{"", false},     {"text", false}, {"result", false},
                        {"link", false}, {"", true},      {"text", true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = folder() + "/standin" + std::to_string(n++);
    const std::string source = dir + "/photo.png";
    const std::string sourceBytes = photo(source);
    const std::string output =
        c.defaultOutput ? dir + "/Retouched/photo_retouched.png" : dir + "/out/result.png";
    const std::string other = photo(dir + "/other.png", 40);
    const std::string kind = c.kind;
    const std::string appearing =
        kind.empty()
            ? std::string()
            : "ZVTEST_APPEARING_PATH=" + shellQuoted(output) + " ZVTEST_APPEARING_KIND=" + kind +
                  " ZVTEST_APPEARING_FROM=" + shellQuoted(dir + "/other.png") + " ";
    const HostRun r = zvplug::runCommand(
        appearing + shellQuoted(ZV_ZVCLEAN_BINARY) + " --plugin " + shellQuoted(ZV_STANDIN_PLUGIN) +
        (c.defaultOutput ? "" : " --output " + shellQuoted(output)) + " " + shellQuoted(source));
    const std::string what = kind + (c.defaultOutput ? " at the default output" : "");
    if (kind.empty()) {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.output;
      EXPECT_TRUE(zvtest::readFile(output) == sourceBytes) << what;
    } else {
      EXPECT_EQ(r.status, 1) << what << "\n" << r.output;
      EXPECT_NE(r.output.find("zvclean: " + source + " was not cleaned: " + output +
                              " appeared while the photograph was cleaned"),
                std::string::npos)
          << what << "\n"
          << r.output;
    }
    if (kind == "text") {
      EXPECT_EQ(zvtest::readFile(output), "a document written during the run");
    } else if (kind == "result") {
      EXPECT_TRUE(zvtest::readFile(output) == other) << "the other run's result stays";
    } else if (kind == "link") {
      EXPECT_TRUE(fs::is_symlink(output));
    }
    // Nothing of the run's own is left beside the result.
    for (const auto& entry : fs::directory_iterator(fs::path(output).parent_path()))
      EXPECT_EQ(entry.path().filename(), fs::path(output).filename()) << what;
    EXPECT_TRUE(zvtest::readFile(dir + "/other.png") == other);
  }
}

// Two hosts without --overwrite started on one output: one result is written, the other run is
// refused naming the file, whichever comes first.
TEST_F(OutputSafety, TwoHostsOnOneOutputWithoutOverwriteLoseNoResult) {
  const std::string a = folder() + "/a.png", b = folder() + "/b.png";
  photo(a, 400);
  photo(b, 320);
  const std::string output = folder() + "/shared/result.png";
  auto start = [&](const std::string& source) {
    return std::async(std::launch::async, [&, source] {
      return zvclean("--output " + shellQuoted(output) + " " + shellQuoted(source));
    });
  };
  auto first = start(a), second = start(b);
  const HostRun ra = first.get(), rb = second.get();
  ASSERT_EQ(ra.status + rb.status, 1) << ra.output << "\n" << rb.output;
  const HostRun& refused = ra.status == 1 ? ra : rb;
  EXPECT_NE(refused.output.find(output), std::string::npos) << refused.output;
  EXPECT_EQ(zvfix::decode(output).width, ra.status == 0 ? 400 : 320);
  for (const auto& entry : fs::directory_iterator(folder() + "/shared"))
    EXPECT_EQ(entry.path().filename(), "result.png") << "nothing else is left";
}

TEST_F(OutputSafety, PathsInEveryScriptReachTheirFiles) {
  const std::vector<std::string> names = {"Fotos/Über.png", "写真.png", "фото снимок.png",
                                          "📷 Ελλάδα.png"};
  for (const std::string& name : names) {
    const std::string source = folder() + "/" + name;
    photo(source);
    EXPECT_EQ(clean(source, ""), 0) << name;
    EXPECT_EQ(textError(), "") << name;
    const fs::path written = fs::path(source).parent_path() / "Retouched" /
                             (fs::path(source).stem().string() + "_retouched.png");
    EXPECT_EQ(zvfix::decode(written.string()).width, 64) << name;
  }
  // A named output in another script, and the host with such paths.
  const std::string named = folder() + "/Ergebnis/Straße.png";
  EXPECT_EQ(clean(folder() + "/写真.png", named), 0);
  EXPECT_EQ(zvfix::decode(named).width, 64) << textError();
  const HostRun host = zvclean("--output " + shellQuoted(folder() + "/出力") + " " +
                               shellQuoted(folder() + "/фото снимок.png"));
  EXPECT_EQ(host.status, 0) << host.output;
  EXPECT_EQ(zvfix::decode(folder() + "/出力/фото снимок.png").width, 64) << host.output;

  // A wide path that is no Unicode text is refused with the reason.
  const wchar_t broken[] = {L'/', L'x', static_cast<wchar_t>(0xD800), L'.', L'p', L'n', L'g', 0};
  EXPECT_EQ(api.fromFile(make(), broken, L"", 3, false, nullptr, 1.0f, 1.0f), 0);
  EXPECT_NE(textError().find("not valid Unicode"), std::string::npos) << textError();
}

TEST_F(OutputSafety, NothingWaitsForAKeyNobodyPresses) {
  const std::string source = folder() + "/photo.png";
  photo(source);
  zvtest::writeFile(folder() + "/Retouched", "a file where the folder would go");

  // The host: its standard input an open pipe where nobody types.
  const HostRun host = zvplug::runZvcleanWithSilentInput({"--plugin", plugin, source}, 60);
  EXPECT_EQ(host.status, 1) << host.output;
  EXPECT_NE(host.output.find("Error creating output path " + folder() +
                             "/Retouched: a file of that name is in the way, not a folder"),
            std::string::npos)
      << host.output;

  // The C interface itself, called by a program whose standard input is not a terminal.
  int silent[2];
  ASSERT_EQ(pipe(silent), 0);
  const int savedInput = dup(0);
  ASSERT_EQ(dup2(silent[0], 0), 0);
  std::clearerr(stdin);
  auto call = std::async(std::launch::async, [&] { return clean(source, ""); });
  const bool returned = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) {
    ASSERT_EQ(write(silent[1], "\n", 1), 1);  // let the waiting call go
  }
  EXPECT_TRUE(returned) << "processImageFromFile waited for standard input";
  EXPECT_EQ(call.get(), 0);
  dup2(savedInput, 0);
  close(savedInput);
  close(silent[0]);
  close(silent[1]);
  std::clearerr(stdin);
  EXPECT_EQ(textError(), "Error creating output path " + folder() +
                             "/Retouched: a file of that name is in the way, not a folder");
}

}  // namespace
