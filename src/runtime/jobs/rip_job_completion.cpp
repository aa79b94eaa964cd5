#include "runtime/jobs/rip_job_completion.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "core/error_catalogue.h"
#include "core/logger.h"
#include "hotfolder/hot_folder_intent.h"
#include "input/decode/read_failure_words.h"
#include "rip/pipeline/printer_file_failure_words.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_perf_telemetry.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/remove_preparation_row.h"
#include "runtime/jobs/rip_batch_refusal.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/jobs/rip_work_sweep.h"
#include "runtime/jobs/rip_worker.h"
#include "runtime/jobs/workspace_session.h"
#include "settings/device_catalog.h"
#include "settings/output_naming.h"

namespace ryn::gui::runtime {
namespace {

using Clock = std::chrono::steady_clock;

std::string ms_since(Clock::time_point start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

const char* flag(bool value) { return value ? "1" : "0"; }

// A RIP's failure in the operator's words: a printer file that could not be written (a full disk
// above all) says so plainly, a source that could not be read names its file.
std::string failure_words(const std::string& error) {
  std::string said = printer_file_failure_words(error);
  return said.empty() ? operator_source_failure(error) : said;
}

void unlock_row(ProductQtRuntimeService& service, const std::string& row_id) {
  if (!row_id.empty()) service.rip_locked_row_ids.erase(row_id);
}

// The mark of the hot-folder job a completion is of (empty for the operator's RIPs): the output
// keeps it, so that a start after a kill before the hot folder's state was saved again finds the
// job done by the output the RIP outputs' store holds.
std::string output_mark_of(const ProductQtRuntimeService& service, const std::string& row_id) {
  for (const HotFolderAutoRipIntent& intent : service.hotfolder_session.runtime.ripping_intents) {
    if (intent.id == row_id) return hotfolder_intent_output_mark(intent);
  }
  return {};
}

void apply_completed(ProductQtRuntimeService& service, const RuntimeRipJobCompletion& done) {
  const std::size_t outputs = done.output_paths.size();
  const std::size_t sheets = done.preview_sheets.size();
  record_diagnostics_breadcrumb("rip_completed", {{"job_id", std::to_string(done.sequence)},
                                                  {"output_count", std::to_string(outputs)}});
  const Clock::time_point start = Clock::now();
  write_runtime_perf_telemetry(
      "event=rip_completion_apply_start outputs=" + std::to_string(outputs) +
      " preview_sheets=" + std::to_string(sheets) + " sendable=" + flag(done.sendable) +
      " save_to_folder=" + flag(done.save_to_folder) + " title=" + done.title);
  unlock_row(service, done.row_id);

  const bool registered = outputs > 0 && (done.sendable || done.save_to_folder);
  std::string output_id;
  // Where the printer files are once registered: a job's pending folder becomes the output's own
  // folder (or its files are copied there), so the paths the worker wrote no longer name them.
  std::vector<std::string> output_paths = done.output_paths;
  std::string message = done.message;
  if (outputs > 0) {
    Clock::time_point stage = Clock::now();
    if (registered) {
      output_id = register_rip_job_outputs(service, done.title, done.output_paths,
                                           done.preview_sheets, done.output_state, done.sendable,
                                           done.save_to_folder, done.sequence,
                                           output_mark_of(service, done.row_id), false);
      // The automatic send is queued in the save that holds the output: a start after a kill
      // finds the output with its send or neither, never an output whose send was lost (its
      // job is taken as ripped by the output, and nothing would send it).
      if (done.auto_send && !output_id.empty()) {
        service.hooks().queue_tcp_output_send(service, {output_id}, true);
      }
      // And the hot folder's note of the job as ripped is written after that save, never before:
      // a start would take its row off as ripped with no output to show for it.
      const auto saved = std::make_shared<std::promise<void>>();
      service.hotfolder_session.runtime_state_waits_for(saved->get_future().share());
      save_rip_output_state(service, [saved](const std::string&) { saved->set_value(); });
      write_runtime_perf_telemetry(
          "event=rip_completion_stage stage=register_ready_outputs ms=" + ms_since(stage) +
          " outputs=" + std::to_string(outputs) + " preview_sheets=" + std::to_string(sheets));
      if (const auto record = service.rip_outputs.records.find(output_id);
          record != service.rip_outputs.records.end() && !record->second.output_paths.empty() &&
          record->second.output_paths != done.output_paths) {
        output_paths = record->second.output_paths;
        message = rip_completion_message(output_paths);
      }
    }
    stage = Clock::now();
    service.hotfolder_session.record_resolved_outputs(
        output_paths, done.title.empty() ? done.row_id : done.title,
        done.output_path_deconflicted);
    write_runtime_perf_telemetry("event=rip_completion_stage stage=record_hotfolder_targets ms=" +
                                 ms_since(stage) + " outputs=" + std::to_string(outputs));
  }

  Clock::time_point stage = Clock::now();
  remove_preparation_row(service, done.row_id, "successful RIP cleanup", true);
  write_runtime_perf_telemetry("event=rip_completion_stage stage=remove_preparation_row ms=" +
                               ms_since(stage));
  // A hot-folder job is remembered as ripped until a save of the list without its rows is on
  // disk (the save handed next, or a later one): a start after a kill takes them off again.
  if (service.hotfolder_session.runtime.note_ripped(done.row_id, workspace_saves_handed(service))) {
    service.hotfolder_session.persist_runtime_state();
  }

  service.runtime_state.append_log_line("[OK] RIP completed: " +
                                        (message.empty() ? done.title : message));
  set_runtime_status_text(service.runtime_state, "RIP completed.");

  stage = Clock::now();
  erase_rip_job_row(service, done.job_id);
  write_runtime_perf_telemetry("event=rip_completion_stage stage=remove_queue_row ms=" +
                               ms_since(stage));
  if (!registered) {
    stage = Clock::now();
    service.runtime_state.clear_selection_request();
    service.hooks().rebuild_preview(service);
    write_runtime_perf_telemetry(
        "event=rip_completion_stage stage=rebuild_preview_from_selection ms=" + ms_since(stage));
  }
  write_runtime_perf_telemetry("event=rip_completion_apply_done ms=" + ms_since(start) +
                               " registered=" + flag(registered));

  if (done.auto_send && !output_id.empty()) service.hooks().start_next_queued_rip_output_send(service);
}

void apply_failed(ProductQtRuntimeService& service, const RuntimeRipJobCompletion& done) {
  const std::string job = std::to_string(done.sequence);
  record_diagnostics_breadcrumb("rip_failed", {{"job_id", job}, {"error", done.error}});
  service.hooks().queue_operation_failure_report(
      service, "RIP worker failed", {{"operation", "rip"}, {"job_id", job}, {"error", done.error}});
  unlock_row(service, done.row_id);
  // The panel says which file failed and why in the operator's words; the components' own
  // chain goes to the log file for support.
  const std::string said = failure_words(done.error);
  if (said != done.error) Logger::info("RIP failed: ", done.error);
  const std::string text = format_recovery_error(
      RecoveryErrorFlow::rip_output, said.empty() ? std::string("RIP failed.") : said);
  service.runtime_state.append_log_line("[WARN] RIP failed: " + text);
  RuntimeNotice notice = make_runtime_notice("product_gui_runtime.rip_failed", "RIP failed", text);
  notice.warning = true;
  service.runtime_state.set_notice(std::move(notice));
}

}  // namespace

RuntimeQueueRowState* find_rip_queue_row(ProductQtRuntimeService& service,
                                         const std::string& job_id) {
  for (RuntimeQueueRowState& row : service.runtime_state.mirrored_queue_rows) {
    if (row.id == job_id) return &row;
  }
  return nullptr;
}

bool erase_rip_job_row(ProductQtRuntimeService& service, const std::string& job_id) {
  if (job_id.empty()) return false;
  auto& rows = service.runtime_state.mirrored_queue_rows;
  const std::size_t before = rows.size();
  std::erase_if(rows, [&job_id](const RuntimeQueueRowState& row) { return row.id == job_id; });
  return rows.size() != before;
}

bool deconflict_rip_output_paths(ProductQtRuntimeService& service,
                                 std::vector<RuntimeRipJobRequest>& requests, std::string& error) {
  error.clear();
  std::vector<OutputPathPlan> plans;
  std::vector<RuntimeRipJobRequest*> planned;
  for (RuntimeRipJobRequest& request : requests) {
    if (request.hoson_direct) continue;
    OutputPathPlan plan;
    plan.single_file = request.single_file;
    if (request.single_file) {
      if (request.output_path.empty()) {
        error = "Internal error: single-file RIP job has empty output path.";
        return false;
      }
      plan.output_path = request.output_path;
    } else {
      if (request.output_base_path.empty()) {
        error = "Internal error: sheet RIP job has empty output base path.";
        return false;
      }
      plan.output_base = request.output_base_path;
      plan.sheet_count = std::max<std::uint64_t>(1, request.sheets.size());
      plan.extension = request.output_extension.empty()
                           ? default_output_extension(request.job_settings.device)
                           : request.output_extension;
    }
    plans.push_back(std::move(plan));
    planned.push_back(&request);
  }
  if (plans.empty()) return true;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    RuntimeRipJobRequest& request = *planned[i];
    // Each job holds its own names, from now until its worker has ended: a job that ends gives
    // its names up without those of the jobs still running beside it.
    std::vector<OutputPathPlan> one(1, plans[i]);
    request.output_names = std::make_shared<OutputNameHold>(make_output_paths_unique(one));
    plans[i] = std::move(one[0]);
    if (request.single_file) {
      request.output_path = plans[i].output_path;
    } else {
      request.output_base_path = plans[i].output_base;
    }
    if (plans[i].name_changed) {
      request.output_path_deconflicted = true;
      ++changed;
    }
  }
  if (changed > 0) {
    service.runtime_state.append_log_line("[INFO] Output path deconflict applied to " +
                                          std::to_string(changed) + " RIP job(s).");
  }
  return true;
}

bool finish_prepared_rip_requests(ProductQtRuntimeService& service,
                                  std::vector<RuntimeRipJobRequest>& requests, std::string& code,
                                  std::string& message) {
  code.clear();
  message.clear();
  RuntimeRipJobState& state = rip_job_state(service);
  std::vector<RipRowRefusal> refusals;
  for (RuntimeRipJobRequest& request : requests) {
    const auto found = state.preparations.find(request.job_id);
    if (found == state.preparations.end()) continue;
    const std::shared_ptr<RipRequestPreparation> preparation = std::move(found->second);
    state.preparations.erase(found);
    RipRowRefusal refusal;
    if (!preparation->finish(service, request, refusal)) refusals.push_back(std::move(refusal));
  }
  if (refusals.empty()) return true;
  // The batch goes as a whole, and every row that stops it is named at once.
  state.preparations.clear();
  remove_unused_rip_job_folders(requests);
  const qtui::CommandResult refused =
      refuse_rip_batch(service, refusals, requests.size(), state.preparations_from_selection);
  code = refused.code;
  message = refused.message;
  return false;
}

bool admit_rip_requests(ProductQtRuntimeService& service,
                        std::vector<RuntimeRipJobRequest>& requests) {
  std::string code;
  std::string refusal;
  if (!finish_prepared_rip_requests(service, requests, code, refusal)) return false;
  std::string error;
  if (deconflict_rip_output_paths(service, requests, error)) {
    // The hot folder's jobs to Folder leave their printer files where they wrote them: the
    // journal lets a start after a kill know the files of a job whose end it never took.
    const std::vector<HotFolderAutoRipIntent>& ripping =
        service.hotfolder_session.runtime.ripping_intents;
    for (RuntimeRipJobRequest& request : requests) {
      const auto of_row = [&request](const HotFolderAutoRipIntent& intent) {
        return intent.id == request.row_id;
      };
      request.journal_outputs = !request.tcp_output && !request.hoson_direct &&
                                !request.row_id.empty() &&
                                std::any_of(ripping.begin(), ripping.end(), of_row);
    }
    return true;
  }
  const std::string message = format_recovery_error(
      RecoveryErrorFlow::rip_output,
      error.empty() ? std::string("Cannot prepare safe RIP output paths.") : error);
  set_runtime_status_text(service.runtime_state, message);
  RuntimeNotice notice = make_runtime_notice("product_gui_runtime.rip_output_collision_failed",
                                             "RIP output path failed", message);
  notice.blocking = false;
  notice.warning = true;
  service.runtime_state.set_notice(std::move(notice));
  request_main_window_refresh();
  return false;
}

void apply_rip_job_completion(ProductQtRuntimeService& service,
                              RuntimeRipJobCompletion completion) {
  if (RuntimeQueueRowState* row = find_rip_queue_row(service, completion.job_id);
      row != nullptr && !completion.cancelled) {
    row->percent = completion.ok ? 100 : 0;
    row->busy = false;
    row->selected = false;
    if (completion.ok) {
      row->state_text = "completed";
      row->state = qtui::QueueItemState::completed;
      row->detail =
          completion.message.empty() ? std::string("RIP output prepared.") : completion.message;
    } else {
      row->state_text = "failed";
      row->state = qtui::QueueItemState::failed;
      row->detail = completion.error.empty() ? std::string("RIP failed.")
                                             : failure_words(completion.error);
    }
  }
  if (completion.ok) {
    apply_completed(service, completion);
  } else if (completion.cancelled) {
    record_diagnostics_breadcrumb("rip_cancelled",
                                  {{"job_id", std::to_string(completion.sequence)}});
    unlock_row(service, completion.row_id);
    erase_rip_job_row(service, completion.job_id);
    service.runtime_state.append_log_line("[INFO] RIP cancelled: " + completion.title);
    set_runtime_status_text(service.runtime_state, "RIP cancelled.");
  } else {
    apply_failed(service, completion);
  }
}

}  // namespace ryn::gui::runtime
