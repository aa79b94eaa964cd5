#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/diagnostics_tokens.h"

namespace ryn {

// Folders chosen by initialize_diagnostics; the process-wide snapshot every diagnostics step
// reads. An empty crash_dir means diagnostics are not initialised and nothing is written.
struct DiagnosticsFolders {
  bool install_dir_logging = false;
  std::string exe_path;
  std::string install_dir;
  std::string log_dir;
  std::string log_path;
  std::string crash_dir;
};

DiagnosticsFolders diagnostics_folders();
void store_diagnostics_folders(const DiagnosticsFolders& folders);

// {"app_name":"QELVO", the build identity, "exe" and "log" artifact metadata}.
nlohmann::json build_app_identity_json();
// {"present", "extension"[, "size_bytes"]}; exactly {"present": false} for an empty path.
nlohmann::json artifact_metadata_json(const std::string& path, bool include_size);
std::uint64_t file_size_or_zero(const std::string& path);
nlohmann::json pairs_to_json_object(const DiagnosticFields& pairs);
// The member as a non-negative integer; 0 when absent, negative or not an integer.
std::uint64_t json_member_uint(const nlohmann::json& value, std::string_view key);

// prefix ("report" when empty) + "_" + local stamp + "_" + pid + "_" + process-wide counter.
std::string make_diagnostics_id(std::string_view prefix = {});

// WARN [diagnostics] "Diagnostics <operation> failed: <detail>" (detail redacted, at most 512
// bytes plus "..."). Never throws.
void log_diagnostics_failure(std::string_view operation, std::string_view detail);
void log_diagnostics_failure(std::string_view operation, const std::exception& error);
void log_diagnostics_failure(std::string_view operation);

// A write of one file that keeps failing (a full disc: the session checkpoint is retried every two
// seconds) is said once, through log_diagnostics_failure, until a write of that file works again;
// then its next failure is said again. Never throws.
void log_diagnostics_write_failure(const std::string& path, std::string_view operation,
                                   std::string_view detail);
void note_diagnostics_write_succeeded(const std::string& path);

// Serialised with two-space indentation; invalid UTF-8 becomes U+FFFD rather than failing.
std::string diagnostics_json_text(const nlohmann::json& document, int indent);

// The document (two-space indentation) written whole beside `path` and renamed over it
// (atomic_write_file, core/file_ops.h: nothing reaches a link or another name at `path`), its
// folder synced. Creates the parent folders. False on failure (logged once until a write of that
// path works again).
bool write_json_file_replacing(const std::string& path, const nlohmann::json& document);

// Monotonic milliseconds and wall-clock milliseconds since 1970. Both can be replaced for tests.
std::uint64_t steady_clock_ms();
std::uint64_t unix_time_ms();
using DiagnosticsClockFunction = std::uint64_t (*)();
// nullptr restores the real clock. Set before diagnostics threads run.
void set_diagnostics_clocks_for_testing(DiagnosticsClockFunction steady_ms,
                                        DiagnosticsClockFunction unix_ms);

// Linux stand-in for a process's creation time: "<kernel boot id>:<start time in clock ticks>"
// from /proc; empty when it cannot be read or the process is gone.
std::string process_identity_of(std::uint64_t pid);
std::string current_process_identity();

}  // namespace ryn
