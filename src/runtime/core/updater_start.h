#pragma once

// Starting the updater helper for a verified update package. The update client's launcher
// (validation, staging of the helper, its start) is reached through a function installed at
// start; without one every start fails with "Cannot launch updater helper.".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/platform_services.h"
#include "update/updater_launch.h"

namespace ryn::gui::runtime {

// What the updater helper is started with (the update library's record).
using UpdaterLaunchRequest = ryn::UpdaterLaunchRequest;

// Validates the request, stages the helper and starts it; false with an error text otherwise.
using UpdaterLaunchFunction = std::function<bool(const UpdaterLaunchRequest& request, std::string* error)>;
void set_updater_launch_function(UpdaterLaunchFunction launch);

// Fills the launch request for this process (readlink /proc/self/exe, getpid) and launches:
// "updater_started_closing" on success, "launch_failed" otherwise. The program is not closed here.
ProductGuiPlatformUpdateResult start_updater_helper(const ProductGuiUpdaterStartRequest& request);

// Tests: the executable the request names instead of /proc/self/exe; empty restores it.
void set_current_executable_for_testing(std::string path);

}  // namespace ryn::gui::runtime
