/*
 * Runs a child program to its end and collects its output, or starts one and hands it to the
 * caller as a ChildProcess. Both ways spawn through spawn_child, which gives the child its own
 * process group, so a SIGKILL sent to -pid reaches its helpers too. run repeats one cycle: check
 * for cancel, check the deadline, wait briefly while draining the pipe, then ask waitpid. After
 * start the caller does this work itself with wait_for, kill_group and the returned descriptor. A
 * pid may be signalled only until the child is reaped, which finished_ records in ChildProcess.
 */
#include "core/process_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/process_spawn.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait in run between two looks at the cancel callback and the deadline.
constexpr int kSliceMs = 50;
// How long kill_and_reap keeps asking for the child after SIGKILL before giving up.
constexpr int kKillWaitMs = 5000;
constexpr std::size_t kReadChunk = 4096;

// Reads what the pipe holds right now (the read end is non-blocking) into the result.
void drain_pipe(int fd, ProcessResult& result, std::uint64_t max_output_bytes) {
  if (fd < 0) return;
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means every write end is closed; a negative value here includes EAGAIN, an empty pipe.
    // Either way there is nothing more to read now.
    if (n <= 0) return;
    // With a limit of 0 the data is still read, so the child cannot block on a full pipe, and
    // output_truncated stays false.
    if (max_output_bytes == 0) continue;
    // With a limit of 5000, a first read of 4096 bytes leaves room for 904; a second one of 4096
    // keeps 904 and sets output_truncated. Reading goes on after that with nothing kept.
    const std::uint64_t room =
        result.output.size() < max_output_bytes ? max_output_bytes - result.output.size() : 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n)));
    result.output.append(chunk, take);
    if (take < static_cast<std::size_t>(n)) result.output_truncated = true;
  }
}

// Ends the child's whole process group and reaps the child within the grace time.
bool kill_and_reap(pid_t pid, int& status) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // A killed process may take a while to disappear, so the wait polls with WNOHANG and is bounded.
  // The deadline is tested after waitpid, which gives at least one attempt.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kKillWaitMs);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::uint32_t exit_code_from_status(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // SIGKILL is 9, so a killed child gives 137. A child that itself exits with 137 looks the same.
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 0;
}

// Starts the child in a process group of its own, with default signal handling and an empty
// signal mask; output goes to `output_fd` (stdin from /dev/null) when that is open. Returns
// posix_spawn's error number (0 on success).
int spawn_child(const ProcessRequest& request, int output_fd, pid_t& pid) {
  SpawnPlan plan;
  plan.executable = request.executable;
  plan.argv.reserve(request.arguments.size() + 1);
  plan.argv.push_back(request.executable);
  plan.argv.insert(plan.argv.end(), request.arguments.begin(), request.arguments.end());
  // Points into the request without a copy, which holds because the plan is used up before this
  // function returns.
  if (request.environment) plan.environment = &*request.environment;
  plan.working_directory = request.working_directory;
  // Own process group, so a time-out or cancel ends the child's helpers too.
  plan.group = SpawnPlan::Group::own;
  // Ignored signals stay ignored across exec, so these are reset by name. A non-empty list is also
  // what makes spawn_process clear the signal mask.
  plan.default_signals = {SIGPIPE, SIGINT, SIGTERM};
  if (output_fd >= 0) {
    if (!request.inherit_stdin) plan.stdio[0] = SpawnPlan::kDevNull;
    plan.stdio[1] = output_fd;
    plan.stdio[2] = output_fd;
  }
  return spawn_process(plan, pid);
}

}  // namespace

std::string quote_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  // Length of the backslash run not yet written; the character after it decides whether the run is
  // doubled.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // Backslashes before a quote are doubled and one more escapes the quote: none become one,
      // one becomes three.
      out.append(2 * backslashes + 1, '\\');
      out.push_back('"');
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      out.push_back(c);
      backslashes = 0;
    }
  }
  // A run at the end is doubled so that it cannot escape the closing quote: an argument ending in
  // one backslash ends in two.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string display_command_line(const ProcessRequest& request) {
  std::string out = quote_argument(request.executable);
  for (const auto& a : request.arguments) {
    out.push_back(' ');
    out += quote_argument(a);
  }
  return out;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), finished_(other.finished_), exit_code_(other.exit_code_) {
  // The source must forget the pid, or its destructor would kill the child that now belongs to
  // this object.
  other.pid_ = -1;
  other.finished_ = false;
  other.exit_code_ = 0;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Without this test, assigning an object to itself would kill its own child. Otherwise the child
  // held so far is ended before its pid is overwritten.
  if (this != &other) {
    kill_group();
    pid_ = other.pid_;
    finished_ = other.finished_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
    other.finished_ = false;
    other.exit_code_ = 0;
  }
  return *this;
}

// For a child still running this may block for up to the kill grace time.
ChildProcess::~ChildProcess() { kill_group(); }

// Only records the outcome; the caller has already collected the status with waitpid.
void ChildProcess::reap(int status) {
  finished_ = true;
  exit_code_ = exit_code_from_status(status);
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  // Gives false for a child that was never started and true for one that has already ended.
  if (!started() || finished_) return finished_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // With WNOHANG, waitid also returns 0 when nothing has ended. The zeroed si_pid then stays 0
    // and does not match pid_.
    siginfo_t info{};
    // WNOWAIT keeps the child a zombie, so its id still names its group while the rest of the
    // group is killed.
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      // waitid has already seen the child end, so this call collects it without a real wait and is
      // repeated only after an interruption. From here on the pid may be reused.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reap(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): nothing left to wait for.
      finished_ = true;
      // The real status is lost, so a non-zero code keeps this from looking like success.
      exit_code_ = 1;
      return true;
    }
    const auto now = Clock::now();
    // Tested after the look at the child, so a timeout of zero still polls once.
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
  }
}

void ChildProcess::kill_group() {
  // Once the child is reaped its number may belong to another process, so no signal may be sent.
  if (!started() || finished_) return;
  int status = 0;
  if (kill_and_reap(pid_, status)) {
    reap(status);
  } else {
    // The child was not collected in time or is no longer ours. It is marked finished with 137, so
    // later calls and the destructor leave the pid alone.
    finished_ = true;
    exit_code_ = 128u + static_cast<std::uint32_t>(SIGKILL);
  }
}

ProcessStart ProcessRunner::start(const ProcessRequest& request) {
  ProcessStart out;
  out.command_line = display_command_line(request);
  if (request.executable.empty()) {
    out.error = "Process executable path is empty.";
    return out;
  }
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of other programs this process starts; the child gets its end
  // through dup2, which clears the flag on the new descriptor.
  if (request.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    out.spawn_errno = errno;
    out.error = "pipe2 failed.";
    return out;
  }
  pid_t pid = -1;
  const int spawn_error = spawn_child(request, pipe_fds[1], pid);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);  // the pipe breaks when the child's copies close
  if (spawn_error != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    out.spawn_errno = spawn_error;
    out.error = "posix_spawn failed.";
    return out;
  }
  // From here the returned object owns the child, and dropping it kills the group.
  out.child = ChildProcess(static_cast<int>(pid));
  out.output_fd = pipe_fds[0];
  return out;
}

ProcessResult ProcessRunner::run(const ProcessRequest& request) {
  ProcessResult result;
  result.command_line = display_command_line(request);
  if (request.executable.empty()) {
    result.error = "Process executable path is empty.";
    return result;
  }
  // A cancel before the start leaves exit_code at 0, unlike one during the run, which sets
  // kProcessCancelledExitCode.
  if (request.is_cancelled && request.is_cancelled()) {
    result.cancelled = true;
    result.error = "Process cancelled.";
    return result;
  }

  int pipe_fds[2] = {-1, -1};
  if (request.capture_output) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      result.error = "pipe2 failed.";
      return result;
    }
    ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  }

  // Taken before the spawn, so the time-out and elapsed_ms include the time spent starting the
  // child.
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawn_error = spawn_child(request, pipe_fds[1], pid);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);  // the pipe breaks when the child's copies close
  if (spawn_error != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    result.error = "posix_spawn failed.";
    result.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return result;
  }

  const bool has_timeout = request.timeout_seconds >= 1 && request.timeout_seconds < 4294967u;
  // Without a time-out this equals start and is not consulted.
  const auto deadline = start + std::chrono::seconds(has_timeout ? request.timeout_seconds : 0);
  int status = 0;
  bool reaped = false;
  for (;;) {
    // Checked before the deadline, so a run that meets both at once is reported as cancelled.
    if (request.is_cancelled && request.is_cancelled()) {
      result.cancelled = true;
      result.error = "Process cancelled.";
      reaped = kill_and_reap(pid, status);
      result.exit_code = kProcessCancelledExitCode;
      break;
    }
    int slice = kSliceMs;
    if (has_timeout) {
      const auto now = Clock::now();
      if (now >= deadline) {
        // No error text is set here, which is why the final ok test looks at timed_out separately.
        result.timed_out = true;
        reaped = kill_and_reap(pid, status);
        result.exit_code = kProcessTimedOutExitCode;
        break;
      }
      // The cast drops the fraction, so one is added: 3.4 ms left gives a wait of 4 ms, not one
      // that ends just before the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      if (left < slice) slice = static_cast<int>(left);
    }
    if (pipe_fds[0] >= 0) {
      pollfd pfd{pipe_fds[0], POLLIN, 0};
      ::poll(&pfd, 1, slice);
      drain_pipe(pipe_fds[0], result, request.max_output_bytes);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      result.exit_code = exit_code_from_status(status);
      break;
    }
    if (r < 0 && errno != EINTR) {
      result.error = "waitpid failed.";
      break;
    }
  }
  (void)reaped;
  // The child may have written between the last drain and its end. The read end is non-blocking,
  // so a helper still holding the write end cannot stall this read.
  if (pipe_fds[0] >= 0) {
    drain_pipe(pipe_fds[0], result, request.max_output_bytes);
    ::close(pipe_fds[0]);
  }
  result.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  // A cancel needs no test of its own, because it sets error.
  result.ok = !result.timed_out && result.error.empty() && result.exit_code == 0;
  return result;
}

}  // namespace ryn
