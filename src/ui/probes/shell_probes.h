#pragma once

// The short probes of the main shell and of the program's Qt application. Each returns its report
// as compact JSON text; a missing QApplication is reported, never thrown.

#include <string>

namespace ryn::qtui {

// Builds the main window over the demo snapshot without a runtime service, shows it, reads its
// structure, closes it and reports whether the shell came up and went away.
std::string ProbeQtRuntimeSmokeJson();

// Creates the application through an explicit owner, lets a second owner reuse it, shows and
// closes a dialog under it and destroys the owners again, without ever entering the event loop.
// Meant to run in a process that has no application yet.
std::string ProbeQtApplicationLifecycleJson();

}  // namespace ryn::qtui
