#pragma once

// The removal at a normal end of what a whole run made once under the temp folder (fixtures,
// scratch folders); a crash leaves them for a look. Shared by the test programs, the benchmarks
// and the fuzz targets (header only).

#include <filesystem>
#include <system_error>
#include <vector>

namespace qelvo_test {

// Removes `path` (a file, or a folder with all it holds) when the program ends normally.
inline void remove_at_exit(const std::filesystem::path& path) {
  static struct Leftovers {
    std::vector<std::filesystem::path> paths;
    ~Leftovers() {
      for (const auto& p : paths) {
        std::error_code ignored;
        std::filesystem::remove_all(p, ignored);
      }
    }
  } leftovers;
  leftovers.paths.push_back(path);
}

}  // namespace qelvo_test
