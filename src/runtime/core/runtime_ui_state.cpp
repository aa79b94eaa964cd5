// The UI state report: after every snapshot the diagnostics receive a short, ordered picture of
// what the GUI holds and which background work runs.

#include "runtime/core/runtime_ui_state.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/diagnostics_session.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"

namespace ryn::gui::runtime {

// The key and value are moved into a new pair at the end. Keys are not checked for duplicates, so
// the report keeps the order of the calls and would hold a repeated key twice.
void add_ui_state_field(RuntimeUiStatePairs& pairs, std::string key, std::string value) {
  pairs.emplace_back(std::move(key), std::move(value));
}

void add_ui_state_number_field(RuntimeUiStatePairs& pairs, std::string key, std::uint64_t value) {
  pairs.emplace_back(std::move(key), std::to_string(value));
}

void add_ui_state_bool_field(RuntimeUiStatePairs& pairs, std::string key, bool value) {
  pairs.emplace_back(std::move(key), value ? "true" : "false");
}

// Counts first, then writes the pairs in a fixed order and hands them to the diagnostics. The
// figures come from three places: the service's own state, the snapshot passed in, and the hooks,
// which report on background work. It changes nothing in the service itself.
void ProductQtRuntimeService::build_runtime_ui_state_json(const qtui::MainWindowSnapshot& snapshot,
                                                          bool busy) {
  ProductQtRuntimeHooks& h = *hooks_;
  std::size_t files = 0;
  std::size_t nests = 0;
  std::size_t nest_files = 0;
  // A row of another kind enters none of the three counts but is still part of
  // ui.preparation.total, so the total can exceed their sum.
  for (const qtui::PreparationRow& row : preparation_rows) {
    if (row.kind == "file") ++files;
    else if (row.kind == "nest") ++nests;
    else if (row.kind == "nest_file") ++nest_files;
  }
  std::size_t groups = 0;
  std::size_t children = 0;
  for (const RuntimeQueueRowState& row : rip_outputs.rows) {
    if (row.kind == "rip_output_group") ++groups;
    else if (row.kind == "rip_output_child") ++children;
  }
  // The list is fetched once, so the task count, the cancel count and the progress range all
  // describe the same set of jobs.
  const std::vector<RipJobWorkerState> running = h.running_rip_jobs(*this);
  std::size_t cancel_requested = 0;
  // The two start values are reversed extremes, so the first job replaces both. Jobs at 30 and 80
  // percent give a minimum of 30 and a maximum of 80. With no job the extremes would remain, which
  // is why the empty case is set to 0 after the loop.
  int progress_min = std::numeric_limits<int>::max();
  int progress_max = std::numeric_limits<int>::min();
  for (const RipJobWorkerState& job : running) {
    // Both job members can be null and are tested before they are read. A job without a percent
    // counter counts as 0 and so pulls the minimum down to 0.
    if (job.cancel_requested && job.cancel_requested->load()) ++cancel_requested;
    const int percent = job.percent ? job.percent->load() : 0;
    progress_min = std::min(progress_min, percent);
    progress_max = std::max(progress_max, percent);
  }
  // Percentages run from 0 to 100; a negative one is reported as 0.
  if (running.empty() || progress_min < 0) progress_min = 0;
  // The clamp has to come before the values are written: number() takes an unsigned 64-bit value,
  // and a negative int would turn into a huge one.
  if (running.empty() || progress_max < 0) progress_max = 0;
  std::size_t ai_on = 0;
  std::size_t ai_loading = 0;
  // The two counts are independent: a result that is both enabled and running adds to each.
  for (const auto& [id, result] : ai_upscale_results) {
    if (result.enabled) ++ai_on;
    if (result.running) ++ai_loading;
  }

  RuntimeUiStatePairs pairs;
  // Room for the 49 pairs written below, so the vector does not reallocate while it fills. Adjust
  // the number when a field is added or removed; a wrong one costs only memory or a reallocation.
  pairs.reserve(49);
  const auto number = [&pairs](const char* key, std::uint64_t value) {
    add_ui_state_number_field(pairs, key, value);
  };
  const auto flag = [&pairs](const char* key, bool value) {
    add_ui_state_bool_field(pairs, key, value);
  };
  const auto text = [&pairs](const char* key, std::string value) {
    add_ui_state_field(pairs, key, std::move(value));
  };
  text("ui.status_class", runtime_status_text(runtime_state.status_text()));
  number("ui.preparation.total", preparation_rows.size());
  number("ui.preparation.files", files);
  number("ui.preparation.nests", nests);
  number("ui.preparation.nest_files", nest_files);
  number("ui.selection.preparation_count", runtime_state.selected_preparation_ids.size());
  flag("ui.selection.has_nest", !runtime_state.selected_nest_id.empty());
  flag("ui.selection.has_nest_file", !runtime_state.selected_nest_file_id.empty());
  number("ui.selection.ready_output_count", runtime_state.selected_rip_output_ids.size());
  number("ui.queue.active_rows", runtime_state.mirrored_queue_rows.size());
  number("ui.ready_output.rows", rip_outputs.rows.size());
  number("ui.ready_output.groups", groups);
  number("ui.ready_output.children", children);
  // This count comes from the snapshot, the one above from the service's rows, so the two can
  // differ. The sheet counts further down are paired in the same way.
  number("ui.ready_output.visible_rows", snapshot.rip_output_rows.size());
  number("ui.rip.active_tasks", running.size());
  number("ui.rip.pending_requests", h.queued_rip_jobs(*this));
  number("ui.rip.cancel_requested", cancel_requested);
  number("ui.rip.progress_min", progress_min);
  number("ui.rip.progress_max", progress_max);
  flag("ui.pre_rip_guard.active", h.pre_rip_guard_running(*this));
  number("ui.preview.file_pending", h.file_previews_queued(*this));
  number("ui.preview.file_active", h.file_previews_running(*this));
  number("ui.preview.detail_active", h.detail_preview_tasks(*this));
  number("ui.preview.processed_active", h.processed_preview_tasks(*this));
  number("ui.preview.crop_analysis_active", h.crop_analysis_tasks(*this));
  flag("ui.preview.nesting_active", h.nesting_preview_session_running(*this));
  flag("ui.preview.nesting_recalculating", nesting_preview_pending);
  flag("ui.preview.nesting_pending", h.nesting_preview_queued(*this));
  number("ui.preview.sheets", preview_sheets.size());
  number("ui.preview.snapshot_sheets", snapshot.preview_sheets.size());
  number("ui.ai.preview_active", ai_on);
  number("ui.ai.preview_loading", ai_loading);
  flag("ui.ai.pack_install_active", h.ai_pack_install_running(*this));
  flag("ui.tcp_output.active", h.tcp_send_active(*this));
  number("ui.tcp_output.pending", h.tcp_sends_queued(*this));
  // The caller supplies this value; it is not derived from the task counts above.
  flag("ui.background_work_active", busy);
  flag("ui.update.launch_in_progress", runtime_state.update_launch_in_progress);
  text("ui.output.target", runtime_state.output_target);
  text("ui.nesting.default_mode", runtime_state.default_nest_mode);
  flag("ui.hotfolder.service_present", hotfolder_session.service != nullptr);
  number("ui.hotfolder.history_revision", runtime_state.history_revision);
  number("ui.direct_print.rows", snapshot.direct_print_rows.size());
  flag("ui.direct_print.available", snapshot.direct_print_available);
  flag("ui.direct_print.connected", snapshot.direct_print_connected);
  flag("ui.direct_print.task_active", snapshot.direct_print_task_active);
  flag("ui.direct_print.job_active", snapshot.direct_print_job_active);
  flag("ui.direct_print.paused", snapshot.direct_print_paused);
  flag("ui.direct_print.recovery_blocked", snapshot.direct_print_recovery_blocked);
  flag("ui.direct_print.protective_alarm", snapshot.direct_print_protective_alarm);
  // The pairs are moved out here, so any further field has to be added before this call.
  ryn::set_diagnostics_runtime_state(std::move(pairs));
}

}  // namespace ryn::gui::runtime
