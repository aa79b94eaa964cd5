#include "updater/update_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/diagnostics_lifecycle.h"
#include "core/diagnostics_redaction.h"
#include "core/file_ops.h"
#include "core/platform_paths.h"
#include "update/installation_kind.h"
#include "update/package_download.h"
#include "update/update_trace.h"
#include "updater/apply.h"
#include "updater/closing.h"
#include "updater/failure_reporting.h"
#include "updater/package_stage.h"
#include "updater/payload_signatures.h"
#include "updater/updater_entry.h"
#include "updater/workspace.h"

namespace ryn::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMainProgramWaitMs = 180000;
std::atomic<std::uint64_t> g_wait_limit_ms{0};

std::uint64_t main_program_wait_ms() {
  const std::uint64_t limit = g_wait_limit_ms.load();
  return limit != 0 ? limit : kMainProgramWaitMs;
}
const char* const kUpdaterNames[] = {"qelvo_updater", "ryn_updater"};

std::string errno_text(int code) {
  return "code=" + std::to_string(code) + ", message='" + system_error_text(code) + "'";
}

// The attempt's record as the trace names it.
UpdateTraceFields attempt_fields(const std::string& error, const UpdateDownloadResult& r) {
  return {{"error", error},
          {"failure_kind", download_failure_kind_name(r.failure_kind)},
          {"winhttp_error_code", std::to_string(r.winhttp_error_code)},
          {"http_status", std::to_string(r.http_status)},
          {"bytes_downloaded", std::to_string(r.bytes_downloaded)},
          {"elapsed_ms", std::to_string(r.elapsed_ms)},
          {"avg_throughput_bps", std::to_string(r.avg_throughput_bps)}};
}

// Copies the file's bytes and permission bits over `target` (made or truncated, never through a
// link); 0 or an errno value. `written` tells whether `target` was opened (and so may hold part
// of the copy).
int copy_with_mode(const std::string& source, const std::string& target, bool& written) {
  written = false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = errno != 0 ? errno : EINVAL;
    ::close(in);
    return code;
  }
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return code;
  }
  written = true;
  int code = copy_descriptor_bytes(in, out);
  if (code == 0 && ::fchmod(out, st.st_mode & 0777) != 0) code = errno;
  if (code == 0 && ::fsync(out) != 0) code = errno;
  if (::close(out) != 0 && code == 0) code = errno;
  ::close(in);
  return code;
}

void remove_ignoring_errors(const std::string& path) {
  std::error_code ignored;
  fs::remove(fs::path(path), ignored);
}

// The run after the guards, with the window shown from its first status on.
class UpdateRun {
 public:
  UpdateRun(const UpdaterLaunchRequest& request, UpdaterUi& ui) : request_(request), ui_(ui) {}

  int run() {
    write_update_trace_event("updater_run_start",
                             {{"pid", std::to_string(request_.pid)},
                              {"download_url", std::string(strip_url_query(request_.download_url))},
                              {"fallback_download_url",
                               std::string(strip_url_query(request_.fallback_download_url))},
                              {"target_dir", request_.target_dir},
                              {"restart_exe", request_.restart_exe},
                              {"require_signed_payload_binaries",
                               request_.require_signed_payload_binaries ? "1" : "0"},
                              {"trace_log_path", update_trace_log_path()}});
    ui_.set_phase("Preparing update...", "Creating temporary workspace.", 0);
    const std::string workspace = create_updater_workspace();
    if (workspace.empty()) return fail("Cannot create updater temp directory.");
    package_ = (fs::path(workspace) / "update_package.zip").string();
    stage_ = (fs::path(workspace) / "stage").string();

    if (!download()) return exit_code_;
    write_update_trace_event("download_selected", {{"selected_url", std::string(strip_url_query(selected_url_))}});

    const bool zip = url_has_zip_extension(selected_url_) ||
                     file_has_zip_signature(package_);
    if (!zip) return fail("Unsupported update package format. Only .zip packages are supported.");
    ui_.set_phase("Extracting update package...", "Unpacking files into a temporary staging folder.", 100);
    write_update_trace_event("extract_start", {{"package", package_}, {"stage_dir", stage_}});
    if (!extract_zip_to_directory(package_, stage_, error_)) {
      write_update_trace_event("extract_fail", {{"error", error_}});
      return fail("Cannot extract update package: " + error_);
    }
    std::string payload_root;
    if (!validate_package_layout(stage_, request_.required_payload_files, payload_root, error_)) {
      write_update_trace_event("extract_fail", {{"error", error_}, {"reason", "package_layout_contract"}});
      return fail("Update package contract validation failed: " + error_);
    }
    write_update_trace_event("extract_ok", {{"payload_root", payload_root}});

    if (!stage_own_replacement(payload_root)) return exit_code_;

    ui_.set_phase("Waiting for application to close...", "The updater will continue automatically.", 100);
    if (!wait_for_process_exit(request_.pid, main_program_wait_ms(), &error_, &ui_)) {
      write_update_trace_event("apply_wait_main_process_fail",
                               {{"error", error_}, {"pid", std::to_string(request_.pid)}});
      return fail(error_);
    }

    ui_.set_phase("Installing update...", "Replacing application files safely.", 100);
    write_update_trace_event("apply_start", {{"payload_root", payload_root}, {"target_dir", request_.target_dir}});
    ApplyRequest apply;
    apply.payload_root = payload_root;
    apply.target_dir = request_.target_dir;
    apply.main_pid = request_.pid;
    apply.ui = &ui_;
    apply.require_signed_binaries = request_.require_signed_payload_binaries;
    apply.verifier = make_payload_digest_verifier(payload_root);
    apply.close_running_app = close_running_app;
    ApplyOutcome outcome;
    const bool applied = apply_staged_update(apply, &error_, &outcome);
    ui_.set_force_close_available(false);
    if (!applied) {
      if (!staged_updater_copy_.empty()) remove_ignoring_errors(staged_updater_copy_);
      write_update_trace_event(outcome.status == 3 ? "apply_recovery_required" : "apply_fail",
                               {{"error", error_},
                                {"target_dir", request_.target_dir},
                                {"rollback_backup_root", outcome.rollback_backup_root}});
      return report_apply_failure(request_, ui_, "Cannot apply update safely: " + error_);
    }
    write_update_trace_event("apply_ok", {{"target_dir", request_.target_dir}});

    if (!staged_updater_copy_.empty() && !own_updater_target_.empty() &&
        !schedule_deferred_self_replace(staged_updater_copy_, own_updater_target_, &error_)) {
      remove_ignoring_errors(staged_updater_copy_);
      write_update_trace_event("apply_fail", {{"error", error_}, {"reason", "deferred_self_replace"}});
      return fail("Cannot schedule updater self-update: " + error_);
    }

    ui_.set_phase("Restarting application...", "Update installed. Launching QELVO.", 100);
    const std::string restart = resolve_restart_executable(request_.restart_exe, request_.target_dir);
    write_update_trace_event("restart_start", {{"restart_exe", restart},
                                               {"requested_restart_exe", request_.restart_exe},
                                               {"restart_args", request_.restart_args}});
    if (!restart_application(restart, request_.restart_args, &error_)) {
      write_update_trace_event("restart_fail", {{"error", error_},
                                                {"restart_exe", restart},
                                                {"requested_restart_exe", request_.restart_exe}});
      return fail(error_);
    }
    write_update_trace_event("restart_ok", {{"restart_exe", restart}, {"requested_restart_exe", request_.restart_exe}});
    std::error_code ignored;
    fs::remove_all(fs::path(workspace), ignored);
    ui_.destroy_window();
    shutdown_diagnostics();
    return kUpdaterExitOk;
  }

 private:
  int fail(const std::string& message) {
    exit_code_ = report_run_failure(request_, ui_, message);
    return exit_code_;
  }

  bool verify(const std::string& role) {
    return verify_package_checksum_stage(ui_, request_, package_, role, error_);
  }

  // Primary, then the mirror when it is a different address and the primary's failure is one a
  // mirror can help with. False once the failure has been reported.
  bool download() {
    selected_url_ = request_.download_url;
    UpdateDownloadResult primary;
    const bool downloaded = download_update_package(request_.download_url, package_, kPrimaryDownloadLabel,
                                                    primary, &error_, &ui_);
    const bool fallback_available =
        !request_.fallback_download_url.empty() && request_.fallback_download_url != request_.download_url;
    if (downloaded) {
      if (verify(kPrimaryDownloadLabel)) return true;
      if (!fallback_available) {
        fail("Update checksum validation failed: " + error_);
        return false;
      }
      write_update_trace_event("checksum_primary_fail",
                               {{"error", error_}, {"bytes_downloaded", std::to_string(primary.bytes_downloaded)}});
      remove_ignoring_errors(package_);
      ui_.set_phase("Primary package failed verification.", "Trying RF fallback download.", 0);
    } else {
      write_update_trace_event("download_primary_fail", attempt_fields(error_, primary));
      if (!fallback_available || !should_try_fallback(primary)) {
        fail("Update download failed: " + error_);
        return false;
      }
    }
    UpdateDownloadResult fallback;
    if (!download_update_package(request_.fallback_download_url, package_, kFallbackDownloadLabel, fallback,
                                 &error_, &ui_)) {
      write_update_trace_event("download_fallback_fail", attempt_fields(error_, fallback));
      fail("Update download failed on primary and RF fallback: " + error_);
      return false;
    }
    selected_url_ = request_.fallback_download_url;
    if (!verify(kFallbackDownloadLabel)) {
      fail("Update checksum validation failed on RF fallback: " + error_);
      return false;
    }
    write_update_trace_event("download_fallback_ok",
                             {{"selected_url", std::string(strip_url_query(selected_url_))},
                              {"bytes_downloaded", std::to_string(fallback.bytes_downloaded)},
                              {"elapsed_ms", std::to_string(fallback.elapsed_ms)},
                              {"avg_throughput_bps", std::to_string(fallback.avg_throughput_bps)}});
    return true;
  }

  // When the payload carries a new copy of the updater that runs now, that copy goes beside the
  // installed file under its ".next" name; the apply leaves the running file alone and the
  // rename after the apply puts the copy in its place. False once the failure has been reported.
  bool stage_own_replacement(const std::string& payload_root) {
    const std::string own = own_executable_path();
    for (const char* name : kUpdaterNames) {
      std::error_code ec;
      if (!fs::exists(fs::path(payload_root) / name, ec) || ec) continue;
      const fs::path target = fs::weakly_canonical(fs::path(request_.target_dir) / name, ec);
      if (ec || own.empty() || target != fs::path(own)) continue;
      own_updater_target_ = (fs::path(request_.target_dir) / name).string();
      staged_updater_copy_ = (fs::path(request_.target_dir) / staged_updater_copy_name(name)).string();
      bool written = false;
      const int code = copy_with_mode((fs::path(payload_root) / name).string(), staged_updater_copy_, written);
      if (code != 0) {
        if (written) remove_ignoring_errors(staged_updater_copy_);
        fail("Cannot stage deferred updater self-update copy: target='" + staged_updater_copy_ + "', " +
             errno_text(code) + ".");
        return false;
      }
      return true;
    }
    return true;
  }

  const UpdaterLaunchRequest& request_;
  UpdaterUi& ui_;
  std::string error_;
  std::string package_;
  std::string stage_;
  std::string selected_url_;
  std::string own_updater_target_;
  std::string staged_updater_copy_;
  int exit_code_ = kUpdaterExitFailed;
};

}  // namespace

void set_main_program_wait_limit_for_testing(std::uint64_t milliseconds) { g_wait_limit_ms = milliseconds; }

std::string staged_updater_copy_name(const std::string& name) {
  const fs::path p(name);
  return p.stem().string() + ".next" + p.extension().string();
}

bool schedule_deferred_self_replace(const std::string& source, const std::string& target, std::string* error) {
  std::string local;
  std::string& err = error != nullptr ? *error : local;
  struct stat st{};
  if (::lstat(source.c_str(), &st) != 0) {
    err = "Deferred updater source file is missing.";
    return false;
  }
  if (target.empty()) {
    err = "Deferred updater target path is empty.";
    return false;
  }
  if (::rename(source.c_str(), target.c_str()) != 0) {
    const int code = errno;
    err = "Cannot replace updater file immediately: source='" + source + "', target='" + target + "', " +
          errno_text(code) + ".";
    return false;
  }
  const int folder = ::open(fs::path(target).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

int run_update(const UpdaterLaunchRequest& request, UpdaterUi& ui) {
  const InstallationInfo installation = decide_installation_kind(probe_installation(request.restart_exe));
  if (is_archive_installation(installation.kind)) {
    report_updater_error(request, "archive_installer_migration_required",
                         "QELVO archive mode requires installer migration; reject normal portable update "
                         "package for archive mode; target reason: " + installation.reason);
    show_archive_migration_dialog(ui, "");
    shutdown_diagnostics();
    return kUpdaterExitArchiveMigration;
  }
  bool relaunched = false;
  std::string error;
  if (!relaunch_installed_helper(request, relaunched, &error)) {
    const std::string message =
        error.empty() ? std::string("Cannot relaunch updater helper outside the update target directory.") : error;
    report_updater_error(request, "isolate_helper", message);
    show_updater_error_box(ui, message);
    shutdown_diagnostics();
    return kUpdaterExitFailed;
  }
  if (relaunched) {
    shutdown_diagnostics();
    return kUpdaterExitOk;
  }
  return UpdateRun(request, ui).run();
}

}  // namespace ryn::updater
