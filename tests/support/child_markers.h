#pragma once

// What a test and the child program it runs use to speak through the file system (a variable the
// parent sets for the child, marker files that are whole or not there), and the child itself.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_quiet.h"

namespace qelvo_test {

// The variable's value, or empty where it is not set.
inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Whole or not there: the other side may look at any moment.
inline void write_marker(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path part = path.string() + ".part";
  std::ofstream(part) << text;
  std::filesystem::rename(part, path);
}

// The environment this process runs in, an entry ("NAME=value") each.
inline std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// A child program a test starts, kills and starts again: this test program running only the test
// `filter` names (start), or another program (start_program). The child is killed and reaped at
// the latest when this goes.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() { kill(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // False where it could not be started. Its output and errors both go to `log`.
  bool start(const std::string& filter, std::vector<std::string> env, const std::filesystem::path& log) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    return start_program({exe, "--gtest_filter=" + filter}, std::move(env), log);
  }
  // `args` begins with the program's path. It takes the signals that end a program as a desktop
  // start gives them, whatever the test run was started with (spawn_with_environment).
  bool start_program(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& log) {
    kill();
    pid_ = spawn_with_environment(args, env, log.string());
    return pid_ > 0;
  }
  // SIGKILL, then waits for its end.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // False where it is not running or the signal could not be sent.
  bool signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }
  // The wait status once it ended, -1 when it did not within `limit`.
  int ended_status(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (pid_ > 0) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      ::usleep(20 * 1000);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace qelvo_test
