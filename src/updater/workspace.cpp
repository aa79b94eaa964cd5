#include "updater/workspace.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/detached_start.h"
#include "core/platform_paths.h"
#include "update/update_trace.h"

namespace ryn::updater {

namespace fs = std::filesystem;

namespace {

std::mutex g_own_path_mutex;
std::string g_own_path_for_testing;

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_regular_file_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path comparable(const std::string& text) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(text), ec);
  if (ec) {
    std::error_code abs_ec;
    p = fs::absolute(fs::path(text), abs_ec).lexically_normal();
  }
  // A trailing separator names the same folder.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

}  // namespace

std::string create_updater_workspace() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  const AppPathResult dir =
      make_private_temp_dir(product_app_dir_name(), "qelvo_updater_" + std::to_string(ns) + "_");
  return dir.ok ? dir.path : std::string();
}

void set_own_executable_path_for_testing(std::string path) {
  std::lock_guard lock(g_own_path_mutex);
  g_own_path_for_testing = std::move(path);
}

std::string own_executable_path() {
  {
    std::lock_guard lock(g_own_path_mutex);
    if (!g_own_path_for_testing.empty()) return g_own_path_for_testing;
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  const fs::path canonical = fs::weakly_canonical(self, ec);
  return ec ? self.string() : canonical.string();
}

bool paths_equivalent(const std::string& a, const std::string& b) {
  return comparable(a) == comparable(b);
}

bool relaunch_installed_helper(const UpdaterLaunchRequest& request, bool& relaunched,
                               std::string* error) {
  relaunched = false;
  if (request.target_dir.empty()) return true;
  const std::string own = own_executable_path();
  if (own.empty()) return true;
  if (!paths_equivalent(fs::path(own).parent_path().string(), request.target_dir)) return true;
  std::string helper;
  if (!validate_restart_executable(request.restart_exe, helper, error)) return false;
  write_update_trace_event("relaunch_installed_helper_from_target_root",
                           {{"installed_helper", helper},
                            {"target_dir", request.target_dir},
                            {"restart_exe", request.restart_exe}});
  if (!run_isolated_updater_helper(helper, request, error)) return false;
  relaunched = true;
  return true;
}

std::string resolve_restart_executable(const std::string& restart_exe,
                                       const std::string& target_dir) {
  const std::size_t slash = restart_exe.find_last_of("/\\");
  const std::string name =
      ascii_lower(slash == std::string::npos ? restart_exe : restart_exe.substr(slash + 1));
  fs::path candidate;
  if (name == "ryn_rip_gui") {
    candidate = fs::path(target_dir) / "qelvo_gui";
  } else if (name == "ryn_rip") {
    candidate = fs::path(target_dir) / "qelvo";
  } else {
    return restart_exe;
  }
  return is_regular_file_no_follow(candidate) ? candidate.string() : restart_exe;
}

bool restart_application(const std::string& executable, const std::string& arguments,
                         std::string* error) {
  if (executable.empty()) {
    if (error != nullptr) *error = "Invalid executable path.";
    return false;
  }
  DetachedStartRequest start;
  start.executable = executable;
  if (!arguments.empty()) start.arguments.push_back(arguments);
  if (!start_detached_process(start, nullptr)) {
    if (error != nullptr) *error = "Cannot restart application after update.";
    return false;
  }
  return true;
}

}  // namespace ryn::updater
