#pragma once

// The updater program after main: the build identity on request, the options read into one
// launch request, its validation, the start without arguments, and the exit codes (0 done,
// 2 any failure, 18 an archive installation that must migrate first).

#include <string>
#include <vector>

#include "update/updater_launch.h"
#include "updater/updater_ui.h"

namespace ryn::updater {

inline constexpr int kUpdaterExitOk = 0;
inline constexpr int kUpdaterExitFailed = 2;
inline constexpr int kUpdaterExitArchiveMigration = 18;

// The rest of `argument` after name + "=" when it starts with exactly that; else empty.
std::string read_option_value(const std::string& argument, const std::string& name);

// Every argument after the program name, as the options table reads them: unknown, misspelt and
// empty options are ignored, a repeated option keeps its last value, and every
// --required-payload-file value is collected in order.
UpdaterLaunchRequest parse_updater_options(const std::vector<std::string>& arguments);

// True when an argument after the program name is exactly "--print-app-version-json".
bool wants_version_json(const std::vector<std::string>& arguments);

// The whole program after main (arguments[0] is the program). Diagnostics were started by main
// unless the identity was asked for.
int run_updater(const std::vector<std::string>& arguments, UpdaterUi& ui);

// The start without arguments: the archive guard, then qelvo_gui (or the legacy ryn_rip_gui)
// beside the updater, started with "--show-update-status".
int run_updater_without_arguments(UpdaterUi& ui);

}  // namespace ryn::updater
