#pragma once

// Files that must not outlive the process when it is ended by SIGTERM, SIGINT or SIGHUP (an
// operator's Ctrl+C, `kill`, `timeout`, a closed terminal): a writer registers its temporary
// file while it exists, and the handler removes every registered file before the process ends
// with the signal as before. A kill -9 cannot be caught; writers sweep the temporaries of ended
// processes instead.
//
// The handler takes no lock and allocates nothing: the paths wait in fixed slots, each guarded
// by a generation count, and the handler calls only unlink, sigaction and raise. A signal that
// was ignored or handled by someone else when the first file was registered is left alone.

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
