#pragma once

// The file time every cache key and file identity of the program uses: the last write time as a
// count of 100-nanosecond ticks since 1601-01-01 UTC (the Windows file-time count), whatever the
// file system's own clock is. Any thread.

#include <cstdint>
#include <string>

namespace ryn {

// The file-time count of 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kFileTimeTicksAtUnixEpoch = 116444736000000000LL;

// Size in bytes and last write time in file-time ticks of the file at the UTF-8 path; false (both
// left alone) when either cannot be read.
bool file_size_and_write_time(const std::string& path, std::uint64_t& size,
                              std::int64_t& write_time);

}  // namespace ryn
