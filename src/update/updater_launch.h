#pragma once

// Handing a verified update over to the updater program: the launch request is validated, the
// installed updater next to the running program is copied into a fresh private folder (so the
// installation's files are free to be replaced), one trace record is written and the copy is
// started in a session of its own with an argument vector. The program closes afterwards.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ryn {

struct UpdaterLaunchRequest {
  std::uint32_t pid = 0;  // the process the updater waits for
  std::string download_url;
  std::string fallback_download_url;  // empty: none
  std::string sha256;
  std::string target_dir;   // the installation folder
  std::string restart_exe;  // the program to start again
  std::string restart_args;  // must be empty
  std::vector<std::string> required_payload_files;
  bool require_signed_payload_binaries = false;
};

inline constexpr const char* kUpdaterLaunchDirPrefix = "ryn_updater_launch_";
inline constexpr const char* kStagedUpdaterName = "ryn_updater";

bool launch_updater(const UpdaterLaunchRequest& request, std::string* error);
bool validate_update_request(const UpdaterLaunchRequest& request, std::string* error);
bool validate_update_paths(const UpdaterLaunchRequest& request, std::string* error);
bool validate_required_payload_files(const std::vector<std::string>& names, std::string* error);
bool validate_restart_executable(const std::string& restart_exe, std::string& helper_path,
                                 std::string* error);
bool run_isolated_updater_helper(const std::string& installed_helper,
                                 const UpdaterLaunchRequest& request, std::string* error);
bool stage_isolated_updater_helper(const std::string& installed_helper, std::string& staged_helper,
                                   std::string& staging_dir,
                                   std::vector<std::string>* copied_libraries, std::string* error);
// A new private (0700) folder "ryn_updater_launch_<steady ns>_<pid>_XXXXXX" in the temporary
// folder; empty on failure.
std::string create_updater_launch_dir();
// Removes staging folders whose modification time is at least 7 days old (links not followed).
void remove_stale_updater_launch_dirs();
bool copy_file_with_retries(const std::string& source, const std::string& target,
                            const std::string& label, std::string* error);
std::string describe_copy_failure(const std::string& label, const std::string& source,
                                  const std::string& target, int error_number, int attempts);
bool start_isolated_updater_helper(const std::string& staged_helper, const std::string& staging_dir,
                                   const UpdaterLaunchRequest& request, std::string* error);
// The staged helper's path, then one "--name=value" element per option.
std::vector<std::string> build_updater_command_line(const std::string& helper_path,
                                                    const UpdaterLaunchRequest& request);
// realpath, else the weakly canonical form; false with label + " path cannot be normalized.".
bool normalize_update_path(const std::string& path, std::string& normalized, const std::string& label,
                           std::string* error);

// Test seam for the single copy attempt (0 or an errno value) and the pause between attempts;
// empty functions restore the real ones.
struct UpdaterCopyOperations {
  std::function<int(const std::string& source, const std::string& target)> copy;
  std::function<void()> pause;
};
void set_updater_copy_operations_for_testing(UpdaterCopyOperations operations);

}  // namespace ryn
