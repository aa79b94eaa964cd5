// The GUI-thread half of the TCP/IP output send: starting and queueing sends, showing their
// progress, applying their completion and cancelling them.

#include "runtime/wiring/tcp_output_send.h"

#include <algorithm>
#include <future>
#include <set>
#include <utility>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/rip_output_actions.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/wiring/direct_print_queue_commands.h"
#include "runtime/wiring/tcp_send_record.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

namespace {

using qtui::QueueItemState;

// Shared by start_send, which logs it when no file is left to send, and by queue_tcp_output_send,
// which logs it for an empty selection unless the send is an automatic one.
constexpr const char* kNothingToSend = "[WARN] No RIP output selected for TCP/IP send.";

std::string endpoint_text_of(const TcpOutputEndpoint& endpoint) {
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

// A send that has finished but whose completion is not applied yet is still active in the store
// without running. Callers that need the slot free must apply the completion as well as look here.
bool send_running(const RipOutputStore& store) {
  return store.has_active_send() && !store.active_send_finished();
}

// The files of the selected outputs that a send leaves out: a partly sent nest sends only the
// sheets the printer does not have, and the log names those it has.
std::map<std::string, std::vector<std::string>> files_left_to_send(ProductQtRuntimeService& service,
                                                                   const std::vector<std::string>& selection) {
  RipOutputStore& store = service.rip_outputs;
  // Keyed by output id, with the files that still have to go as the value. An id without an entry
  // has no sheet at the printer, or has no record or row here; start_send hands the map on to
  // build_tcp_send_items as the request's files.
  std::map<std::string, std::vector<std::string>> only;
  for (const std::string& id : selection) {
    const auto record = store.records.find(id);
    const RuntimeQueueRowState* top = store.row(id);
    if (record == store.records.end() || top == nullptr) continue;
    std::vector<std::string> at_printer;
    for (const RuntimeQueueRowState* sheet : store.sheets_at_printer(*top, kRipOutputGroupKind)) {
      at_printer.push_back(std::to_string(sheet->sheet_index));
    }
    // An output with nothing at the printer gets neither an entry nor a log line, so the map stays
    // empty for ordinary sends.
    if (at_printer.empty()) continue;
    std::vector<std::string> files = store.files_to_send(*top, kRipOutputGroupKind);
    const std::string title = record->second.preview_title.empty() ? id : record->second.preview_title;
    // The wording follows two counts of its own. With one sheet at the printer and two files left
    // it reads "The printer has sheet ... already: only its other 2 sheets are sent."
    service.runtime_state.append_log_line(
        "[INFO] The printer has " + std::string(at_printer.size() == 1 ? "sheet " : "sheets ") +
        listed_titles(at_printer) + " of " + title + " already: only its other " + std::to_string(files.size()) +
        (files.size() == 1 ? " sheet is" : " sheets are") + " sent.");
    only[id] = std::move(files);
  }
  return only;
}

// The rows a send shows as sending or queued: each item's own row and the rows of its files.
std::vector<std::string> rows_of_items(const std::vector<RuntimeTcpOutputSendItem>& items) {
  // The vector keeps the order in which ids are first met while the set drops repeats, since an
  // item's own id may also be listed as the row of one of its files.
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const RuntimeTcpOutputSendItem& item : items) {
    if (seen.insert(item.id).second) ids.push_back(item.id);
    for (const std::vector<std::string>& owners : item.file_row_ids) {
      for (const std::string& id : owners) {
        if (seen.insert(id).second) ids.push_back(id);
      }
    }
  }
  return ids;
}

// Starts the request's send; false when it has nothing to send.
bool start_send(ProductQtRuntimeService& service, TcpOutputSendQueueEntry request) {
  ProductGuiRuntimeState& state = service.runtime_state;
  RipOutputStore& store = service.rip_outputs;
  // The endpoint is read when the send starts, not when it was asked for, so a request that waited
  // in the queue goes to the printer the settings name by then.
  const TcpOutputEndpoint endpoint = tcp_output_endpoint_from_settings(service.rip_settings);
  std::string endpoint_text = endpoint_text_of(endpoint);
  std::vector<RuntimeTcpOutputSendItem> items =
      store.build_tcp_send_items(request.ids, kRipOutputGroupKind, request.files);
  std::size_t files = 0;
  for (const RuntimeTcpOutputSendItem& item : items) files += item.files.size();
  // Items without a single file count as nothing to send. The false result matters to
  // start_next_queued_rip_output_send, which then goes on to its next entry instead of waiting for
  // a completion that would never come.
  if (items.empty() || files == 0) {
    state.append_log_line(kNothingToSend);
    return false;
  }
  // The rows become busy and not sendable before the task exists. The 0 is not written, because
  // the set_percent argument is false here; the first progress report brings the percentage.
  update_rip_output_rows(service, rows_of_items(items), "Sending", QueueItemState::sending, 0, false, false, true,
                         false);
  TcpOutputSendTask task;
  task.endpoint = endpoint;
  task.endpoint_text = endpoint_text;
  // A copy, because the worker keeps its own items while the store takes the originals below to
  // show progress and to work out cancels.
  task.items = items;
  task.capture = printexp_capture_options(service.rip_settings);
  task.cancel_state = std::make_shared<RuntimeTcpOutputSendCancelState>();
  task.progress_state = std::make_shared<RuntimeTcpOutputSendProgressState>();
  task.request = request.request;
  task.auto_send = request.auto_send;
  task.record = tcp_send_record(service);
  task.pause = current_printer_retry_pause();
  // Lets the worker learn how the save of this start went: the save callback at the end of this
  // function fulfils the promise with the failure text. A promise takes one value only, so the
  // callback must not run twice. If it were dropped without running, waiting on the future would
  // throw.
  const auto saved = std::make_shared<std::promise<std::string>>();
  task.state_saved = saved->get_future().share();
  // Second references to the shared cancel and progress states, taken before the task is moved
  // into the lambda. The worker and the store must hold the same two objects, or cancels would not
  // reach the send and its reports would not reach the rows.
  auto cancel_state = task.cancel_state;
  auto progress_state = task.progress_state;
  // Normal priority, no core reservation: the send waits on the network, not the processor.
  std::future<RuntimeTcpOutputSendCompletion> future =
      std::async(std::launch::async, [task = std::move(task)] { return run_tcp_output_send_task(task); });
  // The future has to be handed over and kept: one made by std::async with the async policy blocks
  // in its destructor until the task ends, so dropping it here would freeze the GUI thread for the
  // whole send.
  store.set_active_send(std::move(endpoint_text), std::move(items),
                        service.rip_settings.output_tcp_delete_after_send, std::move(cancel_state),
                        std::move(progress_state), std::move(future));
  // Set before the save below, so that the state written for this start can include the request.
  // cancel_selected_output_sends later trims this same copy.
  store.active_send_request = std::move(request);
  ++state.revision;
  save_rip_output_state(service, [saved](const std::string& failure) { saved->set_value(failure); });
  set_runtime_status_text(state, "Sending RIP output to printer...");
  request_main_window_refresh();
  return true;
}

// Changes only the record's flag and leaves the row's own flag alone; ids without a record are
// skipped.
void clear_record_sendable(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const auto it = service.rip_outputs.records.find(id);
    if (it != service.rip_outputs.records.end()) it->second.sendable = false;
  }
}

// The counterpart of clear_record_sendable, used once a verification has been applied, whether it
// was conclusive or not.
void set_record_sendable(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const auto it = service.rip_outputs.records.find(id);
    if (it != service.rip_outputs.records.end()) it->second.sendable = true;
  }
}

// The status line while a report is shown.
std::string progress_status_text(const RuntimeTcpOutputSendProgress& report) {
  // Built up from the parts the report has. Title "Poster", file 2 of 3 at 40 percent while
  // waiting gives "Sending RIP output Poster file 2/3 40% (waiting for printer response)..."; a
  // single file at 0 percent gives just "Sending RIP output Poster...".
  std::string text = "Sending RIP output";
  if (!report.title.empty()) text += " " + report.title;
  if (report.file_count > 1) {
    text += " file " + std::to_string(report.file_index) + "/" + std::to_string(report.file_count);
  }
  if (report.item_percent > 0) text += " " + std::to_string(report.item_percent) + "%";
  if (report.waiting_for_response) text += " (waiting for printer response)";
  return text + "...";
}

// Gathered over the item results of one completion by apply_item_result and read by
// apply_finished_send when the rows are done. The lists grow with each item, but the three failure
// fields are overwritten, so with several failed items the notice names the last one.
struct CompletionOutcome {
  std::vector<std::string> deleted_ids;
  std::vector<std::string> deleted_files;
  std::string failed_title;
  std::string failed_path;
  std::string error;
  std::vector<std::string> sent;         // what the printer acknowledged whole, named as the log names it
  std::vector<std::string> unconfirmed;  // the words of each file the printer may hold whole
  std::set<std::string> kept;            // outputs not deleted after the send: one may lack its end
};

// The file's name in the words of a send: the sheet's row title of a nest, else the output's title.
std::string file_title(const ProductQtRuntimeService& service, const RuntimeTcpOutputSendItem& item, std::size_t j) {
  // Sheet names are used only for items of more than one file, and the first row listed for the
  // file gives the name. If that row is gone from the store, the output's title stands in.
  if (item.files.size() > 1 && j < item.file_row_ids.size() && !item.file_row_ids[j].empty()) {
    if (const RuntimeQueueRowState* row = service.rip_outputs.row(item.file_row_ids[j].front())) return row->title;
  }
  return item.title;
}

// Called only for an item that succeeded and is not in the kept set, since what it collects may be
// deleted from disk.
void collect_sent_output(const RuntimeTcpOutputSendItemResult& r, CompletionOutcome& outcome) {
  outcome.deleted_ids.push_back(r.item.id);
  // Without one sent flag for each file the result speaks for the item as a whole, so all its
  // files are collected. With the flags, a cancelled file of an otherwise successful item stays on
  // disk.
  const bool per_file = r.sent_files.size() == r.item.files.size();
  for (std::size_t j = 0; j < r.item.files.size(); ++j) {
    if (!per_file || r.sent_files[j]) outcome.deleted_files.push_back(r.item.files[j]);
  }
}

// "Sent again" for the rows of a file sent again whole after a cut send, else "Sent".
std::string sent_text(ProductQtRuntimeService& service, const std::vector<std::string>& rows) {
  // Reads the marks that apply_item_result erases at its end, so the row texts must be made before
  // that erasure. One marked row among those given is enough.
  const std::set<std::string>& again = service.rip_outputs.sending_again;
  const bool sent_again = std::any_of(rows.begin(), rows.end(), [&](const std::string& id) { return again.count(id) != 0; });
  return sent_again ? "Sent again" : "Sent";
}

// The row of an output (or a nest) after its files went: sent when all went (unconfirmed when the
// printer may lack the end of one), partly sent when some did, failed when one failed and none
// went, ready when none was tried or all were cancelled.
void show_files_outcome(ProductQtRuntimeService& service, const std::string& id, std::size_t sent,
                        std::size_t files, bool all_went, bool failed, bool unconfirmed,
                        const std::string& ready_text = "Ready") {
  // The share of files that went, not of bytes: 1 of 4 files gives 25. The lower bound of 1 avoids
  // a division by zero when there are no files.
  const int percent = clamp_percent(static_cast<float>(sent * 100) / static_cast<float>(std::max<std::size_t>(files, 1)));
  if (all_went) {
    update_rip_output_rows(service, {id}, unconfirmed ? kUnconfirmedSendText : sent_text(service, {id}),
                           QueueItemState::sent, percent, true, true, false, false);
  } else if (sent > 0) {
    update_rip_output_rows(service, {id}, "Partially sent", QueueItemState::partially_sent, percent, true, true,
                           false, false);
  } else {
    update_rip_output_rows(service, {id}, failed ? "Send failed" : ready_text,
                           failed ? QueueItemState::failed : QueueItemState::ready, 0, true, true, false, false);
  }
}

// The rows of one item result.
void apply_item_result(ProductQtRuntimeService& service, const RuntimeTcpOutputSendItemResult& r,
                       const std::string& endpoint_text, CompletionOutcome& outcome) {
  const RuntimeTcpOutputSendItem& item = r.item;
  const std::size_t files = item.files.size();
  // The per-file path needs the row, sent and cancelled lists to match the files one to one. If
  // any of them has another length, the item is shown as a whole by the two plain branches further
  // down.
  if (files > 0 && item.file_row_ids.size() == files && r.sent_files.size() == files &&
      r.cancelled_files.size() == files) {
    // Keeps an index past the end on the last file, so that a failed item still has a file to
    // mark. The subtraction cannot wrap, as this branch has at least one file.
    const std::uint64_t failed_at = std::min<std::uint64_t>(r.failed_file_index, files - 1);
    std::size_t sent = 0;
    bool any_cancelled = false;
    bool any_unconfirmed = false;
    for (std::size_t j = 0; j < files; ++j) {
      const std::vector<std::string> rows = send_item_file_rows(item, j);
      // The byte lists are not part of the length test above, so a missing entry reads as 0. Then
      // cancelled_send_text says "Ready" instead of giving a percentage.
      const std::uint64_t acknowledged = j < r.acknowledged_bytes.size() ? r.acknowledged_bytes[j] : 0;
      const std::uint64_t size = j < r.file_sizes.size() ? r.file_sizes[j] : 0;
      // The order of these branches decides what a file with several flags shows: acknowledged
      // whole comes first, then perhaps whole, then cancelled, then failed. A cancel that came too
      // late to stop a file therefore still shows it as sent.
      if (r.sent_files[j]) {
        update_rip_output_rows(service, rows, sent_text(service, rows), QueueItemState::sent, 100, true, true,
                               false, false);
        ++sent;
      } else if (j < r.unconfirmed_files.size() && r.unconfirmed_files[j]) {
        update_rip_output_rows(service, rows, kUnconfirmedSendText, QueueItemState::sent, 100, true, true, false,
                               false);
        const std::string words = unconfirmed_send_words(file_title(service, item, j), acknowledged, size, endpoint_text);
        service.runtime_state.append_log_line(words);
        // Cuts the leading "[WARN] " off, because these words also go to the status line. The
        // search finds the tag's own bracket first, even when a title contains "] ".
        outcome.unconfirmed.push_back(words.substr(words.find("] ") + 2));
        any_unconfirmed = true;
        // Counts as gone for the output's row, yet is left out of the list of acknowledged files
        // below, so the "[OK]" log line does not claim it.
        ++sent;
      } else if (r.cancelled_files[j]) {
        // A cancelled file becomes ready and sendable again; its text says how far it got when the
        // printer acknowledged some of it.
        update_rip_output_rows(service, rows, cancelled_send_text(acknowledged, size), QueueItemState::ready, 0, true,
                               true, false, false);
        if (acknowledged > 0) {
          service.runtime_state.append_log_line("[INFO] The send of " + file_title(service, item, j) +
                                                " was cancelled at " + std::to_string(acknowledged) + " of " +
                                                std::to_string(size) + " bytes: the printer may hold part of it.");
        }
        any_cancelled = true;
      } else if (!r.ok && j == failed_at) {
        update_rip_output_rows(service, rows, "Send failed", QueueItemState::failed, 0, true,
                               true, false, false);
      } else if (r.ok) {
        update_rip_output_rows(service, rows, "Sent", QueueItemState::sent, 100, true, true,
                               false, false);
        ++sent;
      } else {
        // The item failed at another file and this one has no outcome of its own, so it goes back
        // to ready and is not shown as failed.
        update_rip_output_rows(service, rows, "Ready", QueueItemState::ready, 0, true, true,
                               false, false);
      }
    }
    // More paths in the record than files in this item means that only some of the sheets were
    // sent this time. Percentages over this item's files alone would be wrong for the nest's row.
    const auto output = service.rip_outputs.records.find(item.id);
    if (output != service.rip_outputs.records.end() && output->second.output_paths.size() > files) {
      // A part of a nest: its row says what all its sheets are.
      settle_nest_row(service, item.id);
    } else {
      // One file: the output's row is the file's, a cancelled one with what the printer may hold.
      const std::string ready_text =
          files == 1 && r.cancelled_files[0] && !r.acknowledged_bytes.empty() && !r.file_sizes.empty()
              ? cancelled_send_text(r.acknowledged_bytes[0], r.file_sizes[0])
              : std::string("Ready");
      // A cancelled file keeps the row from showing as sent even when the result is ok. Of 3 files
      // with 2 sent and 1 cancelled, the row reads "Partially sent".
      show_files_outcome(service, item.id, sent, files, r.ok && !any_cancelled, !r.ok, any_unconfirmed, ready_text);
    }
    std::vector<std::string> went;  // what the printer acknowledged whole
    for (std::size_t j = 0; j < files; ++j) {
      if (r.sent_files[j]) went.push_back(file_title(service, item, j));
    }
    // A nest that went completely is logged once under its own title, not sheet by sheet.
    if (went.size() == files && files > 1) went = {item.title};
    outcome.sent.insert(outcome.sent.end(), went.begin(), went.end());
    if (any_unconfirmed) outcome.kept.insert(item.id);
  } else if (r.ok) {
    update_rip_output_rows(service, item.row_ids, sent_text(service, item.row_ids), QueueItemState::sent, 100,
                           true, true, false, false);
    outcome.sent.push_back(item.title);
  } else {
    update_rip_output_rows(service, item.row_ids, "Send failed", QueueItemState::failed, 0, true,
                           true, false, false);
  }
  // Said once: a later send of these rows is an ordinary one.
  for (std::size_t j = 0; j < r.sent_files.size() && j < item.files.size(); ++j) {
    if (!r.sent_files[j]) continue;
    for (const std::string& id : send_item_file_rows(item, j)) service.rip_outputs.sending_again.erase(id);
    service.rip_outputs.sending_again.erase(item.id);
  }
  if (r.ok) {
    // An output the printer may lack the end of stays, whatever "delete after send" says.
    if (outcome.kept.count(item.id) == 0) collect_sent_output(r, outcome);
    return;
  }
  // Each failed item writes its own log line below, while these fields carry only the latest
  // failure on to the notice.
  outcome.error = r.error.empty() ? "TCP/IP output send failed." : r.error;
  outcome.failed_title = item.title;
  outcome.failed_path = r.failed_file;
  std::string line = "[ERROR] RIP output send failed for " + item.title;
  const std::string name = file_name_of_path(r.failed_file);
  if (!name.empty()) line += " (" + name + ")";
  line += " to " + endpoint_text + ": " + outcome.error;
  // Computed again because the earlier value belongs to the per-file branch. Here an item may have
  // no files, and 0 - 1 would wrap to a huge index.
  const std::uint64_t failed_at = std::min<std::uint64_t>(r.failed_file_index, files == 0 ? 0 : files - 1);
  if (failed_at < r.acknowledged_bytes.size() && r.acknowledged_bytes[failed_at] > 0) {
    // Avoids a doubled full stop. The error "timed out" with 4096 of 10000 bytes acknowledged ends
    // "timed out. It was cut at 4096 of 10000 bytes: the printer may hold part of it."
    line += (line.back() == '.' ? " It was cut at " : ". It was cut at ") +
            std::to_string(r.acknowledged_bytes[failed_at]) + " of " + std::to_string(r.file_sizes[failed_at]) +
            " bytes: the printer may hold part of it.";
  }
  service.runtime_state.append_log_line(line);
}

// Refines what apply_item_result has already shown for one file. Neither outcome turns a sent row
// into a failed one: an inconclusive check only changes the text and adds a warning and a
// diagnostic.
void apply_verification(ProductQtRuntimeService& service,
                        const RuntimeTcpOutputSendVerification& entry,
                        const std::string& endpoint_text) {
  const RuntimeTcpOutputSendItem& item = entry.item;
  const PrinterReceiveVerification& v = entry.verification;
  // An index outside the item's files leaves the name empty, and the title alone is then shown.
  const std::string name =
      entry.file_index < item.files.size() ? file_name_of_path(item.files[entry.file_index]) : "";
  std::string display = item.title.empty() ? name : item.title;
  // Both names appear only when they differ: title "Poster" and file "a.prn" give "Poster
  // (a.prn)", while equal names are written once.
  if (!item.title.empty() && !name.empty() && item.title != name) {
    display = item.title + " (" + name + ")";
  }
  // The item's own row is added when it is not among the file's rows, so the output shows the
  // result as well as the sheet. The check keeps it from being listed twice.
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
  // The totals are logged only when they are known; otherwise a 0 could be read as a measured
  // size.
  if (v.receive_total_known) details += " receive_total=" + std::to_string(v.receive_total);
  if (v.saved_total_known) details += " saved_total=" + std::to_string(v.saved_total);
  service.runtime_state.append_log_line("[WARN] PrintExp receive verification inconclusive for " +
                                        display + ": " + details +
                                        ". TCP/IP send completed; queue will continue.");
  record_tcp_print_diagnostic(entry, endpoint_text);
}

// The order matters: item results set the rows, verifications refine them, then the flags are
// refreshed and the state saved, and only then are outputs deleted and the next send started. Rows
// and records must still exist while the earlier steps use them.
void apply_finished_send(ProductQtRuntimeService& service, FinishedTcpOutputSend finished) {
  const RuntimeTcpOutputSendCompletion& completion = finished.completion;
  CompletionOutcome outcome;
  std::set<std::string> processed_ids;
  for (const RuntimeTcpOutputSendItemResult& r : completion.results) {
    processed_ids.insert(r.item.id);
    apply_item_result(service, r, finished.endpoint_text, outcome);
  }
  // Items the worker returned no result for, as when the send stopped early, would otherwise stay
  // busy as "Sending" for good.
  for (const RuntimeTcpOutputSendItem& item : finished.items) {
    if (processed_ids.count(item.id) != 0) continue;
    update_rip_output_rows(service, item.row_ids, "Ready", QueueItemState::ready, 0, true, true,
                           false, false);
  }
  // Must follow the item results, which write a plain "Sent" to the same rows and would wipe out
  // the verification's text and mark.
  for (const RuntimeTcpOutputSendVerification& entry : completion.verifications) {
    if (entry.verification.enabled) apply_verification(service, entry, finished.endpoint_text);
  }
  refresh_rip_output_send_flags(service, false);
  ++service.runtime_state.revision;
  save_rip_output_state(service);

  ProductGuiRuntimeState& state = service.runtime_state;
  if (completion.ok) {
    // Reached only when the whole completion is ok, so one failed item in a send keeps the files
    // of its successful items too. Outputs with an unconfirmed file were never collected.
    if (finished.delete_after_send) {
      cleanup_pending_job_files(outcome.deleted_files);
      delete_rip_outputs(service, outcome.deleted_ids);
      state.append_log_line("[INFO] Deleted RIP output after successful TCP/IP send.");
    }
    // A possible incomplete sheet outranks the success message on the status line, where only the
    // last such warning fits; the log has them all.
    if (!outcome.unconfirmed.empty()) {
      set_runtime_status_text(state, outcome.unconfirmed.back());
    } else {
      set_runtime_status_text(state, "RIP output sent to printer.");
    }
    if (!outcome.sent.empty()) {
      state.append_log_line("[OK] RIP output sent to printer " + finished.endpoint_text + ": " +
                            listed_titles(outcome.sent) + ".");
    }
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
  // Runs after success, failure and cancel alike, so one bad send does not hold up the queue. It
  // comes last because a newly started send puts its own text on the status line.
  start_next_queued_rip_output_send(service);
}

}  // namespace

// The common writer of a send's row state. Row and record are looked up separately, since an id
// may have just one of them, and the sendable flag is kept equal in both. It neither raises the
// revision nor saves; that is left to the callers, which often change several groups of rows
// first.
void update_rip_output_rows(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                            const std::string& status_text, QueueItemState state,
                            std::int32_t percent, bool sendable, bool set_percent,
                            bool cancellable, bool verified) {
  RipOutputStore& store = service.rip_outputs;
  for (const std::string& id : ids) {
    if (RuntimeQueueRowState* row = store.row(id)) {
      row->state_text = status_text;
      row->state = state;
      row->verified = verified;
      // With set_percent false the percent argument is ignored and the row keeps its figure, as
      // when a cancel begins.
      if (set_percent) row->percent = percent;
      row->busy = cancellable;
      row->sendable = sendable;
    }
    const auto record = store.records.find(id);
    if (record != store.records.end()) record->second.sendable = sendable;
  }
}

// Made on first use and then kept in the store, so that the worker task and the cancel notes on
// the GUI thread share one object. The task's shared pointer keeps it alive while the send runs.
std::shared_ptr<TcpSendRecord> tcp_send_record(ProductQtRuntimeService& service) {
  std::shared_ptr<TcpSendRecord>& record = service.rip_outputs.send_record;
  if (!record) record = std::make_shared<TcpSendRecord>(TcpSendRecord::default_path());
  return record;
}

// Empties the queue and gives the entries to the caller, who may send them another way. The active
// send is not touched.
std::deque<TcpOutputSendQueueEntry> take_back_queued_sends(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  std::deque<TcpOutputSendQueueEntry> taken = std::move(store.send_queue);
  // A moved-from deque is valid but its content is unspecified, so it is cleared explicitly.
  store.send_queue.clear();
  store.sending_again.clear();
  for (const TcpOutputSendQueueEntry& entry : taken) {
    for (const std::string& id : store.expanded_selection(entry.ids, kRipOutputGroupKind)) {
      const RuntimeQueueRowState* row = store.row(id);
      // Only rows that still say queued go back to ready. Sheets the printer already has were
      // never marked as queued and must keep their sent state.
      if (row != nullptr && row->state == QueueItemState::queued) {
        update_rip_output_rows(service, {id}, "Ready", QueueItemState::ready, 0, true, true, false, false);
      }
    }
    // After the sheets, because the nest's row is worked out from their states: with 1 of 3 sheets
    // sent earlier it becomes "Partially sent", not "Ready".
    for (const std::string& id : entry.ids) settle_nest_row(service, id);
  }
  if (!taken.empty()) {
    ++service.runtime_state.revision;
    save_rip_output_state(service);
  }
  return taken;
}

// Derives a nest's row from the rows of its sheets. Any id that is not a nest with children is
// left as it is, so callers may pass every id of a request.
void settle_nest_row(ProductQtRuntimeService& service, const std::string& id) {
  RipOutputStore& store = service.rip_outputs;
  const auto record = store.records.find(id);
  if (record == store.records.end() || record->second.record_kind != kRipOutputGroupKind ||
      record->second.child_ids.empty()) {
    return;
  }
  std::size_t sent = 0, failed = 0, queued = 0, unconfirmed = 0;
  for (const std::string& child : record->second.child_ids) {
    const RuntimeQueueRowState* sheet = store.row(child);
    // A sheet without a row is still in the total below but not in the sent count, so a nest with
    // such a sheet cannot show as wholly sent.
    if (sheet == nullptr) continue;
    sent += sheet->state == QueueItemState::sent ? 1 : 0;
    unconfirmed += sheet->state_text == kUnconfirmedSendText ? 1 : 0;
    failed += sheet->state == QueueItemState::failed ? 1 : 0;
    queued += sheet->state == QueueItemState::queued ? 1 : 0;
  }
  const std::size_t sheets = record->second.child_ids.size();
  // One queued sheet is enough to show the nest as queued, whatever the others are, which also
  // keeps it cancellable and not sendable.
  if (queued > 0) {
    update_rip_output_rows(service, {id}, "Queued", QueueItemState::queued, 0, false, true, true, false);
  } else {
    // Of 4 sheets with 3 sent and 1 failed the nest shows "Partially sent" at 75 percent; "Send
    // failed" needs a failure and no sheet sent. Unconfirmed sheets carry the sent state, so they
    // are in the sent count as well.
    show_files_outcome(service, id, sent, sheets, sent == sheets, failed > 0, unconfirmed > 0);
  }
}

// The zero size test also guards the division below. Capped at 99, because a cancelled file must
// not look complete: 500 of 1000 bytes gives 50, and 1000 of 1000 still gives 99.
std::string cancelled_send_text(std::uint64_t acknowledged, std::uint64_t size) {
  if (acknowledged == 0 || size == 0) return "Ready";
  return "Cancelled at " + std::to_string(std::min<std::uint64_t>(acknowledged * 100 / size, 99)) + " %";
}

// The text must begin with its "[WARN] " tag, since apply_item_result cuts at the first "] " to
// get the status line. An empty endpoint leaves out the address and adds that the program closed
// afterwards.
std::string unconfirmed_send_words(const std::string& what, std::uint64_t acknowledged, std::uint64_t size,
                                   const std::string& endpoint_text) {
  return "[WARN] The printer" + (endpoint_text.empty() ? std::string() : " at " + endpoint_text) +
         " reset the connection as the last bytes of " + what + " went" +
         (endpoint_text.empty() ? ", before QELVO closed" : "") + " (it acknowledged " + std::to_string(acknowledged) +
         " of " + std::to_string(size) + " bytes): it may hold the whole sheet; check it before sending it again.";
}

// True means the caller may go on: nothing in the selection is unconfirmed, the output is Direct
// Print, or the user agreed. A refusal is logged and shown on the status line here.
bool resend_of_unconfirmed_wanted(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                                  std::uint64_t window) {
  if (rip_output_mode_name(service.rip_settings) == "hoson_direct") return true;
  std::vector<std::string> titles;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    const RuntimeQueueRowState* row = service.rip_outputs.row(id);
    // Unconfirmed rows have the ordinary sent state, so only their text tells them apart; changing
    // that text elsewhere would silence this question. An id given twice is named once.
    if (row == nullptr || row->state_text != kUnconfirmedSendText || !seen.insert(id).second) continue;
    titles.push_back(row->title.empty() ? id : row->title);
  }
  if (titles.empty()) return true;
  const bool one = titles.size() == 1;
  const std::string what = listed_titles(titles);
  const std::string text =
      "The printer may already hold " + what + " whole: it reset the connection as the last bytes" +
      (one ? "" : " of each") + " went, before it acknowledged them. Sent again, " + (one ? "it" : "they") +
      " may print twice.\n\nCheck the printer's job list first, then press OK to send " + what + " again.";
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  // Without a dialog function the answer counts as no, so a sheet that might print twice is not
  // sent again unasked.
  if (desktop.ask_ok_cancel &&
      desktop.ask_ok_cancel(window, "Send to Printer", text, kDesktopMessageQuestion, false)) {
    return true;
  }
  const std::string said = what + (one ? " was" : " were") + " not sent again: the printer may hold " +
                           (one ? "it" : "them") + " whole already.";
  service.runtime_state.append_log_line("[INFO] " + said);
  set_runtime_status_text(service.runtime_state, said);
  ++service.runtime_state.revision;
  return false;
}

void enqueue_rip_output_for_print(ProductQtRuntimeService& service, std::vector<std::string> ids) {
  if (rip_output_mode_name(service.rip_settings) == "hoson_direct") {
    queue_rip_outputs_for_direct_print(service, std::move(ids));
    return;
  }
  // A finished send is applied first, so that it does not hold the slot. Applying it may start the
  // next queued send, which is why the running test comes after it, and this request then waits
  // its turn.
  apply_tcp_output_send_completion(service);
  RipOutputStore& store = service.rip_outputs;
  if (send_running(store)) {
    queue_tcp_output_send(service, ids, false);
    return;
  }
  regroup_rip_outputs(service);
  TcpOutputSendQueueEntry request;
  request.ids = store.top_level_selection(ids, kRipOutputGroupKind);
  request.files = files_left_to_send(service, request.ids);
  request.request = store.next_send_request++;
  (void)start_send(service, std::move(request));
}

// Adds a request behind the running send. An automatic send with an empty selection stays silent,
// while the user's own gets a log line.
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
  // The store queued nothing new, so there is no new entry at the back of the queue. Going on
  // would overwrite the request number and files of an older one.
  if (result.queued_ids.empty()) {
    state.append_log_line(auto_send ? "[INFO] TCP/IP auto-send is already queued or sending."
                                    : "[INFO] RIP output send is already queued or sending.");
    return;
  }
  // The entry that queue_sends has just added. Its request number and its list of remaining files
  // are filled in here.
  TcpOutputSendQueueEntry& entry = store.send_queue.back();
  entry.request = store.next_send_request++;
  entry.files = files_left_to_send(service, entry.ids);
  // The sheets the printer has already keep their rows.
  std::set<std::string> left_out;
  for (const auto& listed : entry.files) {
    const RuntimeQueueRowState* top = store.row(listed.first);
    if (top == nullptr) continue;
    for (const RuntimeQueueRowState* sheet : store.sheets_at_printer(*top, kRipOutputGroupKind)) {
      left_out.insert(sheet->id);
    }
  }
  std::vector<std::string> marked;
  for (const std::string& id : result.marked_ids) {
    // In a nest of 3 with sheet 1 at the printer, sheets 2 and 3 can turn "Queued" while sheet 1
    // keeps saying that it was sent.
    if (left_out.count(id) == 0) marked.push_back(id);
  }
  update_rip_output_rows(service, marked, "Queued", QueueItemState::queued, 0, false, true, true, false);
  clear_record_sendable(service, marked);
  set_runtime_status_text(state, "RIP output send queued.");
  state.append_log_line(auto_send ? "[INFO] TCP/IP auto-send queued."
                                  : "[INFO] RIP output send queued.");
  ++state.revision;
  save_rip_output_state(service);
  (void)schedule_main_window_refresh(1);
}

// Can be called at any time: it does nothing while a send runs, as apply_finished_send calls it
// again when that one is done.
void start_next_queued_rip_output_send(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  if (send_running(store)) return;
  apply_tcp_output_send_completion(service);
  // Applying the completion calls this function again from inside, which may already have started
  // the next send. Without this test a second one would start over it.
  if (store.has_active_send()) return;
  if (rip_output_mode_name(service.rip_settings) == "hoson_direct") {
    // The output became Direct Print while these waited: they go to its queue, as a send asked
    // for now would.
    for (const TcpOutputSendQueueEntry& entry : take_back_queued_sends(service)) {
      queue_rip_outputs_for_direct_print(service, entry.ids);
    }
    return;
  }
  // Goes on until one send has started. Entries with nothing left to send are dropped on the way,
  // so they cannot block those behind them.
  while (!store.send_queue.empty()) {
    TcpOutputSendQueueEntry entry = std::move(store.send_queue.front());
    store.send_queue.pop_front();
    // Resolved again, because outputs may have been deleted or regrouped while the entry waited.
    entry.ids = store.top_level_selection(entry.ids, kRipOutputGroupKind);
    if (entry.ids.empty()) continue;
    regroup_rip_outputs(service);
    if (start_send(service, std::move(entry))) return;
  }
}

// Meant to be called repeatedly: it shows progress while the send runs and applies the result when
// it has ended. With no active send it does nothing.
void apply_tcp_output_send_completion(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  if (!store.has_active_send()) return;
  if (!store.active_send_finished()) {
    (void)apply_tcp_output_send_progress(service);
    return;
  }
  (void)apply_tcp_output_send_progress(service);
  // Taken after the last progress report is shown, because that step reads the active send's
  // endpoint and cancel state, and because the final row states must overwrite the progress texts.
  std::optional<FinishedTcpOutputSend> finished = store.take_finished_send();
  if (finished) apply_finished_send(service, std::move(*finished));
}

// Shows the latest report, if there is a new one, and returns whether it did. Reports without rows
// are ignored.
bool apply_tcp_output_send_progress(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  const std::optional<RuntimeTcpOutputSendProgress> taken = store.take_send_progress();
  if (!taken || taken->row_ids.empty()) return false;
  const RuntimeTcpOutputSendProgress& report = *taken;
  std::set<std::string> cancelled;
  if (store.active_send_cancel) {
    // The worker shares this state, so the ids are copied under the lock and the lock is released
    // before the rows are updated.
    std::lock_guard<std::mutex> lock(store.active_send_cancel->mutex);
    cancelled = store.active_send_cancel->cancelled_ids;
  }
  // Identifies the file a wait was logged for, from its item and its index, so that another file's
  // wait is logged anew.
  const std::string file_key = report.item_id + "\n" + std::to_string(report.file_index);
  const std::string what = report.file_count > 1 && !report.file_name.empty()
                               ? report.title + " (" + report.file_name + ")"
                               : report.title;
  const bool item_cancelled = !report.item_id.empty() && cancelled.count(report.item_id) != 0;
  // The rows of a nest's files: those before the current one sent, the current one as given, the
  // later ones waiting their turn; a cancelled one as its cancel leaves it.
  const auto show_file_rows = [&](const std::string& current_text, QueueItemState current_state, int current_percent) {
    if (report.file_row_ids.empty() || report.file_count <= 1) return;
    // file_index counts from 1 and the rows from 0. For file 2 of 3, row set 0 shows "Sent", row
    // set 1 the current state and row set 2 "Waiting". An index of 0 is treated as the first file.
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
          update_rip_output_rows(service, rows, current_text, current_state, current_percent, false, true, true,
                                 false);
        } else {
          update_rip_output_rows(service, rows, "Waiting", QueueItemState::waiting, 0, false,
                                 true, true, false);
        }
      } else if (k == current) {
        // The current file may still be going out, so it shows as cancelling and cannot be
        // cancelled a second time.
        update_rip_output_rows(service, rows, "Cancelling send", QueueItemState::cancelling, 0,
                               false, true, false, false);
      } else {
        // A later file that was cancelled has not begun, so it reads "Ready" at once. It stays not
        // sendable while this send runs.
        update_rip_output_rows(service, rows, "Ready", QueueItemState::ready, 0, false, true,
                               false, false);
      }
    }
  };
  if (report.waiting_for_printer) {
    const std::string text = "Waiting for the printer at " + store.active_send_endpoint;
    update_rip_output_rows(service, {report.item_id}, text, QueueItemState::waiting, report.item_percent, false, true,
                           true, false);
    show_file_rows(text, QueueItemState::waiting, 0);
    // The same wait can be reported many times while the printer is away; the log gets one line
    // for each file, and the status line is refreshed every time.
    if (store.active_send_waiting_said != file_key) {
      store.active_send_waiting_said = file_key;
      store.active_send_waiting_what = what;
      service.runtime_state.append_log_line("[WARN] The printer at " + store.active_send_endpoint +
                                            " does not answer (" + report.printer_error + "): the send of " +
                                            what + " waits for it and tries again.");
    }
    set_runtime_status_text(service.runtime_state, text + " to send " + report.title + "...");
    ++service.runtime_state.revision;
    return true;
  }
  // Named as its wait was: the report that shows the printer back may be of a later file.
  if (!store.active_send_waiting_said.empty()) {
    store.active_send_waiting_said.clear();
    service.runtime_state.append_log_line("[INFO] The printer at " + store.active_send_endpoint +
                                          " answers: the send of " + store.active_send_waiting_what + " goes on.");
    store.active_send_waiting_what.clear();
  }
  std::string text;
  QueueItemState state;
  // A cancel outranks what the worker last reported, which may date from before it heard of the
  // cancel.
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
    // The item's row shows progress over the whole item, while the file rows below get the
    // percentage of the current file alone.
    update_rip_output_rows(service, {report.item_id}, text, state, report.item_percent, false,
                           true, true, false);
  }
  if (!report.file_row_ids.empty() && report.file_count > 1) {
    const bool waiting = report.waiting_for_response;
    show_file_rows(waiting ? "Waiting printer" : "Sending", waiting ? QueueItemState::waiting : QueueItemState::sending,
                   report.file_percent);
  } else if (report.item_id.empty()) {
    update_rip_output_rows(service, report.row_ids, text, state, report.item_percent, false, true,
                           true, false);
  }
  set_runtime_status_text(service.runtime_state, progress_status_text(report));
  ++service.runtime_state.revision;
  return true;
}

// Handles both kinds of cancel: files of the active send are asked to stop and end when the worker
// does, while queued requests leave the queue at once. The count is set even when the result is
// false.
bool cancel_selected_output_sends(ProductQtRuntimeService& service,
                                  const std::vector<std::string>& ids, int& count) {
  RipOutputStore& store = service.rip_outputs;
  // The send record has the cancelled files before the send can hear of the cancel: a kill before
  // the send has stopped, or before the save below, sends none of them again and says what
  // reached the printer.
  const auto note = [&](const std::set<std::string>& cancelling) {
    std::vector<std::string> files;
    for (const RuntimeTcpOutputSendItem& item : store.active_send_items) {
      for (std::size_t j = 0; j < item.files.size(); ++j) {
        // A file is cancelled through any of its rows or through its whole item, so both are
        // looked at. An item without a row list for this file can only be cancelled whole.
        const bool of_file = j < item.file_row_ids.size() &&
                             std::any_of(item.file_row_ids[j].begin(), item.file_row_ids[j].end(),
                                         [&](const std::string& id) { return cancelling.count(id) != 0; });
        if (cancelling.count(item.id) != 0 || of_file) files.push_back(item.files[j]);
      }
    }
    tcp_send_record(service)->note_cancels(store.active_send_request.request, files);
  };
  const RipOutputSendCancelResult result =
      store.cancel_sends(std::set<std::string>(ids.begin(), ids.end()), note);
  count = result.count;
  if (!result.changed || count <= 0) return false;
  update_rip_output_rows(service, result.cancelling_ids, "Cancelling send",
                         QueueItemState::cancelling, 0, false, false, false, false);
  update_rip_output_rows(service, result.dequeued_ids, "Ready", QueueItemState::ready, 0, false,
                         true, false, false);
  // The request as state.json keeps it loses the cancelled files, so that a start after a kill
  // does not send them.
  std::set<std::string> stopped;
  if (store.active_send_cancel) {
    std::lock_guard<std::mutex> lock(store.active_send_cancel->mutex);
    // Read back from the shared state, not from the ids given, so that it also covers what earlier
    // calls cancelled.
    stopped = store.active_send_cancel->cancelled_ids;
  }
  TcpOutputSendQueueEntry& request = store.active_send_request;
  for (const RuntimeTcpOutputSendItem& item : store.active_send_items) {
    if (stopped.count(item.id) != 0) {
      std::erase(request.ids, item.id);
      request.files.erase(item.id);
      continue;
    }
    std::vector<std::string> kept;
    for (std::size_t j = 0; j < item.files.size(); ++j) {
      if (!is_tcp_send_file_cancelled(store.active_send_cancel, item, j)) kept.push_back(item.files[j]);
    }
    // Only an item that lost a file gets a new list: of 3 files with the second cancelled, the
    // first and third are kept. An untouched item keeps the entry it had, or none.
    if (kept.size() != item.files.size()) request.files[item.id] = std::move(kept);
  }
  set_runtime_status_text(service.runtime_state, "Cancelling RIP output send...");
  ++service.runtime_state.revision;
  // Saved after the request is trimmed; an earlier save would still list the cancelled files.
  save_rip_output_state(service);
  (void)schedule_main_window_refresh(100);
  return true;
}

}  // namespace ryn::gui::runtime
