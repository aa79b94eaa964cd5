#pragma once

// A running copy of sleep(1) under a file name of the test's own, so that a test can show a
// "listed program is running" condition without blocking other tests side by side. Killed and
// removed when the test ends. Shared by the test programs (header only).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qelvo_test {

class StandInProcess {
 public:
  StandInProcess(const std::filesystem::path& folder, const std::string& name) : path_(folder / name) {
    std::error_code error;
    std::filesystem::copy_file("/bin/sleep", path_, error);
    if (error) return;
    const std::string file = path_.string();
    char seconds[] = "600";
    char* argv[] = {const_cast<char*>(file.c_str()), seconds, nullptr};
    if (posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~StandInProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  bool running() const { return pid_ > 0; }

 private:
  std::filesystem::path path_;
  pid_t pid_ = -1;
};

}  // namespace qelvo_test
