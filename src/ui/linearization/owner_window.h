#pragma once

// The owner window of a linearisation dialog, disabled while the dialog runs: only a window
// that exists and is enabled is touched, and it is enabled again and activated when the guard
// ends (also when an exception passes), when it still exists. GUI thread only.

#include <cstdint>

#include "ui/theme/qt_runtime_desktop.h"

namespace ryn {

class ScopedOwnerWindowDisable {
 public:
  explicit ScopedOwnerWindowDisable(std::uint64_t owner) : owner_(owner) {
    if (owner_ == 0 || !ops_.is_window(owner_) || !ops_.is_enabled(owner_)) return;
    ops_.set_enabled(owner_, false);
    disabled_ = true;
  }
  ~ScopedOwnerWindowDisable() {
    if (!disabled_ || !ops_.is_window(owner_)) return;
    ops_.set_enabled(owner_, true);
    ops_.activate(owner_);
  }
  ScopedOwnerWindowDisable(const ScopedOwnerWindowDisable&) = delete;
  ScopedOwnerWindowDisable& operator=(const ScopedOwnerWindowDisable&) = delete;

 private:
  qtui::QtModalOwnerWindowOps ops_;
  std::uint64_t owner_ = 0;
  bool disabled_ = false;
};

}  // namespace ryn
