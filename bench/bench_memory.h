// The process's peak resident memory as the kernel counts it, for benchmarks that report memory.
#pragma once

#include <charconv>
#include <cstdint>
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

}  // namespace qelvo_bench
