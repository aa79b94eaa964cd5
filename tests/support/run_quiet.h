#pragma once

// Runs an outside tool for a test (fixture makers, reference decoders, locale setup): argv[0]
// looked up on PATH, no shell unless the test asks for one, standard input from /dev/null.
//
// The tool never sees the caller's environment. It gets tool_environment(): PATH (to find it),
// text in UTF-8 whatever the caller's locale (LC_ALL=C.UTF-8, present on every Debian 12), UTC,
// and HOME and TMPDIR in a scratch folder of this test program, so a tool's answer does not
// change with the user's LANG, TZ, home folder, temp folder or terminal.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/program_scratch.h"

namespace qelvo_test {

// HOME and TMPDIR of every tool a test runs.
inline const std::string& tool_scratch_dir() {
  static const ProgramScratch scratch("qelvo_tool_home");
  return scratch.path();
}

// The whole environment a tool gets ("NAME=value" entries); `extra` entries are appended and
// win over the defaults of the same name.
inline std::vector<std::string> tool_environment(const std::vector<std::string>& extra = {}) {
  const char* path = ::getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin"),
      "LC_ALL=C.UTF-8",
      "LANG=C.UTF-8",
      "TZ=UTC",
      "HOME=" + tool_scratch_dir(),
      "TMPDIR=" + tool_scratch_dir(),
  };
  for (const std::string& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  return env;
}

// Starts `args` with exactly the environment `env`, in `work_dir` when it is not empty, without
// waiting for it. The tool's standard output and error go to `output_file` (both to /dev/null when
// it is empty). Returns the child's process id, or -1 when it could not be started.
inline pid_t spawn_with_environment(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    const std::string& output_file = "",
                                    const std::string& work_dir = "") {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* out = output_file.empty() ? "/dev/null" : output_file.c_str();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  // The program starts with the signals as a shell gives them, whatever the test runner was
  // started with (a background job or nohup ignores SIGINT or SIGHUP, and the ignoring would be
  // inherited).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs `args` like spawn_with_environment and waits for it. Returns the exit status, or -1 when
// the tool could not be started or did not exit normally.
inline int run_with_environment(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                const std::string& output_file = "", const std::string& work_dir = "") {
  const pid_t pid = spawn_with_environment(args, env, output_file, work_dir);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool's exit status under tool_environment(), output discarded; -1 when it could not be
// started or did not exit normally.
inline int run_quiet(const std::vector<std::string>& args) {
  return run_with_environment(args, tool_environment());
}

// Whether `tool` is an executable file in one of the folders of PATH.
inline bool tool_on_path(const std::string& tool) {
  const char* path = ::getenv("PATH");
  if (path == nullptr) return false;
  const std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Under CI (CI set to anything but "" or "false") a tool that the setup script installs must be
// there: tests fail instead of skipping.
inline bool running_in_ci() {
  const char* ci = ::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

}  // namespace qelvo_test
