// The GUI-thread half of the TCP/IP output send: starting and queueing sends, showing their
// progress, applying their completion and cancelling them.

#include "runtime/wiring/tcp_output_send.h"

#include <algorithm>
#include <future>
#include <set>
#include <utility>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/rip_output_actions.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/wiring/direct_print_queue_commands.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

namespace {

using qtui::QueueItemState;

constexpr const char* kNothingToSend = "[WARN] No RIP output selected for TCP/IP send.";

std::string endpoint_text_of(const TcpOutputEndpoint& endpoint) {
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

bool send_running(const RipOutputStore& store) {
  return store.has_active_send() && !store.active_send_finished();
}

void clear_record_sendable(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const auto it = service.rip_outputs.records.find(id);
    if (it != service.rip_outputs.records.end()) it->second.sendable = false;
  }
}

void set_record_sendable(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const auto it = service.rip_outputs.records.find(id);
    if (it != service.rip_outputs.records.end()) it->second.sendable = true;
  }
}

// The status line while a report is shown.
std::string progress_status_text(const RuntimeTcpOutputSendProgress& report) {
  std::string text = "Sending RIP output";
  if (!report.title.empty()) text += " " + report.title;
  if (report.file_count > 1) {
    text += " file " + std::to_string(report.file_index) + "/" + std::to_string(report.file_count);
  }
  if (report.item_percent > 0) text += " " + std::to_string(report.item_percent) + "%";
  if (report.waiting_for_response) text += " (waiting for printer response)";
  return text + "...";
}

struct CompletionOutcome {
  std::vector<std::string> deleted_ids;
  std::vector<std::string> deleted_files;
  std::string failed_title;
  std::string failed_path;
  std::string error;
};

void collect_sent_output(const RuntimeTcpOutputSendItemResult& r, CompletionOutcome& outcome) {
  outcome.deleted_ids.push_back(r.item.id);
  const bool per_file = r.sent_files.size() == r.item.files.size();
  for (std::size_t j = 0; j < r.item.files.size(); ++j) {
    if (!per_file || r.sent_files[j]) outcome.deleted_files.push_back(r.item.files[j]);
  }
}

// The rows of one item result; true when the item was ok.
void apply_item_result(ProductQtRuntimeService& service, const RuntimeTcpOutputSendItemResult& r,
                       const std::string& endpoint_text, CompletionOutcome& outcome) {
  const RuntimeTcpOutputSendItem& item = r.item;
  const std::size_t files = item.files.size();
  if (files > 0 && item.file_row_ids.size() == files && r.sent_files.size() == files &&
      r.cancelled_files.size() == files) {
    const std::uint64_t failed_at = std::min<std::uint64_t>(r.failed_file_index, files - 1);
    std::size_t sent = 0;
    bool any_cancelled = false;
    for (std::size_t j = 0; j < files; ++j) {
      const std::vector<std::string> rows = send_item_file_rows(item, j);
      if (r.sent_files[j]) {
        update_rip_output_rows(service, rows, "Sent", QueueItemState::sent, 100, true, true,
                               false, false);
        ++sent;
      } else if (r.cancelled_files[j]) {
        update_rip_output_rows(service, rows, "Ready", QueueItemState::ready, 0, true, true,
                               false, false);
        any_cancelled = true;
      } else if (!r.ok && j == failed_at) {
        update_rip_output_rows(service, rows, "Send failed", QueueItemState::failed, 0, true,
                               true, false, false);
      } else if (r.ok) {
        update_rip_output_rows(service, rows, "Sent", QueueItemState::sent, 100, true, true,
                               false, false);
        ++sent;
      } else {
        update_rip_output_rows(service, rows, "Ready", QueueItemState::ready, 0, true, true,
                               false, false);
      }
    }
    const int percent = clamp_percent(static_cast<float>(sent * 100) / static_cast<float>(files));
    std::string text;
    QueueItemState state;
    if (r.ok && !any_cancelled) {
      text = "Sent";
      state = QueueItemState::sent;
    } else if (sent > 0) {
      text = "Partially sent";
      state = QueueItemState::partially_sent;
    } else if (r.ok) {
      text = "Ready";
      state = QueueItemState::ready;
    } else {
      text = "Send failed";
      state = QueueItemState::failed;
    }
    update_rip_output_rows(service, {item.id}, text, state, percent, true, true, false, false);
  } else if (r.ok) {
    update_rip_output_rows(service, item.row_ids, "Sent", QueueItemState::sent, 100, true, true,
                           false, false);
  } else {
    update_rip_output_rows(service, item.row_ids, "Send failed", QueueItemState::failed, 0, true,
                           true, false, false);
  }
  if (r.ok) {
    collect_sent_output(r, outcome);
    return;
  }
  outcome.error = r.error.empty() ? "TCP/IP output send failed." : r.error;
  outcome.failed_title = item.title;
  outcome.failed_path = r.failed_file;
  std::string line = "[ERROR] RIP output send failed for " + item.title;
  const std::string name = file_name_of_path(r.failed_file);
  if (!name.empty()) line += " (" + name + ")";
  service.runtime_state.append_log_line(line + " to " + endpoint_text + ": " + outcome.error);
}

void apply_verification(ProductQtRuntimeService& service,
                        const RuntimeTcpOutputSendVerification& entry,
                        const std::string& endpoint_text) {
  const RuntimeTcpOutputSendItem& item = entry.item;
  const PrinterReceiveVerification& v = entry.verification;
  const std::string name =
      entry.file_index < item.files.size() ? file_name_of_path(item.files[entry.file_index]) : "";
  std::string display = item.title.empty() ? name : item.title;
  if (!item.title.empty() && !name.empty() && item.title != name) {
    display = item.title + " (" + name + ")";
  }
  std::vector<std::string> ids = send_item_file_rows(item, entry.file_index);
  if (std::find(ids.begin(), ids.end(), item.id) == ids.end()) ids.push_back(item.id);
  if (v.verified) {
    update_rip_output_rows(service, ids, "Sent \xE2\x9C\x93", QueueItemState::sent, 100, true, true,
                           false, true);
    set_record_sendable(service, ids);
    service.runtime_state.append_log_line("[OK] PrintExp received file verified: " + display);
    return;
  }
  update_rip_output_rows(service, ids, "Sent (unverified)", QueueItemState::sent, 100, true, true,
                         false, false);
  set_record_sendable(service, ids);
  std::string details = v.reason.empty() ? "capture verification failed" : v.reason;
  details += " session=" + v.session + " source_size=" + std::to_string(v.source_size) +
             " candidate_size=" + std::to_string(v.candidate_size) +
             " mismatch_offset=" + std::to_string(v.mismatch_offset) +
             " sections=" + std::to_string(v.sections);
  if (v.receive_total_known) details += " receive_total=" + std::to_string(v.receive_total);
  if (v.saved_total_known) details += " saved_total=" + std::to_string(v.saved_total);
  service.runtime_state.append_log_line("[WARN] PrintExp receive verification inconclusive for " +
                                        display + ": " + details +
                                        ". TCP/IP send completed; queue will continue.");
  record_tcp_print_diagnostic(entry, endpoint_text);
}

void apply_finished_send(ProductQtRuntimeService& service, FinishedTcpOutputSend finished) {
  const RuntimeTcpOutputSendCompletion& completion = finished.completion;
  CompletionOutcome outcome;
  std::set<std::string> processed_ids;
  for (const RuntimeTcpOutputSendItemResult& r : completion.results) {
    processed_ids.insert(r.item.id);
    apply_item_result(service, r, finished.endpoint_text, outcome);
  }
  for (const RuntimeTcpOutputSendItem& item : finished.items) {
    if (processed_ids.count(item.id) != 0) continue;
    update_rip_output_rows(service, item.row_ids, "Ready", QueueItemState::ready, 0, true, true,
                           false, false);
  }
  for (const RuntimeTcpOutputSendVerification& entry : completion.verifications) {
    if (entry.verification.enabled) apply_verification(service, entry, finished.endpoint_text);
  }
  refresh_rip_output_send_flags(service, false);
  ++service.runtime_state.revision;
  save_rip_output_state(service);

  ProductGuiRuntimeState& state = service.runtime_state;
  if (completion.ok) {
    if (finished.delete_after_send) {
      cleanup_pending_job_files(outcome.deleted_files);
      delete_rip_outputs(service, outcome.deleted_ids);
      state.append_log_line("[INFO] Deleted RIP output after successful TCP/IP send.");
    }
    set_runtime_status_text(state, "RIP output sent to printer.");
    state.append_log_line("[OK] RIP output sent to printer: " + finished.endpoint_text);
  } else if (completion.cancelled) {
    set_runtime_status_text(state, "RIP output send cancellation applied.");
  } else {
    std::string message;
    if (!outcome.failed_title.empty()) {
      message = "TCP/IP output send failed for " + outcome.failed_title;
      if (!outcome.failed_path.empty()) {
        message += " (" + file_name_of_path(outcome.failed_path) + ")";
      }
      message += ": " + outcome.error;
    } else {
      message = outcome.error.empty() ? "TCP/IP output send failed." : outcome.error;
    }
    set_runtime_status_text(state, "RIP output send failed.");
    state.set_notice(make_runtime_notice("product_gui_runtime.output_send_failed",
                                         "Cannot send RIP output", message));
    state.notice_pending = false;  // each failed item has its "[ERROR] RIP output send failed" line
  }
  request_main_window_refresh();
  start_next_queued_rip_output_send(service);
}

}  // namespace

void update_rip_output_rows(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                            const std::string& status_text, QueueItemState state,
                            std::int32_t percent, bool sendable, bool set_percent,
                            bool cancellable, bool verified) {
  RipOutputStore& store = service.rip_outputs;
  for (const std::string& id : ids) {
    const auto row = std::find_if(store.rows.begin(), store.rows.end(),
                                  [&id](const RuntimeQueueRowState& r) { return r.id == id; });
    if (row != store.rows.end()) {
      row->state_text = status_text;
      row->state = state;
      row->verified = verified;
      if (set_percent) row->percent = percent;
      row->busy = cancellable;
      row->sendable = sendable;
    }
    const auto record = store.records.find(id);
    if (record != store.records.end()) record->second.sendable = sendable;
  }
}

void enqueue_rip_output_for_print(ProductQtRuntimeService& service, std::vector<std::string> ids) {
  ProductGuiRuntimeState& state = service.runtime_state;
  if (rip_output_mode_name(service.rip_settings) == "hoson_direct") {
    queue_rip_outputs_for_direct_print(service, std::move(ids));
    return;
  }
  const TcpOutputEndpoint endpoint = tcp_output_endpoint_from_settings(service.rip_settings);
  std::string endpoint_text = endpoint_text_of(endpoint);
  apply_tcp_output_send_completion(service);
  RipOutputStore& store = service.rip_outputs;
  if (send_running(store)) {
    queue_tcp_output_send(service, ids, false);
    return;
  }
  regroup_rip_outputs(service);
  const std::vector<std::string> selection = store.top_level_selection(ids, kRipOutputGroupKind);
  std::vector<RuntimeTcpOutputSendItem> items =
      store.build_tcp_send_items(selection, kRipOutputGroupKind);
  std::vector<std::string> row_ids;
  std::set<std::string> seen;
  std::size_t files = 0;
  for (const RuntimeTcpOutputSendItem& item : items) {
    files += item.files.size();
    for (const std::string& id : item.row_ids) {
      if (seen.insert(id).second) row_ids.push_back(id);
    }
  }
  if (items.empty() || files == 0) {
    state.append_log_line(kNothingToSend);
    return;
  }
  update_rip_output_rows(service, row_ids, "Sending", QueueItemState::sending, 0, false, false,
                         true, false);
  ++state.revision;
  save_rip_output_state(service);
  set_runtime_status_text(state, "Sending RIP output to printer...");
  request_main_window_refresh();

  TcpOutputSendTask task;
  task.endpoint = endpoint;
  task.endpoint_text = endpoint_text;
  task.items = items;
  task.capture = printexp_capture_options(service.rip_settings);
  task.cancel_state = std::make_shared<RuntimeTcpOutputSendCancelState>();
  task.progress_state = std::make_shared<RuntimeTcpOutputSendProgressState>();
  auto cancel_state = task.cancel_state;
  auto progress_state = task.progress_state;
  // Normal priority, no core reservation: the send waits on the network, not the processor.
  std::future<RuntimeTcpOutputSendCompletion> future =
      std::async(std::launch::async,
                 [task = std::move(task)] { return run_tcp_output_send_task(task); });
  store.set_active_send(std::move(endpoint_text), std::move(items),
                        service.rip_settings.output_tcp_delete_after_send, std::move(cancel_state),
                        std::move(progress_state), std::move(future));
}

void queue_tcp_output_send(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                           bool auto_send) {
  ProductGuiRuntimeState& state = service.runtime_state;
  RipOutputStore& store = service.rip_outputs;
  const std::vector<std::string> selection = store.top_level_selection(ids, kRipOutputGroupKind);
  if (selection.empty()) {
    if (!auto_send) state.append_log_line(kNothingToSend);
    return;
  }
  const TcpOutputSendQueueResult result =
      store.queue_sends(selection, auto_send, kRipOutputGroupKind);
  if (result.queued_ids.empty()) {
    state.append_log_line(auto_send ? "[INFO] TCP/IP auto-send is already queued or sending."
                                    : "[INFO] RIP output send is already queued or sending.");
    return;
  }
  update_rip_output_rows(service, result.marked_ids, "Queued", QueueItemState::queued, 0, false,
                         true, true, false);
  clear_record_sendable(service, result.marked_ids);
  set_runtime_status_text(state, "RIP output send queued.");
  state.append_log_line(auto_send ? "[INFO] TCP/IP auto-send queued."
                                  : "[INFO] RIP output send queued.");
  ++state.revision;
  save_rip_output_state(service);
  (void)schedule_main_window_refresh(1);
}

void start_next_queued_rip_output_send(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  if (send_running(store)) return;
  while (!store.send_queue.empty()) {
    TcpOutputSendQueueEntry entry = std::move(store.send_queue.front());
    store.send_queue.pop_front();
    const std::vector<std::string> selection =
        store.top_level_selection(entry.ids, kRipOutputGroupKind);
    if (selection.empty()) continue;
    enqueue_rip_output_for_print(service, selection);
    if (send_running(store)) return;
  }
}

void apply_tcp_output_send_completion(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  if (!store.has_active_send()) return;
  if (!store.active_send_finished()) {
    (void)apply_tcp_output_send_progress(service);
    return;
  }
  (void)apply_tcp_output_send_progress(service);
  std::optional<FinishedTcpOutputSend> finished = store.take_finished_send();
  if (finished) apply_finished_send(service, std::move(*finished));
}

bool apply_tcp_output_send_progress(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  const std::optional<RuntimeTcpOutputSendProgress> taken = store.take_send_progress();
  if (!taken || taken->row_ids.empty()) return false;
  const RuntimeTcpOutputSendProgress& report = *taken;
  std::set<std::string> cancelled;
  if (store.active_send_cancel) {
    std::lock_guard<std::mutex> lock(store.active_send_cancel->mutex);
    cancelled = store.active_send_cancel->cancelled_ids;
  }
  const bool item_cancelled = !report.item_id.empty() && cancelled.count(report.item_id) != 0;
  std::string text;
  QueueItemState state;
  if (item_cancelled) {
    text = "Cancelling send";
    state = QueueItemState::cancelling;
  } else if (report.waiting_for_response) {
    text = "Waiting printer";
    state = QueueItemState::waiting;
  } else {
    text = "Sending";
    state = QueueItemState::sending;
  }
  if (report.file_count > 1) {
    text += " " + std::to_string(report.file_index) + "/" + std::to_string(report.file_count);
  }
  if (!report.item_id.empty()) {
    update_rip_output_rows(service, {report.item_id}, text, state, report.item_percent, false,
                           true, true, false);
  }
  if (!report.file_row_ids.empty() && report.file_count > 1) {
    const std::uint64_t current = report.file_index > 0 ? report.file_index - 1 : 0;
    for (std::size_t k = 0; k < report.file_row_ids.size(); ++k) {
      const std::vector<std::string>& rows = report.file_row_ids[k];
      if (rows.empty()) continue;
      const bool file_cancelled =
          item_cancelled || std::any_of(rows.begin(), rows.end(), [&](const std::string& id) {
            return cancelled.count(id) != 0;
          });
      if (k < current) {
        update_rip_output_rows(service, rows, "Sent", QueueItemState::sent, 100, false, true,
                               true, false);
      } else if (!file_cancelled) {
        if (k == current) {
          const bool waiting = report.waiting_for_response;
          update_rip_output_rows(service, rows, waiting ? "Waiting printer" : "Sending",
                                 waiting ? QueueItemState::waiting : QueueItemState::sending,
                                 report.file_percent, false, true, true, false);
        } else {
          update_rip_output_rows(service, rows, "Waiting", QueueItemState::waiting, 0, false,
                                 true, true, false);
        }
      } else if (k == current) {
        update_rip_output_rows(service, rows, "Cancelling send", QueueItemState::cancelling, 0,
                               false, true, false, false);
      } else {
        update_rip_output_rows(service, rows, "Ready", QueueItemState::ready, 0, false, true,
                               false, false);
      }
    }
  } else if (report.item_id.empty()) {
    update_rip_output_rows(service, report.row_ids, text, state, report.item_percent, false, true,
                           true, false);
  }
  set_runtime_status_text(service.runtime_state, progress_status_text(report));
  ++service.runtime_state.revision;
  return true;
}

bool cancel_selected_output_sends(ProductQtRuntimeService& service,
                                  const std::vector<std::string>& ids, int& count) {
  const RipOutputSendCancelResult result =
      service.rip_outputs.cancel_sends(std::set<std::string>(ids.begin(), ids.end()));
  count = result.count;
  if (!result.changed || count <= 0) return false;
  update_rip_output_rows(service, result.cancelling_ids, "Cancelling send",
                         QueueItemState::cancelling, 0, false, false, false, false);
  update_rip_output_rows(service, result.dequeued_ids, "Ready", QueueItemState::ready, 0, false,
                         true, false, false);
  set_runtime_status_text(service.runtime_state, "Cancelling RIP output send...");
  ++service.runtime_state.revision;
  (void)schedule_main_window_refresh(100);
  return true;
}

}  // namespace ryn::gui::runtime
