#pragma once

// Whole-file reads and writes for tests; a file that cannot be read reads as empty.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qelvo_test {

// Through the stream buffers in one go: byte by byte through stream iterators, the unoptimised
// test code takes seconds for a file of tens of megabytes.
inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

inline std::vector<std::uint8_t> read_all_bytes(const std::filesystem::path& path) {
  const std::string text = read_all(path);
  std::vector<std::uint8_t> bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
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
