#pragma once

// What a process holds open, as /proc shows it, and descriptors this test program holds open
// the way a library may (without close-on-exec), for the tests of what a child inherits. Header
// only.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qelvo_test {

// Descriptor number -> what it names ("/dev/null", "pipe:[123]", "socket:[456]", a path) in
// process `pid`.
inline std::map<int, std::string> open_descriptors(int pid) {
  std::map<int, std::string> open;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), link_error);
    if (!link_error) open[std::stoi(entry.path().filename().string())] = target.string();
  }
  return open;
}

// A writable file and a pipe this program holds open without close-on-exec, as the log file and
// a session bus's dbus-launch pipe are held.
class InheritableDescriptors {
 public:
  explicit InheritableDescriptors(const std::string& file) : path_(file) {
    file_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (file_ < 0 || ::pipe(pipe_) != 0) throw std::runtime_error("cannot open the inheritable descriptors");
  }
  ~InheritableDescriptors() {
    ::close(file_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

  // True when one of `open` names the file or the pipe.
  bool among(const std::map<int, std::string>& open) const {
    const std::map<int, std::string> mine = open_descriptors(::getpid());
    for (const auto& [fd, target] : open) {
      if (target == path_ || target == mine.at(pipe_[0])) return true;
    }
    return false;
  }

 private:
  std::string path_;
  int file_ = -1;
  int pipe_[2] = {-1, -1};
};

}  // namespace qelvo_test
