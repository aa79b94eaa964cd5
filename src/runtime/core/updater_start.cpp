/*
 * Builds a launch request from the running process and the caller's download details, passes it to
 * an installed launcher and turns the outcome into a result record. One mutex guards both the
 * launcher and the executable override. A start takes it twice, each time just long enough to copy
 * a value, so neither the path lookup nor the launch runs under the lock.
 */
#include "runtime/core/updater_start.h"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace ryn::gui::runtime {
namespace {

std::mutex launch_mutex;
UpdaterLaunchFunction& launch_function() {
  static UpdaterLaunchFunction function;
  return function;
}

std::string& executable_override() {
  static std::string path;
  return path;
}

// Returns a copy, so a launcher that itself calls set_updater_launch_function does not deadlock on
// the non-recursive mutex.
UpdaterLaunchFunction current_launch_function() {
  const std::lock_guard<std::mutex> lock(launch_mutex);
  return launch_function();
}

ProductGuiPlatformUpdateResult launch_failed(std::string message) {
  ProductGuiPlatformUpdateResult result;
  result.handled = true;
  result.ok = false;
  result.code = "launch_failed";
  result.message = std::move(message);
  return result;
}

}  // namespace

void set_updater_launch_function(UpdaterLaunchFunction launch) {
  const std::lock_guard<std::mutex> lock(launch_mutex);
  launch_function() = std::move(launch);
}

void set_current_executable_for_testing(std::string path) {
  const std::lock_guard<std::mutex> lock(launch_mutex);
  executable_override() = std::move(path);
}

ProductGuiPlatformUpdateResult start_updater_helper(const ProductGuiUpdaterStartRequest& request) {
  std::error_code ec;
  std::filesystem::path executable;
  {
    const std::lock_guard<std::mutex> lock(launch_mutex);
    executable = executable_override();
  }
  // With an override set, ec stays clear and the link is not read; a failed read sets ec instead
  // of throwing.
  if (executable.empty()) executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return launch_failed("Cannot resolve current executable path.");

  UpdaterLaunchRequest launch;
  launch.pid = static_cast<std::uint32_t>(::getpid());
  launch.download_url = request.download_url;
  launch.fallback_download_url = request.fallback_download_url;
  launch.sha256 = request.sha256;
  launch.required_payload_files = request.required_payload_files;
  // For /opt/app/gui the target is /opt/app and the restart path stays /opt/app/gui.
  launch.target_dir = executable.parent_path().string();
  launch.restart_exe = executable.string();
  launch.require_signed_payload_binaries = true;

  std::string error;
  const UpdaterLaunchFunction launcher = current_launch_function();
  // An empty function is caught first, as calling it would throw std::bad_function_call; error is
  // then still empty and the general text is used.
  if (!launcher || !launcher(launch, &error)) {
    return launch_failed(error.empty() ? "Cannot launch updater helper." : error);
  }
  ProductGuiPlatformUpdateResult result;
  result.handled = true;
  result.ok = true;
  result.code = "updater_started_closing";
  result.message = "Updater helper launched. Closing application for update.";
  return result;
}

}  // namespace ryn::gui::runtime
