#pragma once

// What a test and the child program it runs use to speak through the file system: a variable the
// parent sets for the child, and marker files that are whole or not there.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Starts `exe` with `argv` and `envp` (each ending in a null), its output and errors both written
// to `log`. The child's process id, or -1 where it could not be started. The child takes the
// signals that end a program as a program started from a desktop does, whatever the test run
// was started with (a shell's background job ignores SIGINT, and nohup SIGHUP): the tests that
// send them see the program's own answer.
inline pid_t spawn_logged(const std::filesystem::path& exe, std::vector<char*>& argv,
                          std::vector<char*>& envp, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
  posix_spawnattr_setsigdefault(&attributes, &ending);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, exe.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// The same from the arguments and the environment as strings.
inline pid_t spawn_logged(const std::filesystem::path& exe, std::vector<std::string> args,
                          std::vector<std::string> env, const std::filesystem::path& log) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return spawn_logged(exe, argv, envp, log);
}

// The environment this process runs in, an entry ("NAME=value") each.
inline std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// This test program started again as a child that runs only the test `filter` names: the program
// side of a test that starts, kills and starts its program again. The child is killed and reaped
// at the latest when this goes.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() { kill(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // False where it could not be started. Its output and errors both go to `log`.
  bool start(const std::string& filter, std::vector<std::string> env, const std::filesystem::path& log) {
    kill();
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    pid_ = spawn_logged(exe, {exe, "--gtest_filter=" + filter}, std::move(env), log);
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
