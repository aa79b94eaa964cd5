#include "core/diagnostics_lifecycle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/diagnostics_common.h"
#include "core/diagnostics_crash.h"
#include "core/diagnostics_previous.h"
#include "core/diagnostics_queue.h"
#include "core/diagnostics_session.h"
#include "core/diagnostics_watchdog.h"
#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/utf8_path.h"

namespace ryn {
namespace fs = std::filesystem;
namespace {

constexpr int kUnexpectedExitLimit = 10;
constexpr std::size_t kSessionReadCap = 524288;

bool rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

}  // namespace

bool read_session_file(const std::string& path, nlohmann::json& out) {
  std::string text;
  if (read_text_file_capped(path, kSessionReadCap, text).status != JsonReadStatus::ok || text.empty()) return false;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  out = std::move(value);
  return true;
}

bool is_previous_process_alive(std::uint64_t pid, const std::string& identity) {
  if (pid == 0 || pid > 4294967295ull) return false;
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  // An exited process that nobody has reaped yet does not run any more.
  if (!process_is_alive(static_cast<long>(pid))) return false;
  if (identity.empty()) return true;
  const std::string current = process_identity_of(pid);
  return current.empty() || current == identity;
}

long session_temporary_owner(std::string_view name) {
  // "active_<pid>_<session>.json.tmp.<writer pid>", as write_json_file_replacing names it.
  constexpr std::string_view kMarker = ".json.tmp.";
  if (name.rfind("active_", 0) != 0) return 0;
  const std::size_t at = name.rfind(kMarker);
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = name.substr(at + kMarker.size());
  if (digits.empty() || digits.size() > 9) return 0;
  long pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

int recover_unfinished_sessions(const std::string& crash_dir) {
  const fs::path folder = utf8_path(crash_dir) / "session_state";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || fs::is_symlink(status) || !fs::is_directory(status)) return 0;
  // A checkpoint's temporary whose writer was killed before it took the session file's name.
  (void)remove_orphaned_temp_files(path_utf8(folder), session_temporary_owner);
  const std::string suffix = ".recovering." + std::to_string(::getpid());
  // List first, then claim: entries renamed back (a live owner) must not come round again.
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw fs::filesystem_error("directory_iterator::operator++", ec);
    // Links are not followed: only plain files of this folder are sessions.
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular ||
        it->path().extension() != ".json")
      continue;
    entries.push_back(it->path());
  }
  int count = 0;
  for (const fs::path& original : entries) {
    if (count >= kUnexpectedExitLimit) break;
    const fs::path claimed = original.string() + suffix;
    if (!rename_path(original, claimed)) continue;
    nlohmann::json document;
    if (!read_session_file(path_utf8(claimed), document)) {
      rename_path(claimed, claimed.string() + ".invalid");
      continue;
    }
    try {
      const std::string state = document.value("termination_state", std::string("active"));
      if (state != "active") {
        fs::remove(claimed, ec);
        continue;
      }
      const std::uint64_t pid = json_member_uint(document, "pid");
      const std::string identity = document.value("process_identity", std::string());
      if (is_previous_process_alive(pid, identity)) {
        rename_path(claimed, original);
        continue;
      }
      if (write_unexpected_exit_report(crash_dir, document)) {
        ++count;
        fs::remove(claimed, ec);
      } else {
        rename_path(claimed, original);
      }
    } catch (const std::exception& e) {
      // A document with members of unexpected types: set aside for good, go on with the rest.
      rename_path(claimed, claimed.string() + ".invalid");
      log_diagnostics_failure("previous session recovery", e);
    }
  }
  return count;
}

void start_diagnostics() {
  try {
    const std::string crash_dir = diagnostics_folders().crash_dir;
    if (!crash_dir.empty()) {
      // Crash records first: they mark their sessions "crash_captured", so the scan below
      // removes those without an extra unexpected-exit report.
      recover_crash_records(crash_dir);
      recover_crash_reports(crash_dir);
      const int n = recover_unfinished_sessions(crash_dir);
      if (n > 0) {
        Logger::instance().log(LogCategory::diagnostics, LogLevel::INFO, "Diagnostics recovered ",
                               n, " unfinished session(s).");
      }
    }
    open_diagnostics_session();
    request_diagnostics_upload_pass();
  } catch (const std::exception& e) {
    log_diagnostics_failure("background uploader start", e);
  } catch (...) {
    log_diagnostics_failure("background uploader start");
  }
}

void shutdown_diagnostics() {
  record_diagnostics_breadcrumb("diagnostics_shutdown_started");
  write_session_checkpoint(true);
  try {
    drain_diagnostics_uploader(15000);
  } catch (const std::exception& e) {
    log_diagnostics_failure("background uploader stop", e);
  } catch (...) {
    log_diagnostics_failure("background uploader stop");
  }
  finish_diagnostics_session(std::string("clean_shutdown"));
}

namespace {

void start_program_diagnostics() {
  start_diagnostics();
  start_hang_watchdog();
  diagnostics_ui_heartbeat();
  record_diagnostics_breadcrumb("diagnostics_services_started");
}

DiagnosticsOptions program_options(const std::string& app_name, const std::string& log_base_name) {
  DiagnosticsOptions options;
  options.app_name = app_name;
  options.log_base_name = log_base_name;
  return options;
}

}  // namespace

ScopedProgramDiagnostics::ScopedProgramDiagnostics(const std::string& app_name,
                                                   const std::string& log_base_name) {
  initialize_diagnostics(program_options(app_name, log_base_name));
  start_program_diagnostics();
}

ScopedProgramDiagnostics::ScopedProgramDiagnostics(const std::string& app_name,
                                                   const std::string& log_base_name,
                                                   const std::string& exe_path,
                                                   const std::string& app_data_dir) {
  initialize_diagnostics_with(program_options(app_name, log_base_name), exe_path, app_data_dir);
  start_program_diagnostics();
}

ScopedProgramDiagnostics::~ScopedProgramDiagnostics() {
  stop_hang_watchdog();
  shutdown_diagnostics();
}

}  // namespace ryn
