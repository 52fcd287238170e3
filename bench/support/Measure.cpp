/*
 * Measures what code costs: the time of functions in this process, the processor's multiply-add
 * peak, resident memory, and whole child processes. The timing helpers warm up first, then repeat
 * and take a median, so that single slow runs carry little weight. Both process launchers merge
 * the extra environment entries into the current ones, spawn the child and wait for it. One
 * discards the child's output and reads its resource usage, the other reads its printed key and
 * value lines through a pipe. Process facts come from Linux's /proc.
 */
#include "bench/support/Measure.h"

#include <fcntl.h>
#include <immintrin.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zvbench {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first call is left out of the samples, because it may pay for caches, allocations or
// compilation. A minRuns of at least 1 guarantees a sample to take the median from.
double medianSeconds(const std::function<void()>& body, double minSeconds, int minRuns) {
  body();
  std::vector<double> runs;
  const auto begin = std::chrono::steady_clock::now();
  while (static_cast<int>(runs.size()) < minRuns || secondsSince(begin) < minSeconds) {
    const auto start = std::chrono::steady_clock::now();
    body();
    runs.push_back(secondsSince(start));
    // Very short bodies stop at 1001 samples, even if minSeconds has not passed.
    if (runs.size() > 1000) break;
  }
  std::sort(runs.begin(), runs.end());
  // With an even number of samples this is the upper of the two middle ones: index 2 of 4.
  return runs[runs.size() / 2];
}

// Needs at least one body, since the run count is read from the first one's samples.
std::vector<double> interleavedMedianSeconds(const std::vector<std::function<void()>>& bodies,
                                             double minSeconds, int minRuns,
                                             const std::vector<std::function<void()>>& untimed) {
  const auto prepare = [&](size_t b) {
    if (b < untimed.size() && untimed[b]) untimed[b]();
  };
  for (size_t b = 0; b < bodies.size(); ++b) {
    prepare(b);
    bodies[b]();
  }
  std::vector<std::vector<double>> runs(bodies.size());
  const auto begin = std::chrono::steady_clock::now();
  // Each round adds one sample to every body, so the first list's length stands for all. The time
  // limit covers the whole round, untimed preparation included.
  while (static_cast<int>(runs[0].size()) < minRuns || secondsSince(begin) < minSeconds) {
    for (size_t b = 0; b < bodies.size(); ++b) {
      prepare(b);
      const auto start = std::chrono::steady_clock::now();
      bodies[b]();
      runs[b].push_back(secondsSince(start));
    }
    if (runs[0].size() > 1000) break;
  }
  std::vector<double> medians;
  for (std::vector<double>& r : runs) {
    std::sort(r.begin(), r.end());
    medians.push_back(r[r.size() / 2]);
  }
  return medians;
}

std::pair<double, double> pairedMedianSeconds(const std::function<void()>& first,
                                              const std::function<void()>& second,
                                              double minSeconds, int minRuns) {
  const std::vector<double> medians =
      interleavedMedianSeconds({first, second}, minSeconds, minRuns);
  return {medians[0], medians[1]};
}

namespace {

constexpr long kFmaIterations = 20000000;

// Twelve independent accumulators hide the FMA latency on current cores.
__attribute__((target("avx2,fma"), noinline)) float fmaLoop256(long iterations, float seed) {
  // A fused multiply-add takes about 4 cycles and many cores start two per cycle, so at least 8
  // must be in flight to keep the units busy.
  __m256 a[12];
  for (int k = 0; k < 12; ++k) a[k] = _mm256_set1_ps(seed + static_cast<float>(k));
  // Each step pulls the values towards c / (1 - m), about 0.1, so a long loop neither overflows
  // nor sinks into slow denormal numbers.
  const __m256 m = _mm256_set1_ps(0.999999f);
  const __m256 c = _mm256_set1_ps(1e-7f);
  for (long i = 0; i < iterations; ++i)
    for (int k = 0; k < 12; ++k) a[k] = _mm256_fmadd_ps(a[k], m, c);
  // Summing all accumulators makes the result depend on each of them, so the compiler cannot drop
  // any. The lanes hold equal values, so one of them is enough to return.
  __m256 sum = a[0];
  for (int k = 1; k < 12; ++k) sum = _mm256_add_ps(sum, a[k]);
  float lanes[8];
  _mm256_storeu_ps(lanes, sum);
  return lanes[0];
}

// The target attribute allows these instructions in this function alone, so the caller must check
// the processor before calling it.
__attribute__((target("avx512f"), noinline)) float fmaLoop512(long iterations, float seed) {
  __m512 a[12];
  for (int k = 0; k < 12; ++k) a[k] = _mm512_set1_ps(seed + static_cast<float>(k));
  const __m512 m = _mm512_set1_ps(0.999999f);
  const __m512 c = _mm512_set1_ps(1e-7f);
  for (long i = 0; i < iterations; ++i)
    for (int k = 0; k < 12; ++k) a[k] = _mm512_fmadd_ps(a[k], m, c);
  __m512 sum = a[0];
  for (int k = 1; k < 12; ++k) sum = _mm512_add_ps(sum, a[k]);
  float lanes[16];
  _mm512_storeu_ps(lanes, sum);
  return lanes[0];
}

}  // namespace

double fmaPeakGflops(int vectorBits, int threads) {
  // Running the loop on a processor without these instructions would end the process with an
  // illegal instruction, so 0 is returned first.
  if (vectorBits == 512 && !__builtin_cpu_supports("avx512f")) return 0.0;
  if (vectorBits == 256 && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
    return 0.0;
  const long iterations = kFmaIterations;
  std::atomic<float> sink{0.0f};
  double best = 0.0;
  // The fastest of seven rounds counts, as other load and thread start-up can only lower the
  // measured rate.
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        const float v = vectorBits == 512 ? fmaLoop512(iterations, static_cast<float>(t))
                                          : fmaLoop256(iterations, static_cast<float>(t));
        sink = sink + v;
      });
    for (std::thread& w : workers) w.join();
    const double seconds = secondsSince(start);
    // One thread at 256 bits makes 20000000 * 12 * 8 * 2 = 3.84e9 flops; in 0.05 s that is 76.8
    // GFLOP/s.
    const double flops = static_cast<double>(threads) * iterations * 12 * (vectorBits / 32) * 2;
    best = std::max(best, flops / seconds / 1e9);
  }
  // The accumulators start at zero or above and stay positive, so the sink does not reach -1. The
  // test only makes its value count, which keeps the loops from being optimised away.
  return sink.load() == -1.0f ? 0.0 : best;
}

double peakResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}

void resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 makes Linux set the peak back to the current resident size. If the file cannot be
  // written, the old peak stays without notice.
  clear << "5";
}

namespace {

// This process's environment with the extra entries ("NAME=value") added or replacing.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Whole names are compared, so an extra PATH=... replaces PATH but leaves PATHEXT alone.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : environment)
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  return env;
}

// The pointers lead into the strings' own buffers, so texts must outlive the list and stay
// unchanged. The closing null is how the spawn call finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& t : texts) list.push_back(t.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

ProcessCost runMeasured(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
  std::vector<std::string> args = arguments;
  std::vector<std::string> env = mergedEnvironment(environment);
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const auto start = std::chrono::steady_clock::now();
  const int status =
      posix_spawn(&child, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) throw std::runtime_error("cannot start " + args[0]);
  int exitStatus = 0;
  struct rusage usage = {};
  // wait4 reports the usage of this one child, where getrusage would add up all children waited
  // for so far.
  wait4(child, &exitStatus, 0, &usage);
  ProcessCost cost;
  cost.seconds = secondsSince(start);
  // Linux gives ru_maxrss in kilobytes.
  cost.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  cost.minorFaults = usage.ru_minflt;
  cost.majorFaults = usage.ru_majflt;
  cost.succeeded = WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
  return cost;
}

std::map<std::string, std::string> runChild(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env = mergedEnvironment(environment);
  std::vector<std::string> args = {"/proc/self/exe"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(args), envp = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  pid_t child = 0;
  const int status =
      posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its copy of the write end, or the read loop below would never see the
  // end of the output.
  close(pipeEnds[1]);
  if (status != 0) {
    close(pipeEnds[0]);
    throw std::runtime_error("cannot start the benchmark child");
  }
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  // The pipe is drained before waiting for the exit: a child that filled it would block, and both
  // processes would wait for each other.
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<size_t>(got));
  close(pipeEnds[0]);
  int exitStatus = 0;
  waitpid(child, &exitStatus, 0);
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t blank = line.find(' ');
    // Only the first blank splits, so "name a b" stores "a b" under "name". A repeated key keeps
    // its last value, and a line without a blank is dropped.
    if (blank != std::string::npos) values[line.substr(0, blank)] = line.substr(blank + 1);
  }
  if (!WIFEXITED(exitStatus) || WEXITSTATUS(exitStatus) != 0)
    values["child_failed"] = std::to_string(exitStatus);
  return values;
}

std::string processorName() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  return "unknown";
}

}  // namespace zvbench
