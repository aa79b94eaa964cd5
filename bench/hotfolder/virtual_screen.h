#pragma once

// An X server of the soak's own (Xvfb, 1366 x 768) for a program whose window the soak works as
// an operator does, with the keyboard (xdotool): the server picks its display itself
// (-displayfd), so two soaks on one machine never share one. Both tools come from Debian
// (xvfb, xdotool; scripts/install-deps installs them).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process_spawn.h"
#include "support/run_quiet.h"

namespace qelvo_bench {

class VirtualScreen {
 public:
  // Starts the server in `scratch` (its tools' output goes there); ok() says whether it runs.
  explicit VirtualScreen(std::filesystem::path scratch) : scratch_(std::move(scratch)) {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (!qelvo_test::tool_on_path(tool)) {
        why_ = std::string(tool) + " is not installed (Debian packages xvfb and xdotool; scripts/install-deps)";
        return;
      }
    }
    std::filesystem::create_directories(scratch_);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why_ = "no pipe for Xvfb's display number";
      return;
    }
    const int log = ::open((scratch_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<std::string> env = qelvo_test::tool_environment();
    ryn::SpawnPlan plan;
    plan.executable = executable_on_path("Xvfb");
    // The server writes its display number to its descriptor 3 once it takes connections.
    plan.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1366x768x24", "-nolisten", "tcp"};
    plan.environment = &env;
    plan.stdio = {ryn::SpawnPlan::kDevNull, log, log};
    plan.passed = {fds[1]};
    const int failed = ryn::spawn_process(plan, pid_);
    ::close(fds[1]);
    if (log >= 0) ::close(log);
    if (failed != 0) {
      ::close(fds[0]);
      pid_ = -1;
      why_ = "Xvfb could not be started";
      return;
    }
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start: " + read(scratch_ / "xvfb.log");
      stop();
      return;
    }
    display_ = ":" + number;
  }
  ~VirtualScreen() { stop(); }
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }

  // xdotool with these arguments on this screen: its output, or nothing when it failed.
  std::optional<std::string> xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    const std::filesystem::path out = scratch_ / "xdotool.out";
    if (qelvo_test::run_with_environment(command, qelvo_test::tool_environment({"DISPLAY=" + display_}),
                                         out.string()) != 0) {
      return std::nullopt;
    }
    return read(out);
  }
  // The first visible window of process `pid` whose name matches `name` (a regular expression),
  // waited for up to `limit`; empty when none came. (xdotool's search takes a window that meets
  // any one of its conditions unless told --all.)
  std::string window_of(pid_t pid, const std::string& name, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      if (const std::optional<std::string> found =
              xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", name})) {
        std::istringstream ids(*found);
        std::string id;
        if (ids >> id) return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return {};
  }

 private:
  // The tool's path in the first folder of PATH that holds it (tool_on_path found it).
  static std::string executable_on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
      const std::string candidate = folder + "/" + tool;
      if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return tool;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::filesystem::path scratch_;
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

}  // namespace qelvo_bench
