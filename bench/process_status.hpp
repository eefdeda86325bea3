#pragma once

// Another process's memory figures as /proc/<pid>/status gives them, for the benchmarks' memory goals.

#include <cstdlib>
#include <fstream>
#include <string>

namespace qm::bench {

// A kB figure of /proc/<pid>/status ("VmRSS", "RssAnon", ...), in bytes; -1 when missing.
inline double status_bytes(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) * 1024.0;
  }
  return -1;
}

}  // namespace qm::bench
