#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Timing, compute-peak and process helpers of the benchmarks.
namespace zvbench {

double secondsSince(std::chrono::steady_clock::time_point start);

// Runs body repeatedly (after one warm-up call) until at least minSeconds have passed and at
// least minRuns runs were made; returns the median seconds of one run.
double medianSeconds(const std::function<void()>& body, double minSeconds, int minRuns);

// Runs the bodies in turn, run by run (after one warm-up call of each), so that all see the same
// machine load; returns the median seconds of one run of each, in the bodies' order. A body's
// entry in `untimed`, where set, runs before each of its runs outside the clock.
std::vector<double> interleavedMedianSeconds(
    const std::vector<std::function<void()>>& bodies, double minSeconds, int minRuns,
    const std::vector<std::function<void()>>& untimed = {});

// Alternates the two bodies run by run (after one warm-up call of each) so that both see the same
// machine load; returns the median seconds of one run of each.
std::pair<double, double> pairedMedianSeconds(const std::function<void()>& first,
                                              const std::function<void()>& second,
                                              double minSeconds, int minRuns);

// FMA throughput of the core: `threads` threads each run a loop of independent fused
// multiply-adds on 256-bit (or 512-bit) registers; the result is GFLOP/s (2 flops per lane).
// vectorBits 512 returns 0 when the processor lacks AVX-512F.
double fmaPeakGflops(int vectorBits, int threads);

// The process's peak resident set in megabytes (VmHWM) and a reset of that mark.
double peakResidentMegabytes();
void resetPeakResident();

// Runs this executable again with the arguments and extra environment entries ("NAME=value"),
// and collects the "key value" lines it prints on its standard output.
std::map<std::string, std::string> runChild(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment);

// What one run of another program cost: wall seconds, its peak resident set, its page faults
// that found no page (minor: first touches) and that read one (major), and whether it exited 0.
struct ProcessCost {
  double seconds = 0.0;
  double peakMegabytes = 0.0;
  long minorFaults = 0;
  long majorFaults = 0;
  bool succeeded = false;
};

// Runs the program (arguments[0], a path) with this process's environment plus the extra entries
// ("NAME=value"), its output discarded, and measures it.
ProcessCost runMeasured(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment);

std::string processorName();

}  // namespace zvbench
