#pragma once

// A stored file the program cannot read, for the tests of what a store does with one. Root opens
// every file, so for root a folder stands in the file's place with the bytes in "inside"; another
// user gets the file itself with mode 000. Header only.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace qelvo_test {

class UnreadableFile {
 public:
  // The two kinds: a folder in the file's place, then a file of mode 000 unless the user is root.
  static std::vector<bool> kinds() {
    std::vector<bool> folder = {true};
    if (::geteuid() != 0) folder.push_back(false);
    return folder;
  }

  UnreadableFile(std::string path, std::string bytes, bool folder)
      : path_(std::move(path)), bytes_(std::move(bytes)), folder_(folder) {
    if (folder_) {
      std::filesystem::create_directories(path_);
      std::ofstream(path_ + "/inside", std::ios::binary) << bytes_;
    } else {
      std::ofstream(path_, std::ios::binary) << bytes_;
      ::chmod(path_.c_str(), 0);
    }
  }
  ~UnreadableFile() {
    if (!folder_) ::chmod(path_.c_str(), 0600);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

  const char* kind() const { return folder_ ? "a folder" : "mode 000"; }
  // What the program's reader says of it.
  std::string reason() const {
    return folder_ ? "Path is not a regular file: " + path_ : "Cannot open file: " + path_ + ": Permission denied";
  }
  // The bytes are there as they were.
  bool untouched() const {
    if (folder_) return read_all(path_ + "/inside") == bytes_;
    ::chmod(path_.c_str(), 0600);
    const bool same = read_all(path_) == bytes_;
    ::chmod(path_.c_str(), 0);
    return same;
  }

 private:
  std::string path_;
  std::string bytes_;
  bool folder_;
};

}  // namespace qelvo_test
