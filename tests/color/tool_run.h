#pragma once

// Runs an outside tool for the colour tests with an explicit environment (C.UTF-8 locale, UTC,
// HOME and TMPDIR inside the test's own folder), never a shell, and captures its standard output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace color_test {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool could not run or did not exit normally
  std::string out;  // standard output
};

// `work_dir` receives the captured output and serves as HOME and TMPDIR; `cwd` (when not empty)
// is the tool's working folder.
inline ToolResult run_tool(const std::vector<std::string>& args, const std::string& work_dir,
                           const std::string& cwd = {}) {
  ToolResult result;
  const std::string out_path = work_dir + "/tool_stdout.txt";
  std::vector<std::string> env_text = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                       "LC_ALL=C.UTF-8",
                                       "LANG=C.UTF-8",
                                       "TZ=UTC",
                                       "HOME=" + work_dir,
                                       "TMPDIR=" + work_dir};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // The tool is looked up on the explicit PATH above, not on the caller's.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
      const std::string candidate = dir + program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = qelvo_test::read_all(out_path);
  return result;
}

inline bool tool_available(const std::string& name) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// True when the tests run under CI (CI=true), where a missing tool is a failure, not a skip.
inline bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace color_test
