#pragma once

// A folder of one test program's own for what outlives a single test (the outside tools' HOME and
// TMPDIR, the pictures saved for review): made at the first use in the temp folder the program
// started with (a test may point TMPDIR at a folder of its own, removed when it ends), named with
// a random part so that no other run, another user's or another clone's, shares it, and removed
// when the program ends, only by the process that made it (not by forked children).
// Shared by the test programs of every library (header only).

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qelvo_test {

namespace scratch_detail {
inline const std::filesystem::path start_temp_folder = std::filesystem::temp_directory_path();
}  // namespace scratch_detail

class ProgramScratch {
 public:
  explicit ProgramScratch(const std::string& prefix) {
    std::string pattern = (scratch_detail::start_temp_folder / (prefix + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
    owner_ = ::getpid();
  }
  ~ProgramScratch() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProgramScratch(const ProgramScratch&) = delete;
  ProgramScratch& operator=(const ProgramScratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

// The folder `name` in a scratch folder of this test program's own, emptied and made anew: a
// folder a test names for what it writes, never shared with another run.
inline std::filesystem::path fresh_scratch_folder(const std::string& name) {
  static const ProgramScratch scratch("qelvo_scratch");
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace qelvo_test
