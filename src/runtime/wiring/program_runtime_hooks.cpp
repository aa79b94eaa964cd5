#include "runtime/wiring/program_runtime_hooks.h"


#include <algorithm>
#include <exception>
#include <utility>

#include "ai/ai_gpu_devices.h"
#include "core/platform_features.h"
#include "directprint/protocol/tcp_file_output.h"
#include "runtime/wiring/runtime_ai_pack.h"
#include "core/diagnostics_report.h"
#include "core/diagnostics_session.h"
#include "core/logger.h"
#include "hotfolder/hot_folder_service.h"
#include "core/platform_paths.h"
#include "input/import/import_cache_prune.h"
#include "input/pdf/pdf_render_service.h"
#include "runtime/core/command_families.h"
#include "runtime/core/interactions.h"
#include "runtime/core/not_built.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_perf_telemetry.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/settings_commands.h"
#include "runtime/wiring/runtime_updates.h"
#include "runtime/wiring/tcp_output_send.h"
#include "runtime/jobs/channel_color_map_command.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/jobs/nest_editing.h"
#include "runtime/jobs/nest_moves.h"
#include "runtime/jobs/remove_preparation_row.h"
#include "runtime/jobs/row_state_rekey.h"
#include "runtime/hotfolder/hotfolder_intake.h"
#include "runtime/hotfolder/hotfolder_lifecycle.h"
#include "runtime/hotfolder/hotfolder_source_deletions.h"
#include "runtime/jobs/rip_exit_notes.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_layout_rows.h"
#include "runtime/jobs/rip_output_actions.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/jobs/rip_work_sweep.h"
#include "runtime/jobs/row_processed_state.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/rip_output_preview_sheets.h"
#include "runtime/rip_start/rip_listing_wait_send.h"
#include "runtime/rip_start/send_to_rip.h"
#include "runtime/rip_start/wizard_print.h"

namespace ryn::gui::runtime {

// Construction.

void ProgramRuntimeHooks::configure_rip_job_coordinator_callbacks(ProductQtRuntimeService& s) {
  install_rip_job_coordinator_callbacks(rip_job_coordinator(s), s);
}

// The PDF files that crashed the renderer or ran out of its limits in an earlier run are known
// before the workspace's rows are read again: such a row is shown refused, not rendered again.
void ProgramRuntimeHooks::restore_workspace_session(ProductQtRuntimeService& s) {
  const AppPathResult refusals = config_file_path(product_app_dir_name(), "pdf_refusals.txt");
  set_pdf_refusal_file(refusals.ok ? refusals.path : std::string());
  runtime::start_workspace_restore(s);
}

void ProgramRuntimeHooks::restore_rip_output_state(ProductQtRuntimeService& s) {
  runtime::restore_rip_output_state(s);
  resume_tcp_output_sends(s);
}

void ProgramRuntimeHooks::sweep_unfinished_rip_work(ProductQtRuntimeService& s) {
  runtime::start_rip_work_sweep(s);
  // What the last exit cancelled is said with what it left behind.
  runtime::report_rips_stopped_at_last_exit(s);
}

// The session's settings are the file's; the runtime reads them there.
void ProgramRuntimeHooks::load_hotfolder_settings(ProductQtRuntimeService& s) {
  s.hotfolder_session.load_settings();
}

void ProgramRuntimeHooks::load_hotfolder_history(ProductQtRuntimeService& s) {
  s.hotfolder_session.load_history();
}

void ProgramRuntimeHooks::restore_hotfolder_runtime_state(ProductQtRuntimeService& s) {
  s.hotfolder_session.restore_runtime_state();
}

// Destruction.

void ProgramRuntimeHooks::save_workspace_session(ProductQtRuntimeService& s) {
  finish_list(s);
  runtime::save_workspace_session(s);
}

// The poll's last step before the snapshot: the next slices of the rows still to come, then the
// save of what changed.
void ProgramRuntimeHooks::save_workspace_when_changed(ProductQtRuntimeService& s) {
  (void)runtime::continue_workspace_restore(s);
  (void)continue_page_nest_imports(s, *page_imports_);
  runtime::save_workspace_session_when_changed(s);
}

void ProgramRuntimeHooks::finish_list(ProductQtRuntimeService& s) {
  runtime::finish_workspace_restore(s);
  finish_page_nest_imports(s, *page_imports_);
}

qtui::CommandResult ProgramRuntimeHooks::refusal_while_list_fills(ProductQtRuntimeService& s,
                                                                  const std::string& command) {
  std::string why;
  if (runtime::workspace_restore_pending(s)) {
    why = "the workspace is still being restored";
  } else if (hotfolder_check_) {  // the poll applies its plan, not a command
    why = "the hot folder's sources are still being checked";
  } else if (const std::string members = page_nest_import_in_progress(*page_imports_); !members.empty()) {
    why = members + " are still being added";
  } else {
    return make_success_result("product_gui_runtime.list_whole");
  }
  return report_command_failure(s.runtime_state, command + " waits for the whole list: " + why +
                                                     ". Try again once the list is complete.",
                                "product_gui_runtime.list_filling");
}

void ProgramRuntimeHooks::wait_pre_rip_guard(ProductQtRuntimeService& s) {
  runtime::wait_pre_rip_guard(s);
}

void ProgramRuntimeHooks::discard_pending_rip_requests(ProductQtRuntimeService& s) {
  // The first of the exit's RIP steps: the RIPs it is about to cancel are noted for the next start.
  runtime::save_rips_stopped_at_exit(s);
  runtime::discard_pending_rip_requests(s);
}

void ProgramRuntimeHooks::discard_queued_rip_jobs(ProductQtRuntimeService& s) {
  runtime::discard_queued_rip_jobs(s);
}

void ProgramRuntimeHooks::cancel_running_rip_jobs(ProductQtRuntimeService& s) {
  runtime::cancel_running_rip_jobs(s);
}

void ProgramRuntimeHooks::wait_running_rip_jobs(ProductQtRuntimeService& s) {
  runtime::wait_running_rip_jobs(s);
}

// Snapshot poll and busy test.

void ProgramRuntimeHooks::apply_startup_update_check_result(ProductQtRuntimeService& s) {
  runtime::apply_startup_update_check_result(s, rip_job_state(s).startup_update_check);
}

void ProgramRuntimeHooks::poll_pre_rip_guard(ProductQtRuntimeService& s) {
  rip_job_coordinator(s).poll_pre_rip_guard();
  runtime::refresh_rip_layout_rows(s);
  runtime::poll_rip_listing_waits(s, rip_job_coordinator(s));
}

void ProgramRuntimeHooks::poll_rip_jobs(ProductQtRuntimeService& s) {
  runtime::poll_rip_jobs(s, rip_job_coordinator(s));
}

std::vector<RipJobWorkerState> ProgramRuntimeHooks::running_rip_jobs(ProductQtRuntimeService& s) {
  std::vector<RipJobWorkerState> running;
  for (const auto& [job_id, session] : rip_job_coordinator(s).running_sessions) {
    running.push_back(session.worker);
  }
  return running;
}

std::size_t ProgramRuntimeHooks::queued_rip_jobs(ProductQtRuntimeService& s) {
  return rip_job_coordinator(s).queued_requests.size();
}

bool ProgramRuntimeHooks::startup_update_check_running(ProductQtRuntimeService& s) {
  return rip_job_state(s).startup_update_check.is_running();
}

bool ProgramRuntimeHooks::pre_rip_guard_running(ProductQtRuntimeService& s) {
  return rip_job_coordinator(s).guard_session.is_running();
}

// RIP outputs.

bool ProgramRuntimeHooks::regroup_rip_outputs(ProductQtRuntimeService& s) {
  return runtime::regroup_rip_outputs(s);
}

void ProgramRuntimeHooks::save_rip_output_state(ProductQtRuntimeService& s) {
  runtime::save_rip_output_state(s);
}

qtui::CommandResult ProgramRuntimeHooks::select_rip_outputs(ProductQtRuntimeService& s,
                                                            std::vector<std::string> ids) {
  return runtime::select_rip_outputs(s, ids);
}

void ProgramRuntimeHooks::delete_rip_outputs(ProductQtRuntimeService& s,
                                             const std::vector<std::string>& ids) {
  runtime::delete_rip_outputs(s, ids);
}

std::string ProgramRuntimeHooks::default_rip_output_save_name(ProductQtRuntimeService& s,
                                                              const std::string& id) {
  return runtime::default_rip_output_save_name(s, id);
}

bool ProgramRuntimeHooks::save_rip_output_file_as(ProductQtRuntimeService& s, const std::string& id,
                                                  const std::string& path, std::string& error) {
  return runtime::save_rip_output_file_as(s, id, path, error);
}

bool ProgramRuntimeHooks::copy_rip_output_files_to_folder(ProductQtRuntimeService& s,
                                                          const std::vector<std::string>& ids,
                                                          const std::string& folder,
                                                          std::string& error) {
  return runtime::copy_rip_output_files_to_folder(s, ids, folder, error);
}

// RIP jobs.

qtui::CommandResult ProgramRuntimeHooks::cancel_all_rip_jobs(ProductQtRuntimeService& s) {
  return runtime::cancel_all_rip_jobs(s, rip_job_coordinator(s));
}

qtui::CommandResult ProgramRuntimeHooks::cancel_selected_rip_jobs(
    ProductQtRuntimeService& s, const std::vector<std::string>& ids) {
  return runtime::cancel_selected_rip_jobs(s, rip_job_coordinator(s), ids);
}

qtui::CommandResult ProgramRuntimeHooks::stop_rip_nest_searches(
    ProductQtRuntimeService& s, const std::vector<std::string>& ids) {
  return runtime::stop_rip_nest_searches(s, ids);
}

std::size_t ProgramRuntimeHooks::remove_finished_rip_job_rows(ProductQtRuntimeService& s,
                                                              const std::vector<std::string>& ids) {
  return runtime::remove_finished_rip_job_rows(s, ids);
}

// Probing loads the pack's runtime library; while an AI pack installer runs, that file may be
// half written (mapping it would crash the program), so the GPU waits for the install to end.
bool ProgramRuntimeHooks::gpu_runtime_usable(ProductQtRuntimeService& s) {
  return !runtime::ai_pack_install_running(s) && ai_gpu_available();
}

bool ProgramRuntimeHooks::ai_runtime_available(ProductQtRuntimeService&) {
  return is_platform_feature_available(PlatformFeature::windows_ben2_winml_runtime);
}

qtui::CommandResult ProgramRuntimeHooks::start_background_ai_pack_install_with_result(
    ProductQtRuntimeService& s, const qtui::UiWindowContext& window) {
  return runtime::start_background_ai_pack_install_with_result(s, window);
}

void ProgramRuntimeHooks::apply_background_ai_pack_install_completion(ProductQtRuntimeService& s) {
  runtime::apply_background_ai_pack_install_completion(s);
}

bool ProgramRuntimeHooks::ai_pack_install_running(ProductQtRuntimeService& s) {
  return runtime::ai_pack_install_running(s);
}

void ProgramRuntimeHooks::shutdown_ai_pack_install(ProductQtRuntimeService& s) {
  runtime::shutdown_ai_pack_install(s);
}

// Import and telemetry.

std::optional<std::string> ProgramRuntimeHooks::add_file_row(ProductQtRuntimeService& s,
                                                             const FileImportSpec& spec) {
  // A row's id goes on from the list's counter, which must already count the restored rows.
  runtime::take_workspace_restore_ids(s);
  return RuntimePreviewHooks::add_file_row(s, spec);
}

std::vector<std::string> ProgramRuntimeHooks::move_files_to_nest(
    ProductQtRuntimeService& s, const std::vector<std::string>& ids, const std::string& name,
    bool expanded, bool refresh_preview) {
  return runtime::move_files_to_nest(s, ids, name, expanded, refresh_preview);
}

// The hot folder's intake takes a big PDF, folder or archive the same way, and follows the
// import: its records and auto-RIP intents are made once the nest is whole.
std::size_t ProgramRuntimeHooks::add_nest_whole(ProductQtRuntimeService& s, NewNestMembers members,
                                                const std::string& title) {
  runtime::take_workspace_restore_ids(s);
  return start_nest_import(s, *page_imports_, std::move(members), title);
}

bool ProgramRuntimeHooks::follow_page_nest_import(ProductQtRuntimeService&, const std::string& nest_id,
                                                  PageNestFollower follower) {
  return runtime::follow_page_nest_import(*page_imports_, nest_id, std::move(follower));
}

void ProgramRuntimeHooks::write_runtime_perf_telemetry(ProductQtRuntimeService&,
                                                       const std::string& text) {
  runtime::write_runtime_perf_telemetry(text);
}

void ProgramRuntimeHooks::write_runtime_perf_telemetry_lines(ProductQtRuntimeService&,
                                                             const std::vector<std::string>& texts) {
  runtime::write_runtime_perf_telemetry_lines(texts);
}

// Hot folders.

void ProgramRuntimeHooks::shutdown_hotfolder_session(ProductQtRuntimeService& s) {
  // The sources still being deleted are finished and said before the last saves of the list and
  // the hot folder's state.
  settle_hotfolder_source_deletions(s);
  hotfolder_check_.reset();  // an unapplied start-up check is made again at the next start
  s.hotfolder_session.shutdown();
}

void ProgramRuntimeHooks::persist_hotfolder_runtime_state(ProductQtRuntimeService& s) {
  s.hotfolder_session.persist_runtime_state();
}

void ProgramRuntimeHooks::persist_hotfolder_history(ProductQtRuntimeService& s) {
  s.hotfolder_session.persist_history();
}

ManagedImportPruneResult ProgramRuntimeHooks::prune_hot_folder_managed_imports(
    ProductQtRuntimeService& s, const std::set<std::string>& keep_keys,
    const std::set<std::string>& finished_keys, int min_age_seconds) {
  // The journal's processed sources may go too; a cache folder that cannot be walked keeps its
  // extractions (logged), and the removal of the rows that asked for the prune goes on.
  return ryn::prune_hot_folder_managed_imports(s.hotfolder_session.current_journal(), keep_keys,
                                               finished_keys, min_age_seconds);
}

// The hot folder's files wait in its inbox while the start's rows still come: a file the list
// already holds is known by the rows.
void ProgramRuntimeHooks::drain_hotfolder_events(ProductQtRuntimeService& s) {
  if (runtime::workspace_restore_pending(s) || hotfolder_check_pending(s)) return;
  runtime::drain_hotfolder_events(s);
}

// The start-up check's apply offers the intents it kept.
void ProgramRuntimeHooks::queue_hotfolder_auto_rip(ProductQtRuntimeService& s) {
  runtime::after_workspace_restore(s, [this, &s] {
    if (!hotfolder_check_) runtime::queue_hotfolder_auto_rip(s);
  });
}

void ProgramRuntimeHooks::rekey_area_row_states(ProductQtRuntimeService& s,
                                                const std::map<std::string, std::string>& ids) {
  RuntimePreviewHooks::rekey_area_row_states(s, ids);
  // The hot folder's records named by row id: intents and deferred file removals.
  HotFolderRuntime& r = s.hotfolder_session.runtime;
  auto rename = [&ids](std::string& id) {
    if (const auto change = ids.find(id); change != ids.end()) id = change->second;
  };
  for (HotFolderAutoRipIntent& intent : r.pending_intents) rename(intent.id);
  for (HotFolderAutoRipIntent& intent : r.unresolved_intents) rename(intent.id);
  for (HotFolderAutoRipIntent& intent : r.ripping_intents) rename(intent.id);
  r.rebuild_intent_keys();
  rekey_row_map(r.deferred_file_removals, ids);
}

void ProgramRuntimeHooks::finalize_hotfolder_sources_for_removed_rows(
    ProductQtRuntimeService& s, const std::set<std::string>& removed, const std::string& reason) {
  finalize_runtime_hotfolder_sources_for_removed_rows(s, removed, reason, sources_still_coming(s));
}

bool ProgramRuntimeHooks::finish_hotfolder_sources(ProductQtRuntimeService& s,
                                                   const HotFolderReadyFile& source,
                                                   bool mark_processed, const std::string& reason) {
  return runtime::finish_hotfolder_sources(s, source, mark_processed, reason);
}

// The keys every row holds: the rows the start still restores included, and the members still to
// come of the hot folder's nests being filled.
std::set<std::string> ProgramRuntimeHooks::hotfolder_source_keys_for_rows(ProductQtRuntimeService& s) {
  runtime::finish_workspace_restore(s);
  return held_archive_keys(s, {}, sources_still_coming(s));
}

// The rows' sources once the start's list is whole: the hot folder's first scans take them as
// handed over already, and say nothing of them.
std::optional<std::vector<HotFolderReadyFile>> ProgramRuntimeHooks::hotfolder_listed_sources(
    ProductQtRuntimeService& s) {
  if (runtime::workspace_restore_pending(s)) return std::nullopt;
  std::vector<HotFolderReadyFile> sources;
  for (HotFolderRowSource& entry : runtime::collect_hotfolder_row_sources(s)) {
    sources.push_back(std::move(entry.source));
  }
  return sources;
}

// A hot-folder nest still being filled holds its source for the members still to come: a removal
// of the members listed so far neither deletes it nor lets its archive's extraction go.
std::vector<HotFolderRowSource> ProgramRuntimeHooks::sources_still_coming(ProductQtRuntimeService& s) {
  std::vector<HotFolderRowSource> coming;
  for (auto& [nest_id, source] : followed_page_nest_sources(s, *page_imports_)) {
    coming.push_back({std::move(nest_id), true, std::move(source)});
  }
  return coming;
}

void ProgramRuntimeHooks::apply_deferred_hotfolder_removals(ProductQtRuntimeService& s) {
  if (runtime::workspace_restore_pending(s) || hotfolder_check_pending(s)) return;
  runtime::apply_deferred_hotfolder_removals(s);
}

// Made once the restored list is whole: the check matches the hot folder's records with its rows.
// Its look at every restored source runs apart from the window (a list of 11,000 hot-folder
// rows held it for 7 s); the poll applies the plan.
void ProgramRuntimeHooks::reconcile_hotfolder_sources_at_startup(ProductQtRuntimeService& s) {
  hotfolder_check_.reset();
  runtime::after_workspace_restore(s, [this, &s] {
    s.hotfolder_session.list_restored();
    if (std::optional<runtime::HotFolderStartupCheck> check = runtime::hotfolder_startup_check(s)) {
      hotfolder_check_ = std::make_unique<runtime::HotFolderStartupReconcile>(
          std::move(*check), [] { runtime::request_main_window_refresh(); });
    }
  });
}

bool ProgramRuntimeHooks::hotfolder_check_pending(ProductQtRuntimeService& s) {
  if (!hotfolder_check_) return false;
  std::optional<runtime::HotFolderReconcilePlan> plan = hotfolder_check_->take_plan();
  if (!plan) return true;
  hotfolder_check_.reset();
  runtime::apply_hotfolder_startup_reconcile(s, *plan);
  return false;
}

// The preparation list.

void ProgramRuntimeHooks::show_preparation_row_menu(ProductQtRuntimeService& s,
                                                    std::string target_id,
                                                    std::vector<std::string> selected_ids, int x,
                                                    int y, const qtui::UiWindowContext& window) {
  runtime::show_preparation_row_menu(s, target_id, std::move(selected_ids), x, y, window);
}

std::string ProgramRuntimeHooks::removal_message_for_row(ProductQtRuntimeService& s,
                                                         const std::string& row_id) {
  const qtui::PreparationRow* row = s.find_row(row_id);
  return row == nullptr ? std::string() : runtime::removal_message_for_row(*row, s.preparation_rows);
}

void ProgramRuntimeHooks::remove_preparation_row(ProductQtRuntimeService& s,
                                                 const std::string& row_id,
                                                 const std::string& reason, bool finalize_sources) {
  // A removal finishes a source whose other rows it must all see: it waits for the restored list.
  // A nest whose pages are still being made may go: the pages still to come go with it.
  runtime::finish_workspace_restore(s);
  runtime::remove_preparation_row(s, row_id, reason, finalize_sources);
}

qtui::CommandResult ProgramRuntimeHooks::move_preparation_items(ProductQtRuntimeService& s,
                                                                const std::vector<std::string>& ids,
                                                                const std::string& destination) {
  if (qtui::CommandResult refused = refusal_while_list_fills(s, "Moving rows"); refused.status != 0) return refused;
  return runtime::move_preparation_items(s, ids, destination);
}

qtui::CommandResult ProgramRuntimeHooks::ungroup_nest(ProductQtRuntimeService& s,
                                                      const std::string& nest_id) {
  if (qtui::CommandResult refused = refusal_while_list_fills(s, "Ungrouping a nest"); refused.status != 0) {
    return refused;
  }
  return runtime::ungroup_nest(s, nest_id);
}

void ProgramRuntimeHooks::refresh_row_processed_state(ProductQtRuntimeService& s,
                                                      const std::string& row_id) {
  runtime::refresh_row_processed_state(s, row_id);
}

void ProgramRuntimeHooks::reprobe_all_row_metadata(ProductQtRuntimeService& s) {
  runtime::reprobe_all_row_metadata(s);
}

void ProgramRuntimeHooks::refresh_rows_from_meta(ProductQtRuntimeService& s,
                                                 bool auto_crop_enabled) {
  runtime::refresh_rows_from_meta(s, auto_crop_enabled);
}

void ProgramRuntimeHooks::refresh_all_rows_processed_state(ProductQtRuntimeService& s) {
  runtime::refresh_all_rows_processed_state(s);
}

// Diagnostics.

void ProgramRuntimeHooks::queue_operation_failure_report(
    ProductQtRuntimeService&, const std::string& summary,
    const std::vector<std::pair<std::string, std::string>>& context) {
  DiagnosticsReportRequest request;
  request.kind = "operation_failure";
  request.reason = summary;
  request.details = context;
  request.append_runtime_state();
  if (!request.queue()) Logger::warn("Operation failure report could not be queued: ", summary);
}

// Closing the window.

qtui::CommandResult ProgramRuntimeHooks::quit_command(ProductQtRuntimeService& s,
                                                      const qtui::MainWindowCommandRequest& request,
                                                      const qtui::UiWindowContext& window) {
  return close_main_window_command(s, request, window);
}

// Rows, previews and Auto Crop.

void ProgramRuntimeHooks::reset_row_to_source_metadata(ProductQtRuntimeService& s,
                                                       const std::string& row_id) {
  runtime::reset_row_to_source_metadata(s, row_id);
}

bool ProgramRuntimeHooks::row_source_meta_usable(ProductQtRuntimeService& s,
                                                 const std::string& row_id) {
  return runtime::row_source_meta_usable(s, row_id);
}

void ProgramRuntimeHooks::invalidate_row_preview_state(ProductQtRuntimeService& s,
                                                       const std::string& row_id) {
  runtime::invalidate_row_preview_state(s, row_id);
}

bool ProgramRuntimeHooks::describe_auto_crop_unavailable_rows(ProductQtRuntimeService& s,
                                                              std::string& message) {
  return runtime::describe_auto_crop_unavailable_rows(s, message);
}

void ProgramRuntimeHooks::clear_detail_preview_cache(ProductQtRuntimeService& s) {
  if (s.previews) s.previews->detail_preview_cache.clear();
}

std::optional<double> ProgramRuntimeHooks::direct_print_item_progress(ProductQtRuntimeService&,
                                                                      const DirectPrintQueueItem& item) {
  const DirectPrintItemProgress p = ryn::gui::runtime::direct_print_item_progress(item, std::chrono::steady_clock::now());
  if (!p.valid) return std::nullopt;
  return p.completed_mm;
}

std::string ProgramRuntimeHooks::direct_print_queue_item_summary(ProductQtRuntimeService&,
                                                                 const DirectPrintQueueItem& item) {
  return ryn::gui::runtime::direct_print_queue_item_summary(item, std::chrono::steady_clock::now());
}

std::optional<std::int64_t> ProgramRuntimeHooks::gang_sheet_clock(ProductQtRuntimeService&) {
  return std::nullopt;
}

void ProgramRuntimeHooks::build_update_indicator(ProductQtRuntimeService& s,
                                                 qtui::MainWindowSnapshot& snapshot) {
  runtime::build_update_indicator(s, snapshot);
}

void ProgramRuntimeHooks::guard_mandatory_update(ProductQtRuntimeService& s,
                                                 std::uint64_t window_id,
                                                 const std::string& action) {
  runtime::guard_mandatory_update(
      s, window_id, update_state(s).manager.locked_current_update_guard_result(), action);
}

qtui::CommandResult ProgramRuntimeHooks::mandatory_update_block_result(
    ProductQtRuntimeService& s, const qtui::UiWindowContext& window,
    const std::string& operation) {
  return runtime::mandatory_update_block_result(s, window.native_window_id, operation);
}

qtui::CommandResult ProgramRuntimeHooks::show_update_with_result(
    ProductQtRuntimeService& s, const qtui::UiWindowContext& window) {
  return runtime::show_update_with_result(s, window.native_window_id);
}

qtui::CommandResult ProgramRuntimeHooks::show_whats_new_with_result(
    ProductQtRuntimeService& s, const qtui::UiWindowContext& window) {
  return runtime::show_whats_new_with_result(s, window.native_window_id);
}

qtui::CommandResult ProgramRuntimeHooks::start_startup_update_check_task(
    ProductQtRuntimeService& s, const qtui::UiWindowContext& window) {
  return start_startup_update_check(s, window.native_window_id);
}

void ProgramRuntimeHooks::start_platform_app_updater(ProductQtRuntimeService& s) {
  // The update manager (and its saved latch) exists from construction on.
  update_state(s);
  runtime::start_platform_app_updater(s);
}

void ProgramRuntimeHooks::apply_platform_update_check_completion(ProductQtRuntimeService& s) {
  runtime::apply_platform_update_check_completion(s);
}

void ProgramRuntimeHooks::mark_platform_update_probe_wanted(ProductQtRuntimeService& s) {
  update_state(s).platform_update_probe_queued = true;
}

UpdateActivityState ProgramRuntimeHooks::locked_update_menu_state(ProductQtRuntimeService& s,
                                                                  std::int32_t seconds,
                                                                  bool expired_check_requested) {
  const UpdateActivityTickResult tick = update_state(s).manager.locked_record_update_activity(
      seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0, expired_check_requested);
  UpdateActivityState state;
  state.kind = tick.outcome;
  if (tick.guard) {
    state.guard_status = update_guard_status_name(static_cast<std::int32_t>(tick.guard->kind));
    state.guard_message = tick.guard->message;
    state.grace_level = tick.guard->grace.level;
  }
  return state;
}

std::shared_ptr<ProductQtRuntimeHooks> make_program_runtime_hooks() {
  return std::make_shared<ProgramRuntimeHooks>();
}

qtui::CommandResult ProgramRuntimeHooks::start_rip_from_selection(
    ProductQtRuntimeService& service, std::vector<std::string> ids,
    const qtui::UiWindowContext& window) {
  if (qtui::CommandResult refused = refusal_while_list_fills(service, "Send to RIP"); refused.status != 0) {
    return refused;
  }
  return runtime::start_rip_from_selection(service, rip_job_coordinator(service), std::move(ids),
                                           window, make_pre_rip_update_stage(service));
}

void ProgramRuntimeHooks::rebuild_rip_output_previews(ProductQtRuntimeService& service) {
  runtime::rebuild_rip_output_previews(service);
}

bool ProgramRuntimeHooks::run_linearization_wizard_rip(
    ProductQtRuntimeService& service, const std::vector<std::string>& charts,
    const RipSettings& settings, const JobSettings& job_settings, const std::string& name_suffix,
    const std::function<void(const std::string&)>& progress, std::vector<std::string>& outputs,
    std::string& message, std::string& error) {
  return runtime::run_linearization_wizard_rip(service, charts, settings, job_settings, name_suffix,
                                               progress, outputs, message, error,
                                               make_pre_rip_update_stage(service));
}

qtui::CommandResult ProgramRuntimeHooks::output_channel_color_map_with_result(
    ProductQtRuntimeService& service, const qtui::UiWindowContext& window,
    const RipSettings& settings, const JobSettings& job_settings) {
  // The choice box and the folder chooser are the desktop's; "Send to printer" writes the chart
  // to the TCP/IP endpoint synchronously, like the command itself.
  ChannelColorMapServices services =
      channel_color_map_desktop_services(product_gui_runtime_desktop());
  services.send_file = [](const std::string& path, const TcpOutputEndpoint& endpoint) {
    send_file_over_tcp(path, endpoint, {}, {}, {});
  };
  return runtime::output_channel_color_map_with_result(service, window, settings, job_settings,
                                                       services);
}

}  // namespace ryn::gui::runtime
