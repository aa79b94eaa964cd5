/*
 * Frees a program file that is still held by a running main program, so that it can be replaced.
 * The closing loop probes the file, narrows its holders to processes of this installation, signals
 * them, pauses and probes again. A delivered signal does not count as success: only a probe that
 * finds the file free does. Processes are signalled and waited for through pidfds, which stay
 * bound to one process even when its pid number is reused. The replaceable sleep is the only
 * shared state and has its own mutex.
 */
#include "updater/closing.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "update/update_trace.h"
#include "updater/updater_ui.h"
#include "updater/workspace.h"

namespace ryn::updater {

namespace fs = std::filesystem;

namespace {

std::mutex g_sleep_mutex;
std::function<void(int)> g_sleep;

// Copies the hook under the lock and calls it after the lock is released, so a long pause does not
// block set_closing_sleep_for_testing and a hook that calls it cannot deadlock.
void pause_ms(int milliseconds) {
  std::function<void(int)> sleep;
  {
    std::lock_guard lock(g_sleep_mutex);
    sleep = g_sleep;
  }
  if (sleep) {
    sleep(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

// Failure is -1 with errno set; on success the caller owns the descriptor and must close it.
int pidfd_open(std::uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int pidfd_send_signal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

std::string joined(const std::vector<std::uint32_t>& pids) {
  std::string text;
  for (std::size_t i = 0; i < pids.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(pids[i]);
  return text;
}

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 sequences, pass
// unchanged.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Polls the pidfd in slices until it is readable (the process ended) or the time is up.
bool wait_pidfd(int fd, std::uint64_t timeout_ms, UpdaterUi* ui) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Measured from the fixed start on a steady clock, so neither interrupted polls nor a changed
    // system time stretch the limit. A timeout of 0 returns false without polling.
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (elapsed >= timeout_ms) return false;
    // With a window the wait is cut into slices of at most 50 ms, so 120 ms becomes about 50, 50
    // and 20 with events handled in between. Without one, the slice is all the time left.
    const std::uint64_t slice = std::min<std::uint64_t>(timeout_ms - elapsed, ui != nullptr ? 50 : timeout_ms);
    pollfd p{fd, POLLIN, 0};
    // poll takes an int and waits without end on a negative one, so a longer slice is capped at
    // the largest int and the loop continues from there.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(slice, 2147483647)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (ui != nullptr) ui->drain_events();
  }
}

}  // namespace

void set_closing_sleep_for_testing(std::function<void(int)> sleep) {
  std::lock_guard lock(g_sleep_mutex);
  g_sleep = std::move(sleep);
}

bool wait_for_process_exit(std::uint32_t pid, std::uint64_t timeout_ms, std::string* error, UpdaterUi* ui) {
  if (pid == 0) return true;
  const int fd = pidfd_open(pid);
  if (fd < 0) return true;  // gone, or not ours to see
  const bool ended = wait_pidfd(fd, timeout_ms, ui);
  ::close(fd);
  if (!ended && error != nullptr) *error = "Timed out waiting for main process to exit.";
  return ended;
}

bool is_main_program_executable_name(const std::string& name) {
  const std::string n = lower_ascii(name);
  return n == "qelvo_gui" || n == "qelvo" || n == "ryn_rip_gui" || n == "ryn_rip";
}

std::string query_process_image_path(std::uint32_t pid) {
  std::error_code ec;
  const fs::path image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : image.string();
}

// A readable image path decides alone: name and folder must both match, so a copy running from
// another folder is not signalled. Without it, only the name from the probe is left to go by.
bool is_main_program_process(const LockOwner& owner, const std::string& target_dir) {
  const std::string image = query_process_image_path(owner.pid);
  if (image.empty()) return is_main_program_executable_name(owner.name);
  const fs::path path(image);
  return is_main_program_executable_name(path.filename().string()) &&
         paths_equivalent(path.parent_path().string(), target_dir);
}

std::vector<std::uint32_t> main_program_owner_pids(const LockProbeResult& probe, const std::string& target_dir) {
  std::vector<std::uint32_t> pids;
  for (const LockOwner& owner : probe.owners) {
    // A holder listed twice is signalled once per round: owner pids 0, 41, 41, 57 leave 41 and 57
    // to be checked.
    if (owner.pid == 0 || std::find(pids.begin(), pids.end(), owner.pid) != pids.end()) continue;
    if (is_main_program_process(owner, target_dir)) pids.push_back(owner.pid);
  }
  return pids;
}

bool force_close_process(std::uint32_t pid, std::string* error) {
  if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) {
    if (error != nullptr) *error = "Refusing to terminate invalid updater process id.";
    return false;
  }
  const int fd = pidfd_open(pid);
  if (fd < 0) {
    // The process ended after it was listed, which is the result wanted.
    if (errno == ESRCH) return true;
    if (error != nullptr) {
      *error = "Cannot open QELVO process for forced close, pid=" + std::to_string(pid) +
               ", code=" + std::to_string(errno);
    }
    return false;
  }
  if (pidfd_send_signal(fd, SIGKILL) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (code == ESRCH) return true;
    if (error != nullptr) {
      *error = "Cannot force close QELVO process, pid=" + std::to_string(pid) + ", code=" + std::to_string(code);
    }
    return false;
  }
  (void)wait_pidfd(fd, 5000, nullptr);
  ::close(fd);
  // True means that SIGKILL was accepted. The result of the wait is dropped; close_running_app
  // learns from its next probe whether the file is free.
  return true;
}

// Rounds: a file that a main program of this installation runs is polled every 500 ms for at
// most 240 rounds, with SIGTERM once, in the first round, and Force close offered; any other
// holder gets at most 12 probes 250 ms apart. The main program ends on SIGTERM as its File > Exit
// does, and ends at once on a second one: asking again would cut its end short.
bool close_running_app(const std::string& target, const std::string& target_dir, std::uint32_t main_pid,
                       UpdaterUi* ui, std::string* error) {
  // Starts at 1 because the first probe already counts. Neither this nor polls is reset when the
  // holder changes.
  int attempts = 1;
  int polls = 0;
  bool close_requested = false;
  for (;;) {
    LockProbeResult probe;
    if (probe_target_lock(target, main_pid, probe, nullptr)) {
      if (ui != nullptr) ui->set_force_close_available(false);
      return true;
    }
    const std::vector<std::uint32_t> pids = main_program_owner_pids(probe, target_dir);
    // 240 rounds of 500 ms are 120 seconds of pauses; after that a main program is handled like
    // any other holder.
    if (pids.empty() || polls >= 240) {
      if (ui != nullptr) ui->set_force_close_available(false);
      const int code = static_cast<int>(probe.error_code);
      // Only these three errors are retried: 12 probes with 11 pauses between them, 2750 ms in
      // all. Another error is reported at once.
      if ((code == EBUSY || code == EACCES || code == EPERM) && attempts != 12) {
        pause_ms(250);
        ++attempts;
        continue;
      }
      if (error != nullptr) *error = describe_lock_probe_failure(target, probe, attempts);
      return false;
    }
    ++polls;
    if (ui != nullptr) {
      ui->set_phase("Waiting for QELVO to close...",
                    "QELVO is still running. The updater asked it to close safely; use Force close "
                    "only if it is stuck.",
                    100);
      ui->set_force_close_available(true);
    }
    // Read in each round, so a click during a pause takes effect in the next one. If it is already
    // set in the first round, SIGKILL goes out with no SIGTERM before it.
    if (ui != nullptr && ui->force_close_requested()) {
      int terminated = 0;
      std::string last_error;
      for (const std::uint32_t pid : pids) {
        std::string kill_error;
        if (force_close_process(pid, &kill_error)) {
          ++terminated;
        } else {
          last_error = kill_error;
        }
      }
      write_update_trace_event("apply_force_close_locking_ryn_process",
                               {{"target", target},
                                {"pids", joined(pids)},
                                {"terminated", std::to_string(terminated)},
                                {"error", last_error},
                                {"owners", describe_lock_owner(probe.owners)}});
    } else if (!close_requested) {
      // Set before sending, so later rounds only wait and probe, whatever number of signals was
      // delivered.
      close_requested = true;
      int delivered = 0;
      for (const std::uint32_t pid : pids) {
        if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) continue;
        const int fd = pidfd_open(pid);
        if (fd < 0) continue;
        if (pidfd_send_signal(fd, SIGTERM) == 0) ++delivered;
        ::close(fd);
      }
      write_update_trace_event("apply_request_close_locking_ryn_process",
                               {{"target", target},
                                {"pids", joined(pids)},
                                {"wm_close_messages", std::to_string(delivered)},
                                {"owners", describe_lock_owner(probe.owners)}});
    }
    pause_ms(500);
  }
}

}  // namespace ryn::updater
