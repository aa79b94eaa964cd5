#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace color_test {

// A private folder in the temp folder, removed when the object goes out of scope.
class TempDir : public qelvo_test::TempDir {
 public:
  TempDir() : qelvo_test::TempDir("color_test") {}

  std::string file(std::string_view name) const { return qelvo_test::TempDir::file(std::string(name)); }
  // Writes `content` to the file `name` in the folder; returns its path.
  std::string write(std::string_view name, std::string_view content) const {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }
};

inline bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

using qelvo_test::read_all;

inline const char* kIccDir = "/usr/share/color/icc";

}  // namespace color_test
