// The callback tables the runtime hands its sessions, and the selection routing between the
// three selectable lists of the main window.

#include <filesystem>

#include "core/display_units.h"
#include "input/import/import_cache.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"

namespace ryn::gui::runtime {

namespace {

// Connects the hot folder and import sessions to the service through tables of small lambdas, and
// keeps the lists of prepared rows, RIP outputs and direct print jobs from holding competing
// selections. Each lambda holds a raw pointer to the service or nothing at all, and reads
// settings, rows and hooks when it is called, so a later change is seen without building the table
// again. Work that the sessions ask for goes on to the hooks or to the runtime state. The
// selection methods drop the direct print selection first and then pass the ids on, while the auto
// crop method writes an analysis back into its row.
std::string file_name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

// The lambdas keep the address of this service, so the object must neither move nor die while the
// session can still call them. The table is filled completely before it is moved into the session,
// and background writing is switched on only after that.
void ProductQtRuntimeService::configure_runtime_hotfolder_session_callbacks() {
  ProductQtRuntimeService* s = this;
  ProductGuiHotFolderSessionCallbacks table;
  table.log_line = [s](const std::string& line) { s->runtime_state.append_log_line(line); };
  table.status_text = [s](const std::string& text) {
    set_runtime_status_text(s->runtime_state, text);
  };
  table.event_recorded = [s](const HotFolderEvent& event) {
    s->runtime_state.record_history(event.message, event.source_path, event.archive_fingerprint);
  };
  table.inbox_ready = [] { (void)schedule_main_window_refresh(1); };
  table.display_path = [](const std::string& path) { return absolute_normal_path_utf8(path); };
  // Lets the session ask whether the row made for an intent still exists with the right kind; the
  // test itself is hotfolder_row_matches.
  table.intent_row_exists = [s](const HotFolderAutoRipIntent& intent) {
    return s->hotfolder_row_matches(intent);
  };
  table.service_resumed = [s] { s->hooks().queue_hotfolder_auto_rip(*s); };
  table.rip_active = [s] { return !s->hooks().running_rip_jobs(*s).empty(); };
  table.apply_deferred_removals = [s] { s->hooks().apply_deferred_hotfolder_removals(*s); };
  table.prune_keep_keys = [s] { return s->hooks().hotfolder_source_keys_for_rows(*s); };
  table.listed_sources = [s] { return s->hooks().hotfolder_listed_sources(*s); };
  hotfolder_session.callbacks = std::move(table);
  // Its files are saved after every event and batch: never on the window thread.
  hotfolder_session.write_in_background();
}

void ProductQtRuntimeService::configure_runtime_import_session_callbacks() {
  ProductQtRuntimeService* s = this;
  ProductGuiImportSessionCallbacks table;
  table.import_settings = [s] {
    ProductGuiImportSessionSettings settings;
    // PDF and archive handling for ordinary imports comes from the hot folder's settings, so a
    // change there also applies to the next import that asks for its settings.
    const HotFolderSettings& hot_folder = s->hotfolder_session.settings;
    settings.pdf_auto_nest_pages = hot_folder.pdf_auto_nest_pages ? 1 : 0;
    settings.folder_import_mode = static_cast<std::int32_t>(hot_folder.folder_import_mode);
    settings.archive_import_mode = static_cast<std::int32_t>(hot_folder.archive_import_mode);
    return settings;
  };
  table.import_metrics = [s] {
    ProductGuiImportSessionMetrics metrics;
    metrics.prep_rows = s->preparation_rows.size();
    metrics.preview_pending = s->hooks().file_previews_queued(*s);
    metrics.preview_active = s->hooks().file_previews_running(*s);
    return metrics;
  };
  table.add_file_row = [s](const FileImportSpec& spec) { return s->hooks().add_file_row(*s, spec); };
  table.move_rows_to_new_nest = [s](const std::vector<std::string>& ids, const std::string& title,
                                    bool expanded, bool refresh_preview) {
    return s->hooks().move_files_to_nest(*s, ids, title, expanded, refresh_preview);
  };
  table.add_nest_whole = [s](NewNestMembers members, const std::string& title) {
    return s->hooks().add_nest_whole(*s, std::move(members), title);
  };
  table.focused_row_id = [s] { return s->runtime_state.selected_nest_id; };
  // Goes straight to select_preparation_rows and ignores the window context. Unlike
  // route_row_selection, this path leaves the direct print selection as it is.
  table.select_rows = [s](std::vector<std::string> ids, const qtui::UiWindowContext&) {
    (void)s->select_preparation_rows(std::move(ids));
  };
  table.refresh_preview = [s] { s->hooks().rebuild_preview(*s); };
  table.report_status = [s](const std::string& line) { s->runtime_state.append_log_line(line); };
  table.trace_line = [s](const std::string& line) {
    s->hooks().write_runtime_perf_telemetry(*s, line);
  };
  // Status text shows the full normalized path, while the trace variant below keeps only the file
  // name.
  table.status_path_text = [](const std::string& path) { return absolute_normal_path_utf8(path); };
  table.trace_path_text = [](const std::string& path) { return file_name_of(path); };
  table.nest_title_for = [](const std::string& path) { return import_display_title(path); };
  // The file's identity signature is taken at the moment of extraction and handed over with the
  // path, so the cache gets both the place and the identity of the archive.
  table.extract_zip = [](const std::string& path) {
    return extract_zip_to_managed_cache(path, file_identity_signature(path));
  };
  table.select_first_only = [] { return false; };
  // A PDF's pages are counted, and a ZIP archive extracted, apart from the window thread; the
  // poll after makes the imports that waited for them.
  table.imports_prepared = [] { request_main_window_refresh(); };
  import_session.set_callbacks(std::move(table));
}

void ProductQtRuntimeService::configure_runtime_rip_job_coordinator_callbacks() {
  hooks_->configure_rip_job_coordinator_callbacks(*this);
}

// Kind 1 needs a row of kind "nest"; any other kind needs "file". A "nest_file" row therefore
// never matches, even when its id is the one asked for.
bool ProductQtRuntimeService::hotfolder_row_matches(const HotFolderAutoRipIntent& intent) const {
  const qtui::PreparationRow* row = find_row(intent.id);
  if (row == nullptr) return false;
  return intent.kind == 1 ? row->kind == "nest" : row->kind == "file";
}

// Returns true once a usable crop has been recorded, even if its row has gone by then. A missing
// row, unloaded preview metadata or an unusable analysis records a failure instead and returns
// false.
bool ProductQtRuntimeService::apply_auto_crop_analysis(const std::string& row_id,
                                                       const AutoCropAnalysis& analysis) {
  qtui::PreparationRow* row = find_row(row_id);
  if (row == nullptr || !hooks_->file_preview_meta_loaded(*this, row_id)) {
    hooks_->record_auto_crop_failure(*this, row_id,
                                     "Auto Crop source metadata is not available.");
    return false;
  }
  // A zero crop or image dimension counts as a failure even when the analysis says ok, so no empty
  // crop is recorded.
  if (analysis.ok && analysis.crop_width != 0 && analysis.crop_height != 0 &&
      analysis.image_width != 0 && analysis.image_height != 0) {
    hooks_->record_auto_crop_result(*this, row_id, analysis.crop_x, analysis.crop_y,
                                    analysis.crop_width, analysis.crop_height,
                                    analysis.image_width, analysis.image_height);
    hooks_->unqueue_auto_crop_analysis(*this, row_id);
    row = find_row(row_id);  // the hooks may have touched the list
    if (row == nullptr) return true;
    // A crop that covers the whole picture is not an active one. For a 1000 by 800 image, a crop
    // at 0,0 of 1000 by 800 gives false, while 990 by 800 at the same corner gives true.
    row->crop_active = analysis.crop_x != 0 || analysis.crop_y != 0 ||
                       analysis.crop_width < analysis.image_width ||
                       analysis.crop_height < analysis.image_height;
    // The print size is asked for after the crop was recorded and crop_active set; the size text,
    // the width check and the DPI labels are then brought up to date on the same row.
    const auto [width_in, height_in] = hooks_->print_size_in_for_row(*this, *row);
    const DisplayUnits units = parse_display_units(rip_settings.display_units);
    row->size_text =
        format_size_for_display(width_in, height_in, units, default_display_decimals(units));
    refresh_row_does_not_fit_width(*this, *row);
    update_row_dpi_labels(*this, *row);
    return true;
  }
  // The analysis's own message is used only when has_error is set and the text is not empty;
  // otherwise the general sentence is recorded, so the failure always has a text.
  hooks_->record_auto_crop_failure(
      *this, row_id,
      analysis.has_error && !analysis.error.empty() ? analysis.error
                                                    : "Auto Crop could not analyze processed "
                                                      "pixels.");
  return false;
}

qtui::CommandResult ProductQtRuntimeService::add_import_paths(std::vector<std::string> paths,
                                                              const qtui::UiWindowContext& window) {
  qtui::CommandResult result = import_session.add_paths(std::move(paths), window);
  // A nonzero status goes back to the caller unchanged; only a success is also reported through
  // the runtime state.
  if (result.status != 0) return result;
  return report_command_success(runtime_state, result.message, result.code);
}

qtui::CommandResult ProductQtRuntimeService::add_import_paths_default_context(
    std::vector<std::string> paths, qtui::NativeWindowId window) {
  return add_import_paths(std::move(paths), make_ui_window_context(window));
}

// Selection routing.

void ProductQtRuntimeService::clear_direct_print_selection() {
  // The single id and the list describe one selection and are cleared together, so neither can
  // name a job that the other has dropped.
  direct_print_selected_id.clear();
  direct_print_selected_ids.clear();
}

void ProductQtRuntimeService::route_row_selection(std::vector<std::string> ids,
                                                  qtui::NativeWindowId window) {
  clear_direct_print_selection();
  (void)route_selection_to_interaction(interaction_handlers, std::move(ids),
                                       make_ui_window_context(window));
}

// The summary sorts the requested ids into selected rows, nest and nest file. The last argument
// tests the ids as requested, so asking for nothing can be told from asking for ids that match no
// row. The preview is rebuilt after the state is set because it has to show the new selection.
qtui::CommandResult ProductQtRuntimeService::select_preparation_rows(std::vector<std::string> ids) {
  PreparationSelectionSummary summary = summarize_preparation_selection(preparation_rows, ids);
  runtime_state.set_selection(std::move(summary.selected_ids), std::move(summary.nest_id),
                              std::move(summary.nest_file_id), ids.empty());
  runtime_state.clear_selection_request();
  hooks_->rebuild_preview(*this);
  return make_success_result("product_gui_runtime.selection");
}

void ProductQtRuntimeService::route_queue_selection(std::vector<std::string> ids,
                                                    qtui::NativeWindowId window) {
  clear_direct_print_selection();
  (void)side_effect_adapters.run_queue_selection_interaction(std::move(ids),
                                                             make_ui_window_context(window));
}

// Selecting direct print jobs clears the other two lists. Unknown ids are skipped and repeated
// ones kept once, in the order asked for: with jobs a and b queued, the request b, x, b, a selects
// b and a, and b becomes the shown job.
void ProductQtRuntimeService::select_direct_print_items(std::vector<std::string> ids) {
  clear_direct_print_selection();
  direct_print_run_follows_selection = false;
  runtime_state.clear_selection();
  runtime_state.clear_selection_request();
  for (RuntimeQueueRowState& row : rip_outputs.rows) row.selected = false;
  // Points into direct_print_queue and is still read after the hook that shows the item, so the
  // queue must not be changed or reallocated before the last use.
  const DirectPrintQueueItem* first = nullptr;
  for (const std::string& id : ids) {
    for (const DirectPrintQueueItem& item : direct_print_queue) {
      if (item.id != id) continue;
      bool listed = false;
      for (const std::string& known : direct_print_selected_ids) listed = listed || known == id;
      if (!listed) direct_print_selected_ids.push_back(id);
      if (first == nullptr) first = &item;
      break;
    }
  }
  if (first != nullptr) {
    direct_print_selected_id = first->id;
    hooks_->show_direct_print_queue_item(*this, *first);
    // The flag was reset above and is set again only from the first selected job, so an empty or
    // unknown selection leaves it false.
    direct_print_run_follows_selection = first->in_run;
  }
  hooks_->save_direct_print_queue(*this);
  (void)schedule_main_window_refresh(1);
}

}  // namespace ryn::gui::runtime
