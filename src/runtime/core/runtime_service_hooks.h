#pragma once

// The operations of the runtime service that belong to the RIP jobs, Direct Print, updates, the
// AI pack, previews and hot folders. The service calls them at fixed points of its construction,
// its destruction, its snapshot poll and its busy test; each body lives with the code of that
// area. Every default body does nothing and answers none, false or 0, so a service without those
// areas still runs every lifecycle step in its order. GUI thread only; each hook receives the
// service it works on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/background_removal_options.h"
#include "directprint/client/process_interlock.h"
#include "input/import/import_cache_prune.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/hot_folder_scan.h"
#include "hotfolder/hot_folder_settings.h"
#include "runtime/core/main_window_command.h"
#include "runtime/core/runtime_records.h"
#include "runtime/core/side_effect_plans.h"
#include "settings/image_processing.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn {
struct HotFolderDialogOps;
}  // namespace ryn

namespace ryn::qtui {
struct MainWindowSnapshot;
struct PreparationRow;
}  // namespace ryn::qtui

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
struct CustomOutputFolderSetting;

// What follows the import of a nest whose members a worker makes and the poll puts in a slice
// at a time (a big PDF's pages, a big folder's or archive's files): `put_in` is called with the list places [first, end) of each
// slice's members once they are listed, before the save's copies of them are made; `ended` once
// the import has ended, after the nest is taken off the import's books, with the members put in
// and whether the nest is still listed; `source_of` names the hot-folder source that the rows of
// a file hold (none for a file of no such source), the members still to come included. A
// followed import goes on only at the poll: a save of the whole list (the program's end) leaves
// its nest out, and the next start takes its file again.
struct PageNestFollower {
  std::function<void(ProductQtRuntimeService&, std::size_t first, std::size_t end)> put_in;
  std::function<void(ProductQtRuntimeService&, std::size_t members, bool listed)> ended;
  std::function<std::optional<HotFolderReadyFile>(const std::string& path)> source_of;
};

// What the snapshot shows of the Direct Print run besides the queue itself.
struct DirectPrintRunView {
  bool task_active = false;  // a task exists and has not reached its terminal state
  bool connected = false;    // a client exists and is connected
  bool profile_loaded = false;
  std::string profile_display_name;
  std::string current_job_id;
  bool job_flag = false;
  std::int64_t live_step = 0;
  double live_bidir = 0.0;
  bool recovery_blocked = false;
  bool protective_alarm = false;
  std::uint64_t protective_alarm_serial = 0;
  std::string protective_alarm_title;
  std::string protective_alarm_summary;  // the alarm as the profile names it ("Media empty")
  std::string protective_alarm_cause;    // the profile's words for its cause and remedy
  std::string protective_alarm_remedy;
  bool protective_alarm_anti_collision = false;
  std::string protective_alarm_message;
  std::string status_message;
  std::string blocking_text;
  // Each printer operation the profile declares: empty when it may run, else why it may not.
  std::map<std::string, std::string> action_reasons;
};

// What a row's usable processed-source cache entry tells about the visible pixels of the
// processed image.
struct ProcessedSourceCropView {
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::string message;
};

// What the update manager answers to an active-time tick: 0 no mandatory-update grace period
// runs, 1 the period ran out and a check was already requested, 2 the seconds were counted (then
// the guard's status name, message and grace level 0..4 follow).
struct UpdateActivityState {
  std::int32_t kind = 0;
  std::string guard_status;
  std::string guard_message;
  std::int32_t grace_level = 0;
};

// -- Send to RIP (runtime/rip_start/send_to_rip.h): what the RIP path reads of the processed
// sources and AI upscale (runtime/previews) --
// The file a row is ripped from once its processed or upscaled source stands in for it.
struct RipSourceResolution {
  std::string path;  // UTF-8
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;  // at least 1
  std::int32_t crop_x = 0;      // the Auto Crop rectangle in source pixels; all zero: no crop
  std::int32_t crop_y = 0;
  std::int32_t crop_width = 0;
  std::int32_t crop_height = 0;
  bool uses_ai_upscale = false;
  bool resolved_processed = false;  // set by the processed-source resolver
  bool uses_processed_source = false;
  std::string error;  // non-empty: the row cannot be ripped now
};

// The AI upscale state of a row as the RIP sees it.
struct AiUpscaleRipState {
  bool on = false;       // AI upscale is switched on for the row
  bool running = false;  // its run is still going
  std::string output_path;
};
// -- end of Send to RIP records --

class ProductQtRuntimeHooks {
 public:
  virtual ~ProductQtRuntimeHooks() = default;

  // Construction, after the session tables are installed.
  virtual void configure_rip_job_coordinator_callbacks(ProductQtRuntimeService&) {}
  virtual void load_hotfolder_settings(ProductQtRuntimeService&) {}
  virtual void reload_direct_print_profile(ProductQtRuntimeService&) {}
  virtual void load_hotfolder_history(ProductQtRuntimeService&) {}
  virtual void restore_hotfolder_runtime_state(ProductQtRuntimeService&) {}
  virtual void restore_workspace_session(ProductQtRuntimeService&) {}
  virtual void restore_rip_output_state(ProductQtRuntimeService&) {}
  virtual void restore_direct_print_queue(ProductQtRuntimeService&) {}
  // After the stores are back: removes what unfinished RIPs of earlier runs left behind.
  virtual void sweep_unfinished_rip_work(ProductQtRuntimeService&) {}
  virtual void start_platform_app_updater(ProductQtRuntimeService&) {}
  virtual void reconcile_hotfolder_sources_at_startup(ProductQtRuntimeService&) {}

  // Destruction, in the order they are called.
  // A TCP/IP send under way stops at once; what it left is in the send record for the next start.
  virtual void stop_tcp_output_send_at_exit(ProductQtRuntimeService&) {}
  virtual void stop_held_motion_at_exit(ProductQtRuntimeService&) {}
  virtual void close_retained_direct_print_connection_at_exit(ProductQtRuntimeService&) {}
  virtual void save_direct_print_queue(ProductQtRuntimeService&) {}
  virtual void shutdown_hotfolder_session(ProductQtRuntimeService&) {}
  virtual void persist_hotfolder_runtime_state(ProductQtRuntimeService&) {}
  virtual void persist_hotfolder_history(ProductQtRuntimeService&) {}
  virtual void save_workspace_session(ProductQtRuntimeService&) {}
  virtual void wait_pre_rip_guard(ProductQtRuntimeService&) {}
  virtual void discard_pending_rip_requests(ProductQtRuntimeService&) {}
  virtual void discard_queued_rip_jobs(ProductQtRuntimeService&) {}
  virtual void cancel_running_rip_jobs(ProductQtRuntimeService&) {}
  virtual void wait_running_rip_jobs(ProductQtRuntimeService&) {}
  virtual void shutdown_ai_pack_install(ProductQtRuntimeService&) {}
  virtual void clear_preview_state(ProductQtRuntimeService&) {}

  // The snapshot poll, steps 1 to 14 and 16 to 18 (step 15 is the service's own).
  virtual void drain_hotfolder_events(ProductQtRuntimeService&) {}
  virtual void apply_platform_update_check_completion(ProductQtRuntimeService&) {}
  virtual void apply_ai_upscale_completions(ProductQtRuntimeService&) {}
  virtual void apply_startup_update_check_result(ProductQtRuntimeService&) {}
  virtual void poll_pre_rip_guard(ProductQtRuntimeService&) {}
  virtual void poll_rip_jobs(ProductQtRuntimeService&) {}
  virtual void apply_deferred_hotfolder_removals(ProductQtRuntimeService&) {}
  virtual void apply_tcp_output_send_completion(ProductQtRuntimeService&) {}
  virtual void apply_direct_print_run_status(ProductQtRuntimeService&) {}
  virtual void poll_direct_print_control(ProductQtRuntimeService&) {}
  virtual void apply_background_ai_pack_install_completion(ProductQtRuntimeService&) {}
  virtual void apply_file_preview_completions(ProductQtRuntimeService&) {}
  virtual void apply_detail_preview_results(ProductQtRuntimeService&) {}
  virtual void apply_processed_preview_completions(ProductQtRuntimeService&) {}
  virtual void apply_processed_source_completions(ProductQtRuntimeService&) {}
  virtual void drain_auto_crop_queue(ProductQtRuntimeService&) {}
  virtual void poll_nesting_preview_task(ProductQtRuntimeService&) {}
  // After the last step: the workspace file follows the list (runtime/jobs/workspace_session.h).
  virtual void save_workspace_when_changed(ProductQtRuntimeService&) {}

  // Background work, in the order of the busy test.
  virtual std::vector<RipJobWorkerState> running_rip_jobs(ProductQtRuntimeService&) { return {}; }
  virtual std::size_t queued_rip_jobs(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t file_previews_queued(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t file_previews_running(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t detail_preview_tasks(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t processed_preview_tasks(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t crop_analysis_tasks(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t auto_crop_fifo_size(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t auto_crop_queued_size(ProductQtRuntimeService&) { return 0; }
  virtual std::size_t ai_upscale_tasks(ProductQtRuntimeService&) { return 0; }
  virtual bool ai_pack_install_running(ProductQtRuntimeService&) { return false; }
  virtual bool tcp_send_active(ProductQtRuntimeService&) { return false; }
  virtual std::size_t tcp_sends_queued(ProductQtRuntimeService&) { return 0; }
  virtual bool nesting_preview_session_running(ProductQtRuntimeService&) { return false; }
  virtual bool nesting_preview_queued(ProductQtRuntimeService&) { return false; }
  virtual bool startup_update_check_running(ProductQtRuntimeService&) { return false; }
  virtual bool pre_rip_guard_running(ProductQtRuntimeService&) { return false; }

  // Direct Print.
  virtual DirectPrintRunView direct_print_run(ProductQtRuntimeService&) { return {}; }
  virtual direct_print::ProcessInterlockCheck check_process_interlock(ProductQtRuntimeService&) {
    return {};
  }
  // Completed length in mm when the item's progress figures are valid.
  virtual std::optional<double> direct_print_item_progress(ProductQtRuntimeService&,
                                                           const DirectPrintQueueItem&) {
    return std::nullopt;
  }
  virtual std::string direct_print_queue_item_summary(ProductQtRuntimeService&,
                                                      const DirectPrintQueueItem&) {
    return {};
  }
  virtual void show_direct_print_queue_item(ProductQtRuntimeService&,
                                            const DirectPrintQueueItem&) {}
  virtual void direct_print_setting_values(ProductQtRuntimeService&,
                                           std::map<std::string, std::string>&) {}

  // Snapshot pieces owned by other areas.
  virtual void build_update_indicator(ProductQtRuntimeService&, qtui::MainWindowSnapshot&) {}
  // The row's picture with its preview effects; none keeps the picture the row holds.
  virtual std::optional<qtui::PreviewImage> row_preview_image(ProductQtRuntimeService&,
                                                              const qtui::PreparationRow&) {
    return std::nullopt;
  }
  virtual bool regroup_rip_outputs(ProductQtRuntimeService&) { return false; }
  virtual void save_rip_output_state(ProductQtRuntimeService&) {}
  // -- RIP jobs (runtime/jobs): what a job's completion hands to the other areas --
  // The TCP/IP send queue: queue the outputs, then start the oldest waiting send.
  virtual void queue_tcp_output_send(ProductQtRuntimeService&, std::vector<std::string> /*ids*/,
                                     bool /*auto_send*/) {}
  virtual void start_next_queued_rip_output_send(ProductQtRuntimeService&) {}
  // A diagnostics report of a failed operation ("operation_failure"); the program queues it.
  virtual void queue_operation_failure_report(
      ProductQtRuntimeService&, const std::string& /*summary*/,
      const std::vector<std::pair<std::string, std::string>>& /*context*/) {}
  // A refused pre-RIP check: the mandatory-update prompt for the action ("RIP", "Startup") in
  // the window the batch was sent from.
  virtual void guard_mandatory_update(ProductQtRuntimeService&, std::uint64_t /*window_id*/,
                                      const std::string& /*action*/) {}
  // Cancelling from the queue panel: the selected outputs' part of the active send (marks the
  // rows); true when anything was cancelled.
  virtual bool cancel_selected_output_sends(ProductQtRuntimeService&,
                                            const std::vector<std::string>&) {
    return false;
  }
  // -- end of RIP jobs --
  virtual bool file_preview_pending_for_row(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  // A metadata request for the row is running or waits (its size is still being read).
  virtual bool file_metadata_pending_for_row(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  // How many of the nest's members have a metadata request running or waiting, when that is
  // known without asking of every member (else none: each member is asked for).
  virtual std::optional<std::size_t> nest_metadata_pending_count(ProductQtRuntimeService&,
                                                                 const std::string& /*nest_id*/) {
    return std::nullopt;
  }

  // Effect panel.
  virtual bool ai_runtime_available(ProductQtRuntimeService&) { return false; }
  virtual bool ai_upscale_wanted_for_row(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  virtual bool processed_preview_cached_for_row(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  virtual bool auto_crop_pending_for_row(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  virtual bool gpu_runtime_usable(ProductQtRuntimeService&) { return false; }

  // Processed sources and Auto Crop.
  virtual std::optional<std::string> processed_cache_key_for_row(ProductQtRuntimeService&,
                                                                 const std::string&) {
    return std::nullopt;  // none: the row's source metadata is not loaded
  }
  virtual bool row_has_processed_effects(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  virtual bool processed_crop_active_for_row(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  virtual bool file_preview_meta_loaded(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  virtual void record_auto_crop_failure(ProductQtRuntimeService&, const std::string&,
                                        const std::string&) {}
  virtual void record_auto_crop_result(ProductQtRuntimeService&, const std::string&,
                                       std::int32_t /*x*/, std::int32_t /*y*/,
                                       std::int32_t /*width*/, std::int32_t /*height*/,
                                       std::int32_t /*image_width*/,
                                       std::int32_t /*image_height*/) {}
  virtual void unqueue_auto_crop_analysis(ProductQtRuntimeService&, const std::string&) {}
  // Print size in inches of a row (width, height).
  virtual std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService&,
                                                          const qtui::PreparationRow&) {
    return {0.0, 0.0};
  }
  // Effective resolution of a row's source in dpi; 0 when unknown.
  virtual double effective_dpi_for_row(ProductQtRuntimeService&, const qtui::PreparationRow&) {
    return 0.0;
  }
  // The row's job settings when it has its own; none: the service's job settings.
  virtual std::optional<JobSettings> job_settings_for_row(ProductQtRuntimeService&,
                                                          const qtui::PreparationRow&) {
    return std::nullopt;
  }
  // Source metadata: a synchronous probe (not loaded when it fails) and the copy of loaded
  // metadata into a row (the print-size text only when `write_size_text`).
  virtual RuntimeFilePreviewMeta probe_file_preview_meta(ProductQtRuntimeService&,
                                                         const std::string& /*path*/,
                                                         std::int32_t /*page_index*/,
                                                         const ImageProcessingSettings&) {
    return {};
  }
  virtual void apply_file_preview_meta_to_row(ProductQtRuntimeService&,
                                              const std::string& /*row_id*/,
                                              const RuntimeFilePreviewMeta&,
                                              bool /*write_size_text*/) {}
  // Drops the row's processed caches and recomputes its display state from the source metadata.
  virtual void reset_row_to_source_metadata(ProductQtRuntimeService&, const std::string&) {}
  // Starts the row's processed source when needed; true when it is ready, else false with an
  // error text when it cannot start.
  virtual bool ensure_authoritative_processed_source_ready_for_row(ProductQtRuntimeService&,
                                                                   const std::string&,
                                                                   std::string& /*error*/) {
    return false;
  }
  // The row's usable processed-source cache entry; none when there is no such entry.
  virtual std::optional<ProcessedSourceCropView> find_cached_processed_source(
      ProductQtRuntimeService&, const std::string&) {
    return std::nullopt;
  }
  virtual void request_auto_crop_for_row(ProductQtRuntimeService&, const std::string&) {}
  virtual void clear_auto_crop_state_for_row(ProductQtRuntimeService&, const std::string&) {}
  // Queues the row's metadata probe, or only its thumbnail when the metadata is loaded.
  virtual void enqueue_file_preview_task(ProductQtRuntimeService&, const std::string& /*row_id*/,
                                         bool /*thumbnail_only*/) {}
  // The "file" or "nest_file" row takes its file as it is now: read again, and the file as that
  // read finds it is the one its RIP checks against. False when nothing was asked.
  virtual bool take_row_source_as_it_is_now(ProductQtRuntimeService&, const std::string& /*row_id*/) {
    return false;
  }

  // Row removal: the hot-folder sources of rows about to go (called before any is erased), the
  // AI upscale task of a removed row, the disk caches of sources no row uses any more, every
  // per-row preview, processed-source and Auto Crop state of a removed id, the preview cache.
  virtual void finalize_hotfolder_sources_for_removed_rows(ProductQtRuntimeService&,
                                                           const std::set<std::string>&,
                                                           const std::string& /*reason*/) {}
  virtual void cancel_ai_upscale_task(ProductQtRuntimeService&, const std::string&) {}
  virtual void cleanup_runtime_disk_cache(
      ProductQtRuntimeService&, const std::set<std::string>& /*removed_ids*/,
      const std::map<std::string, std::string>& /*removed_paths*/,
      const std::set<std::string>& /*kept_paths*/, const std::string& /*reason*/) {}
  virtual void forget_row_preview_state(ProductQtRuntimeService&, const std::string&) {}
  virtual void clear_preview_cache(ProductQtRuntimeService&) {}

  // Operations the callbacks and handler tables reach.
  virtual void show_preparation_row_menu(ProductQtRuntimeService&, std::string,
                                         std::vector<std::string>, int, int,
                                         const qtui::UiWindowContext&) {}
  virtual qtui::CommandResult start_rip_from_selection(ProductQtRuntimeService&,
                                                       std::vector<std::string>,
                                                       const qtui::UiWindowContext&) {
    return {};
  }
  virtual qtui::CommandResult cancel_all_rip_jobs(ProductQtRuntimeService&) { return {}; }
  virtual void enqueue_rip_output_for_print(ProductQtRuntimeService&, std::vector<std::string>,
                                            const qtui::UiWindowContext&) {}
  virtual void handle_direct_print_queue_command(ProductQtRuntimeService&,
                                                 std::vector<std::string>, std::string,
                                                 const qtui::UiWindowContext&) {}
  virtual void set_direct_print_region(ProductQtRuntimeService&, std::vector<std::string>,
                                       double, double, const qtui::UiWindowContext&) {}

  virtual qtui::CommandResult quit_command(ProductQtRuntimeService&,
                                           const qtui::MainWindowCommandRequest&,
                                           const qtui::UiWindowContext&) {
    return {};
  }
  virtual qtui::CommandResult select_rip_outputs(ProductQtRuntimeService&,
                                                 std::vector<std::string>) {
    return {};
  }
  // Import-session bodies.
  virtual std::optional<std::string> add_file_row(ProductQtRuntimeService&,
                                                  const FileImportSpec&) {
    return std::nullopt;
  }
  virtual std::vector<std::string> move_files_to_nest(ProductQtRuntimeService&,
                                                      const std::vector<std::string>&,
                                                      const std::string&, bool, bool) {
    return {};
  }
  // The members of a big new nest made whole into it (the session's add_nest_whole): the rows it
  // is going to add, 0 when the members are to be added one row each.
  virtual std::size_t add_nest_whole(ProductQtRuntimeService&, NewNestMembers /*members*/,
                                     const std::string& /*title*/) {
    return 0;
  }
  // The hot folder's intake follows such a nest's import (see PageNestFollower); false when no
  // import makes the members of `nest_id`.
  virtual bool follow_page_nest_import(ProductQtRuntimeService&, const std::string& /*nest_id*/,
                                       PageNestFollower /*follower*/) {
    return false;
  }
  virtual void rebuild_preview(ProductQtRuntimeService&) {}
  virtual void write_runtime_perf_telemetry(ProductQtRuntimeService&, const std::string&) {}
  // Several lines at once (a put into a big preview says one per row): one append of them all.
  virtual void write_runtime_perf_telemetry_lines(ProductQtRuntimeService& service,
                                                  const std::vector<std::string>& texts) {
    for (const std::string& text : texts) write_runtime_perf_telemetry(service, text);
  }
  // Hot-folder session bodies.
  virtual void queue_hotfolder_auto_rip(ProductQtRuntimeService&) {}
  virtual std::set<std::string> hotfolder_source_keys_for_rows(ProductQtRuntimeService&) {
    return {};
  }
  // The hot-folder sources the rows hold, none while the start still restores the list (the
  // session's listed_sources callback).
  virtual std::optional<std::vector<HotFolderReadyFile>> hotfolder_listed_sources(ProductQtRuntimeService&) {
    return std::vector<HotFolderReadyFile>{};
  }
  // Finishing a hot-folder source whose rows left the list: deleted, or kept and marked
  // processed; true when that succeeded.
  virtual bool finish_hotfolder_sources(ProductQtRuntimeService&, const HotFolderReadyFile&,
                                        bool /*mark_processed*/, const std::string& /*reason*/) {
    return false;
  }
  // Prunes the managed import cache: the extractions of `keep_keys` stay, those of
  // `finished_keys` may go, temporary folders go once `min_age_seconds` old.
  virtual ManagedImportPruneResult prune_hot_folder_managed_imports(
      ProductQtRuntimeService&, const std::set<std::string>& /*keep_keys*/,
      const std::set<std::string>& /*finished_keys*/, int /*min_age_seconds*/) {
    return {};
  }

  // Nest editing and nest moves: what the RIP jobs, previews, hot folders and Direct Print keep
  // that those edits must bring in line.
  // Moves the per-row state those areas keep (thumbnail and Auto Crop queues, detail and processed
  // previews, processed sources, AI upscale results, hot-folder records) from each old id to its
  // new id and empties the detail-preview cache; runtime/jobs/row_state_rekey.h holds the rule for
  // every container shape.
  virtual void rekey_area_row_states(ProductQtRuntimeService&,
                                     const std::map<std::string, std::string>& /*old_to_new*/) {}
  // Now in 100-nanosecond ticks since 1970 for the GangSheet day; none: the system clock.
  virtual std::optional<std::int64_t> gang_sheet_clock(ProductQtRuntimeService&) {
    return std::nullopt;
  }

  // The side-effect executor's and the menu commands' neighbours: row removal, RIP outputs,
  // preview effects, nests, updates and the dialogs of other areas.
  virtual std::string removal_message_for_row(ProductQtRuntimeService&, const std::string&) {
    return {};
  }
  virtual void remove_preparation_row(ProductQtRuntimeService&, const std::string& /*row_id*/,
                                      const std::string& /*reason*/, bool) {}
  virtual void delete_rip_outputs(ProductQtRuntimeService&, const std::vector<std::string>&) {}
  virtual std::size_t remove_finished_rip_job_rows(ProductQtRuntimeService&,
                                                   const std::vector<std::string>&) {
    return 0;
  }
  virtual qtui::CommandResult cancel_selected_rip_jobs(ProductQtRuntimeService&,
                                                       const std::vector<std::string>&) {
    return {};
  }
  // The listed RIP jobs' contour nests end their search with the best layout found.
  virtual qtui::CommandResult stop_rip_nest_searches(ProductQtRuntimeService&,
                                                     const std::vector<std::string>&) {
    return {};
  }
  // Status 0: the operation may go on; any other status blocks it with that result.
  virtual qtui::CommandResult mandatory_update_block_result(ProductQtRuntimeService&,
                                                            const qtui::UiWindowContext&,
                                                            const std::string& /*operation*/) {
    return {};
  }
  virtual std::string default_rip_output_save_name(ProductQtRuntimeService&, const std::string&) {
    return {};
  }
  virtual bool save_rip_output_file_as(ProductQtRuntimeService&, const std::string& /*id*/,
                                       const std::string& /*path*/, std::string& /*error*/) {
    return false;
  }
  virtual bool copy_rip_output_files_to_folder(ProductQtRuntimeService&,
                                               const std::vector<std::string>& /*ids*/,
                                               const std::string& /*folder*/,
                                               std::string& /*error*/) {
    return false;
  }
  virtual bool row_source_meta_usable(ProductQtRuntimeService&, const std::string&) {
    return false;
  }
  virtual void invalidate_row_preview_state(ProductQtRuntimeService&, const std::string&) {}
  virtual void refresh_row_processed_state(ProductQtRuntimeService&, const std::string&) {}
  virtual qtui::CommandResult apply_preview_effect_command(ProductQtRuntimeService&,
                                                           const ProductGuiSideEffectPlan&,
                                                           const qtui::UiWindowContext&) {
    return {};
  }
  virtual qtui::CommandResult toggle_ai_upscale_preview_for_row(ProductQtRuntimeService&,
                                                                const std::string&,
                                                                const qtui::UiWindowContext&) {
    return {};
  }
  virtual qtui::CommandResult toggle_processed_crop_for_row(ProductQtRuntimeService&,
                                                            const std::string&) {
    return {};
  }
  virtual qtui::CommandResult export_processed_preview_png(ProductQtRuntimeService&,
                                                           const std::string&,
                                                           const qtui::UiWindowContext&) {
    return {};
  }
  virtual qtui::CommandResult move_preparation_items(ProductQtRuntimeService&,
                                                     const std::vector<std::string>& /*ids*/,
                                                     const std::string& /*destination*/) {
    return {};
  }
  virtual qtui::CommandResult ungroup_nest(ProductQtRuntimeService&, const std::string&) {
    return {};
  }
  // The commands of areas this version does not have answer with their "not available" text
  // (runtime/core/not_built.h).
  virtual qtui::CommandResult show_output_settings_with_result(ProductQtRuntimeService&,
                                                               const qtui::UiWindowContext&);
  virtual qtui::CommandResult show_whats_new_with_result(ProductQtRuntimeService&,
                                                         const qtui::UiWindowContext&);
  virtual qtui::CommandResult start_startup_update_check_task(ProductQtRuntimeService&,
                                                              const qtui::UiWindowContext&) {
    return {};
  }
  virtual qtui::CommandResult show_update_with_result(ProductQtRuntimeService&,
                                                      const qtui::UiWindowContext&);
  virtual qtui::CommandResult start_background_ai_pack_install_with_result(
      ProductQtRuntimeService&, const qtui::UiWindowContext&);
  // Under the update lock: counts the seconds against a running mandatory-update grace period.
  virtual UpdateActivityState locked_update_menu_state(ProductQtRuntimeService&,
                                                       std::int32_t /*seconds*/,
                                                       bool /*expired_check_requested*/) {
    return {};
  }
  // With a platform app updater: its own update probe is wanted at the next chance.
  virtual void mark_platform_update_probe_wanted(ProductQtRuntimeService&) {}

  // The settings commands' neighbours: row refreshes after a settings change, the preview and
  // detail caches, the channel colour map print, the RIP output previews, the nesting and
  // hot-folder dialogs (they edit the hot-folder records) and the wizard's chart printing.
  // True when every open row can be analysed by Auto Crop; else false with a text (may be empty).
  virtual bool describe_auto_crop_unavailable_rows(ProductQtRuntimeService&, std::string&) {
    return true;
  }
  virtual void reprobe_all_row_metadata(ProductQtRuntimeService&) {}
  virtual void refresh_rows_from_meta(ProductQtRuntimeService&, bool /*auto_crop_enabled*/) {}
  virtual void refresh_all_rows_processed_state(ProductQtRuntimeService&) {}
  virtual void clear_detail_preview_cache(ProductQtRuntimeService&) {}
  virtual qtui::CommandResult output_channel_color_map_with_result(ProductQtRuntimeService&,
                                                                   const qtui::UiWindowContext&,
                                                                   const RipSettings&,
                                                                   const JobSettings&) {
    return {};
  }
  virtual void rebuild_rip_output_previews(ProductQtRuntimeService&) {}
  // The hot-folder store and session: hotfolder_settings.json read (defaults on failure) and
  // written, and saved settings made the session's (sync_hotfolder_service then applies them).
  // The session's operations for the hot-folder dialogs, told where RIP outputs go. The table
  // holds the session and must not outlive it: the command drops it when the dialog closes.
  // None: the dialog runs without them.
  virtual bool run_linearization_wizard_rip(
      ProductQtRuntimeService&, const std::vector<std::string>& /*charts*/, const RipSettings&,
      const JobSettings&, const std::string& /*name_suffix*/,
      const std::function<void(const std::string&)>& /*progress*/,
      std::vector<std::string>& /*outputs*/, std::string& /*message*/, std::string& /*error*/) {
    return false;
  }
};

}  // namespace ryn::gui::runtime
