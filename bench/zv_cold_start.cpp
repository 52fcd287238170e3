// The first start: a new user's first photograph, cleaned file to file by the command-line host
// zvclean with every cache empty (our compiled-program cache under XDG_CACHE_HOME and PoCL's own
// kernel cache), against the same run again with both caches filled. Each run is a fresh
// process; cold and warm runs alternate round by round, and the medians are reported.
//
//   zv_cold_start [--sizes 6,24] [--threads 4] [--rounds 3] [--size medium] [--out FILE]
//                 [--zvclean PATH] [--scratch FOLDER] [--installed]
//
// Start to first tile: from the start of the process to the first progress report after the
// first tile (zvclean prints one per tile). Whole photograph: the process's wall time. Decode: a
// plain decode of the same file by the image library (zv_road --child-codec), the part of the
// first tile's wait that a program build can overlap at best.
//
// --installed adds a third start per round: the user's caches empty, as cold, but the plug-in
// bundle's programs folder filled by zvprograms (as `cmake --install` does) beforehand. The
// folder is moved aside for the other starts and removed at the end when this run made it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<int> sizes = {6, 24};
  int threads = 4;
  int rounds = 3;
  std::string dirtSize = "medium";
  std::string out;
  std::string zvclean;
  std::string scratch;
  std::string road;  // zv_road beside this program: makes the photographs, decodes them
  bool installed = false;
};

// The programs folder of the plug-in bundle zvclean loads by default, and the tool that fills it.
struct InstalledPrograms {
  fs::path folder, aside, tool;
  bool madeHere = false;
  explicit InstalledPrograms(const Options& options) {
    const fs::path tools = fs::path(options.zvclean).parent_path();
    folder = tools.parent_path() / "ZorvellineQoshPlugin.plugin/Contents/Resources/programs";
    aside = folder.string() + ".aside";
    tool = tools / "zvprograms";
  }
  void put(bool present) {
    if (present && fs::exists(aside)) fs::rename(aside, folder);
    if (!present && fs::exists(folder)) fs::rename(folder, aside);
  }
};

// What one child process gave: its wall time, when its first tile was done (negative: never),
// the "key value" lines of its standard output and whether it exited 0.
struct ChildRun {
  double seconds = 0.0;
  double firstTileSeconds = -1.0;
  std::string output;
  bool succeeded = false;
};

// Runs arguments[0] with the extra environment entries, reading its standard output and error
// as they come; a progress report ("] N %") above 0 marks the first tile done.
ChildRun runChild(const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  ChildRun run;
  char buffer[4096];
  std::string pending;
  for (;;) {
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const double now = std::chrono::duration<double>(Clock::now() - start).count();
    run.output.append(buffer, static_cast<size_t>(n));
    if (run.firstTileSeconds >= 0.0) continue;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t mark = pending.find("] "); mark != std::string::npos;
         mark = pending.find("] ", mark + 2)) {
      const size_t percent = pending.find(" %", mark + 2);
      if (percent == std::string::npos) break;
      if (std::atoi(pending.c_str() + mark + 2) > 0) {
        run.firstTileSeconds = now;
        break;
      }
    }
    if (pending.size() > 65536) pending.erase(0, pending.size() - 1024);
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double valueOf(const std::string& output, const std::string& key) {
  std::istringstream lines(output);
  std::string name;
  double value = 0.0;
  while (lines >> name) {
    if (name == key && lines >> value) return value;
    lines.ignore(1 << 20, '\n');
  }
  throw std::runtime_error("no " + key + " in the child's output");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Private folders for every cache and setting of one start; cold empties them first.
std::vector<std::pair<std::string, std::string>> startEnvironment(const Options& options,
                                                                  const std::string& folder,
                                                                  bool cold) {
  if (cold) fs::remove_all(folder);
  for (const char* sub : {"cache", "pocl", "config"}) fs::create_directories(folder + "/" + sub);
  return {{"XDG_CACHE_HOME", folder + "/cache"},
          {"POCL_CACHE_DIR", folder + "/pocl"},
          {"XDG_CONFIG_HOME", folder + "/config"},
          {"ZORVELLINE_SETTINGS_FILE", folder + "/config/Zorvelline.plist"},
          {"POCL_MAX_PTHREAD_COUNT", std::to_string(options.threads)}};
}

struct Row {
  int megapixels;
  double decode, firstWarm, firstCold, wholeWarm, wholeCold;
  double firstInstalled = -1.0, wholeInstalled = -1.0;  // negative: not measured
};

std::string table(const Options& options, const std::vector<Row>& rows) {
  std::ostringstream t;
  t.setf(std::ios::fixed);
  t.precision(2);
  t << "| photograph | decode s | first tile warm s | first tile cold s | cold / (2 x warm + "
       "decode) | whole warm s | whole cold s | cold / warm |\n"
       "|---|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows)
    t << "| " << r.megapixels << " MP | " << r.decode << " | " << r.firstWarm << " | "
      << r.firstCold << " | " << r.firstCold / (2.0 * r.firstWarm + r.decode) << " | "
      << r.wholeWarm << " | " << r.wholeCold << " | " << r.wholeCold / r.wholeWarm << " |\n";
  if (options.installed) {
    t << "\nWith the programs compiled at installation (user caches empty, the bundle's programs "
         "folder filled by zvprograms):\n\n"
         "| photograph | first tile warm s | first tile installed s | installed / warm | whole "
         "warm s | whole installed s | installed / warm |\n"
         "|---|---|---|---|---|---|---|\n";
    for (const Row& r : rows)
      t << "| " << r.megapixels << " MP | " << r.firstWarm << " | " << r.firstInstalled << " | "
        << r.firstInstalled / r.firstWarm << " | " << r.wholeWarm << " | " << r.wholeInstalled
        << " | " << r.wholeInstalled / r.wholeWarm << " |\n";
  }
  t << "\nzvclean --size " << options.dirtSize << ", POCL_MAX_PTHREAD_COUNT=" << options.threads
    << ", medians of " << options.rounds
    << " rounds (cold and warm alternate). Goals: first tile cold / (2 x warm + decode) <= 1, "
       "whole cold / warm <= 1.3.\n";
  return t.str();
}

int run(const Options& options) {
  fs::create_directories(options.scratch);
  InstalledPrograms programs(options);
  if (options.installed) {
    programs.madeHere = !fs::exists(programs.folder);
    if (!runChild({programs.tool.string(), programs.folder.parent_path().string()}, {}).succeeded)
      throw std::runtime_error("zvprograms failed");
  }
  std::vector<Row> rows;
  for (const int megapixels : options.sizes) {
    const std::string photo = options.scratch + "/photo" + std::to_string(megapixels) + ".jpg";
    if (!runChild({options.road, "--make-photo", std::to_string(megapixels), photo}, {}).succeeded)
      throw std::runtime_error("cannot make " + photo);
    const std::string output = options.scratch + "/cleaned.jpg";
    const std::string folder = options.scratch + "/start";
    std::vector<double> decode, firstCold, firstWarm, wholeCold, wholeWarm, firstInstalled,
        wholeInstalled;
    enum Start { cold, installed, warm };
    std::vector<Start> starts = {cold, warm};
    if (options.installed) starts = {cold, warm, installed};
    for (int round = 0; round < options.rounds; ++round) {
      const ChildRun codec =
          runChild({options.road, "--child-codec", photo, options.scratch + "/plain.jpg"}, {});
      decode.push_back(valueOf(codec.output, "decode_seconds"));
      for (const Start kind : starts) {
        // zvclean replaces no file from before its run: each run writes a fresh result.
        std::remove(output.c_str());
        // The installed start finds the programs in the bundle; the others never do. The warm
        // start runs right after the cold one, whose files it reads.
        programs.put(kind == installed);
        const ChildRun start =
            runChild({options.zvclean, "--size", options.dirtSize, "--output", output, photo},
                     startEnvironment(options, folder, kind != warm));
        if (!start.succeeded || start.firstTileSeconds < 0.0)
          throw std::runtime_error("zvclean failed:\n" + start.output);
        (kind == cold   ? firstCold
         : kind == warm ? firstWarm
                        : firstInstalled)
            .push_back(start.firstTileSeconds);
        (kind == cold   ? wholeCold
         : kind == warm ? wholeWarm
                        : wholeInstalled)
            .push_back(start.seconds);
        std::cerr << megapixels << " MP round " << round + 1
                  << (kind == cold   ? " cold "
                      : kind == warm ? " warm "
                                     : " installed ")
                  << start.firstTileSeconds << " s first tile, " << start.seconds << " s whole\n";
      }
    }
    Row row{megapixels,        median(decode),    median(firstWarm),
            median(firstCold), median(wholeWarm), median(wholeCold)};
    if (options.installed) {
      row.firstInstalled = median(firstInstalled);
      row.wholeInstalled = median(wholeInstalled);
    }
    rows.push_back(row);
  }
  programs.put(true);
  if (programs.madeHere) fs::remove_all(programs.folder);
  const std::string text = table(options, rows);
  std::cout << text;
  if (!options.out.empty()) std::ofstream(options.out) << text;
  return 0;
}

std::vector<int> parseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::stoi(item));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    const fs::path self = fs::absolute(argv[0]);
    options.road = (self.parent_path() / "zv_road").string();
    options.zvclean = (self.parent_path().parent_path() / "tools" / "zvclean").string();
    options.scratch =
        (fs::temp_directory_path() / ("zv_cold_start-" + std::to_string(getpid()))).string();
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      const auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return argv[++i];
      };
      if (a == "--sizes") {
        options.sizes = parseSizes(next());
      } else if (a == "--threads") {
        options.threads = std::stoi(next());
      } else if (a == "--rounds") {
        options.rounds = std::max(1, std::stoi(next()));
      } else if (a == "--size") {
        options.dirtSize = next();
      } else if (a == "--out") {
        options.out = next();
      } else if (a == "--zvclean") {
        options.zvclean = next();
      } else if (a == "--scratch") {
        options.scratch = next();
      } else if (a == "--installed") {
        options.installed = true;
      } else {
        std::cerr << "usage: zv_cold_start [--sizes 6,24] [--threads 4] [--rounds 3] "
                     "[--size medium] [--out FILE] [--zvclean PATH] [--scratch FOLDER] "
                     "[--installed]\n";
        return 2;
      }
    }
    const int status = run(options);
    std::error_code ignored;
    fs::remove_all(options.scratch, ignored);
    return status;
  } catch (const std::exception& e) {
    std::cerr << "zv_cold_start: " << e.what() << "\n";
    return 1;
  }
}
