#include "core/termination_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <ctime>
#include <thread>

#include "core/signal_default.h"

namespace ryn {
namespace {

// Enough for every printer file a process writes at once (up to eight sheets, each with its
// stream and a preflight) and for a few more writers.
constexpr int kSlotCount = 64;
constexpr std::size_t kPathBytes = PATH_MAX;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

enum SlotState : std::uint32_t { kFree = 0, kChanging = 1, kArmed = 2 };

// A path is written only while its slot is kChanging; every change of the path bumps the
// generation, so the handler, which cannot wait, keeps a copy only when the slot was armed with
// the same generation before and after it copied.
struct Slot {
  std::atomic<std::uint32_t> state{kFree};
  std::atomic<std::uint64_t> generation{0};
  char path[kPathBytes] = {};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

Slot g_slots[kSlotCount];
std::once_flag g_install_once;

// The orderly end: the descriptor the program watches (-1: none made), whether a signal is to be
// handed over rather than end the process, and the signal that asked (0: none yet).
std::atomic<int> g_orderly_fd{-1};
std::atomic<bool> g_orderly{false};
std::atomic<int> g_orderly_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The holds of a later signal: how many live, the signal that waits for them (0: none), and the
// descriptor that wakes the thread which ends the process once they are gone or their time is up
// (-1: none could be made, and a hold changes nothing).
std::atomic<int> g_holds{0};
std::atomic<int> g_held_signal{0};
std::atomic<int> g_hold_fd{-1};
std::once_flag g_hold_once;
// Never destroyed: the thread that waits on them may still run while the statics are destroyed.
std::mutex& g_hold_mutex = *new std::mutex;
std::condition_variable& g_holds_gone = *new std::condition_variable;

// The log a signal's end writes its line to: two path buffers, the one in force named by the
// index (-1: no log), written by the setter into the other one first; and local time's offset
// from UTC, as the log's own lines take their time in local time and localtime is no call for
// a handler.
char g_log_paths[2][kPathBytes] = {};
std::atomic<int> g_log_index{-1};
std::atomic<long> g_log_utc_offset{0};
std::mutex& g_log_mutex = *new std::mutex;  // setters only; the handler never takes it
static_assert(std::atomic<long>::is_always_lock_free);

void append_text(char* line, std::size_t& used, std::size_t size, const char* text) {
  while (*text != '\0' && used + 1 < size) line[used++] = *text++;
}

void append_two_digits(char* line, std::size_t& used, std::size_t size, long value) {
  const char digits[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), '\0'};
  append_text(line, used, size, digits);
}

// "HH:MM:SS [WARN ] QELVO received SIGTERM again while it was ending: it ends now." at the end of
// the log, as the logger writes its lines. Only open, write and close: no lock, no allocation.
void log_end_by_signal(int sig) {
  const int index = g_log_index.load(std::memory_order_acquire);
  if (index < 0) return;
  const int fd = ::open(g_log_paths[index], O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  // Only the log's own file, as its open left it (core/json_file_io.h's open_stored_file).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr long kDay = 86400;
  const long local = static_cast<long>((now.tv_sec + g_log_utc_offset.load(std::memory_order_relaxed)) % kDay);
  const long second = local < 0 ? local + kDay : local;
  char line[192];
  std::size_t used = 0;
  append_two_digits(line, used, sizeof line, second / 3600);
  append_text(line, used, sizeof line, ":");
  append_two_digits(line, used, sizeof line, second / 60 % 60);
  append_text(line, used, sizeof line, ":");
  append_two_digits(line, used, sizeof line, second % 60);
  append_text(line, used, sizeof line, " [WARN ] QELVO received ");
  const char* name = termination_signal_name(sig);
  append_text(line, used, sizeof line, name != nullptr ? name : "a signal");
  // The orderly end took a signal before this one: the program was ending as Exit does.
  const bool again = g_orderly.load(std::memory_order_acquire) && g_orderly_signal.load(std::memory_order_acquire) != 0;
  append_text(line, used, sizeof line, again ? " again while it was ending: it ends now." : ": it ends now.");
  line[used++] = '\n';
  const ssize_t written = ::write(fd, line, used);
  (void)written;
  ::close(fd);
}

void remove_registered_files() {
  char copy[kPathBytes];
  for (Slot& slot : g_slots) {
    const std::uint64_t generation = slot.generation.load(std::memory_order_acquire);
    if (slot.state.load(std::memory_order_acquire) != kArmed) continue;
    std::size_t n = 0;
    while (n + 1 < kPathBytes && slot.path[n] != '\0') {
      copy[n] = slot.path[n];
      ++n;
    }
    copy[n] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.state.load(std::memory_order_acquire) != kArmed ||
        slot.generation.load(std::memory_order_acquire) != generation) {
      continue;
    }
    ::unlink(copy);
  }
}

// The end a signal makes: said in the log, the registered files removed (a diagnostics session's
// file among them: the end was asked for, it is no crash), then the signal's default action, as
// if no handler had been there: it ends the process when the handler returns (or at once on the
// thread that waited for the holds, where the signals are not blocked).
void end_by_signal(int sig) {
  log_end_by_signal(sig);
  remove_registered_files();
  raise_with_default_action(sig);
}

// True when the signal is handed to the program: the orderly end is on and no signal asked for it
// before (one of several signals at once wins; the others end the process).
bool hand_over(int sig) {
  if (!g_orderly.load(std::memory_order_acquire)) return false;
  int none = 0;
  if (!g_orderly_signal.compare_exchange_strong(none, sig, std::memory_order_acq_rel)) return false;
  const int fd = g_orderly_fd.load(std::memory_order_acquire);
  const std::uint64_t one = 1;
  return fd >= 0 && ::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

// True when a later signal waits for the holds: the orderly end took a signal before, a hold
// lives, and the thread that ends the process for it was woken.
bool hold_back(int sig) {
  if (!g_orderly.load(std::memory_order_acquire) || g_orderly_signal.load(std::memory_order_acquire) == 0 ||
      g_holds.load(std::memory_order_acquire) <= 0) {
    return false;
  }
  const int fd = g_hold_fd.load(std::memory_order_acquire);
  if (fd < 0) return false;
  int none = 0;
  g_held_signal.compare_exchange_strong(none, sig, std::memory_order_acq_rel);  // the first one held ends it
  const std::uint64_t one = 1;
  return ::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

// Every thread that takes one of the signals removes the files itself (unlink is idempotent), so
// no thread ends the process while another is still removing.
void on_termination_signal(int sig) {
  const int saved_errno = errno;
  if (hand_over(sig) || hold_back(sig)) {
    errno = saved_errno;
    return;
  }
  end_by_signal(sig);
  errno = saved_errno;
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  ::sigemptyset(&action.sa_mask);
  for (const int sig : kSignals) ::sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (const int sig : kSignals) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0) continue;
    // Ignored (nohup) or someone else's: that choice stands.
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

// The thread that ends the process for a held signal: once no hold lives, or when their time is
// up. The signal then ends it as it would have at once (the files removed, its default action).
void end_for_held_signals(int fd) {
  sigset_t ours;
  ::sigemptyset(&ours);
  for (const int sig : kSignals) ::sigaddset(&ours, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);  // its raise below must end the process here
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, -1) < 0) continue;  // EINTR: one of the signals was handled here
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
    const int sig = g_held_signal.load(std::memory_order_acquire);
    if (sig == 0) continue;
    {
      std::unique_lock<std::mutex> lock(g_hold_mutex);
      g_holds_gone.wait_for(lock, kSecondSignalHoldLimit,
                            [] { return g_holds.load(std::memory_order_acquire) <= 0; });
    }
    end_by_signal(sig);
  }
}

void start_hold_thread() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return;
  try {
    std::thread(end_for_held_signals, fd).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    return;
  }
  g_hold_fd.store(fd, std::memory_order_release);
}

}  // namespace

SecondSignalHold::SecondSignalHold() {
  std::call_once(g_hold_once, start_hold_thread);
  g_holds.fetch_add(1, std::memory_order_acq_rel);
}

SecondSignalHold::~SecondSignalHold() {
  {
    // Under the lock: the thread that ends the process never misses the last hold going.
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    g_holds.fetch_sub(1, std::memory_order_acq_rel);
  }
  g_holds_gone.notify_all();
}

int held_termination_signal() { return g_held_signal.load(std::memory_order_acquire); }

int register_termination_cleanup(const std::string& path) {
  if (path.empty() || path.size() >= kPathBytes || path.find('\0') != std::string::npos) return -1;
  std::call_once(g_install_once, install_handlers);
  for (int i = 0; i < kSlotCount; ++i) {
    Slot& slot = g_slots[i];
    std::uint32_t expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kChanging, std::memory_order_acq_rel)) {
      continue;
    }
    std::memcpy(slot.path, path.data(), path.size());
    slot.path[path.size()] = '\0';
    slot.generation.fetch_add(1, std::memory_order_acq_rel);
    slot.state.store(kArmed, std::memory_order_release);
    return i;
  }
  return -1;
}

void release_termination_cleanup(int slot_index) {
  if (slot_index < 0 || slot_index >= kSlotCount) return;
  Slot& slot = g_slots[slot_index];
  slot.state.store(kChanging, std::memory_order_release);
  slot.generation.fetch_add(1, std::memory_order_acq_rel);
  slot.state.store(kFree, std::memory_order_release);
}

int enable_orderly_termination() {
  std::call_once(g_install_once, install_handlers);
  int fd = g_orderly_fd.load(std::memory_order_acquire);
  if (fd < 0) {
    fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    g_orderly_fd.store(fd, std::memory_order_release);
  }
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
  g_orderly_signal.store(0, std::memory_order_release);
  g_held_signal.store(0, std::memory_order_release);
  g_orderly.store(true, std::memory_order_release);
  return fd;
}

void disable_orderly_termination() {
  g_orderly.store(false, std::memory_order_release);
  g_orderly_signal.store(0, std::memory_order_release);
}

const char* termination_signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return nullptr;
  }
}

void set_termination_log_file(const std::string& path, long utc_offset_seconds) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (path.empty() || path.size() >= kPathBytes || path.find('\0') != std::string::npos) {
    g_log_index.store(-1, std::memory_order_release);
    return;
  }
  const int next = g_log_index.load(std::memory_order_acquire) == 0 ? 1 : 0;
  std::memcpy(g_log_paths[next], path.data(), path.size());
  g_log_paths[next][path.size()] = '\0';
  g_log_utc_offset.store(utc_offset_seconds, std::memory_order_relaxed);
  g_log_index.store(next, std::memory_order_release);
}

int orderly_termination_signal() { return g_orderly_signal.load(std::memory_order_acquire); }

int termination_cleanup_count() {
  int count = 0;
  for (const Slot& slot : g_slots) count += slot.state.load() == kArmed ? 1 : 0;
  return count;
}

}  // namespace ryn
