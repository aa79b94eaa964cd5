#include "core/diagnostics_watchdog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/diagnostics_common.h"
#include "core/diagnostics_redaction.h"
#include "core/diagnostics_report.h"
#include "core/diagnostics_session.h"
#include "core/logger.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

constexpr std::uint64_t kCheckIntervalMs = 5000;
constexpr std::uint64_t kLongestWaitMs = 86400000;

std::mutex g_watchdog_mutex;
std::condition_variable g_watchdog_wake;
std::thread g_watchdog_thread;
std::atomic<std::uint64_t> g_interval_override{0};

std::uint64_t check_interval_ms() {
  const std::uint64_t v = g_interval_override.load();
  return v != 0 ? v : kCheckIntervalMs;
}

void ui_heartbeat_watchdog_loop() {
  DiagnosticsHeartbeatState& state = diagnostics_heartbeat_state();
  if (!state.watchdog_running.load()) return;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(g_watchdog_mutex);
      const auto deadline =
          std::chrono::steady_clock::now() +
          std::chrono::milliseconds(std::min(check_interval_ms(), kLongestWaitMs));
      g_watchdog_wake.wait_until(lock, deadline, [&] { return !state.watchdog_running.load(); });
    }
    if (!state.watchdog_running.load()) return;
    hang_watchdog_check();
    if (!state.watchdog_running.load()) return;
  }
}

std::string bool_text(bool v) { return v ? "true" : "false"; }

}  // namespace

void set_hang_watchdog_interval_for_testing(std::uint64_t interval_ms) {
  g_interval_override.store(interval_ms);
}

void start_hang_watchdog() {
  DiagnosticsHeartbeatState& state = diagnostics_heartbeat_state();
  try {
    std::lock_guard<std::mutex> lock(g_watchdog_mutex);
    if (state.watchdog_running.load()) return;
    state.last_heartbeat_ms.store(steady_clock_ms());
    state.watchdog_reported_stall.store(false);
    state.watchdog_running.store(true);
    // A thread left by a stop on the watchdog thread itself was detached; the slot is empty.
    g_watchdog_thread = std::thread(ui_heartbeat_watchdog_loop);
  } catch (const std::exception& e) {
    log_diagnostics_failure("hang watchdog start", e);
    state.watchdog_running.store(false);
  } catch (...) {
    log_diagnostics_failure("hang watchdog start");
    state.watchdog_running.store(false);
  }
}

void stop_hang_watchdog() {
  try {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(g_watchdog_mutex);
      diagnostics_heartbeat_state().watchdog_running.store(false);
      thread = std::move(g_watchdog_thread);
    }
    g_watchdog_wake.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  } catch (const std::exception& e) {
    log_diagnostics_failure("hang watchdog stop", e);
  } catch (...) {
    log_diagnostics_failure("hang watchdog stop");
  }
}

bool hang_watchdog_check() {
  DiagnosticsHeartbeatState& state = diagnostics_heartbeat_state();
  const std::uint64_t now = steady_clock_ms();
  const std::uint64_t last = state.last_heartbeat_ms.load();
  const std::uint64_t age = last < now ? now - last : 0;
  if (age < kUiStallLimitMs) {
    state.watchdog_reported_stall.store(false);
    return false;
  }
  if (state.watchdog_reported_stall.exchange(true)) return false;
  write_hang_report(age);
  return true;
}

void write_hang_report(std::uint64_t stalled_ms) {
  const DiagnosticsFolders folders = diagnostics_folders();
  if (folders.crash_dir.empty()) return;
  const std::string stalled = std::to_string(stalled_ms);
  record_diagnostics_breadcrumb("ui_heartbeat_stalled", {{"stalled_ms", stalled}});
  write_session_checkpoint(true);
  std::error_code ec;
  std::filesystem::create_directories(utf8_path(folders.crash_dir), ec);
  if (ec) return;
  const std::string path =
      path_utf8(utf8_path(folders.crash_dir) / ("qelvo_gui_hang_" + file_timestamp_now() + ".txt"));
  try {
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      log_diagnostics_failure("hang report open", "stream open failed");
      return;
    }
    Logger& logger = Logger::instance();
    out << "QELVO hang report\n"
        << "time_local=" << local_time_now() << "\n"
        << "reason=UI heartbeat stalled\n"
        << "stalled_ms=" << stalled << "\n"
        << "exe_path=" << redact_diagnostic_text(folders.exe_path) << "\n"
        << "install_dir=" << redact_diagnostic_text(folders.install_dir) << "\n"
        << "log_path=" << redact_diagnostic_text(logger.current_log_path()) << "\n"
        << "\n=== recent log tail ===\n";
    for (const std::string& line : logger.recent_lines(4000))
      out << redact_diagnostic_text(line) << "\n";
    out.flush();
    if (!out.good()) {
      log_diagnostics_failure("hang report write", "stream write failed");
      return;
    }
  } catch (const std::exception& e) {
    log_diagnostics_failure("hang report write", e);
    return;
  } catch (...) {
    log_diagnostics_failure("hang report write");
    return;
  }
  DiagnosticsReportRequest request;
  request.kind = "hang";
  request.reason = "UI heartbeat stalled for " + stalled + " ms";
  request.report_path = path;
  request.log_path = Logger::instance().current_log_path();
  request.details = {{"stalled_ms", stalled}};
  request.queue();
}

namespace {

// A count of the session document, 0 when missing. A value of another kind, or a number no count
// can hold (negative, beyond 64 bits, not finite), is a document of the wrong shape: the JSON type
// error naming the key, never a cast.
std::uint64_t session_count(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(306, "session state is not an object", &object);
  }
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (value >= 0.0 && value < 18446744073709551616.0) return static_cast<std::uint64_t>(value);
  }
  throw nlohmann::json::type_error::create(
      302, std::string("session state key '") + key + "' is not a count", &*it);
}

}  // namespace

void write_session_state_text(std::ostream& out, const nlohmann::json& document) {
  out << "checkpoint_sequence=" << session_count(document, "checkpoint_sequence") << "\n";
  out << "process_uptime_ms=" << session_count(document, "process_uptime_ms") << "\n";
  const auto ui = document.find("ui_heartbeat");
  if (ui != document.end() && ui->is_object()) {
    out << "ui_heartbeat_sequence=" << session_count(*ui, "sequence") << "\n";
    out << "ui_heartbeat_age_ms=" << session_count(*ui, "age_ms") << "\n";
    out << "ui_watchdog_reported_stall=" << bool_text(ui->value("watchdog_reported_stall", false))
        << "\n";
  }
  out << "\n=== last known runtime state ===\n";
  const nlohmann::json state = document.value("runtime_state", nlohmann::json::object());
  if (state.is_object()) {
    for (auto it = state.begin(); it != state.end(); ++it) {
      if (!it->is_string()) continue;
      out << sanitize_diagnostic_token(it.key()) << "="
          << redact_diagnostic_text(it->get_ref<const std::string&>()) << "\n";
    }
  }
  out << "\n=== recent structured steps ===\n";
  const nlohmann::json crumbs = document.value("breadcrumbs", nlohmann::json::array());
  if (crumbs.is_array()) {
    for (const nlohmann::json& crumb : crumbs) {
      if (!crumb.is_object()) continue;
      out << "step=" << session_count(crumb, "sequence")
          << " time=" << redact_diagnostic_text(crumb.value("time_local", std::string()))
          << " event=" << sanitize_diagnostic_token(crumb.value("event", std::string("unknown")));
      const auto details = crumb.find("details");
      if (details != crumb.end() && details->is_object()) {
        for (auto it = details->begin(); it != details->end(); ++it) {
          if (!it->is_string()) continue;
          out << " " << sanitize_diagnostic_token(it.key()) << "="
              << redact_diagnostic_text(it->get_ref<const std::string&>());
        }
      }
      out << "\n";
    }
  }
}

}  // namespace ryn
