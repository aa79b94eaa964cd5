#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ryn {

struct ProcessRequest {
  std::string executable;               // path of the program (no PATH search)
  std::vector<std::string> arguments;   // passed as an argv vector, never through a shell
  std::string working_directory;        // empty: the caller's
  std::uint32_t timeout_seconds = 0;    // 0 (or 4294967 and more): no time-out
  bool hide_window = false;             // nothing to do on this platform
  bool capture_output = false;          // stdout and stderr into one pipe
  std::uint64_t max_output_bytes = 0;   // most captured bytes kept; 0 = read and discard
  std::function<bool()> is_cancelled;   // polled about every 50 ms; true ends the run
  // "NAME=value" entries the child gets in place of this process's environment; unset: environ.
  std::optional<std::vector<std::string>> environment;
  bool inherit_stdin = false;  // with captured output: the caller's stdin instead of /dev/null
};

struct ProcessResult {
  bool ok = false;  // ran to its end, no time-out, no error, exit code 0
  bool timed_out = false;
  bool cancelled = false;
  std::uint32_t exit_code = 0;  // 124 after a time-out, 1223 after a cancel; 128+signal when killed
  std::uint64_t elapsed_ms = 0;
  std::string command_line;  // quoted, for display and logs
  std::string error;         // empty or one of the runner's messages
  std::string output;
  bool output_truncated = false;
};

inline constexpr std::uint32_t kProcessTimedOutExitCode = 124;
inline constexpr std::uint32_t kProcessCancelledExitCode = 1223;

// A child started by ProcessRunner::start, in its own process group, that the caller watches
// in slices of its own choosing. Destroying a child that still runs kills its whole group and
// reaps it, so no path out of a caller leaves it running. Move-only; one thread at a time.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Waits up to `timeout` for the child to end; true once it has ended (and is reaped). When it
  // ends, whatever it left running in its process group is killed first (the group leader is
  // still a zombie then, so its id cannot have been reused).
  bool wait_for(std::chrono::milliseconds timeout);
  // Kills the whole process group and reaps the child; nothing once it has ended.
  void kill_group();
  bool finished() const { return finished_; }
  // The exit code once finished (128 + signal when killed), else 0.
  std::uint32_t exit_code() const { return exit_code_; }

 private:
  friend class ProcessRunner;
  explicit ChildProcess(int pid) : pid_(pid) {}
  void reap(int status);

  int pid_ = -1;
  bool finished_ = false;
  std::uint32_t exit_code_ = 0;
};

struct ProcessStart {
  ChildProcess child;      // started() only on success
  int spawn_errno = 0;     // errno of the call that failed (pipe2 or posix_spawn)
  std::string error;       // empty, "Process executable path is empty.", "pipe2 failed." or "posix_spawn failed."
  std::string command_line;
  // With capture_output: the read end (close-on-exec, blocking) of the pipe that carries the
  // child's stdout and stderr; the caller owns and closes it. -1 otherwise.
  int output_fd = -1;
};

// Starts the child in its own process group (time-outs and cancels kill the whole group) and
// waits for it. Never throws for a failed start or wait. Messages: "Process executable path is
// empty.", "Process cancelled.", "pipe2 failed.", "posix_spawn failed.", "waitpid failed.".
class ProcessRunner {
 public:
  static ProcessResult run(const ProcessRequest& request);
  // Starts the child (argv vector, own process group, the request's working folder and
  // environment; with capture_output its stdout and stderr go into one pipe whose read end is
  // returned; the time-out and cancel fields are the caller's to apply) and returns at once.
  static ProcessStart start(const ProcessRequest& request);
};

// Windows-style quoting used for display: unchanged unless empty or holding blank, tab or '"'.
std::string quote_argument(const std::string& argument);
std::string display_command_line(const ProcessRequest& request);

}  // namespace ryn
