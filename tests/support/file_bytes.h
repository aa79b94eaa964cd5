#pragma once

// Whole-file reads and writes for tests; a file that cannot be read reads as empty.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qelvo_test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files "<file>.<tag>-<time>[-n]" beside `file`: the copies a restore kept ("unreadable") and
// the saves made beside a file that could not be read ("saved"), in name order.
inline std::vector<std::filesystem::path> files_beside(const std::filesystem::path& file, const std::string& tag) {
  std::vector<std::filesystem::path> found;
  const std::string prefix = file.filename().string() + "." + tag + "-";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The copies "<file>.unreadable-<time>[-n]" that a restore kept beside `file`, in name order.
inline std::vector<std::filesystem::path> kept_unreadable_copies(const std::filesystem::path& file) {
  return files_beside(file, "unreadable");
}

}  // namespace qelvo_test
