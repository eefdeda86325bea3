#pragma once

// Timing helpers of the benchmarks: medians of repeated runs, and shell baselines (grep, cp) run in the same
// process so that their figures and the program's come from the same machine at the same moment.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qm::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A shell command's standard output, and the seconds it took.
inline std::pair<std::string, double> shell(const std::string& command) {
  const auto start = Clock::now();
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return {out, seconds_since(start)};
}

// The median seconds of `repeats` runs of `run`, after one run that is not counted (caches warm, the
// program's first touch of its memory done).
inline double median_seconds(int repeats, const std::function<void()>& run) {
  run();
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(seconds_since(start));
  }
  return median(times);
}

// The median seconds of a shell command, and its output of the last run.
inline double median_shell(int repeats, const std::string& command, std::string& out) {
  return median_seconds(repeats, [&] { out = shell(command).first; });
}

}  // namespace qm::bench
