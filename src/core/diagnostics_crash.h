#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/diagnostics_common.h"

namespace ryn {

struct DiagnosticsOptions {
  std::string app_name = "QELVO";
  std::string log_base_name = "qelvo";
};

// Chooses the log and crash folders, opens the daily log, stores the folders snapshot and
// installs crash capture once per process: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT on an alternate stack, and a terminate handler that records its reason first.
DiagnosticsFolders initialize_diagnostics(const DiagnosticsOptions& options);
// The same with the program path and the roaming data folder given (tests).
DiagnosticsFolders initialize_diagnostics_with(const DiagnosticsOptions& options,
                                               const std::string& exe_path,
                                               const std::string& app_data_dir);

std::string choose_writable_folder(const std::string& preferred, const std::string& fallback,
                                   bool& preferred_taken);
bool ensure_directory(const std::string& folder);
// "0x" + upper-case hex digits without leading zeros.
std::string format_hex(std::uint64_t value);
void log_crash_report_failure(std::string_view operation, std::string_view detail);

// The crash record names the session file of its process so the next start can mark that
// session "crash_captured"; called when the session opens (empty when it ends).
void update_crash_capture_session(const std::string& session_file);
// The path the signal handler writes to; empty before initialisation.
std::string crash_record_path();

// Next start: turns each crash record left in the crash folder into a crash report text and a
// queued "crash" report, marks the crashed session "crash_captured" and removes the record.
// Returns the number of reports queued.
int recover_crash_records(const std::string& crash_dir);

}  // namespace ryn
