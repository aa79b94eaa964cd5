#pragma once

// The program's runtime hooks: the preview hooks plus every other hook whose operation exists in
// the RIP jobs (the coordinator held by the service, RIP outputs, the workspace file, the
// preparation list's edits), the previews, the diagnostics or the import and telemetry code.
// Hooks of areas this version does not have keep their defaults and are listed in
// runtime/core/not_built.h. GUI thread, like the service.

#include <memory>

#include "runtime/hotfolder/hotfolder_lifecycle.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/wiring/page_nest_import.h"

namespace ryn::gui::runtime {

class ProgramRuntimeHooks : public RuntimePreviewHooks {
 public:
  // Construction.
  void configure_rip_job_coordinator_callbacks(ProductQtRuntimeService& service) override;
  void restore_workspace_session(ProductQtRuntimeService& service) override;
  void restore_rip_output_state(ProductQtRuntimeService& service) override;
  void sweep_unfinished_rip_work(ProductQtRuntimeService& service) override;

  // Destruction.
  void save_workspace_session(ProductQtRuntimeService& service) override;
  void save_workspace_when_changed(ProductQtRuntimeService& service) override;
  void wait_pre_rip_guard(ProductQtRuntimeService& service) override;
  void discard_pending_rip_requests(ProductQtRuntimeService& service) override;
  void discard_queued_rip_jobs(ProductQtRuntimeService& service) override;
  void cancel_running_rip_jobs(ProductQtRuntimeService& service) override;
  void wait_running_rip_jobs(ProductQtRuntimeService& service) override;

  // Snapshot poll and busy test.
  void apply_startup_update_check_result(ProductQtRuntimeService& service) override;
  void poll_pre_rip_guard(ProductQtRuntimeService& service) override;
  void poll_rip_jobs(ProductQtRuntimeService& service) override;
  std::vector<RipJobWorkerState> running_rip_jobs(ProductQtRuntimeService& service) override;
  std::size_t queued_rip_jobs(ProductQtRuntimeService& service) override;
  bool startup_update_check_running(ProductQtRuntimeService& service) override;
  bool pre_rip_guard_running(ProductQtRuntimeService& service) override;

  // RIP outputs.
  bool regroup_rip_outputs(ProductQtRuntimeService& service) override;
  void save_rip_output_state(ProductQtRuntimeService& service) override;
  qtui::CommandResult select_rip_outputs(ProductQtRuntimeService& service,
                                         std::vector<std::string> ids) override;
  void delete_rip_outputs(ProductQtRuntimeService& service,
                          const std::vector<std::string>& ids) override;
  std::string default_rip_output_save_name(ProductQtRuntimeService& service,
                                           const std::string& id) override;
  bool save_rip_output_file_as(ProductQtRuntimeService& service, const std::string& id,
                               const std::string& path, std::string& error) override;
  bool copy_rip_output_files_to_folder(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& ids,
                                       const std::string& folder, std::string& error) override;

  // RIP jobs.
  qtui::CommandResult cancel_all_rip_jobs(ProductQtRuntimeService& service) override;
  qtui::CommandResult cancel_selected_rip_jobs(ProductQtRuntimeService& service,
                                               const std::vector<std::string>& ids) override;
  qtui::CommandResult stop_rip_nest_searches(ProductQtRuntimeService& service,
                                             const std::vector<std::string>& ids) override;
  std::size_t remove_finished_rip_job_rows(ProductQtRuntimeService& service,
                                           const std::vector<std::string>& ids) override;

  // The AI pack and the GPUs of background removal.
  bool gpu_runtime_usable(ProductQtRuntimeService& service) override;
  bool ai_runtime_available(ProductQtRuntimeService& service) override;
  qtui::CommandResult start_background_ai_pack_install_with_result(
      ProductQtRuntimeService& service, const qtui::UiWindowContext& window) override;
  void apply_background_ai_pack_install_completion(ProductQtRuntimeService& service) override;
  bool ai_pack_install_running(ProductQtRuntimeService& service) override;
  void shutdown_ai_pack_install(ProductQtRuntimeService& service) override;

  // Import and telemetry. The pages of a big PDF are made into their nest a slice at a time
  // (page_nest_import.h), beside the start's restore (runtime/jobs/workspace_session.h); both are
  // carried on by the poll's save step, and until they end the commands that need the whole list
  // (RIP, a move between nests, ungrouping) are refused in words; a removal, the hot folder's
  // intake and its start-up check wait for the restore.
  std::optional<std::string> add_file_row(ProductQtRuntimeService& service,
                                          const FileImportSpec& spec) override;
  std::vector<std::string> move_files_to_nest(ProductQtRuntimeService& service,
                                              const std::vector<std::string>& ids,
                                              const std::string& name, bool expanded,
                                              bool refresh_preview) override;
  std::size_t add_nest_whole(ProductQtRuntimeService& service, NewNestMembers members,
                             const std::string& title) override;
  bool follow_page_nest_import(ProductQtRuntimeService& service, const std::string& nest_id,
                               PageNestFollower follower) override;
  void write_runtime_perf_telemetry(ProductQtRuntimeService& service,
                                    const std::string& text) override;
  void write_runtime_perf_telemetry_lines(ProductQtRuntimeService& service,
                                          const std::vector<std::string>& texts) override;

  // Hot folders: the service's hot-folder session (its settings, journal, history, runtime
  // state and worker), hotfolder_settings.json for the settings commands, and the managed import
  // cache under the configuration folder, pruned with the session's journal.
  void load_hotfolder_settings(ProductQtRuntimeService& service) override;
  void load_hotfolder_history(ProductQtRuntimeService& service) override;
  void restore_hotfolder_runtime_state(ProductQtRuntimeService& service) override;
  void shutdown_hotfolder_session(ProductQtRuntimeService& service) override;
  void persist_hotfolder_runtime_state(ProductQtRuntimeService& service) override;
  void persist_hotfolder_history(ProductQtRuntimeService& service) override;
  ManagedImportPruneResult prune_hot_folder_managed_imports(
      ProductQtRuntimeService& service, const std::set<std::string>& keep_keys,
      const std::set<std::string>& finished_keys, int min_age_seconds) override;
  // The hot folder's intake: the inbox drain, the auto-RIP queue, and the intents and records
  // of rows that a nest move or regrouping renamed or folded into a nest.
  void drain_hotfolder_events(ProductQtRuntimeService& service) override;
  void queue_hotfolder_auto_rip(ProductQtRuntimeService& service) override;
  void rekey_area_row_states(ProductQtRuntimeService& service,
                             const std::map<std::string, std::string>& old_to_new) override;
  // The source lifecycle of managed rows that leave the list.
  void finalize_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& service,
                                                   const std::set<std::string>& removed,
                                                   const std::string& reason) override;
  bool finish_hotfolder_sources(ProductQtRuntimeService& service, const HotFolderReadyFile& source,
                                bool mark_processed, const std::string& reason) override;
  std::set<std::string> hotfolder_source_keys_for_rows(ProductQtRuntimeService& service) override;
  std::optional<std::vector<HotFolderReadyFile>> hotfolder_listed_sources(ProductQtRuntimeService& service) override;
  // The removals that wait for a RIP, and the start-up check of what was restored.
  void apply_deferred_hotfolder_removals(ProductQtRuntimeService& service) override;
  void reconcile_hotfolder_sources_at_startup(ProductQtRuntimeService& service) override;

  // The preparation list.
  void show_preparation_row_menu(ProductQtRuntimeService& service, std::string target_id,
                                 std::vector<std::string> selected_ids, int x, int y,
                                 const qtui::UiWindowContext& window) override;
  std::string removal_message_for_row(ProductQtRuntimeService& service,
                                      const std::string& row_id) override;
  void remove_preparation_row(ProductQtRuntimeService& service, const std::string& row_id,
                              const std::string& reason, bool finalize_sources) override;
  qtui::CommandResult move_preparation_items(ProductQtRuntimeService& service,
                                             const std::vector<std::string>& ids,
                                             const std::string& destination) override;
  qtui::CommandResult ungroup_nest(ProductQtRuntimeService& service,
                                   const std::string& nest_id) override;
  void refresh_row_processed_state(ProductQtRuntimeService& service,
                                   const std::string& row_id) override;
  void reprobe_all_row_metadata(ProductQtRuntimeService& service) override;
  void refresh_rows_from_meta(ProductQtRuntimeService& service, bool auto_crop_enabled) override;
  void refresh_all_rows_processed_state(ProductQtRuntimeService& service) override;

  // Send to RIP, the RIP output previews, the wizard's chart print and the channel colour map.
  qtui::CommandResult start_rip_from_selection(ProductQtRuntimeService& service,
                                               std::vector<std::string> ids,
                                               const qtui::UiWindowContext& window) override;
  void rebuild_rip_output_previews(ProductQtRuntimeService& service) override;
  bool run_linearization_wizard_rip(ProductQtRuntimeService& service,
                                    const std::vector<std::string>& charts,
                                    const RipSettings& settings, const JobSettings& job_settings,
                                    const std::string& name_suffix,
                                    const std::function<void(const std::string&)>& progress,
                                    std::vector<std::string>& outputs, std::string& message,
                                    std::string& error) override;
  qtui::CommandResult output_channel_color_map_with_result(ProductQtRuntimeService& service,
                                                           const qtui::UiWindowContext& window,
                                                           const RipSettings& settings,
                                                           const JobSettings& job_settings) override;

  // Diagnostics: the report of a failed operation.
  void queue_operation_failure_report(
      ProductQtRuntimeService& service, const std::string& summary,
      const std::vector<std::pair<std::string, std::string>>& context) override;

  // Closing the window: refused while a printer operation runs.
  qtui::CommandResult quit_command(ProductQtRuntimeService& service,
                                   const qtui::MainWindowCommandRequest& request,
                                   const qtui::UiWindowContext& window) override;

  // Rows, previews and Auto Crop.
  void reset_row_to_source_metadata(ProductQtRuntimeService& service,
                                    const std::string& row_id) override;
  bool row_source_meta_usable(ProductQtRuntimeService& service, const std::string& row_id) override;
  void invalidate_row_preview_state(ProductQtRuntimeService& service,
                                    const std::string& row_id) override;
  bool describe_auto_crop_unavailable_rows(ProductQtRuntimeService& service,
                                           std::string& message) override;
  void clear_detail_preview_cache(ProductQtRuntimeService& service) override;
  // Printer > Output Settings...: the dialog of the desktop table over settings.json.
  qtui::CommandResult show_output_settings_with_result(ProductQtRuntimeService& service,
                                                       const qtui::UiWindowContext& window) override;

  // Updates: the guard, the indicator, the update and What's New dialogs, the activity tick.
  void build_update_indicator(ProductQtRuntimeService& service,
                              qtui::MainWindowSnapshot& snapshot) override;
  void guard_mandatory_update(ProductQtRuntimeService& service, std::uint64_t window_id,
                              const std::string& action) override;
  qtui::CommandResult mandatory_update_block_result(ProductQtRuntimeService& service,
                                                    const qtui::UiWindowContext& window,
                                                    const std::string& operation) override;
  qtui::CommandResult show_update_with_result(ProductQtRuntimeService& service,
                                              const qtui::UiWindowContext& window) override;
  qtui::CommandResult show_whats_new_with_result(ProductQtRuntimeService& service,
                                                 const qtui::UiWindowContext& window) override;
  void start_platform_app_updater(ProductQtRuntimeService& service) override;
  void apply_platform_update_check_completion(ProductQtRuntimeService& service) override;
  void mark_platform_update_probe_wanted(ProductQtRuntimeService& service) override;
  qtui::CommandResult start_startup_update_check_task(ProductQtRuntimeService& service,
                                                      const qtui::UiWindowContext& window) override;
  UpdateActivityState locked_update_menu_state(ProductQtRuntimeService& service,
                                               std::int32_t seconds,
                                               bool expired_check_requested) override;
  // The Direct Print queue (direct_print_hooks.cpp): its file, restored at start-up after the
  // RIP outputs and saved after every change and at exit, and the item the preview shows.
  void restore_direct_print_queue(ProductQtRuntimeService& service) override;
  void save_direct_print_queue(ProductQtRuntimeService& service) override;
  void show_direct_print_queue_item(ProductQtRuntimeService& service,
                                    const DirectPrintQueueItem& item) override;
  // The Direct Print connection and runs (direct_print_state.h): the profile, the retained
  // connection, the queue run and its status, the idle control poll and the interlock.
  void reload_direct_print_profile(ProductQtRuntimeService& service) override;
  void close_retained_direct_print_connection_at_exit(ProductQtRuntimeService& service) override;
  void apply_direct_print_run_status(ProductQtRuntimeService& service) override;
  void poll_direct_print_control(ProductQtRuntimeService& service) override;
  DirectPrintRunView direct_print_run(ProductQtRuntimeService& service) override;
  ryn::direct_print::ProcessInterlockCheck check_process_interlock(ProductQtRuntimeService& service) override;
  void direct_print_setting_values(ProductQtRuntimeService& service,
                                   std::map<std::string, std::string>& values) override;
  // Direct Print queue rows: the progress figures and line of an item at the steady clock's now.
  std::optional<double> direct_print_item_progress(ProductQtRuntimeService& service,
                                                   const DirectPrintQueueItem& item) override;
  std::string direct_print_queue_item_summary(ProductQtRuntimeService& service,
                                              const DirectPrintQueueItem& item) override;
  // The Direct Print list and toolbar (direct_print_queue_commands.h): queue commands, regions,
  // RIP outputs joining the queue, a held motion released at exit.
  void handle_direct_print_queue_command(ProductQtRuntimeService& service, std::vector<std::string> ids,
                                         std::string command, const qtui::UiWindowContext& window) override;
  void set_direct_print_region(ProductQtRuntimeService& service, std::vector<std::string> ids, double top,
                               double bottom, const qtui::UiWindowContext& window) override;
  void stop_held_motion_at_exit(ProductQtRuntimeService& service) override;
  // TCP/IP output: the RIP output list's send, the send queue, the send task's progress and
  // completion, cancelling (runtime/wiring/tcp_output_send.h).
  void enqueue_rip_output_for_print(ProductQtRuntimeService& service, std::vector<std::string> ids,
                                    const qtui::UiWindowContext& window) override;
  void queue_tcp_output_send(ProductQtRuntimeService& service, std::vector<std::string> ids,
                             bool auto_send) override;
  void start_next_queued_rip_output_send(ProductQtRuntimeService& service) override;
  void apply_tcp_output_send_completion(ProductQtRuntimeService& service) override;
  bool cancel_selected_output_sends(ProductQtRuntimeService& service,
                                    const std::vector<std::string>& ids) override;
  bool tcp_send_active(ProductQtRuntimeService& service) override;
  std::size_t tcp_sends_queued(ProductQtRuntimeService& service) override;
  void stop_tcp_output_send_at_exit(ProductQtRuntimeService& service) override;
  // The GangSheet day comes from the system clock.
  std::optional<std::int64_t> gang_sheet_clock(ProductQtRuntimeService& service) override;

 private:
  // The refusal of a command that needs the whole list while it is still being filled; a
  // success result (status 0) when the list is whole.
  qtui::CommandResult refusal_while_list_fills(ProductQtRuntimeService& service, const std::string& command);
  // Puts every row still to come in the list at once.
  void finish_list(ProductQtRuntimeService& service);
  // A step of the poll: applies the hot folder's start-up check once its plan is made; true while
  // it is being made. Until it is applied hotfolder_check_ is set.
  bool hotfolder_check_pending(ProductQtRuntimeService& service);
  // The sources of the hot folder's nests whose members are still to come, each held by its nest.
  std::vector<HotFolderRowSource> sources_still_coming(ProductQtRuntimeService& service);

  std::shared_ptr<PageNestImports> page_imports_ = make_page_nest_imports();
  std::unique_ptr<HotFolderStartupReconcile> hotfolder_check_;
};

// The hooks the program gives its runtime service.
std::shared_ptr<ProductQtRuntimeHooks> make_program_runtime_hooks();

}  // namespace ryn::gui::runtime
