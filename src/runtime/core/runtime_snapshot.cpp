// The main window's snapshot: the background poll in its fixed order (also on its own, while a
// modal dialog holds the window's view), the busy test and the filling of every group of the
// snapshot.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "ai/ai_gpu_devices.h"
#include "ai/ai_pack_location.h"
#include "ai/background_removal_options.h"
#include "core/ui_text.h"
#include "core/window_activity.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"

namespace ryn::gui::runtime {

namespace {

// Builds what the main window shows by first applying finished background work and then copying
// the service's state into a fresh snapshot. The busy test runs between the two, so it sees what
// the poll has just finished or started. Filling has an order of its own: the output mode must be
// in the snapshot before the direct print part reads it, and the state JSON is built from the
// filled snapshot at the end. Progress and pending tests look rows up by id and treat a nest
// through its member files. The snapshot is returned by value, but the calls also change service
// state, since polling, regrouping outputs and pending notices act on the service itself.
constexpr UiTextId kTextReadingFiles = 295;
constexpr UiTextId kTextRecalculatingNest = 444;
constexpr UiTextId kTextAiUpscale = 299;
constexpr UiTextId kTextCancelAiUpscale = 300;
constexpr UiTextId kTextDisableAiUpscale = 301;
constexpr UiTextId kTextBackgroundRemoval = 302;
constexpr UiTextId kTextHalftone = 304;
constexpr UiTextId kTextKnockout = 306;
constexpr UiTextId kTextCrop = 311;
constexpr UiTextId kTextSavePng = 312;

// The search goes on after the inserted text, so a replacement that itself contains the
// placeholder is not expanded again. The placeholder must not be empty.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A picture with its size and pixel data for every pixel.
bool holds_picture(const qtui::PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  // Both sides are widened before the multiplication, so 50000 by 50000 does not overflow a 32-bit
  // int. A 4 by 3 picture needs 12 entries.
  const std::size_t needed =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // Shared pixels take precedence when present; the picture's own vector is measured only without
  // them.
  const std::size_t held = image.shared_pixels ? image.shared_pixels->size() : image.pixels.size();
  return held >= needed;
}

}  // namespace

// One running or queued piece of work is enough to be busy, and so is a connected printer with no
// job. While this is true, build_main_window_snapshot keeps the rows' existing thumbnails instead
// of asking for preview images.
bool ProductQtRuntimeService::background_work_active() {
  ProductQtRuntimeHooks& h = *hooks_;
  return !h.running_rip_jobs(*this).empty() || h.queued_rip_jobs(*this) != 0 ||
         h.file_previews_queued(*this) != 0 || h.file_previews_running(*this) != 0 ||
         h.detail_preview_tasks(*this) != 0 || h.processed_preview_tasks(*this) != 0 ||
         h.crop_analysis_tasks(*this) != 0 || h.auto_crop_fifo_size(*this) != 0 ||
         h.auto_crop_queued_size(*this) != 0 || h.ai_upscale_tasks(*this) != 0 ||
         h.ai_pack_install_running(*this) || h.tcp_send_active(*this) ||
         h.tcp_sends_queued(*this) != 0 || h.direct_print_run(*this).task_active ||
         h.direct_print_run(*this).connected || nesting_preview_pending ||
         h.nesting_preview_session_running(*this) || h.nesting_preview_queued(*this) ||
         h.startup_update_check_running(*this) || h.pre_rip_guard_running(*this) ||
         workspace_save_holds != 0;  // work whose result a poll still has to apply
}

// Reports each failure at most once. A failure is current only if its row still exists and the
// row's cache key still equals the key the failure was stored under; after a change of settings
// that gives another key, the old failure is dropped silently.
void ProductQtRuntimeService::report_processed_source_failures() {
  for (auto& [key, failure] : processed_source_failures) {
    if (failure.handled) continue;
    bool current = false;
    if (find_row(failure.row_id) != nullptr) {
      const std::optional<std::string> row_key =
          hooks_->processed_cache_key_for_row(*this, failure.row_id);
      current = row_key.has_value() && *row_key == key;
    }
    // Marked before the test for being current, so a stale failure is used up as well and cannot
    // appear later if the row returns to the old key.
    failure.handled = true;
    if (!current) continue;
    // With processed effects and an active crop on the row, the failure is recorded as an Auto
    // Crop failure; otherwise it goes to the log and the status text.
    if (hooks_->row_has_processed_effects(*this, failure.row_id) &&
        hooks_->processed_crop_active_for_row(*this, failure.row_id)) {
      hooks_->record_auto_crop_failure(*this, failure.row_id, failure.message);
      continue;
    }
    log_warning(runtime_state, failure.message);
    set_runtime_status_text(runtime_state, failure.message);
  }
}

bool ProductQtRuntimeService::file_preview_pending_for_row(const std::string& row_id) {
  return hooks_->file_preview_pending_for_row(*this, row_id);
}

// Gives the total first and the number still waiting second. A single file is 1 of 1 until its
// preview has arrived; a missing row or another kind gives 0 and 0, which callers take as nothing
// to count.
std::pair<std::size_t, std::size_t> ProductQtRuntimeService::count_row_preview_progress(
    const std::string& row_id) {
  const qtui::PreparationRow* row = find_row(row_id);
  if (row == nullptr) return {0, 0};
  if (row->kind == "nest") {
    // The nest's preview waits for its files' sizes: a file counts as read once its size is (its
    // picture, read after every size of a large nest, comes while the nest is laid out).
    // The members waiting are counted by the queue where it can: a look-up per member made every
    // refresh of a nest of thousands of pages cost as much as the rest of the refresh.
    const std::optional<std::size_t> counted = hooks_->nest_metadata_pending_count(*this, row_id);
    std::size_t total = 0;
    std::size_t pending = 0;
    for (const qtui::PreparationRow& member : preparation_rows) {
      if (member.kind != "nest_file" || member.parent_id != row_id) continue;
      ++total;
      // The look-up for a member is skipped altogether when the queue has supplied a count,
      // because the left side of the test is then already false.
      if (!counted && hooks_->file_metadata_pending_for_row(*this, member.id)) ++pending;
    }
    // The queue also counts a member removed before its request was taken, till it is.
    return {total, counted ? std::min(*counted, total) : pending};
  }
  if (row->kind == "file" || row->kind == "nest_file") {
    return {1, file_preview_pending_for_row(row_id) ? 1 : 0};
  }
  return {0, 0};
}

// Text for a preview that is still being made. With 5 files and 2 waiting it fills in 3 for done
// and 5 for total. A missing row or a nest without files has a total of 0 and gets the general
// recalculating text instead of "0 of 0".
std::string ProductQtRuntimeService::preview_loading_text_for_row(const std::string& row_id) {
  const auto [total, pending] = count_row_preview_progress(row_id);
  if (total == 0) return ui_text(kTextRecalculatingNest, ui_language());
  std::string text = ui_text(kTextReadingFiles, ui_language());
  // Pending is capped at the total because the subtraction is unsigned; a larger pending count
  // would otherwise wrap round to a huge number.
  replace_all(text, "{done}", std::to_string(total - std::min(total, pending)));
  replace_all(text, "{total}", std::to_string(total));
  return text;
}

// For a nest this asks about the members' previews, not their sizes as count_row_preview_progress
// does. A nest whose sizes are all read can therefore still be pending here. The search stops at
// the first waiting member.
bool ProductQtRuntimeService::row_preview_pending(const std::string& row_id) {
  const qtui::PreparationRow* row = find_row(row_id);
  if (row == nullptr) return false;
  if (row->kind == "nest") {
    for (const qtui::PreparationRow& member : preparation_rows) {
      if (member.kind == "nest_file" && member.parent_id == row_id &&
          file_preview_pending_for_row(member.id)) {
        return true;
      }
    }
    return false;
  }
  if (row->kind == "file" || row->kind == "nest_file") return file_preview_pending_for_row(row_id);
  return false;
}

// Runs on the calling thread, one step after the other. Prepared imports come first, so the steps
// after them already see the rows these add, and saving the workspace comes last, so it covers
// what the earlier steps changed.
void ProductQtRuntimeService::poll_background_steps() {
  ProductQtRuntimeHooks& h = *hooks_;
  // Each poll step is a window activity of its own: a stall of the window names the step.
  using H = ProductQtRuntimeHooks;
  // Takes a pointer to a hook method, so a step must be a hook that returns nothing and takes only
  // the service. The activity object lives until the call returns, which makes the step's name
  // cover exactly that call.
  const auto step = [this, &h](const char* name, void (H::*poll)(ProductQtRuntimeService&)) {
    const WindowActivity activity("step", name);
    (h.*poll)(*this);
  };
  {
    // Imports whose PDFs were counted and archives extracted meanwhile, as if they were asked
    // for now.
    const WindowActivity activity("step", "resume_prepared_imports");
    // The results come from imports asked for earlier, whose callers have long since returned, so
    // success and failure are both reported here.
    for (const qtui::CommandResult& result : import_session.resume_prepared_imports()) {
      if (result.status == 0) {
        (void)report_command_success(runtime_state, result.message, result.code);
      } else {
        (void)report_import_failure(runtime_state, result);
      }
    }
  }
  step("drain_hotfolder_events", &H::drain_hotfolder_events);
  step("apply_platform_update_check_completion", &H::apply_platform_update_check_completion);
  step("apply_ai_upscale_completions", &H::apply_ai_upscale_completions);
  step("apply_startup_update_check_result", &H::apply_startup_update_check_result);
  step("poll_pre_rip_guard", &H::poll_pre_rip_guard);
  step("poll_rip_jobs", &H::poll_rip_jobs);
  step("apply_deferred_hotfolder_removals", &H::apply_deferred_hotfolder_removals);
  step("apply_tcp_output_send_completion", &H::apply_tcp_output_send_completion);
  step("apply_direct_print_run_status", &H::apply_direct_print_run_status);
  step("poll_direct_print_control", &H::poll_direct_print_control);
  step("apply_background_ai_pack_install_completion",
       &H::apply_background_ai_pack_install_completion);
  step("apply_file_preview_completions", &H::apply_file_preview_completions);
  step("apply_detail_preview_results", &H::apply_detail_preview_results);
  step("apply_processed_preview_completions", &H::apply_processed_preview_completions);
  {
    // This step is a method of the service and not a hook, so it cannot go through the helper; the
    // block gives its activity the same short life. It runs before the processed source
    // completions are applied.
    const WindowActivity activity("step", "report_processed_source_failures");
    report_processed_source_failures();
  }
  step("apply_processed_source_completions", &H::apply_processed_source_completions);
  step("drain_auto_crop_queue", &H::drain_auto_crop_queue);
  step("poll_nesting_preview_task", &H::poll_nesting_preview_task);
  // Held while work whose result on disk must come first is still running (see
  // workspace_save_holds); the poll that ends the hold saves.
  if (workspace_save_holds == 0) step("save_workspace_when_changed", &H::save_workspace_when_changed);
}

// Polls, then tests for work, then fills. The busy value is taken once and used for the snapshot,
// the thumbnails and the state JSON, so the three agree even if work ends meanwhile.
qtui::MainWindowSnapshot ProductQtRuntimeService::build_main_window_snapshot() {
  ProductQtRuntimeHooks& h = *hooks_;
  poll_background_steps();
  const WindowActivity filling("step", "snapshot_fill");
  const bool busy = background_work_active();

  qtui::MainWindowSnapshot snapshot;
  snapshot.background_work_active = busy;
  snapshot.display_units = rip_settings.display_units;
  h.build_update_indicator(*this, snapshot);

  if (!preparation_rows.empty()) {
    snapshot.preparation_rows = snapshot_preparation_rows(*this);  // shares the pictures' pixels
    std::map<std::string, std::string> nest_errors;  // a nest cannot be sent with such a file
    // From every row: a closed nest's files are not in the snapshot, and its card says it too.
    for (const qtui::PreparationRow& row : preparation_rows) {
      if (row.kind == "nest_file" && !row.source_error.empty()) {
        // try_emplace keeps the first entry, so a nest with several unreadable files shows the
        // error of the one that comes first in the row list.
        nest_errors.try_emplace(row.parent_id, row.title + ": " + row.source_error);
      }
    }
    SnapshotRowTexts texts(*this);  // a row's texts are kept until what they are made from changes
    for (qtui::PreparationRow& row : snapshot.preparation_rows) {
      if (row.kind == "nest") {
        const auto failed = nest_errors.find(row.id);
        // The nest's own error is written on every pass, also when it is empty, so an error
        // disappears once the file behind it is readable or removed.
        row.source_error = failed == nest_errors.end() ? std::string() : failed->second;
      }
      // The texts are refreshed before the unreadable case below, which overwrites the size and
      // clears the resolution; the other way round the refresh could put them back.
      std::string fit_error = texts.refresh(row);
      if (row.kind != "nest" && !row.source_error.empty()) {
        // Neither a size nor a resolution is claimed for a picture that cannot be read.
        row.size_text = "Cannot read file";
        row.dpi_text.clear();
        row.dpi_band_key.clear();
      }
      // Artwork that cannot be placed at its size is not offered for RIP either; its size stays.
      if (row.kind == "file" && row.source_error.empty()) row.source_error = std::move(fit_error);
      // Only a row that already has a complete thumbnail asks for a preview image, and only while
      // nothing runs. If the hook returns none, the thumbnail stays.
      if (!busy && holds_picture(row.thumbnail)) {
        if (std::optional<qtui::PreviewImage> image = h.row_preview_image(*this, row)) {
          row.thumbnail = std::move(*image);
        }
      }
    }
  }
  // Looks only at rows that are in the snapshot, so the colour note keeps its default when the
  // previewed row is not among them.
  for (const qtui::PreparationRow& row : snapshot.preparation_rows) {
    if (row.id == preview_row_id) snapshot.preview_colour_note = row.colour_note;
  }
  snapshot.selected_preparation_ids = effective_preparation_selection(*this);

  if (!runtime_state.mirrored_queue_rows.empty()) {
    snapshot.queue_rows.clear();
    for (const RuntimeQueueRowState& row : runtime_state.mirrored_queue_rows) {
      snapshot.queue_rows.push_back(queue_row_from_state(row));
    }
  }

  if (!rip_outputs.rows.empty()) {
    // Runs with every snapshot, so sorting and saving are tied to the hook returning true;
    // otherwise the list would be saved on each refresh.
    if (h.regroup_rip_outputs(*this)) {
      sort_rip_output_rows(rip_outputs.rows);
      h.save_rip_output_state(*this);
    }
    // The expanded states are gathered in a pass of their own, so hiding a child does not depend
    // on its group standing before it in the list.
    std::map<std::string, bool> group_expanded;
    for (const RuntimeQueueRowState& row : rip_outputs.rows) {
      if (row.kind == "rip_output_group") group_expanded[row.id] = row.expanded;
    }
    for (const RuntimeQueueRowState& row : rip_outputs.rows) {
      if (row.kind == "rip_output_child" && !row.parent_id.empty()) {
        const auto group = group_expanded.find(row.parent_id);
        // Only a child of a known, collapsed group is left out. A child whose group is not in the
        // list is still shown, so it cannot vanish from the window.
        if (group != group_expanded.end() && !group->second) continue;
      }
      qtui::QueueRow shown = queue_row_from_state(row);
      if (row.kind == "rip_output_group") {
        shown.sheets_to_send = static_cast<std::int32_t>(rip_outputs.files_to_send(row, "rip_output_group").size());
      }
      snapshot.rip_output_rows.push_back(std::move(shown));
    }
  }

  snapshot.current_id = runtime_state.current_rip_output_id;
  snapshot.selection_ids.assign(runtime_state.selected_rip_output_ids.begin(),
                                runtime_state.selected_rip_output_ids.end());
  // Without a multiple selection, the current output stands in as a selection of one.
  if (snapshot.selection_ids.empty() && !snapshot.current_id.empty()) {
    snapshot.selection_ids.push_back(snapshot.current_id);
  }
  // The first matching row in list order decides whether the selection can be sent; later selected
  // rows are not looked at. With no match the default stays.
  for (const RuntimeQueueRowState& row : rip_outputs.rows) {
    if (row.id == snapshot.current_id ||
        std::find(snapshot.selection_ids.begin(), snapshot.selection_ids.end(), row.id) !=
            snapshot.selection_ids.end()) {
      snapshot.selection_sendable = row.sendable;
      break;
    }
  }

  if (!runtime_state.default_nest_mode.empty()) {
    snapshot.default_nest_mode = runtime_state.default_nest_mode;
  }
  // An empty target means file output. This must be set before fill_direct_print, which compares
  // the mode with "hoson_direct".
  snapshot.output_mode = runtime_state.output_target.empty() ? std::string("file")
                                                             : runtime_state.output_target;
  snapshot.output_tcp_auto_send = rip_settings.output_tcp_auto_send;
  if (rip_settings.custom_output_folder_enabled) {
    snapshot.rip_to_folder_destination = rip_settings.custom_output_folder_path;
  }

  fill_direct_print(snapshot);

  snapshot.pdf_auto_nest_pages = hotfolder_session.settings.pdf_auto_nest_pages;
  snapshot.archive_auto_rip = hotfolder_session.settings.archive_auto_rip;
  snapshot.preview_background = preview_background_mode;
  snapshot.preview_background_rgb = preview_background_color;

  // Finished preview sheets bring their own title; the title text from the runtime state is used
  // only while there are no sheets.
  if (!preview_sheets.empty()) {
    snapshot.preview_sheets = preview_sheets;
    snapshot.preview_title = preview_title;
    snapshot.preview_sheets_shown = true;
  } else if (!runtime_state.preview_title_text.empty()) {
    snapshot.preview_title = runtime_state.preview_title_text;
  }

  snapshot.rip_preparing = h.pre_rip_guard_running(*this);

  if (nesting_preview_pending) {
    snapshot.nesting_recalculating = true;
    // File progress is shown only if the nest being laid out still exists; a row removed meanwhile
    // gets the general text.
    snapshot.nesting_progress_text =
        !nesting_preview_row_id.empty() && find_row(nesting_preview_row_id) != nullptr
            ? preview_loading_text_for_row(nesting_preview_row_id)
            : ui_text(kTextRecalculatingNest, ui_language());
  }

  // Without a focused row the effect panel is not filled and its fields keep their defaults.
  if (focused_preview_row_id && !focused_preview_row_id->empty()) {
    fill_effect_panel(snapshot, *focused_preview_row_id);
  }

  // A failure reported since the last snapshot (the poll steps' included) reaches the log text.
  runtime_state.show_pending_notice();
  runtime_state.fill_snapshot(snapshot);
  build_runtime_ui_state_json(snapshot, busy);
  return snapshot;
}

// Expects the output mode to be in the snapshot already. The first loop copies the queue and adds
// the details of the selected job; the rest describes the printer run and decides whether printing
// can be offered and which message explains it.
void ProductQtRuntimeService::fill_direct_print(qtui::MainWindowSnapshot& snapshot) {
  ProductQtRuntimeHooks& h = *hooks_;
  const DirectPrintRunView run = h.direct_print_run(*this);
  for (const DirectPrintQueueItem& item : direct_print_queue) {
    const bool print_item = item.kind == DirectPrintQueueItemKind::print;
    qtui::QueueRow row;
    row.id = item.id;
    row.title = item.title;
    row.state_text = item.state_text;
    row.detail = item.detail;
    row.kind = print_item ? "direct_print_job" : "direct_print_feed_job";
    row.state = item.state_code;
    row.order_index = item.order_index;
    const std::optional<double> completed = h.direct_print_item_progress(*this, item);
    const bool stopped = item.state_code == qtui::QueueItemState::failed ||
                         item.state_code == qtui::QueueItemState::cancelled;
    if (print_item && stopped && item.passes_accepted != 0 && item.passes_total != 0) {
      // A job that stopped short shows the share of its passes that had reached the printer, the
      // figure its detail gives: the printer's last physical report may lag behind it.
      row.percent = direct_print_pass_percent(item.passes_accepted, item.passes_total);
    } else if (completed && item.total_length_mm > 0.0) {
      // Rounded to a whole percent and limited to 0 to 100: 333 mm of 1000 mm gives 33, and 1010
      // mm of 1000 mm gives 100. The length was tested above, so there is no division by zero.
      const double percent = std::round(*completed * 100.0 / item.total_length_mm);
      row.percent = static_cast<std::int32_t>(std::clamp(percent, 0.0, 100.0));
    }
    row.selected = item.id == direct_print_selected_id;
    row.region_enabled = print_item && item.region_enabled;
    row.region_top_fraction = item.region_top_fraction;
    row.region_bottom_fraction = item.region_bottom_fraction;
    snapshot.direct_print_rows.push_back(std::move(row));

    // From here on the loop body applies to the selected job alone; the others have only added
    // their row.
    if (item.id != direct_print_selected_id) continue;
    snapshot.active_job_title = h.direct_print_queue_item_summary(*this, item);
    snapshot.active_job_is_print = print_item;
    // The region can be edited only for a print job that is still queued and not yet part of a
    // run.
    snapshot.region_editable =
        print_item && item.state_code == qtui::QueueItemState::queued && !item.in_run;
    snapshot.region_enabled = item.region_enabled;
    snapshot.region_top = item.region_top_fraction;
    snapshot.region_bottom = item.region_bottom_fraction;
    // This progress is a fraction from 0 to 1, not a percentage, and uses the physical length only
    // when it is marked valid. Otherwise it stays unknown, which the window can tell from a real
    // 0.
    if (print_item && item.physical_progress_valid && item.total_length_mm > 0.0) {
      snapshot.direct_print_progress_known = true;
      snapshot.direct_print_progress =
          std::clamp(item.completed_length_mm / item.total_length_mm, 0.0, 1.0);
    }
  }
  snapshot.active_direct_print_id = direct_print_selected_id;
  snapshot.selected_direct_print_ids = direct_print_selected_ids;

  snapshot.direct_print_task_active = run.task_active;
  snapshot.direct_print_connected = run.connected;
  snapshot.direct_print_action_reasons = run.action_reasons;
  snapshot.direct_print_job_active = !run.current_job_id.empty();
  for (const DirectPrintQueueItem& item : direct_print_queue) {
    // Whether the job is paused is read from its state text, so the word "Paused" there must match
    // exactly; changing or translating it would break this test.
    if (snapshot.direct_print_job_active && item.id == run.current_job_id) {
      snapshot.direct_print_paused = item.state_text == "Paused";
      break;
    }
  }
  snapshot.live_adjustment_available = snapshot.direct_print_job_active && run.job_flag;
  snapshot.live_step = run.live_step;
  snapshot.live_bidir = run.live_bidir;
  snapshot.direct_print_recovery_blocked = run.recovery_blocked;
  snapshot.direct_print_protective_alarm = run.protective_alarm;
  snapshot.protective_alarm_serial = run.protective_alarm_serial;
  snapshot.protective_alarm_code = run.protective_alarm_title;
  snapshot.protective_alarm_summary = run.protective_alarm_summary;
  snapshot.protective_alarm_cause = run.protective_alarm_cause;
  snapshot.protective_alarm_remedy = run.protective_alarm_remedy;
  snapshot.protective_alarm_anti_collision = run.protective_alarm_anti_collision;
  snapshot.protective_alarm_message = run.protective_alarm_message;

  std::string blocking = run.blocking_text;
  // The process check is made only when nothing else blocks, a profile is loaded and the printer
  // is not connected. Its text then becomes the blocking reason, so an existing reason is never
  // replaced by it.
  if (blocking.empty() && run.profile_loaded && !run.connected) {
    const direct_print::ProcessInterlockCheck check = h.check_process_interlock(*this);
    // Set only when the check finished without an error and really found running processes; a
    // failed check is not presented as an interlock.
    snapshot.direct_print_process_interlock =
        snapshot.output_mode == "hoson_direct" && check.completed && check.error.empty() && !check.running_images.empty();
    blocking = direct_print_process_interlock_text(check);
  }
  // Direct printing is offered only in its own output mode, with a profile, without a blocking
  // reason and without a recovery block. A connection is not required here.
  snapshot.direct_print_available = snapshot.output_mode == "hoson_direct" &&
                                    run.profile_loaded && blocking.empty() &&
                                    !run.recovery_blocked;
  // The run's own message wins over the blocking reason, which wins over the plain connection
  // text. Without a message, a reason or a profile, the field keeps its default.
  if (!run.status_message.empty()) {
    snapshot.direct_print_message = run.status_message;
  } else if (!blocking.empty()) {
    snapshot.direct_print_message = blocking;
  } else if (run.profile_loaded) {
    snapshot.direct_print_message = run.connected
                                         ? run.profile_display_name + " is connected and Ready."
                                         : "Printer not connected. Please connect.";
  }
  if (run.profile_loaded) h.direct_print_setting_values(*this, snapshot.direct_print_setting_values);
}

// Fills the panel for one row. Switch positions and captions come from the service's per-row
// tables, values from the row's settings after they have been normalized, so the window gets the
// cleaned values while the stored settings stay unchanged.
void ProductQtRuntimeService::fill_effect_panel(qtui::MainWindowSnapshot& snapshot,
                                                const std::string& row_id) {
  ProductQtRuntimeHooks& h = *hooks_;
  const UiLanguage language = ui_language();
  RuntimePreviewEffectSettings settings;
  if (const auto it = preview_effect_settings.find(row_id); it != preview_effect_settings.end()) {
    settings = it->second;
  } else {
    // A row without settings of its own shows the general image processing settings. They are
    // copied for display only, so looking at a row does not create an entry for it.
    settings.settings = image_processing;
  }
  const ImageProcessingSettings ip = normalize_image_processing_settings(settings.settings);
  const bool ai_available = h.ai_runtime_available(*this);
  const BackgroundRemovalOptions bg = sanitize_background_removal_options(settings.background);
  RuntimeAiUpscalePreviewState upscale;
  if (const auto it = ai_upscale_results.find(row_id); it != ai_upscale_results.end()) {
    upscale = it->second;
  }

  snapshot.ai_upscale_target_id = row_id;
  snapshot.ai_upscale_available = h.ai_upscale_wanted_for_row(*this, row_id);
  snapshot.ai_upscale_on = upscale.enabled;
  snapshot.ai_upscale_running = upscale.running;
  // A running upscale comes before an old error, so the caption offers to cancel. An error is
  // shown next, and only then does the caption follow the on or off state.
  if (upscale.running) {
    snapshot.ai_upscale_caption = ui_text(kTextCancelAiUpscale, language);
  } else if (!upscale.error.empty()) {
    snapshot.ai_upscale_caption = ui_text(kTextAiUpscale, language) + ": " + upscale.error;
  } else {
    snapshot.ai_upscale_caption =
        ui_text(upscale.enabled ? kTextDisableAiUpscale : kTextAiUpscale, language);
  }

  // True only while the row still waits for its processed preview: a finished or failed effect
  // is never busy (the window disables a busy toggle, so it could not be switched off).
  const bool waiting = h.processed_preview_cached_for_row(*this, row_id);
  // The index chooses the set of rows for one effect: 1 is background removal, 2 halftone and 3
  // knockout. The calls below rely on these numbers.
  const auto effect_on = [&](std::size_t set) { return preview_effect_rows[set].count(row_id) != 0; };

  snapshot.background_removal_target_id = row_id;
  snapshot.background_removal_available = true;
  snapshot.background_removal_on = effect_on(1);
  snapshot.background_removal_busy = effect_on(1) && waiting;
  snapshot.background.enabled = settings.background_on;
  snapshot.background_removal_caption = ui_text(kTextBackgroundRemoval, language);
  // Packs the three colour bytes with red highest: 255, 128, 0 becomes 0xFF8000. Each byte is
  // widened before it is shifted.
  snapshot.background.manual_rgb = (std::uint32_t{bg.manual_color_rgb[0]} << 16) |
                                    (std::uint32_t{bg.manual_color_rgb[1]} << 8) |
                                    bg.manual_color_rgb[2];
  snapshot.background.method = background_removal_method_name(static_cast<int>(bg.method));
  snapshot.background.ai_model = bg.model_path;

  // GPU devices are listed only when the AI runtime is available; otherwise the list stays empty.
  // Unusable adapters are listed too, marked as unavailable.
  if (ai_available) {
    for (const GpuDeviceInfo& adapter : list_ai_gpu_devices()) {
      qtui::BackgroundGpuDevice device;
      device.index = adapter.index;
      device.label = "GPU " + std::to_string(adapter.index) + ": " + adapter.name;
      if (adapter.dedicated_video_memory != 0) {
        // Shifting by 20 turns bytes into whole megabytes, so 8589934592 bytes is shown as 8192
        // MB. Adapters reporting 0 get no memory text.
        device.label += " (" + std::to_string(adapter.dedicated_video_memory >> 20) + " MB VRAM)";
      }
      if (adapter.high_performance) device.label += " - high performance";
      if (!adapter.compatible) device.label += " - unavailable";
      device.high_performance = adapter.high_performance;
      device.available = adapter.compatible;
      // This id has the same "gpu" prefix that is tested for the chosen device below; adapter 0
      // becomes "gpu0".
      device.device_id = "gpu" + std::to_string(adapter.index);
      snapshot.background_gpu_devices.push_back(std::move(device));
    }
  }
  snapshot.background_gpu_available = h.gpu_runtime_usable(*this);
  // A stored GPU choice is shown as "auto" when no GPU can be used or the request check refuses
  // that device. Other values pass through, and the stored setting is not changed, so the choice
  // can show again once the device is usable.
  snapshot.background.device =
      bg.device.rfind("gpu", 0) == 0 &&
              (!snapshot.background_gpu_available || !check_ai_gpu_request(bg.device, nullptr))
          ? std::string("auto")
          : bg.device;
  snapshot.background.sample_mode = background_sample_mode_name(static_cast<int>(bg.sample_mode));
  snapshot.background.alpha_mode = background_alpha_mode_name(static_cast<int>(bg.alpha_mode));
  snapshot.background.tolerance = bg.tolerance;
  snapshot.background.ai_threshold = bg.ai_threshold;
  snapshot.background.min_opacity = bg.min_opacity;
  snapshot.background.auto_tolerance = bg.auto_tolerance;
  snapshot.background.edge_choke = bg.edge_choke;
  snapshot.background.remove_holes = bg.remove_holes;
  snapshot.background.remove_specks = bg.remove_specks;
  snapshot.background.fill_holes = bg.fill_holes;
  snapshot.background.keep_largest = bg.keep_largest;
  snapshot.background.mask_overlay = bg.mask_overlay;
  snapshot.background.checkerboard = bg.checkerboard;
  snapshot.background.debug = bg.debug;

  // This text is the starting value and stays only when the AI runtime is not available; the block
  // below replaces it in the other case.
  snapshot.ai_pack_status_text =
      "AI runtime unavailable: AI background removal is not part of this Linux build.";
  snapshot.ai_pack_install_active = runtime_state.ai_pack_install_inflight;
  if (ai_available) {
    const ryn::AiPackLocation pack = ryn::locate_ai_pack();
    // Ready needs the pack installed and both its runtime and its model present, so an installed
    // pack with a part missing is not ready and shows its own status text.
    snapshot.ai_pack_ready = pack.installed && pack.runtime_present && pack.model_present;
    // While an install is running, its progress text takes precedence over what is found on disk,
    // with a general text until the first progress arrives.
    if (runtime_state.ai_pack_install_inflight) {
      snapshot.ai_pack_status_text = runtime_state.ai_pack_status_text.empty()
                                         ? std::string("AI pack installing...")
                                         : runtime_state.ai_pack_status_text;
    } else {
      snapshot.ai_pack_status_text =
          pack.installed ? pack.status : std::string("AI pack missing - not installed");
    }
  }

  snapshot.halftone_target_id = row_id;
  snapshot.halftone_available = true;
  snapshot.halftone_on = effect_on(2);
  snapshot.halftone_busy = effect_on(2) && waiting;
  snapshot.halftone_enabled = settings.halftone_on;
  snapshot.halftone_caption = ui_text(kTextHalftone, language);
  snapshot.halftone_pattern = halftone_pattern_name(ip.halftone_pattern);
  snapshot.halftone_cell_px = ip.halftone_cell_px;
  snapshot.halftone_angle_degrees = ip.halftone_angle_degrees;
  snapshot.halftone_from_center = ip.halftone_from_center;
  snapshot.halftone_wave_amplitude_px = ip.halftone_wave_amplitude_px;
  snapshot.halftone_wave_length_px = ip.halftone_wave_length_px;
  snapshot.halftone_wave_phase_degrees = ip.halftone_wave_phase_degrees;

  snapshot.knockout_target_id = row_id;
  snapshot.knockout_available = true;
  snapshot.knockout_on = effect_on(3);
  snapshot.knockout_busy = effect_on(3) && waiting;
  snapshot.knockout_enabled = settings.knockout_on;
  snapshot.knockout_caption = ui_text(kTextKnockout, language);
  snapshot.knockout_color_rgb = ip.knockout_color_rgb;
  snapshot.knockout_tolerance_pct = ip.knockout_tolerance_pct;
  snapshot.knockout_softness_pct = ip.knockout_softness_pct;

  snapshot.crop_target_id = row_id;
  // The manual crop switch is offered only while automatic cropping is off in the row's normalized
  // settings.
  snapshot.crop_available = !ip.auto_crop_enabled;
  snapshot.crop_on = auto_crop_toggled_rows.count(row_id) != 0;
  snapshot.crop_busy = h.auto_crop_pending_for_row(*this, row_id);
  snapshot.crop_caption = ui_text(kTextCrop, language);

  snapshot.save_png_target_id = row_id;
  snapshot.save_png_available = true;
  snapshot.save_png_caption = ui_text(kTextSavePng, language);
}

}  // namespace ryn::gui::runtime
