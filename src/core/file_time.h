#pragma once

// The file time every cache key and file identity of the program uses: the last write time as a
// count of 100-nanosecond ticks since 1601-01-01 UTC (the Windows file-time count), whatever the
// file system's own clock is. Any thread.

#include <cstdint>
#include <ctime>
#include <string>

namespace ryn {

// The file-time count of 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kFileTimeTicksAtUnixEpoch = 116444736000000000LL;

// Nanoseconds since 1970-01-01 00:00:00 UTC of a time as the file system gives it (`stat`'s
// modification and change times, `clock_gettime`'s real time).
inline std::int64_t unix_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Size in bytes and last write time in file-time ticks of the file at the UTF-8 path; false (both
// left alone) when either cannot be read.
bool file_size_and_write_time(const std::string& path, std::uint64_t& size,
                              std::int64_t& write_time);

}  // namespace ryn
