#pragma once

// The settings dialogs as runners of the runtime's desktop table. The program adds them to the
// table the Qt layer made before it installs it.

#include "runtime/core/runtime_desktop.h"

namespace ryn {

void add_settings_dialog_runners(gui::runtime::ProductGuiRuntimeDesktop& desktop);

}  // namespace ryn
