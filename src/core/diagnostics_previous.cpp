/*
 * Turns what a previous run left behind, or what the user asks for now, into diagnostics reports.
 * Each of its three entry points writes a text report into the crash folder, describes it in a
 * DiagnosticsReportRequest, and puts a JSON document into the pending reports folder. The two
 * recovery functions call write_pending_report themselves, so they start no upload and their files
 * wait for a later pass. The manual report goes through request.queue(), which also asks for an
 * upload. Text is written before the queue entry because the request refers to it by path.
 */
#include "core/diagnostics_previous.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/diagnostics_common.h"
#include "core/diagnostics_queue.h"
#include "core/diagnostics_redaction.h"
#include "core/diagnostics_report.h"
#include "core/diagnostics_session.h"
#include "core/diagnostics_watchdog.h"
#include "core/logger.h"
#include "core/utf8_path.h"

namespace ryn {
namespace fs = std::filesystem;
namespace {

// Counts dumps whose report reached the queue, not dumps looked at, so a dump that fails to be
// written does not use up a place.
constexpr int kRecoveredCrashLimit = 5;

std::string bool_text(bool v) { return v ? "true" : "false"; }

// A missing key gives an empty string, but a value that is not a string, or a document that is not
// an object, throws a JSON exception. The report writer relies on that to tell a malformed
// document from an I/O failure.
std::string string_member(const nlohmann::json& document, const char* key) {
  return document.value(key, std::string());
}

}  // namespace

// Returns false for a file problem and throws for a document of the wrong shape, so a caller has
// to handle both. The exceptions can also come from the part after the try block, which reads more
// members of the same document.
bool write_unexpected_exit_report(const std::string& crash_dir, const nlohmann::json& document) {
  const AbruptExitEvidence evidence = classify_abrupt_exit(document);
  // One id goes into the file name, the text and the queued request, so the two reports can be
  // matched to each other.
  const std::string id = make_diagnostics_id("unexpected_exit");
  const std::string path = path_utf8(
      utf8_path(crash_dir) / ("qelvo_unexpected_exit_" + file_timestamp_now() + "_" + id + ".txt"));
  try {
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    out << "QELVO unexpected exit report\n"
        << "time_local=" << local_time_now() << "\n"
        << "reason=Previous QELVO process ended without clean shutdown\n"
        << "client_report_id=" << id << "\n"
        << "previous_session_started=" << string_member(document, "started_at_local") << "\n"
        << "previous_session_updated=" << string_member(document, "updated_at_local") << "\n"
        << "evidence_classification=" << evidence.classification << "\n";
    // The age line is left out when the age is unknown, so the text never shows a number that was
    // not measured.
    if (evidence.checkpoint_age_known)
      out << "checkpoint_age_ms=" << evidence.checkpoint_age_ms << "\n";
    out << "host_monotonic_reset=" << bool_text(evidence.host_monotonic_reset) << "\n";
    write_session_state_text(out, document);
    // Flushing first pushes buffered bytes out, so the check below also sees a write error that
    // would otherwise surface only when the stream closes.
    out.flush();
    if (!out.good()) return false;
  } catch (const nlohmann::json::exception&) {
    throw;  // a document of the wrong shape: the scan sets it aside instead of retrying it forever
  } catch (...) {
    return false;
  }

  DiagnosticsReportRequest request;
  request.kind = "unexpected_exit";
  request.reason =
      "Previous QELVO process ended without clean shutdown; exact OS cause unavailable";
  request.client_report_id = id;
  request.report_path = path;
  request.log_path = Logger::instance().current_log_path();
  request.details = {
      {"previous_session_id", string_member(document, "session_id")},
      {"exit_evidence_class", evidence.classification},
      {"checkpoint_sequence", std::to_string(evidence.checkpoint_sequence)},
      {"process_uptime_ms", std::to_string(evidence.process_uptime_ms)},
      {"ui_heartbeat_sequence", std::to_string(evidence.ui_heartbeat_sequence)},
      {"ui_heartbeat_age_ms", std::to_string(evidence.ui_heartbeat_age_ms)},
      {"ui_watchdog_reported_stall", bool_text(evidence.ui_watchdog_reported_stall)},
      {"host_monotonic_reset", bool_text(evidence.host_monotonic_reset)},
  };
  if (evidence.checkpoint_age_known)
    request.details.emplace_back("checkpoint_age_ms", std::to_string(evidence.checkpoint_age_ms));
  const auto crumbs = document.find("breadcrumbs");
  const bool crumbs_array = crumbs != document.end() && crumbs->is_array();
  request.details.emplace_back("breadcrumb_count",
                               std::to_string(crumbs_array ? crumbs->size() : 0));
  // back() on an empty array is undefined, hence the test for empty. A last crumb that is not an
  // object adds no last_event, while an object without an event member gives "unknown".
  if (crumbs_array && !crumbs->empty() && crumbs->back().is_object()) {
    request.details.emplace_back("last_event",
                                 crumbs->back().value("event", std::string("unknown")));
  }

  nlohmann::json report = build_diagnostics_report_json(request);
  const auto app = document.find("app");
  // The report is built by the current process, so the previous session's own app block replaces
  // whatever is there. An empty or malformed block leaves the builder's value in place.
  if (app != document.end() && app->is_object() && !app->empty()) report["app"] = *app;
  if (crumbs_array) report["breadcrumbs"] = *crumbs;
  nlohmann::json forensics = nlohmann::json::object();
  forensics["classification"] = evidence.classification;
  forensics["checkpoint_sequence"] = evidence.checkpoint_sequence;
  forensics["checkpoint_age_known"] = evidence.checkpoint_age_known;
  // Here the member is present even when the age is unknown, and holds 0. Readers must look at
  // checkpoint_age_known first, since 0 can also be a real age.
  forensics["checkpoint_age_ms"] = evidence.checkpoint_age_known ? evidence.checkpoint_age_ms : 0;
  forensics["process_uptime_ms"] = evidence.process_uptime_ms;
  forensics["host_monotonic_reset"] = evidence.host_monotonic_reset;
  forensics["ui_heartbeat_sequence"] = evidence.ui_heartbeat_sequence;
  forensics["ui_heartbeat_age_ms"] = evidence.ui_heartbeat_age_ms;
  forensics["ui_watchdog_reported_stall"] = evidence.ui_watchdog_reported_stall;
  forensics["runtime_state"] = sanitize_previous_runtime_state(document);
  report["previous_session_forensics"] = std::move(forensics);
  report["privacy"]["last_session_forensics"] = "bounded_sanitized_state_only";
  report["upload_contract"]["what_uploaded"].push_back("last_session_forensics");
  // Runs after the last member has been added, so it works on the complete document, including the
  // forensics and the copied breadcrumbs.
  apply_privacy_block(report);
  return write_pending_report(report, pending_reports_folder(crash_dir));
}

// Returns the number of reports queued, which can be lower than the number of orphan dumps found.
// A folder that does not exist gives 0.
int recover_crash_reports(const std::string& crash_dir) {
  const fs::path folder = utf8_path(crash_dir);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  struct Dump {
    fs::path path;
    bool has_time = false;
    fs::file_time_type time{};
  };
  std::vector<Dump> dumps;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw fs::filesystem_error("directory_iterator::operator++", ec);
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || it->path().extension() != ".dmp") continue;
      // The extension alone is not enough: a .dmp file without "_crash_" in its name is left
      // alone.
      if (path_utf8(it->path().filename()).find("_crash_") == std::string::npos) continue;
      Dump dump;
      dump.path = it->path();
      std::error_code time_ec;
      dump.time = fs::last_write_time(dump.path, time_ec);
      dump.has_time = !time_ec;
      dumps.push_back(std::move(dump));
    }
  }
  // Dumps with a known time come first, newest to oldest, and the rest follow in directory order.
  // Times 10, unknown and 30 become 30, 10, unknown. Comparing has_time first keeps the ordering
  // consistent, because a time that could not be read is never compared.
  std::stable_sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
    if (a.has_time != b.has_time) return a.has_time;
    return a.has_time && a.time > b.time;
  });
  int count = 0;
  for (const Dump& dump : dumps) {
    if (count >= kRecoveredCrashLimit) break;
    fs::path text = dump.path;
    text.replace_extension(".txt");
    std::error_code exists_ec;
    // The text file doubles as the mark that a dump has been dealt with: x_crash_1.dmp is skipped
    // once x_crash_1.txt exists. symlink_status does not follow links, so a dangling link under
    // that name also counts as present.
    if (fs::symlink_status(text, exists_ec).type() != fs::file_type::not_found && !exists_ec)
      continue;
    std::error_code size_ec;
    const auto raw_size = fs::file_size(dump.path, size_ec);
    const std::uint64_t size = size_ec ? 0 : static_cast<std::uint64_t>(raw_size);
    try {
      std::ofstream out(text, std::ios::binary | std::ios::trunc);
      if (!out.is_open()) {
        log_diagnostics_failure("recovered crash report open", "stream open failed");
        continue;
      }
      out << "QELVO recovered crash report\n"
          << "time_local=" << local_time_now() << "\n"
          << "reason="
          << (size > 0 ? "Recovered orphan crash dump after startup"
                       : "Crash capture produced an empty orphan dump")
          << "\n"
          << "dump_size_bytes=" << size << "\n"
          << "log_path=" << redact_diagnostic_text(Logger::instance().current_log_path()) << "\n"
          << "\n=== recent log tail ===\n";
      // Lines are redacted one at a time on their way out, so the file on disk holds no raw log
      // text.
      for (const std::string& line : Logger::instance().recent_lines(4000))
        out << redact_diagnostic_text(line) << "\n";
      out.flush();
      if (!out.good()) {
        log_diagnostics_failure("recovered crash report write", "stream write failed");
        continue;
      }
    } catch (const std::exception& e) {
      // A failure while writing one text report is logged and the loop moves on to the next dump.
      log_diagnostics_failure("recovered crash report write", e);
      continue;
    }
    DiagnosticsReportRequest request;
    request.kind = size > 0 ? "crash" : "crash_capture_failed";
    request.reason = size > 0 ? "Recovered orphan crash dump after startup"
                              : "Crash capture produced a zero-byte orphan dump";
    request.client_report_id =
        make_diagnostics_id(size > 0 ? "recovered_crash" : "crash_capture_failed");
    request.report_path = path_utf8(text);
    // Only a dump with content is named in the request; for an empty one the kind
    // "crash_capture_failed" and the recorded size carry the information.
    if (size > 0) request.dump_path = path_utf8(dump.path);
    request.log_path = Logger::instance().current_log_path();
    request.details = {{"recovered_orphan_dump", "true"},
                       {"dump_size_bytes", std::to_string(size)}};
    std::string queued;
    if (!write_pending_report(build_diagnostics_report_json(request),
                              pending_reports_folder(crash_dir), &queued)) {
      continue;
    }
    ++count;
    if (size == 0) {
      std::error_code remove_ec;
      fs::remove(dump.path, remove_ec);
    }
    Logger::instance().log(
        LogCategory::diagnostics, LogLevel::INFO,
        "Diagnostics recovered orphan crash dump: ", redact_diagnostic_text(path_utf8(dump.path)),
        " -> ", redact_diagnostic_text(queued));
  }
  return count;
}

// Failures are reported through result.error, with ok left false. client_report_id is filled in
// before the file is opened, so it can be set on a failed result too; callers must test ok.
ManualSupportReportResult create_manual_support_report() {
  ManualSupportReportResult result;
  try {
    const std::string crash_dir = diagnostics_folders().crash_dir;
    if (crash_dir.empty()) {
      result.error = "Diagnostics directory is unavailable";
      return result;
    }
    std::error_code ec;
    fs::create_directories(utf8_path(crash_dir), ec);
    if (ec) {
      result.error = "Cannot create diagnostics directory";
      return result;
    }
    result.client_report_id = make_diagnostics_id("manual_support");
    const std::string path =
        path_utf8(utf8_path(crash_dir) / ("qelvo_manual_support_" + file_timestamp_now() + "_" +
                                          result.client_report_id + ".txt"));
    {
      // The enclosing block closes this stream before the request is queued, so whoever opens
      // report_path from then on finds a finished file.
      std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
      if (!out.is_open()) {
        result.error = "Cannot create diagnostics report";
        return result;
      }
      out << "QELVO user-approved diagnostics report\n"
          << "time_local=" << local_time_now() << "\n"
          << "client_report_id=" << result.client_report_id << "\n"
          << "privacy=redacted application log and structured state; no artwork\n";
      // This is the state of the running session, whereas the unexpected exit report prints the
      // document of the previous one.
      write_session_state_text(out, build_session_document());
      out << "\n=== recent log tail ===\n";
      for (const std::string& line : Logger::instance().recent_lines(1000))
        out << redact_diagnostic_text(line) << "\n";
      out.flush();
      if (!out.good()) {
        result.error = "Cannot write diagnostics report";
        return result;
      }
    }
    DiagnosticsReportRequest request;
    request.kind = "manual_support";
    request.reason = "User requested a detailed support report";
    request.client_report_id = result.client_report_id;
    request.report_path = path;
    request.log_path = Logger::instance().current_log_path();
    request.details = {{"user_initiated", "true"}};
    // Set only here, where the user asked for the report; the two recovery functions leave it at
    // its default.
    request.user_approved_log_tail = true;
    // True means the report is in the queue, not that it has been delivered. The upload runs later
    // on the worker thread.
    result.ok = request.queue();
    if (!result.ok) result.error = "Cannot queue diagnostics report";
  } catch (const std::exception& e) {
    log_diagnostics_failure("manual report", e);
    result.ok = false;
    result.error = "Diagnostics report failed";
  } catch (...) {
    log_diagnostics_failure("manual report");
    result.ok = false;
    result.error = "Diagnostics report failed";
  }
  return result;
}

}  // namespace ryn
