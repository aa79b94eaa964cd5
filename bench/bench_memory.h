// The process's peak resident memory as the kernel counts it, for benchmarks that report memory.
#pragma once

#include <sched.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qelvo_bench {

// Resets the kernel's peak-RSS mark of this process, so each case reports its own peak.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A size field of /proc/self/status ("VmHWM:", "VmRSS:") in MiB; 0 when unavailable.
inline double status_field_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) != 0) continue;
    const std::size_t first = line.find_first_of("0123456789");
    std::uint64_t kib = 0;
    if (first != std::string::npos)
      std::from_chars(line.data() + first, line.data() + line.size(), kib);
    return static_cast<double>(kib) / 1024.0;
  }
  return 0.0;
}

// Peak resident set size (VmHWM) in MiB; 0 when unavailable.
inline double peak_rss_mib() { return status_field_mib("VmHWM:"); }

// Resident set size now (VmRSS) in MiB; 0 when unavailable.
inline double current_rss_mib() { return status_field_mib("VmRSS:"); }

// A number from a /proc status file of any process ("VmRSS:   1234 kB"), in KiB; 0 when absent.
inline std::uint64_t status_kib(const std::string& status_path, const char* key) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t first = line.find_first_of("0123456789");
    std::uint64_t kib = 0;
    if (first != std::string::npos)
      std::from_chars(line.data() + first, line.data() + line.size(), kib);
    return kib;
  }
  return 0;
}

// The machine's one-minute load average; 0 when unavailable.
inline double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

// The cores this process may run on (its affinity, as taskset sets it); 0 when unavailable.
inline int cores_allowed() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace qelvo_bench
