#pragma once

// Files that must not outlive the process when it is ended by SIGTERM, SIGINT or SIGHUP (an
// operator's Ctrl+C, `kill`, `timeout`, a closed terminal): a writer registers its temporary
// file while it exists, and the handler removes every registered file before the process ends
// with the signal as before. A kill -9 cannot be caught; writers sweep the temporaries of ended
// processes instead.
//
// The handler takes no lock and allocates nothing: the paths wait in fixed slots, each guarded
// by a generation count, and the handler calls only unlink, sigaction, raise, and open, write and
// close for its line in the program's log (set_termination_log_file). A signal
// that was ignored or handled by someone else when the handlers were installed is left alone.
//
// The desktop program ends on these signals as its own Exit does (a logout, a shutdown and `kill`
// send SIGTERM): while the orderly end is enabled the first of them is only noted and handed to
// the program through a descriptor it watches on its window thread; a second one while the
// program ends ends it at once, as above, except while a step that must not be cut holds it
// (SecondSignalHold below).

#include <chrono>
#include <string>

namespace ryn {

// Registers `path` for removal on those signals (installing the handlers on first use). Returns
// the slot to release, or -1 when the path is too long or all slots are taken (the file is then
// only swept later).
int register_termination_cleanup(const std::string& path);
// Forgets a slot (no-op for -1). Call it once the file is gone or published under its final
// name; the handler then never touches that path.
void release_termination_cleanup(int slot);

// The number of paths registered now (tests).
int termination_cleanup_count();

// From now on the first SIGTERM, SIGINT or SIGHUP does not end the process: it is noted
// (orderly_termination_signal) and the returned descriptor becomes readable. Every later one
// ends the process at once (once the holds below let it). Installs the handlers as a registration
// does. Returns an eventfd (non-blocking, close-on-exec; the process keeps it open), or -1 when
// none could be made: the signals then end the process as before. A new call forgets a signal
// noted before it.
int enable_orderly_termination();
// The signals end the process at once again (a caller that ends without needing the orderly end);
// a signal noted before is forgotten.
void disable_orderly_termination();
// The signal the orderly end was asked with; 0 while none was.
int orderly_termination_signal();

// "SIGTERM", "SIGINT" or "SIGHUP"; null for any other signal. Async-signal-safe.
const char* termination_signal_name(int sig);

// The program's log file: a signal that ends the process at once (one after the signal the
// orderly end took, or any one without the orderly end) appends a line to it first, in the log's
// own form ("HH:MM:SS [WARN ] QELVO received SIGTERM again while it was ending: it ends now."), its
// time local time by `utc_offset_seconds`. The logger sets it whenever it opens its file; an
// empty path: no line.
void set_termination_log_file(const std::string& path, long utc_offset_seconds);

// The longest a later signal waits for the holds below: what they wait for (a peer that answers
// nothing) cannot keep the process up beyond it.
inline constexpr std::chrono::milliseconds kSecondSignalHoldLimit{3000};

// While one lives, a signal after the one the orderly end took does not end the process at once:
// it ends it (the registered files removed, by that signal) as soon as no hold lives any more, and
// kSecondSignalHoldLimit after it came at the latest, whether or not the holds went by then. For a
// short step of the end that must reach its peer whole, such as telling a printer to stop the job
// it prints. Without the orderly end, or before its first signal, a hold changes nothing.
class SecondSignalHold {
 public:
  SecondSignalHold();
  ~SecondSignalHold();
  SecondSignalHold(const SecondSignalHold&) = delete;
  SecondSignalHold& operator=(const SecondSignalHold&) = delete;
};

// The later signal a hold keeps waiting; 0 while none does.
int held_termination_signal();

// Owns one registration for as long as it lives.
class TerminationCleanupGuard {
 public:
  TerminationCleanupGuard() = default;
  explicit TerminationCleanupGuard(const std::string& path)
      : slot_(register_termination_cleanup(path)) {}
  ~TerminationCleanupGuard() { release_termination_cleanup(slot_); }
  TerminationCleanupGuard(TerminationCleanupGuard&& other) noexcept : slot_(other.slot_) {
    other.slot_ = -1;
  }
  TerminationCleanupGuard& operator=(TerminationCleanupGuard&& other) noexcept {
    if (this != &other) {
      release_termination_cleanup(slot_);
      slot_ = other.slot_;
      other.slot_ = -1;
    }
    return *this;
  }
  TerminationCleanupGuard(const TerminationCleanupGuard&) = delete;
  TerminationCleanupGuard& operator=(const TerminationCleanupGuard&) = delete;

  void release() {
    release_termination_cleanup(slot_);
    slot_ = -1;
  }

 private:
  int slot_ = -1;
};

}  // namespace ryn
