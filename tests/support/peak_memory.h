#pragma once

// How much resident memory a piece of work takes at its peak, measured in a child process so
// that nothing the test process did before (or the allocator keeps) counts: the child resets its
// peak mark (/proc/self/clear_refs), runs the work, and reports its peak resident set (VmHWM)
// minus what was resident before. Exceptions of the work are swallowed: a refusal is the point.

#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace qelvo_test {

// The number on the line of a /proc file that starts with `key` ("VmHWM:" of /proc/self/status
// in KiB, "rchar:" of /proc/self/io in bytes); nullopt when the line or its number is absent.
inline std::optional<std::uint64_t> proc_file_number(const char* file, const char* key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t first = line.find_first_of("0123456789");
    std::uint64_t value = 0;
    if (first == std::string::npos ||
        std::from_chars(line.data() + first, line.data() + line.size(), value).ec != std::errc()) {
      return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

namespace peak_memory_detail {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status in KiB; 0 when absent.
inline std::uint64_t status_kib(const char* key) {
  return proc_file_number("/proc/self/status", key).value_or(0);
}

}  // namespace peak_memory_detail

// The peak growth of resident memory while `work` runs, in MiB; nullopt when this system cannot
// measure it (no peak reset, or the child failed).
inline std::optional<double> peak_memory_growth_mib(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    namespace d = peak_memory_detail;
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = d::status_kib("VmRSS:");
    std::int64_t growth = -1;
    // The reset worked when the peak mark now stands near what is resident.
    if (d::status_kib("VmHWM:") <= before + 1024) {
      try {
        work();
      } catch (...) {
      }
      growth =
          static_cast<std::int64_t>(d::status_kib("VmHWM:")) - static_cast<std::int64_t>(before);
    }
    const ssize_t written = ::write(fds[1], &growth, sizeof growth);
    ::_exit(written == static_cast<ssize_t>(sizeof growth) ? 0 : 1);
  }
  ::close(fds[1]);
  std::int64_t growth = -1;
  const ssize_t got = ::read(fds[0], &growth, sizeof growth);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof growth) || growth < 0) return std::nullopt;
  return static_cast<double>(growth) / 1024.0;
}

}  // namespace qelvo_test
