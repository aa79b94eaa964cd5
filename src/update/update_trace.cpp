/*
 * Appends one JSON line per update event to a trace file, and drops the event on failure instead
 * of disturbing the update. derive_update_trace_fields() works out action, outcome and error id
 * from the event's name alone, and write_update_trace_event() merges them with the caller's
 * fields. One mutex covers building and writing the record, so lines from different threads do not
 * mix.
 */
#include "update/update_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/error_catalogue.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "update/web_service.h"

namespace ryn {
namespace {

std::mutex g_trace_mutex;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// Made on the first event with an action and kept for the life of the process.
const std::string& correlation_id() {
  static const std::string id = [] {
    static int counter = 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return "update-" + std::to_string(ms) + "-" + std::to_string(counter++);
  }();
  return id;
}

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (gmtime_r(&now, &tm) == nullptr) return {};
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buffer, n);
}

// write() may take only part of the line or be interrupted by a signal, so the loop resumes at the
// first unwritten byte and retries on EINTR.
bool write_all(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The start of the name gives the action, its ending mostly gives the chain event, and from these
// come result and error id. "update_check_primary_fail" becomes update.check, failure, failed and
// the recovery id; "payload_binary_signature_validate" gets only update.verify.
UpdateTraceDerivation derive_update_trace_fields(std::string_view event) {
  UpdateTraceDerivation d;
  const bool check = event.starts_with("update_check_");
  const bool download = event.starts_with("download_");
  const bool verify = event.starts_with("checksum_") || event == "payload_binary_signature_validate";
  const bool apply_stage =
      starts_with_any(event, {"extract_", "apply_", "restart_", "deferred_self_replace_"});
  if (check) {
    d.action_id = "update.check";
  } else if (download) {
    d.action_id = "update.download";
  } else if (verify) {
    d.action_id = "update.verify";
  } else if (apply_stage || event.starts_with("updater_run_")) {
    // An updater_run_ event shares the apply action but does not set apply_stage, so its failures
    // get QELVO-UPDATE-FAILED rather than the apply id.
    d.action_id = "update.apply";
  }

  // The order decides: the _ok and _complete endings are tested before _fail, which may stand
  // anywhere in the name, so "download_failed" is a failure too.
  if (event.ends_with("_start")) {
    d.chain_event = "start";
  } else if (event.ends_with("_ok") || event.ends_with("_complete") || event == "download_selected") {
    d.chain_event = "end";
  } else if (event.ends_with("_stall")) {
    d.chain_event = "timeout";
  } else if (event.find("_fail") != std::string_view::npos) {
    d.chain_event = "failure";
  } else if (event.ends_with("_warning")) {
    d.chain_event = "degraded";
  }

  if (d.chain_event == "end") {
    d.result = "success";
  } else if (d.chain_event == "failure") {
    d.result = "failed";
  } else if (d.chain_event == "timeout") {
    d.result = "timeout";
  } else if (d.chain_event == "degraded") {
    d.result = "degraded";
  }

  if (d.chain_event == "failure" || d.chain_event == "timeout") {
    if (check) {
      d.user_error_id = recovery_error_id(RecoveryErrorFlow::update);
    } else if (download) {
      d.user_error_id = d.chain_event == "timeout" ? "QELVO-UPDATE-DOWNLOAD-TIMEOUT"
                                                   : "QELVO-UPDATE-DOWNLOAD-FAILED";
    } else if (verify) {
      d.user_error_id = "QELVO-UPDATE-VERIFY-FAILED";
    } else if (apply_stage) {
      d.user_error_id = "QELVO-UPDATE-APPLY-FAILED";
    } else {
      d.user_error_id = "QELVO-UPDATE-FAILED";
    }
  }
  return d;
}

// Without a configuration folder the trace goes to logs under the current directory. An exception
// from here is caught by write_update_trace_event().
std::string update_trace_log_path() {
  const std::string config = ensure_user_config_dir();
  const std::filesystem::path folder = config.empty()
                                           ? std::filesystem::current_path() / "logs"
                                           : std::filesystem::path(config) / "logs";
  return (folder / "update_trace.log").string();
}

void write_update_trace_event(std::string_view event, const UpdateTraceFields& fields) {
  if (event.empty()) return;
  try {
    std::lock_guard<std::mutex> lock(g_trace_mutex);
    const std::string path = update_trace_log_path();
    std::error_code ignored;
    // The error can be ignored because opening the file below shows whether the folder is usable.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);

    nlohmann::json record = nlohmann::json::object();
    record["ts"] = utc_now_text();
    record["stage"] = std::string(event);
    // Caller fields come after ts and stage, and so replace them if they use those names; empty
    // keys are skipped.
    for (const auto& [key, value] : fields) {
      if (!key.empty()) record[key] = value;
    }
    const UpdateTraceDerivation derived = derive_update_trace_fields(event);
    // A derived value only fills a gap: a caller's own non-empty value stays, an empty string is
    // replaced, and an empty derived value adds no key.
    const auto set_derived = [&record](const char* key, const std::string& value) {
      if (value.empty()) return;
      const auto it = record.find(key);
      if (it != record.end() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
        return;
      record[key] = value;
    };
    set_derived("action_id", derived.action_id);
    if (!derived.action_id.empty()) set_derived("correlation_id", correlation_id());
    set_derived("chain_event", derived.chain_event);
    set_derived("result", derived.result);
    set_derived("user_error_id", derived.user_error_id);

    // The complete line, newline included, is built before the file is opened, so a record that
    // cannot be dumped leaves nothing half written.
    const std::string line = record.dump() + "\n";  // throws on invalid UTF-8: record dropped
    std::string refused;
    const int fd = open_stored_file(path, StoredFileAccess::append, refused, 0644);
    // What stood at the name (a FIFO, a link) and was set aside is said once while it lasts.
    if (!refused.empty() && write_failure_is_new("Update trace", path, refused)) {
      Logger::instance().log(LogCategory::updater, LogLevel::WARN, "The update trace ", path, ": ", refused, ".");
    }
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace ryn
