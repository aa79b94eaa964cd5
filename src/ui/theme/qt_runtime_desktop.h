#pragma once

// The runtime's desktop table filled by the Qt layer: the file choosers and message boxes of this
// library and the owner-window operations of the modal launches (QWidget::find, isWindow,
// isEnabled, setEnabled, activateWindow) and the About window. The other dialog runners belong
// to the dialog libraries, which add theirs to the table before it is installed.

#include <cstdint>

#include "runtime/core/runtime_desktop.h"

namespace ryn::qtui {

class QtModalOwnerWindowOps final : public gui::runtime::ModalOwnerWindowOps {
 public:
  bool is_window(std::uint64_t window_id) override;
  bool is_enabled(std::uint64_t window_id) override;
  void set_enabled(std::uint64_t window_id, bool enabled) override;
  void activate(std::uint64_t window_id) override;
};

gui::runtime::ProductGuiRuntimeDesktop make_qt_runtime_desktop();

}  // namespace ryn::qtui
