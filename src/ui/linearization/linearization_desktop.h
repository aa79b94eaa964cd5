#pragma once

// The runners of the linearisation dialogs in the runtime's desktop table. GUI thread only.

#include "runtime/core/runtime_desktop.h"

namespace ryn::qtui {

// Fills the Draft Linearization, Linearization Settings and linearisation wizard slots.
void add_linearization_dialogs(gui::runtime::ProductGuiRuntimeDesktop& desktop);

}  // namespace ryn::qtui
