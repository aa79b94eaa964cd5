/*
 * Takes a file's size and write time from one stat call, so both describe the same file.
 */
#include "core/file_time.h"

#include <sys/stat.h>

namespace ryn {

bool file_size_and_write_time(const std::string& path, std::uint64_t& size,
                              std::int64_t& write_time) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  // One second after 1970 gives 116444736010000000; nanoseconds below 100 are cut.
  write_time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000LL +
               st.st_mtim.tv_nsec / 100 + kFileTimeTicksAtUnixEpoch;
  return true;
}

}  // namespace ryn
