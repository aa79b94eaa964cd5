/*
 * Holds what the diagnostics steps share: the folder snapshot, JSON building blocks, report ids,
 * failure logging, clocks and process identities. The state is process-wide: the folders and the
 * set of failing files each have a mutex, while the id counter and the test clocks are atomics.
 * Failures are logged and turned into a plain result, so that diagnostics do not bring down the
 * work they describe.
 */
#include "core/diagnostics_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/build_identity.h"
#include "core/diagnostics_redaction.h"
#include "core/file_ops.h"
#include "core/logger.h"
#include "core/utf8.h"
#include "core/utf8_path.h"

namespace ryn {
namespace fs = std::filesystem;
namespace {

std::mutex g_folders_mutex;
DiagnosticsFolders g_folders;
std::atomic<std::uint64_t> g_id_counter{0};
std::atomic<DiagnosticsClockFunction> g_steady_clock{nullptr};
std::atomic<DiagnosticsClockFunction> g_unix_clock{nullptr};

// The files whose last write failed and was said (see log_diagnostics_write_failure).
std::mutex g_failing_writes_mutex;
// A path stays in the set from its first failed write until a write of it succeeds; while it is
// there, further failures are silent.
std::set<std::string> g_failing_writes;

// Gets state and start time from the single line of /proc/<pid>/stat. False when the process is
// gone or the line ends before field 22.
bool read_proc_stat(std::uint64_t pid, char& state, std::string& start_ticks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  std::string text;
  if (!in || !std::getline(in, text)) return false;
  // The command name stands in parentheses and may itself hold blanks and ")", so only the last
  // ")" ends it: in "42 (a) b) S 1" the fields resume at "S".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  // Fields after the command name: state is field 3, the start time field 22.
  std::size_t at = close + 2;
  for (int field = 3; field <= 22; ++field) {
    const std::size_t end = text.find(' ', at);
    const std::string value =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (field == 3) state = value.empty() ? '?' : value[0];
    if (field == 22) {
      start_ticks = value;
      return !value.empty();
    }
    if (end == std::string::npos) return false;
    at = end + 1;
  }
  return false;
}

// Read once and kept, since the id changes only with a reboot. A failed read is kept too, as an
// empty text.
std::string boot_id() {
  static const std::string id = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id", std::ios::binary);
    std::string text;
    if (in) std::getline(in, text);
    return std::string(trim_whitespace(text));
  }();
  return id;
}

}  // namespace

DiagnosticsFolders diagnostics_folders() {
  // The copy is made under the lock, so a caller keeps one consistent set of folders even if
  // another thread stores new ones meanwhile.
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  return g_folders;
}

void store_diagnostics_folders(const DiagnosticsFolders& folders) {
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  g_folders = folders;
}

nlohmann::json build_app_identity_json() {
  const BuildIdentity identity = build_identity();
  nlohmann::json app = nlohmann::json::object();
  app["app_name"] = "QELVO";
  app["version"] = identity.version;
  app["build_id"] = identity.build_id;
  app["channel"] = identity.channel;
  app["platform"] = identity.platform;
  app["arch"] = identity.arch;
  // Only the metadata goes in, so the full paths of the program and the log stay out of the
  // document.
  app["exe"] = artifact_metadata_json(diagnostics_folders().exe_path, false);
  app["log"] = artifact_metadata_json(Logger::instance().current_log_path(), false);
  return app;
}

nlohmann::json artifact_metadata_json(const std::string& path, bool include_size) {
  nlohmann::json out = nlohmann::json::object();
  if (path.empty()) {
    out["present"] = false;
    return out;
  }
  // "present" says that a path was given, not that the file exists; a missing file still gets
  // true, with a size of 0 when the size is asked for.
  out["present"] = true;
  try {
    out["extension"] = path_utf8(utf8_path(path).extension());
  } catch (const std::exception& e) {
    log_diagnostics_failure("path artifact metadata", e);
    out["extension"] = "";
  }
  if (include_size) out["size_bytes"] = file_size_or_zero(path);
  return out;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  if (path.empty()) return 0;
  std::error_code ec;
  // The error_code form does not throw for a missing or unreadable file; such a file counts as 0
  // bytes, just like an empty one.
  const auto size = fs::file_size(utf8_path(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

nlohmann::json pairs_to_json_object(const DiagnosticFields& pairs) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : pairs) {
    // Pairs without a name are dropped, and for a repeated name the last value wins.
    if (!key.empty()) out[key] = value;
  }
  return out;
}

std::uint64_t json_member_uint(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return 0;
  const auto it = value.find(key);
  if (it == value.end()) return 0;
  // Asked first because is_number_integer is true for unsigned values as well, and reading one
  // above the int64 range as signed would turn it negative.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  return 0;
}

std::string make_diagnostics_id(std::string_view prefix) {
  // The counter keeps ids apart that one process makes within the same time stamp. With prefix
  // "crash" and pid 42 the first id ends in "_42_0".
  const std::uint64_t n = g_id_counter.fetch_add(1);
  std::string id = prefix.empty() ? std::string("report") : std::string(prefix);
  id += "_" + file_timestamp_now() + "_" + std::to_string(::getpid()) + "_" + std::to_string(n);
  return sanitize_diagnostic_token(id);
}

void log_diagnostics_failure(std::string_view operation, std::string_view detail) {
  try {
    // Redaction comes before the cut, because a text cut in the middle might no longer match what
    // redaction looks for.
    std::string text = redact_diagnostic_text(detail);
    if (text.size() > 512) text = utf8_truncate(text, 512) + "...";
    if (text.empty()) {
      Logger::instance().log(LogCategory::diagnostics, LogLevel::WARN, "Diagnostics ", operation,
                             " failed");
    } else {
      Logger::instance().log(LogCategory::diagnostics, LogLevel::WARN, "Diagnostics ", operation,
                             " failed: ", text);
    }
  } catch (...) {
  }
}

void log_diagnostics_failure(std::string_view operation, const std::exception& error) {
  log_diagnostics_failure(operation, std::string_view(error.what()));
}

void log_diagnostics_failure(std::string_view operation) {
  log_diagnostics_failure(operation, std::string_view("non-standard exception"));
}

void log_diagnostics_write_failure(const std::string& path, std::string_view operation,
                                   std::string_view detail) {
  try {
    {
      // The lock covers only the set and is released before logging. insert reports false for a
      // path already present, which ends the call without a message.
      std::lock_guard<std::mutex> lock(g_failing_writes_mutex);
      if (!g_failing_writes.insert(path).second) return;
    }
    log_diagnostics_failure(operation, detail);
  } catch (...) {
  }
}

void note_diagnostics_write_succeeded(const std::string& path) {
  try {
    std::lock_guard<std::mutex> lock(g_failing_writes_mutex);
    g_failing_writes.erase(path);
  } catch (...) {
  }
}

std::string diagnostics_json_text(const nlohmann::json& document, int indent) {
  return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool write_json_file_replacing(const std::string& path, const nlohmann::json& document) {
  if (path.empty()) return false;
  try {
    FileWriteOptions options;
    options.create_parent_directories = true;
    options.flush_parent_directory = true;
    const FileOpResult written = atomic_write_file(path, diagnostics_json_text(document, 2), options);
    // A failure arrives either as a result or as an exception; both routes mark the path as
    // failing, and only a complete write clears it.
    if (!written.ok) {
      log_diagnostics_write_failure(path, "upload evidence rewrite", written.message);
      return false;
    }
    note_diagnostics_write_succeeded(path);
    return true;
  } catch (const std::exception& e) {
    log_diagnostics_write_failure(path, "upload evidence rewrite", e.what());
  } catch (...) {
    log_diagnostics_write_failure(path, "upload evidence rewrite", "non-standard exception");
  }
  return false;
}

std::uint64_t steady_clock_ms() {
  if (const DiagnosticsClockFunction clock = g_steady_clock.load()) return clock();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(ns.count()) / 1000000u;
}

std::uint64_t unix_time_ms() {
  if (const DiagnosticsClockFunction clock = g_unix_clock.load()) return clock();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0, as a negative count would turn into a huge unsigned number.
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

void set_diagnostics_clocks_for_testing(DiagnosticsClockFunction steady_ms,
                                        DiagnosticsClockFunction unix_ms) {
  g_steady_clock.store(steady_ms);
  g_unix_clock.store(unix_ms);
}

std::string process_identity_of(std::uint64_t pid) {
  char state = '?';
  std::string ticks;
  if (!read_proc_stat(pid, state, ticks)) return {};
  const std::string boot = boot_id();
  // A pid can be reused and start ticks count from boot, so pid alone or ticks alone could match
  // another process. Without a boot id only the ticks are returned.
  return boot.empty() ? ticks : boot + ":" + ticks;
}

std::string current_process_identity() {
  return process_identity_of(static_cast<std::uint64_t>(::getpid()));
}

}  // namespace ryn
