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

namespace ryn::gui::runtime {

// What the updater helper is started with.
struct UpdaterLaunchRequest {
  std::uint32_t pid = 0;  // this process: the helper waits for it to end
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::string target_dir;   // the executable's folder
  std::string restart_exe;  // the executable
  std::string restart_args;
  std::vector<std::string> required_payload_files;
  bool require_signed_payload_binaries = false;
};

// Validates the request, stages the helper and starts it; false with an error text otherwise.
using UpdaterLaunchFunction = std::function<bool(const UpdaterLaunchRequest& request, std::string* error)>;
void set_updater_launch_function(UpdaterLaunchFunction launch);

// Fills the launch request for this process (readlink /proc/self/exe, getpid) and launches:
// "updater_started_closing" on success, "launch_failed" otherwise. The program is not closed here.
ProductGuiPlatformUpdateResult start_updater_helper(const ProductGuiUpdaterStartRequest& request);

}  // namespace ryn::gui::runtime
