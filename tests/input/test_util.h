#pragma once

// Helpers of the input tests: a private temporary folder, files, and running the fixture tools.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qelvo_test {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// True when `tool` is found on PATH.
bool have_tool(const std::string& tool);
// Runs argv (no shell), output discarded; true on exit status 0.
bool run_tool(const std::vector<std::string>& argv);

}  // namespace qelvo_test
