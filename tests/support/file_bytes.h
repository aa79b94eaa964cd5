#pragma once

// Whole-file reads and writes for tests; a file that cannot be read reads as empty.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qelvo_test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qelvo_test
