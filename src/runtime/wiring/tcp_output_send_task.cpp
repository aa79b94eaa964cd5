// The background task of one TCP/IP send, and the lines and report of its receive checks.

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/diagnostics_report.h"
#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "directprint/protocol/tcp_file_output.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/runtime_perf_telemetry.h"
#include "runtime/core/runtime_results.h"
#include "runtime/wiring/tcp_output_send.h"
#include "runtime/wiring/tcp_send_record.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

namespace {

constexpr std::uint64_t kEarlySnapshotBytes = 8388608;  // 8 MiB

const char* flag(bool value) { return value ? "1" : "0"; }

std::string number(std::uint64_t value) { return std::to_string(value); }

// 100 only for the whole: a sheet the printer lacks a byte of never reads as sent whole.
int percent_of(std::uint64_t part, std::uint64_t whole) {
  if (part >= whole) return 100;
  return static_cast<int>(std::min<std::uint64_t>(99, static_cast<std::uint64_t>(
                                                          static_cast<double>(part) * 100.0 / static_cast<double>(whole))));
}

// What the operator does about a file of the send's that could not be written.
std::string unwritten_advice(const std::string& reason) {
  const bool full = reason.find("No space left on device") != std::string::npos ||
                    reason.find("Disk quota exceeded") != std::string::npos;
  return full ? "make room on that disk and send it again" : "see that it can be written there and send it again";
}

std::mutex retry_pause_mutex;
PrinterRetryPause retry_pause;  // guarded by retry_pause_mutex

// The real clock's pause: slices of 50 ms, the stop looked at between them.
bool sleep_unless_stopped(std::chrono::milliseconds wait, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (stop()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

// The working values of the file being sent.
struct FileSend {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t number = 0;  // in the send record
  bool early_snapshot_taken = false;
  bool waiting_for_response = false;
  bool complete = false;  // every byte went; the connection's normal end comes next
  int last_logged_decile = -1;
  PrinterCaptureSnapshot before;
  std::vector<std::string> changed_roots;
  // Of the try under way: whether it connected, the last stage, the bytes the socket took and
  // those of them the printer acknowledged.
  bool connected = false;
  std::string stage;
  std::uint64_t socket_bytes = 0;
  std::uint64_t bytes = 0;
  std::uint64_t acknowledged = 0;
  std::string note_failure;  // why the file could not be noted as sent

  void begin_try() {
    early_snapshot_taken = false;
    waiting_for_response = false;
    complete = false;
    last_logged_decile = -1;
    changed_roots.clear();
    connected = false;
    stage.clear();
    socket_bytes = 0;
    bytes = 0;
    acknowledged = 0;
    note_failure.clear();
  }
  // The try failed before the printer took a byte: its connection was refused, found nothing, or
  // was reset before the socket took any of the file.
  bool printer_took_nothing() const {
    return connected ? stage == "send_failed" && socket_bytes == 0 : stage == "connect_failed";
  }
  std::uint64_t bytes_in_socket() const { return std::max(socket_bytes, bytes); }
};

class SendRun {
 public:
  explicit SendRun(const TcpOutputSendTask& task)
      : task_(task), capture_{task.capture.enabled, task.capture.printexp_folder} {}

  RuntimeTcpOutputSendCompletion run() {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const RuntimeTcpOutputSendItem& item : task_.items) {
      files += item.files.size();
      bytes += item.total_bytes;
    }
    write_runtime_perf_telemetry("event=tcp_output_send_start items=" +
                                 number(task_.items.size()) + " files=" + number(files) +
                                 " bytes=" + number(bytes) + " endpoint=" + task_.endpoint_text);
    const std::string unsaved = wait_for_state_saved();
    if (!unsaved.empty() && !task_.items.empty()) {
      // Nothing goes that a start after a kill would not know of.
      RuntimeTcpOutputSendItemResult result = new_result(task_.items.front());
      fail(result, 0, task_.items.front().files.empty() ? std::string() : task_.items.front().files.front(),
           "the send does not start, as the RIP outputs' state that holds it cannot be saved (" + unsaved + "); " +
               unwritten_advice(unsaved));
      result.ok = false;
      completion_.results.push_back(std::move(result));
    }
    for (std::size_t i = 0; unsaved.empty() && i < task_.items.size(); ++i) {
      if (!send_item(i)) break;
    }
    write_runtime_perf_telemetry(std::string("event=tcp_output_send_done ok=") +
                                 flag(completion_.ok) + " cancelled=" +
                                 flag(completion_.cancelled) +
                                 " results=" + number(completion_.results.size()) +
                                 " endpoint=" + task_.endpoint_text);
    return std::move(completion_);
  }

 private:
  static RuntimeTcpOutputSendItemResult new_result(const RuntimeTcpOutputSendItem& item) {
    RuntimeTcpOutputSendItemResult result;
    result.item = item;
    result.sent_files.assign(item.files.size(), false);
    result.cancelled_files.assign(item.files.size(), false);
    result.unconfirmed_files.assign(item.files.size(), false);
    result.file_sizes.assign(item.files.size(), 0);
    result.acknowledged_bytes.assign(item.files.size(), 0);
    return result;
  }

  // False when the item failed and the send stops.
  bool send_item(std::size_t i) {
    const RuntimeTcpOutputSendItem& item = task_.items[i];
    RuntimeTcpOutputSendItemResult result = new_result(item);
    item_bytes_done_ = 0;
    bool failed = false;
    for (std::size_t j = 0; j < item.files.size() && !failed; ++j) {
      if (is_tcp_send_file_cancelled(task_.cancel_state, item, j)) {
        result.cancelled_files[j] = true;
        result.cancelled = true;
        completion_.cancelled = true;
        completion_.ok = false;
        continue;
      }
      failed = !send_file(i, j, result);
    }
    result.sent_file_count = static_cast<std::uint64_t>(
        std::count(result.sent_files.begin(), result.sent_files.end(), true));
    result.ok = !failed;
    write_runtime_perf_telemetry("event=tcp_output_send_item_done item=" + number(i + 1) +
                                 " items=" + number(task_.items.size()) + " ok=" +
                                 flag(result.ok) + " cancelled=" + flag(result.cancelled) +
                                 " title=" + item.title);
    completion_.results.push_back(std::move(result));
    return !failed;
  }

  // False when the file failed.
  bool send_file(std::size_t i, std::size_t j, RuntimeTcpOutputSendItemResult& result) {
    const RuntimeTcpOutputSendItem& item = task_.items[i];
    FileSend file;
    file.path = item.files[j];
    file.name = file_name_utf8(file.path);
    file.size = file_size_or_zero(file.path);
    result.file_sizes[j] = file.size;
    if (task_.record) {
      TcpSendFileFact fact;
      fact.request = task_.request;
      fact.output_id = item.id;
      fact.path = file.path;
      fact.size = file.size;
      fact.auto_send = task_.auto_send;
      std::string unnoted;
      file.number = task_.record->begin(std::move(fact), unnoted);
      if (!unnoted.empty()) {
        // A send the record cannot hold: after a kill the start would take the sheet for one
        // never begun, and send it again.
        return fail(result, j, file.path,
                    "its send does not start, as it cannot be noted in the send record (" + unnoted + "); " +
                        unwritten_advice(unnoted));
      }
    }
    const auto stopped = [&] { return is_tcp_send_file_cancelled(task_.cancel_state, item, j); };
    for (std::uint32_t attempt = 0;; ++attempt) {
      file.begin_try();
      if (capture_.enabled) {
        file.before = snapshot_printer_capture_folder(capture_);
        write_runtime_perf_telemetry(
            std::string("event=printexp_capture_snapshot stage=before_send ok=") +
            flag(file.before.ok) + " entries=" + number(file.before.entries.size()) +
            " reason=" + file.before.reason + " name=" + file.name);
      }
      try {
        send_file_over_tcp(
            file.path, task_.endpoint,
            [&](const TcpOutputProgress& progress) { report_progress(i, j, file, progress); },
            stopped,
            [&](const TcpOutputDiagnostic& diagnostic) { log_socket(i, j, file, diagnostic); },
            task_.environment, [&] { return note_sent(file); });
      } catch (const RipCancelledError& cancelled) {
        completion_.ok = false;
        completion_.cancelled = true;
        result.cancelled = true;
        if (file.complete) {
          // Every byte went and the connection's end had begun: the file is sent.
          if (task_.record) task_.record->settle();
          result.sent_files[j] = true;
          item_bytes_done_ += file.size;
        } else {
          note_stopped(file);
          result.cancelled_files[j] = true;
          result.acknowledged_bytes[j] = file.acknowledged;
          result.error = cancelled.what();
        }
        return true;
      } catch (const TcpOutputUnconfirmedError& unconfirmed) {
        // Neither sent nor failed: the printer may hold it whole. Never sent again by itself.
        if (task_.record) {
          (void)task_.record->end(file.number, TcpSendFileState::unconfirmed, unconfirmed.acknowledged(), {});
        }
        result.unconfirmed_files[j] = true;
        result.acknowledged_bytes[j] = unconfirmed.acknowledged();
        completion_.unconfirmed = true;
        item_bytes_done_ += file.size;
        return true;
      } catch (const std::exception& error) {
        if (file.printer_took_nothing()) {
          if (wait_for_printer(i, j, file, error.what(), attempt, stopped)) continue;
          note_stopped(file);
          completion_.ok = false;
          completion_.cancelled = true;
          result.cancelled = true;
          result.cancelled_files[j] = true;
          result.error = "TCP output cancelled";
          return true;
        }
        note_end(file, "failed");
        result.acknowledged_bytes[j] = file.acknowledged;
        if (!file.note_failure.empty()) {
          return fail(result, j, file.path,
                      "it could not be noted as sent in the send record (" + file.note_failure +
                          "), so its last byte was kept back and the printer has it cut; " +
                          unwritten_advice(file.note_failure));
        }
        return fail(result, j, file.path, error.what());
      } catch (...) {
        note_end(file, "failed");
        return fail(result, j, file.path, "Unknown TCP/IP output send error.");
      }
      break;
    }
    if (task_.record) task_.record->settle();
    result.sent_files[j] = true;
    item_bytes_done_ += file.size != 0 ? file.size : file_size_or_zero(file.path);
    if (capture_.enabled) {
      PrinterReceiveVerificationOptions options = task_.capture;
      options.snapshot = file.before;
      options.changed_roots = file.changed_roots;
      RuntimeTcpOutputSendVerification entry;
      entry.item = item;
      entry.file_index = j;
      entry.verification = verify_printer_receive_capture(file.path, options);
      log_printexp_capture_verify(entry, task_.endpoint_text);
      completion_.verifications.push_back(std::move(entry));
    }
    return true;
  }

  // No byte goes before the outputs' state that holds this send is on disk (a write of some
  // milliseconds), unless the program ends or every item is cancelled meanwhile. Why that state
  // could not be saved; empty when it was (or nothing is waited for).
  std::string wait_for_state_saved() const {
    if (!task_.state_saved.valid()) return {};
    while (task_.state_saved.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (!task_.cancel_state) continue;
      std::lock_guard<std::mutex> lock(task_.cancel_state->mutex);
      if (task_.cancel_state->closing) return {};
      const auto cancelled = [&](const RuntimeTcpOutputSendItem& item) {
        return task_.cancel_state->cancelled_ids.count(item.id) != 0;
      };
      if (std::all_of(task_.items.begin(), task_.items.end(), cancelled)) return {};
    }
    return task_.state_saved.get();
  }

  // Called by the transport before the connection's normal end; false when the note failed.
  bool note_sent(FileSend& file) {
    if (task_.record && !task_.record->end(file.number, TcpSendFileState::sent, file.size, {}, &file.note_failure)) {
      return false;
    }
    file.complete = true;
    return true;
  }
  // The file ended without its normal end: cut with what the printer acknowledged, or unsent.
  void note_end(const FileSend& file, const std::string& why) {
    if (!task_.record) return;
    const TcpSendFileState state = file.bytes_in_socket() > 0 ? TcpSendFileState::cut : TcpSendFileState::unsent;
    (void)task_.record->end(file.number, state, file.acknowledged, why);
  }
  // A cancel, or the program's end.
  void note_stopped(const FileSend& file) {
    bool closing = false;
    if (task_.cancel_state) {
      std::lock_guard<std::mutex> lock(task_.cancel_state->mutex);
      closing = task_.cancel_state->closing;
    }
    note_end(file, closing ? "closed" : "cancelled");
  }

  // The printer did not take the file's first byte: the row says so, the task waits and tries
  // again. False when the file was cancelled meanwhile.
  bool wait_for_printer(std::size_t i, std::size_t j, const FileSend& file, const std::string& error,
                        std::uint32_t attempt, const std::function<bool()>& stopped) {
    const RuntimeTcpOutputSendItem& item = task_.items[i];
    const std::chrono::milliseconds wait = printer_retry_wait(attempt);
    write_runtime_perf_telemetry("event=tcp_output_send_waiting_for_printer item=" + number(i + 1) +
                                 " file=" + number(j + 1) + " attempt=" + number(attempt + 1) +
                                 " wait_ms=" + number(static_cast<std::uint64_t>(wait.count())) +
                                 " endpoint=" + task_.endpoint_text + " name=" + file.name);
    RuntimeTcpOutputSendProgress report;
    report.item_bytes_sent = item_bytes_done_;
    report.item_bytes_total = item.total_bytes;
    report.file_bytes_total = file.size;
    report.item_percent = item.total_bytes != 0 ? percent_of(item_bytes_done_, item.total_bytes) : 0;
    report.waiting_for_printer = true;
    report.printer_error = error;
    publish(i, j, file, std::move(report));
    (void)schedule_main_window_refresh(1);
    PrinterRetryPause pause = task_.pause;
    if (!pause) pause = sleep_unless_stopped;
    return pause(wait, stopped) && !stopped();
  }

  bool fail(RuntimeTcpOutputSendItemResult& result, std::size_t j, const std::string& path,
            std::string message) {
    result.error = std::move(message);
    result.failed_file = path;
    result.failed_file_index = j;
    completion_.ok = false;
    return false;
  }

  // The newest report of item i, file j: `report` with the item's and the file's names filled in.
  void publish(std::size_t i, std::size_t j, const FileSend& file, RuntimeTcpOutputSendProgress report) {
    if (!task_.progress_state) return;
    const RuntimeTcpOutputSendItem& item = task_.items[i];
    report.item_id = item.id;
    report.row_ids = item.row_ids;
    report.file_row_ids = item.file_row_ids;
    report.title = item.title;
    report.file_name = file.name;
    report.item_index = i + 1;
    report.item_count = task_.items.size();
    report.file_index = j + 1;
    report.file_count = item.files.size();
    std::lock_guard<std::mutex> lock(task_.progress_state->mutex);
    report.revision = ++task_.progress_state->next_revision;
    task_.progress_state->latest = std::move(report);
  }

  void report_progress(std::size_t i, std::size_t j, FileSend& file,
                       const TcpOutputProgress& progress) {
    const RuntimeTcpOutputSendItem& item = task_.items[i];
    // The counts shown are of what the printer acknowledged; the socket runs megabytes ahead.
    const std::uint64_t sent = progress.acknowledged;
    const std::uint64_t total = progress.total;
    if (capture_.enabled && !file.early_snapshot_taken) {
      const std::uint64_t base = file.size != 0 ? file.size : kEarlySnapshotBytes;
      const std::uint64_t threshold = std::max<std::uint64_t>(1, std::min(base, kEarlySnapshotBytes));
      if (progress.bytes >= threshold) {
        file.early_snapshot_taken = true;
        const PrinterCaptureSnapshot early = snapshot_printer_capture_folder(capture_);
        file.changed_roots = file.before.ok && early.ok
                                 ? changed_capture_roots(file.before, early)
                                 : std::vector<std::string>{};
        write_runtime_perf_telemetry(
            std::string("event=printexp_capture_snapshot stage=early_send ok=") +
            flag(early.ok) + " entries=" + number(early.entries.size()) +
            " changed_roots=" + number(file.changed_roots.size()) + " bytes=" + number(progress.bytes) +
            " reason=" + early.reason + " name=" + file.name);
      }
    }
    if (total != 0) file.size = total;
    file.bytes = progress.bytes;
    file.acknowledged = sent;
    if (task_.record) task_.record->progress(file.number, sent);
    const std::uint64_t item_sent = item_bytes_done_ + sent;
    const std::uint64_t item_total = item.total_bytes != 0 ? item.total_bytes : item_sent;
    const int item_percent =
        item_total != 0 ? percent_of(item_sent, item_total) : clamp_percent(progress.percent);
    const int file_percent = total != 0 ? percent_of(sent, total) : clamp_percent(progress.percent);
    const bool waiting = total != 0 && sent >= total;
    if (waiting) file.waiting_for_response = true;
    RuntimeTcpOutputSendProgress report;
    report.item_bytes_sent = item_sent;
    report.item_bytes_total = item_total;
    report.file_bytes_sent = sent;
    report.file_bytes_total = total;
    report.item_percent = item_percent;
    report.file_percent = file_percent;
    report.waiting_for_response = waiting;
    publish(i, j, file, std::move(report));
    (void)schedule_main_window_refresh(250);
    const int decile = item_percent < 100 ? item_percent / 10 : 10;
    if (decile == file.last_logged_decile) return;
    file.last_logged_decile = decile;
    write_runtime_perf_telemetry(
        "event=tcp_output_send_progress item=" + number(i + 1) + " items=" +
        number(task_.items.size()) + " file=" + number(j + 1) + " files=" +
        number(item.files.size()) + " pct=" + std::to_string(item_percent) + " bytes=" +
        number(item_sent) + " total=" + number(item_total) + " waiting=" + flag(waiting) +
        " name=" + file.name);
  }

  void log_socket(std::size_t i, std::size_t j, FileSend& file, const TcpOutputDiagnostic& d) {
    file.stage = d.stage;
    file.socket_bytes = d.socket_bytes;
    if (d.stage == "connect_ok") file.connected = true;
    std::string line = "event=tcp_output_send_socket item=" + number(i + 1) + " items=" +
                       number(task_.items.size()) + " file=" + number(j + 1) + " files=" +
                       number(task_.items[i].files.size()) + " stage=" + d.stage +
                       " bytes=" + number(d.bytes) + " socket_bytes=" + number(d.socket_bytes) +
                       " total=" + number(d.total) + " size_before=" + number(d.size_before) +
                       " size_after=" + number(d.size_after) + " chunks=" + number(d.chunks) +
                       " writes=" + number(d.writes) +
                       " socket_error=" + std::to_string(d.socket_error) + " name=" + file.name;
    if (d.write_before != 0 || d.write_after != 0) {
      line += " write_before=" + std::to_string(d.write_before) +
              " write_after=" + std::to_string(d.write_after);
    }
    if (!d.detail.empty()) line += " detail=" + d.detail;
    write_runtime_perf_telemetry(line);
  }

  const TcpOutputSendTask& task_;
  PrinterCaptureOptions capture_;
  RuntimeTcpOutputSendCompletion completion_;
  std::uint64_t item_bytes_done_ = 0;
};

}  // namespace

std::chrono::milliseconds printer_retry_wait(std::uint32_t attempt) {
  return std::chrono::milliseconds(attempt < 4 ? 1000u << attempt : 10000u);
}

void set_printer_retry_pause(PrinterRetryPause pause) {
  std::lock_guard<std::mutex> lock(retry_pause_mutex);
  retry_pause = std::move(pause);
}

PrinterRetryPause current_printer_retry_pause() {
  std::lock_guard<std::mutex> lock(retry_pause_mutex);
  return retry_pause;
}

PrinterReceiveVerificationOptions printexp_capture_options(const RipSettings& settings) {
  PrinterReceiveVerificationOptions options;
  options.enabled = settings.output_tcp_printexp_diagnostics_enabled &&
                    !settings.output_tcp_printexp_folder.empty();
  options.printexp_folder = settings.output_tcp_printexp_folder;
  options.attempts = 8;
  options.retry_delay_ms = 250;
  options.max_candidates = 40;
  return options;
}

RuntimeTcpOutputSendCompletion run_tcp_output_send_task(const TcpOutputSendTask& task) {
  try {
    return SendRun(task).run();
  } catch (const std::exception& error) {
    // Only a failure outside the files (memory) reaches here; the send ends failed.
    RuntimeTcpOutputSendCompletion completion;
    completion.ok = false;
    RuntimeTcpOutputSendItemResult result;
    if (!task.items.empty()) result.item = task.items.front();
    result.ok = false;
    result.error = error.what();
    completion.results.push_back(std::move(result));
    return completion;
  }
}

bool is_tcp_send_file_cancelled(const std::shared_ptr<RuntimeTcpOutputSendCancelState>& state,
                                const RuntimeTcpOutputSendItem& item, std::uint64_t j) {
  if (!state) return false;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->cancelled_ids.count(item.id) != 0) return true;
  if (j >= item.file_row_ids.size()) return false;
  for (const std::string& id : item.file_row_ids[j]) {
    if (state->cancelled_ids.count(id) != 0) return true;
  }
  return false;
}

std::vector<std::string> send_item_file_rows(const RuntimeTcpOutputSendItem& item,
                                             std::uint64_t file_index) {
  if (file_index < item.file_row_ids.size() && !item.file_row_ids[file_index].empty()) {
    return item.file_row_ids[file_index];
  }
  return item.row_ids;
}

std::string file_name_of_path(const std::string& path) {
  return path.empty() ? std::string() : file_name_utf8(path);
}

void log_printexp_capture_verify(const RuntimeTcpOutputSendVerification& entry,
                                 const std::string& endpoint_text) {
  const PrinterReceiveVerification& v = entry.verification;
  std::string line = std::string("event=printexp_capture_verify result=") +
                     (v.verified ? "ok" : "failed") + " reason=" + v.reason +
                     " found=" + flag(v.found) + " exact=" + flag(v.exact) +
                     " size_match=" + flag(v.size_match) + " source_size=" +
                     number(v.source_size) + " candidate_size=" + number(v.candidate_size) +
                     " mismatch_offset=" + number(v.mismatch_offset) +
                     " sections=" + number(v.sections) + " file=" + number(entry.file_index + 1) +
                     " files=" + number(entry.item.files.size()) + " endpoint=" + endpoint_text +
                     " source=" + v.source + " session=" + v.session;
  if (v.receive_total_known) line += " receive_total=" + number(v.receive_total);
  if (v.saved_total_known) line += " saved_total=" + number(v.saved_total);
  write_runtime_perf_telemetry(line);
}

void record_tcp_print_diagnostic(const RuntimeTcpOutputSendVerification& entry,
                                 const std::string& endpoint_text) {
  const PrinterReceiveVerification& v = entry.verification;
  const auto truth = [](bool value) { return std::string(value ? "true" : "false"); };
  DiagnosticsReportRequest request;
  request.kind = "tcp_print_diagnostic";
  request.reason = v.reason.empty() ? "printexp_capture_verify_failed" : v.reason;
  request.log_path = Logger::instance().current_log_path();
  request.details = {{"endpoint", endpoint_text},
                     {"job_title", entry.item.title},
                     {"source_name", v.source},
                     {"candidate_name", v.capture_file},
                     {"candidate_kind", v.capture_kind},
                     {"session_name", v.session},
                     {"source_size", number(v.source_size)},
                     {"candidate_size", number(v.candidate_size)},
                     {"mismatch_offset", number(v.mismatch_offset)},
                     {"section_count", number(v.sections)},
                     {"found_candidate", truth(v.found)},
                     {"exact_match", truth(v.exact)},
                     {"size_match", truth(v.size_match)}};
  if (v.receive_total_known) request.details.emplace_back("receive_total", number(v.receive_total));
  if (v.saved_total_known) request.details.emplace_back("saved_total", number(v.saved_total));
  if (!request.queue()) Logger::warn("TCP print diagnostic report could not be queued.");
}

}  // namespace ryn::gui::runtime
