#pragma once

// The runtime service: the one object between the main window and the engine. It owns the lists
// the window shows, the background pools and the sessions, builds the window's snapshots (the
// only place where background results enter the GUI state) and routes the window's commands
// through its handler tables. It lives on the GUI thread from start-up until after the event
// loop; its destructor is the only place that waits for workers.
//
// The data members are public: the operations of the RIP jobs, Direct Print, previews and hot
// folders (reached through ProductQtRuntimeHooks) work on them directly. They are declared in
// construction order; the destructor's steps run before any of them goes.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/latest_state_writer.h"
#include "core/thread_pool.h"
#include "input/import/import_session.h"
#include "runtime/core/linearization_wizard_session.h"
#include "runtime/core/command_families.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/interactions.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/preview_effect_settings.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_records.h"
#include "runtime/core/runtime_service_hooks.h"
#include "runtime/core/runtime_state.h"
#include "runtime/core/selection_summary.h"
#include "runtime/core/session_callback_tables.h"
#include "runtime/core/settings_commands.h"
#include "runtime/core/side_effect_executor.h"
#include "runtime/core/side_effect_plans.h"
#include "settings/image_processing.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

struct RuntimePreviewState;  // runtime/previews/preview_state.h
struct RuntimeRipJobState;   // runtime/jobs/rip_job_state.h
struct RuntimeUpdateState;   // runtime/wiring/runtime_updates.h
struct RuntimeDirectPrintState;  // runtime/wiring/direct_print_state.h
struct WorkspaceSaveState;       // runtime/jobs/workspace_session.h
class DirectPrintQueueWriter;    // runtime/jobs/direct_print_queue_writer.h
struct RowDisplayCache;          // runtime/core/preparation_display.h
class HotFolderSourceDeletions;  // runtime/hotfolder/hotfolder_source_deletions.h
class ProductGuiBackgroundAiPackInstallSession;  // runtime/core/ai_pack_install_session.h

// What the service is built with besides its settings.
struct ProductQtRuntimeServiceOptions {
  std::shared_ptr<ProductQtRuntimeHooks> hooks;  // null: every hook empty
  // Read once by the constructor for the detail-preview pool; empty: the hardware's answer.
  std::function<unsigned()> hardware_concurrency;
};

// 2 threads below 6 hardware threads (0 included), 3 up to 11, 4 from 12.
std::size_t detail_preview_pool_threads(unsigned hardware_threads);

// A failure of a processed-source task, kept until the snapshot poll has reported it.
struct ProcessedSourceFailure {
  bool handled = false;
  std::string row_id;
  std::string message;
};

// The AI upscale preview state of one row. Usable when enabled, not running, with a complete
// image; every switch raises the generation, so a late completion of an older run is dropped.
struct RuntimeAiUpscalePreviewState {
  bool enabled = false;
  bool running = false;
  std::uint64_t generation = 0;
  std::string output_path;  // UTF-8; the upscaled PNG
  std::string error;
  qtui::PreviewImage image;
};

// The Auto Crop analysis of one row's processed pixels.
struct AutoCropAnalysis {
  std::int32_t crop_x = 0;
  std::int32_t crop_y = 0;
  std::int32_t crop_width = 0;
  std::int32_t crop_height = 0;
  std::int32_t image_width = 0;
  std::int32_t image_height = 0;
  bool ok = false;
  std::string error;
  bool has_error = false;
};

// The successful analysis a cached processed source's crop stands for (its message not taken).
inline AutoCropAnalysis auto_crop_analysis_of(const ProcessedSourceCropView& cached) {
  AutoCropAnalysis analysis;
  analysis.crop_x = static_cast<std::int32_t>(cached.crop_x);
  analysis.crop_y = static_cast<std::int32_t>(cached.crop_y);
  analysis.crop_width = static_cast<std::int32_t>(cached.crop_width);
  analysis.crop_height = static_cast<std::int32_t>(cached.crop_height);
  analysis.image_width = static_cast<std::int32_t>(cached.image_width);
  analysis.image_height = static_cast<std::int32_t>(cached.image_height);
  analysis.ok = true;
  return analysis;
}

class ProductQtRuntimeService final : public qtui::MainWindowRuntimeService {
 public:
  ProductQtRuntimeService(RipSettings settings, JobSettings job_settings,
                          ProductQtRuntimeServiceOptions options = {});
  ~ProductQtRuntimeService() noexcept override;
  ProductQtRuntimeService(const ProductQtRuntimeService&) = delete;
  ProductQtRuntimeService& operator=(const ProductQtRuntimeService&) = delete;

  // The window's interface.
  qtui::CommandAvailability availability(const qtui::MainWindowCommandRequest& request) override;
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest& request,
                              const qtui::UiWindowContext& window) override;
  qtui::MainWindowSnapshot snapshot() override;
  bool poll_background_work() override;
  UiLanguage language() override;
  void dispatch(const qtui::MainWindowCommandRequest& request,
                qtui::NativeWindowId window) override;

  // Snapshot and poll.
  qtui::MainWindowSnapshot build_main_window_snapshot();
  // The background poll's steps in their fixed order (the first part of every snapshot).
  void poll_background_steps();
  bool background_work_active();
  void report_processed_source_failures();
  std::string preview_loading_text_for_row(const std::string& row_id);
  std::pair<std::size_t, std::size_t> count_row_preview_progress(const std::string& row_id);
  bool file_preview_pending_for_row(const std::string& row_id);
  bool row_preview_pending(const std::string& row_id);
  void build_runtime_ui_state_json(const qtui::MainWindowSnapshot& snapshot, bool busy);

  // Selection.
  void route_row_selection(std::vector<std::string> ids, qtui::NativeWindowId window);
  qtui::CommandResult select_preparation_rows(std::vector<std::string> ids);
  void route_queue_selection(std::vector<std::string> ids, qtui::NativeWindowId window);
  void select_direct_print_items(std::vector<std::string> ids);

  // Callback targets.
  // Imports the paths through the import session; a successful import is reported in the
  // status line.
  qtui::CommandResult add_import_paths(std::vector<std::string> paths,
                                       const qtui::UiWindowContext& window);
  // The same in the window context of the native window id (the window's import callback, the
  // start-up seed import).
  qtui::CommandResult add_import_paths_default_context(std::vector<std::string> paths,
                                                       qtui::NativeWindowId window);
  void route_text_command(std::string target_id, std::string text, qtui::NativeWindowId window);
  void route_move_rows_interaction(std::vector<std::string> ids, std::string action,
                                   qtui::NativeWindowId window);
  void route_queue_remove_interaction(std::vector<std::string> ids, std::string action,
                                      qtui::NativeWindowId window);
  bool direct_print_interlock_active();
  bool row_locked_by_rip(const qtui::PreparationRow& row) const;
  ProductGuiPreparationRowState preparation_row_state(const std::string& row_id) const;

  // Session callback bodies.
  bool hotfolder_row_matches(const HotFolderAutoRipIntent& intent) const;
  bool apply_auto_crop_analysis(const std::string& row_id, const AutoCropAnalysis& analysis);

  // The UI language of the settings, resolved to a concrete language.
  UiLanguage ui_language() const;
  ProductQtRuntimeHooks& hooks() { return *hooks_; }
  const ProductGuiImportSessionCallbacks& import_callbacks() const {
    return import_session.callbacks();
  }

  qtui::PreparationRow* find_row(const std::string& id);
  const qtui::PreparationRow* find_row(const std::string& id) const;

  // Side-effect plans: the executor behind every route, Edit Size and the preview raster mark.
  qtui::CommandResult execute_side_effect_plan(const ProductGuiSideEffectPlan& plan,
                                               const qtui::UiWindowContext& window);
  qtui::CommandResult execute_edit_size_plan(const ProductGuiSideEffectPlan& plan,
                                             const qtui::UiWindowContext& window);
  // Codes 27 to 42: the settings, linearisation and colour-config commands.
  qtui::CommandResult execute_settings_plan(ProductGuiSideEffectAction action,
                                            const qtui::UiWindowContext& window);
  // The settings, linearisation and colour-config commands.
  qtui::CommandResult show_language_settings_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_filename_copies_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_nesting_settings_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_hot_folder_settings_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_rip_performance_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_sheet_labels_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_image_processing_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_default_job_settings_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_job_settings_for_row(const std::string& row_id,
                                                const qtui::UiWindowContext& window);
  qtui::CommandResult show_printer_settings_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_draft_linearization_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_linearization_settings_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult show_linearization_wizard_with_result(const qtui::UiWindowContext& window);
  // The wizard's fifth callback: loads settings.json, lets the session put its result in,
  // saves both files; false with the error text when a save failed.
  bool apply_linearization_wizard_result(LinearizationWizardSession& session,
                                         std::string& error);
  qtui::CommandResult export_color_config(const qtui::UiWindowContext& window);
  qtui::CommandResult export_linearization(const qtui::UiWindowContext& window);
  qtui::CommandResult import_color_config_with_result(const qtui::UiWindowContext& window);
  qtui::CommandResult import_color_config(const qtui::UiWindowContext& window,
                                          const std::string& path, const std::string& message,
                                          const std::string& code);
  qtui::CommandResult import_linearization(const qtui::UiWindowContext& window);
  qtui::CommandResult prompt_first_launch_color_config(const qtui::UiWindowContext& window);
  CustomOutputFolderSetting custom_output_folder_setting() const;
  void mark_preview_raster_available(qtui::PreviewSheet& sheet, const qtui::PreparationRow& row,
                                     std::uint32_t raster_width, std::uint32_t raster_height,
                                     PreviewRasterCrop crop);

 private:
  std::shared_ptr<ProductQtRuntimeHooks> hooks_;
  mutable std::unordered_map<std::string, std::size_t> row_places_;  // find_row's memory

 public:
  // 1 to 5: state, handler tables and the dispatcher over them.
  ProductGuiRuntimeState runtime_state;
  ProductGuiCommandHandlers command_handlers;
  ProductGuiInteractionHandlers interaction_handlers;
  ProductGuiSideEffectRuntimeAdapters side_effect_adapters;
  ProductGuiRuntimeDispatcher dispatcher;
  // 6, 7: the preparation list and the rows whose RIP is queued or running.
  std::vector<qtui::PreparationRow> preparation_rows;
  std::set<std::string> rip_locked_row_ids;
  // 9 to 11: the preview of the current selection and the nesting preview.
  qtui::PreviewSheetList preview_sheets;  // shared with the snapshots that show it
  std::string preview_title;
  std::string preview_row_id;
  bool nesting_preview_pending = false;
  std::string nesting_preview_row_id;
  // 12 to 16.
  std::uint64_t next_id = 1;
  std::string preview_background_mode = "checkerboard";
  std::uint32_t preview_background_color = 0x111820;
  RipSettings rip_settings;
  JobSettings job_settings;
  // 17, 18: the hot-folder session (its settings are the ones the runtime reads; its callback
  // table is installed at construction) and the import session.
  ProductGuiHotFolderSession hotfolder_session;
  ProductGuiImportSession import_session;
  // 21, 22.
  std::atomic<bool> updater_launching{false};
  ImageProcessingSettings image_processing;
  // 23: per-row maps: print-size overrides in inches (width, height) and source metadata.
  std::map<std::string, std::pair<double, double>> size_overrides;
  std::unordered_map<std::string, RuntimeFilePreviewMeta> file_preview_meta;
  // 24: processed-source failures by processed cache key.
  std::map<std::string, ProcessedSourceFailure> processed_source_failures;
  // 25, 26.
  ThreadPool processed_source_pool;
  ThreadPool detail_preview_pool;
  // 28, 29: AI upscale, background removal, halftone, knockout preview row sets.
  std::array<std::set<std::string>, 4> preview_effect_rows;
  std::map<std::string, RuntimePreviewEffectSettings> preview_effect_settings;
  // 30, 31.
  std::set<std::string> auto_crop_toggled_rows;
  std::map<std::string, RuntimeAiUpscalePreviewState> ai_upscale_results;
  // 34: RIP output rows in display order and their records by output id.
  RipOutputStore rip_outputs;
  // -- RIP output store state (runtime/jobs: registration, state.json, deletion, selection) --
  // Some RIP output may be sent (sendable or saved to a folder).
  bool any_rip_output_sendable = false;
  // The running preview-store writes of registered outputs; pruned when a new one starts and
  // at every poll, and awaited when the service goes (a std::async future waits when it dies).
  std::vector<std::future<void>> rip_output_preview_store_tasks;
  // -- end of the RIP output store state --
  // 35: Direct Print queue and selection.
  std::vector<DirectPrintQueueItem> direct_print_queue;
  std::string direct_print_selected_id;
  std::vector<std::string> direct_print_selected_ids;
  std::uint64_t next_direct_print_item_id = 1;
  std::uint64_t next_direct_print_order = 1;
  // The Direct Print status line, the queue run and the printer operation it serves.
  std::string direct_print_status_text;
  bool direct_print_queue_run_active = false;
  // Set when the run starts the item that is shown: the preview then follows the run until the
  // operator selects queue items himself.
  bool direct_print_run_follows_selection = false;
  std::uint64_t direct_print_resume_order = 0;  // the run takes queued items from this index on
  std::uint64_t direct_print_jobs_started = 0;
  bool direct_print_error_stop = false;  // nothing starts until the operator clears it
  bool direct_print_ready = false;       // the retained connection is at a proven Ready state
  std::string direct_print_running_item_id;
  std::string direct_print_running_operation;
  // 37.
  std::optional<std::string> focused_preview_row_id;

  // Previews (runtime/previews): the file preview queue, the detail and nesting preview
  // sessions and their bookkeeping, made on first use by preview_state(). Tasks never touch the
  // service; the state goes (waiting for running tasks) before the members above.
  std::shared_ptr<RuntimePreviewState> previews;
  // Writes the RIP outputs' state file apart from the GUI thread (runtime/jobs/
  // rip_output_state.h). Before workspace_writer: a workspace write waits for it.
  LatestStateWriter rip_output_writer;
  // Writes "workspace_session.json" apart from the GUI thread (runtime/jobs/workspace_session.h).
  LatestStateWriter workspace_writer;
  // Writes "direct_print_queue.json" apart from the GUI thread, with the running print job's
  // accepted passes as its worker reports them (runtime/jobs/direct_print_queue_writer.h). Made
  // on first use; shared with the running job's progress callback.
  std::shared_ptr<DirectPrintQueueWriter> direct_print_queue_writer;
  // What the writer was last handed of the list, and when: the poll saves the list again once it
  // differs (runtime/jobs/workspace_session.h). Made on first use.
  std::shared_ptr<WorkspaceSaveState> workspace_save;
  // The preparation rows' display texts as the last snapshot worked them out, with what they were
  // made from (runtime/core/preparation_display.h). Made on first use.
  std::shared_ptr<RowDisplayCache> row_display_cache;
  // Work handed to a thread whose result on disk must come before a save of the list without
  // the rows it was for: while above 0 the list is not handed to the workspace writer (the poll
  // saves it once the count is back at 0). The hot folder's deletion of the sources of removed
  // rows holds it, so that a kill never leaves a saved list without rows whose source is still
  // in the hot folder, to be imported again as new.
  std::size_t workspace_save_holds = 0;
  // The hot folder's deletions of removed rows' sources, on a thread of their own
  // (runtime/hotfolder/hotfolder_source_deletions.h). Made on first use; it finishes the batches
  // handed over before it goes.
  std::shared_ptr<HotFolderSourceDeletions> hotfolder_deletions;
  // Stored files (workspace, Direct Print queue, RIP output state) that exist but could not be
  // read nor copied at start-up, by path, and the new file beside each that this session saves to
  // instead (runtime/jobs/stored_files.h).
  std::map<std::string, std::string> held_store_files;
  // Stored files the start could not restore whole, or beside which lies a newer save it does not
  // read, by path: what they hold is not all known to this session (runtime/jobs/stored_files.h).
  std::set<std::string> stored_files_not_whole;
  // Job-settings overrides of preparation rows, by row id (kept in memory only).
  std::map<std::string, JobSettingsOverride> job_settings_overrides;

  // -- Channel colour map (runtime/jobs/channel_color_map_command.h) --
  // Numbers the work files of the charts sent to the printer; one per send attempt.
  std::uint64_t channel_color_map_sequence = 0;
  // -- end of channel colour map --

  // Set once the active-time tick has started an update check for an expired grace period.
  bool expired_update_check_requested = false;

  // RIP jobs (runtime/jobs): the coordinator with its callbacks and the start-up update check,
  // made on first use by rip_job_state(). The destructor's RIP steps stop and wait for the
  // workers before it goes.
  std::shared_ptr<RuntimeRipJobState> rip_jobs;
  // Updates (runtime/wiring): the locked update manager, made on first use by update_state().
  std::shared_ptr<RuntimeUpdateState> updates;
  // Direct Print (runtime/wiring): the profile, the client of the retained connection and the
  // one printer task, made on first use by direct_print_state(). The destructor's Direct Print
  // steps wait for the task and close the connection before it goes.
  std::shared_ptr<RuntimeDirectPrintState> direct_print;
  // The AI pack install (runtime/wiring/runtime_ai_pack.h), made on first use; the destructor's
  // install step cancels and waits for a running install.
  std::unique_ptr<ProductGuiBackgroundAiPackInstallSession> ai_pack_install;

 private:
  void apply_initial_settings(RipSettings settings);
  void configure_runtime_hotfolder_session_callbacks();
  void configure_runtime_import_session_callbacks();
  void configure_runtime_rip_job_coordinator_callbacks();
  void clear_direct_print_selection();
  void fill_direct_print(qtui::MainWindowSnapshot& snapshot);
  void fill_effect_panel(qtui::MainWindowSnapshot& snapshot, const std::string& row_id);
};

// The table builders; their functions hold a plain pointer to the service.
ProductGuiCommandHandlers make_product_runtime_main_command_handlers(
    ProductQtRuntimeService& service);
ProductGuiInteractionHandlers make_product_runtime_main_interaction_handlers(
    ProductQtRuntimeService& service);
ProductGuiSideEffectRuntimeAdapters make_product_runtime_main_side_effect_adapters(
    ProductQtRuntimeService& service);

qtui::UiWindowContext make_ui_window_context(qtui::NativeWindowId window);

// The window's preview command: routed as a preview interaction; an exception becomes the failed
// report "product_gui_runtime.preview_background_exception" and never leaves.
void run_preview_command(ProductQtRuntimeService& service, std::string command,
                         std::uint32_t value, qtui::NativeWindowId window) noexcept;

// Creates the service and the window's callbacks; `service_out` may be null.
qtui::MainWindowCallbacks make_product_qt_callbacks(
    RipSettings settings, JobSettings job_settings, bool offer_first_launch_color_config,
    std::shared_ptr<ProductQtRuntimeService>* service_out,
    ProductQtRuntimeServiceOptions options = {});

}  // namespace ryn::gui::runtime
