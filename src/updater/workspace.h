#pragma once

// The update run's process and folder services: its private workspace, the running updater's
// own path, the relaunch of a staged copy when the updater runs from the folder it is to
// update, the choice of the program to start again (legacy names mapped to current ones) and
// that start.

#include <string>

#include "update/updater_launch.h"

namespace ryn::updater {

// A new private folder (0700) "qelvo_updater_<steady ns>_XXXXXX" in the temporary folder;
// empty on failure.
std::string create_updater_workspace();

// /proc/self/exe made weakly canonical; empty when it cannot be read. Tests may set the path
// (empty restores the real one).
std::string own_executable_path();
void set_own_executable_path_for_testing(std::string path);

// Both made weakly canonical and compared; when either cannot be, their absolute, lexically
// normalised forms.
bool paths_equivalent(const std::string& a, const std::string& b);

// When the updater runs from the target folder itself, starts a staged copy of the installed
// updater with the same request (relaunched = true). False with the helper's or the launch's
// text.
bool relaunch_installed_helper(const UpdaterLaunchRequest& request, bool& relaunched,
                               std::string* error);

// "ryn_rip_gui" -> target/"qelvo_gui", "ryn_rip" -> target/"qelvo" when that is an existing
// regular file; otherwise `restart_exe` as given.
std::string resolve_restart_executable(const std::string& restart_exe, const std::string& target_dir);

// Starts the program in a session of its own (argument vector: the program, then `arguments`
// as one element when not empty), with the updater's environment and working folder.
// "Invalid executable path." / "Cannot restart application after update.".
bool restart_application(const std::string& executable, const std::string& arguments,
                         std::string* error);

}  // namespace ryn::updater
