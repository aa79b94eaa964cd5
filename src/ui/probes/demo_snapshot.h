#pragma once

// The fixed sample content of the main window: a nest with one nested file, two files, one
// waiting RIP queue row, one painted preview sheet with one item and a start message in the
// log. The main-shell and runtime smoke probes start from it and the sample mode shows it; no
// runtime service, file or engine stands behind it.

#include "runtime/core/main_window_snapshot.h"

namespace ryn::qtui {

// A new, identical record on every call (only a language file that replaces UI text 430 changes
// the log's last line). Touches no global state and no file.
MainWindowSnapshot demo_main_window_snapshot();

}  // namespace ryn::qtui
