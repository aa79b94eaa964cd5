// The side-effect plan executor: the one place where a plan becomes a change of the runtime
// state. Actions on rows, nests, RIP outputs and preview effects are carried out here; the
// others go to the operation that owns them, whose result comes back unchanged.

#include "runtime/core/side_effect_executor.h"

#include <algorithm>
#include <utility>

#include "core/utf8.h"
#include "runtime/core/command_families.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/operator_owned_rows.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/core/selection_summary.h"
#include "runtime/core/settings_commands.h"
#include "settings/settings_file.h"

namespace ryn::gui::runtime {

namespace {

using Action = ProductGuiSideEffectAction;
using qtui::CommandResult;

// Row kind that marks a group in the RIP output rows. Saving passes it to the top-level selection,
// and the group toggle refuses a row of another kind.
constexpr const char* kGroupKind = "rip_output_group";

// The shared failure for a plan whose row cannot be found. It goes through report_command_failure
// with the runtime state, unlike the make_failed_result refusals below, which are not handed the
// state.
CommandResult target_missing(ProductQtRuntimeService& service) {
  return report_command_failure(service.runtime_state, "Runtime side-effect target is missing.",
                                "product_gui_runtime.side_effect_target_missing");
}

// Callers build this name before they select rows or rebuild the preview, so the message does not
// depend on the row afterwards.
std::string display_name(const qtui::PreparationRow& row) {
  return row_display_name_of(row.title, row.id);
}

// Adds an absent id to the set or removes a present one; true when added. An empty id does
// nothing.
bool toggle_row_in_preview_set(std::set<std::string>& set, const std::string& id) {
  if (id.empty()) return false;
  // erase returns the number of removed elements, so one call both tests for the id and takes it
  // out.
  if (set.erase(id) != 0) return false;
  set.insert(id);
  return true;
}

// What differs between the three effect toggles: the index of the row set in preview_effect_rows,
// the code and text for a refused row, and the code and text for success. The index also selects
// which settings toggle_preview_effect writes, so the two must stay in step.
struct EffectToggle {
  std::size_t set_index;
  const char* refused_code;
  const char* refused_message;
  const char* code;
  const char* message;
};

// Maps the action to its index and texts: halftone is 2, knockout is 3. An action without a case
// of its own gets the background removal entry with index 1, so a new effect toggle needs its own
// case here and its own branch in toggle_preview_effect.
EffectToggle effect_toggle(Action action) {
  switch (action) {
    case Action::toggle_halftone_preview:
      return {2, "product_gui_runtime.preview_halftone_multichannel_unsupported",
              "Halftone preview is disabled for spot or extra-channel files.",
              "product_gui_runtime.preview_halftone", "Halftone preview state updated."};
    case Action::toggle_knockout_preview:
      return {3, "product_gui_runtime.preview_knockout_multichannel_unsupported",
              "Knockout preview is disabled for spot or extra-channel files.",
              "product_gui_runtime.preview_knockout", "Knockout preview state updated."};
    default:
      return {1, "product_gui_runtime.preview_background_multichannel_unsupported",
              "Background removal preview is disabled for spot or extra-channel files.",
              "product_gui_runtime.preview_background_removal",
              "Background removal preview state updated."};
  }
}

// Flips one effect for one row. Membership in the effect's row set decides the new state, which is
// then copied into the row's settings so that both tell the same story.
CommandResult toggle_preview_effect(ProductQtRuntimeService& s, const ProductGuiSideEffectPlan& plan) {
  ProductQtRuntimeHooks& hooks = s.hooks();
  const EffectToggle effect = effect_toggle(plan.action);
  const std::string& id = plan.target_id;
  // Checked before anything is flipped, so a refused row keeps its set membership and settings.
  // Its preview state is still invalidated and the preview rebuilt before the refusal is returned.
  if (!hooks.row_source_meta_usable(s, id)) {
    hooks.invalidate_row_preview_state(s, id);
    hooks.rebuild_preview(s);
    return make_failed_result(effect.refused_code, effect.refused_message);
  }
  // True when the id was just added, false when it was just removed; all the flags below take this
  // value.
  const bool on = toggle_row_in_preview_set(s.preview_effect_rows[effect.set_index], id);
  // operator[] creates a default entry when the row has no effect settings yet, so the first
  // toggle needs no separate setup.
  RuntimePreviewEffectSettings& settings = s.preview_effect_settings[id];
  // Each branch writes the enabling flag inside the settings and the matching *_on flag beside
  // them, then normalizes the settings. The flag is set first, so normalization sees the new
  // state.
  if (effect.set_index == 2) {
    settings.settings.halftone_enabled = on;
    settings.halftone_on = on;
    settings.settings = normalize_image_processing_settings(settings.settings);
  } else if (effect.set_index == 3) {
    settings.settings.color_knockout_enabled = on;
    settings.knockout_on = on;
    settings.settings = normalize_image_processing_settings(settings.settings);
  } else {
    // Background removal keeps its options in a record of its own. The enabled flag goes in first,
    // then the effective settings are worked out from that record, and their sanitized form
    // replaces it.
    settings.background.enabled = on;
    settings.background_on = on;
    settings.background = sanitize_background_removal_options(
        effective_background_removal_settings(settings.background));
  }
  // The cache goes first, then the row's processed state is refreshed, and the rebuild comes last,
  // so it runs with the new settings and without the old cached previews.
  hooks.clear_preview_cache(s);
  hooks.refresh_row_processed_state(s, id);
  hooks.rebuild_preview(s);
  return report_command_success(s.runtime_state, effect.message, effect.code);
}

// Sets the copies of the target row, then selects the row or the nest that owns it. The plan
// builder has already worked out the number; this step only keeps it from falling below one.
CommandResult set_quantity(ProductQtRuntimeService& s, const ProductGuiSideEffectPlan& plan) {
  qtui::PreparationRow* row = s.find_row(plan.target_id);
  if (row == nullptr) return target_missing(s);
  // Zero or a negative number becomes 1. No upper limit is applied here; the limit of 999 for the
  // plus button is applied where the plan is built.
  row->quantity = std::max<std::int32_t>(1, plan.quantity);
  // Must come before multi_copy is read below; toggle_single_copy_edit keeps the same order.
  refresh_row_copies_text(*row);
  // A row that no longer has several copies cannot stay in single-copy edit, so the stored id is
  // cleared. An edit that belongs to another row is left alone.
  if (!row->multi_copy && s.runtime_state.single_copy_edit_row_id == row->id) {
    s.runtime_state.single_copy_edit_row_id.clear();
  }
  const std::string message =
      "Quantity updated: " + display_name(*row) + " x" + std::to_string(row->quantity);
  // For a file inside a nest the owner is the nest, so that is what gets selected: a target
  // "nestfile:7:2" comes with the owner "nest:7". When the owner is empty or no longer exists, the
  // changed row itself is selected.
  const std::string selected =
      !plan.owner_id.empty() && s.find_row(plan.owner_id) != nullptr ? plan.owner_id : row->id;
  select_single_preparation_row(s, selected);
  s.hooks().rebuild_preview(s);
  return report_command_success(s.runtime_state, message, "product_gui_runtime.quantity");
}

// Turns single-copy editing on or off for a row with several copies. The state holds one row id,
// so enabling it for a second row takes it away from the first.
CommandResult toggle_single_copy_edit(ProductQtRuntimeService& s,
                                      const ProductGuiSideEffectPlan& plan) {
  qtui::PreparationRow* row = s.find_row(plan.target_id);
  if (row == nullptr) return target_missing(s);
  // Refreshes the row before its multi_copy flag decides whether the toggle is allowed.
  refresh_row_copies_text(*row);
  if (!row->multi_copy) {
    return make_failed_result("product_gui_runtime.single_copy_unavailable",
                              "Toggle single-copy edit requires more than one copy.");
  }
  // A reference into the runtime state, so the assignment below changes the stored id directly.
  std::string& edited = s.runtime_state.single_copy_edit_row_id;
  // With "a" stored, toggling "b" stores "b"; toggling "b" again finds it stored and clears the
  // id.
  const bool enable = edited != row->id;
  edited = enable ? row->id : std::string();
  const std::string name = display_name(*row);
  // The flag is rewritten on each preparation row, not just the target, because the row that held
  // the edit before must lose it. An empty id matches no row.
  for (qtui::PreparationRow& each : s.preparation_rows) {
    each.edit_single_copy_active = !edited.empty() && each.id == edited;
  }
  s.hooks().rebuild_preview(s);
  return report_command_success(
      s.runtime_state,
      (enable ? "Single-copy edit enabled: " : "Single-copy edit disabled: ") + name,
      "product_gui_runtime.line_toggle");
}

// A row that is already gone gets a failure with its own code instead of the general
// missing-target report.
CommandResult remove_row(ProductQtRuntimeService& s, const ProductGuiSideEffectPlan& plan) {
  if (s.find_row(plan.target_id) == nullptr) {
    return make_failed_result("product_gui_runtime.remove_target_missing",
                              "Selected item is already removed.");
  }
  // The message is asked for while the row still exists, since it is found by the row's id; after
  // the removal there would be nothing to describe.
  std::string message = s.hooks().removal_message_for_row(s, plan.target_id);
  s.hooks().remove_preparation_row(s, plan.target_id, "manual remove", true);
  s.hooks().rebuild_preview(s);
  return report_command_success(s.runtime_state, std::move(message), "product_gui_runtime.remove");
}

// Saves the selected RIP output files. One file gets a save dialog with a suggested name; several
// get a folder dialog and are copied there together. A cancelled dialog returns a status of its
// own and is not reported as a failure.
CommandResult save_rip_outputs(ProductQtRuntimeService& s, const ProductGuiSideEffectPlan& plan,
                               const qtui::UiWindowContext& window) {
  ProductQtRuntimeHooks& hooks = s.hooks();
  // Comes before any dialog opens: when an update blocks the command, its result goes back as it
  // is.
  CommandResult blocked = hooks.mandatory_update_block_result(s, window, "Save RIP output");
  if (blocked.status != 0) return blocked;
  // The ids are first reduced to a top-level selection, with group rows recognized by their kind,
  // and then resolved to file paths. The number of paths, not of ids, decides between the two
  // dialogs.
  const std::vector<std::string> paths = collect_output_paths_of(
      s.rip_outputs.top_level_selection(plan.ids, kGroupKind), s.rip_outputs.records);
  if (paths.empty()) {
    return make_failed_result("product_gui_runtime.output_save_requires_selection",
                              "Select at least one RIP output file to save.");
  }
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  const std::uint64_t parent = window.native_window_id;
  if (paths.size() == 1) {
    std::string name = hooks.default_rip_output_save_name(s, plan.ids.front());
    // An empty name or one that is not valid UTF-8 never reaches the dialog. The replacement is
    // made before the suffix is derived, so name and suffix agree.
    if (name.empty() || !is_valid_utf8(name)) name = "rip_output.prt";
    const std::string suffix = save_dialog_suffix_for_path(name);
    // The filter text contains NUL characters. filter_list takes the whole array by its length;
    // building the string from a plain char pointer would stop after the description.
    static const std::string filter = filter_list("Print files (*.prt;*.prn)\0*.prt;*.prn\0");
    std::string chosen;
    // A desktop without a file chooser is handled like a cancelled dialog. The test for an empty
    // function must come first, because calling an empty std::function throws.
    if (!desktop.choose_save_file ||
        !desktop.choose_save_file(parent, "Save RIP Output", filter, suffix, name, chosen)) {
      return cancelled_command_result("No output file selected.",
                                      "product_gui_runtime.output_save_cancelled");
    }
    std::string error;
    if (!hooks.save_rip_output_file_as(s, plan.ids.front(), chosen, error)) {
      // The hook's own error text is preferred; the fixed sentence is used when it gives none.
      return report_command_failure(s.runtime_state,
                                    error.empty() ? "Cannot save RIP output." : error,
                                    "product_gui_runtime.output_save_failed");
    }
    return report_command_success(s.runtime_state,
                                  "RIP output saved: " + absolute_normal_path_utf8(chosen),
                                  "product_gui_runtime.output_save");
  }
  // More than one file: the user picks an existing folder, and an absent chooser again counts as a
  // cancel.
  std::string folder;
  if (!desktop.choose_existing_directory ||
      !desktop.choose_existing_directory(parent, "Save RIP Outputs", std::string(), folder)) {
    return cancelled_command_result("No output folder selected.",
                                    "product_gui_runtime.output_save_cancelled");
  }
  std::string error;
  // Receives the original ids, not the paths collected above; those served to find out how many
  // files there are.
  if (!hooks.copy_rip_output_files_to_folder(s, plan.ids, folder, error)) {
    return report_command_failure(s.runtime_state,
                                  error.empty() ? "Cannot save RIP outputs." : error,
                                  "product_gui_runtime.output_save_failed");
  }
  return report_command_success(s.runtime_state,
                                "RIP outputs saved: " + absolute_normal_path_utf8(folder),
                                "product_gui_runtime.output_save");
}

// Expands or collapses an output group. The target is the first id of the list, or target_id when
// the list is empty.
CommandResult toggle_rip_output_group(ProductQtRuntimeService& s,
                                      const ProductGuiSideEffectPlan& plan) {
  const std::string id = plan.ids.empty() ? plan.target_id : plan.ids.front();
  (void)s.hooks().regroup_rip_outputs(s);
  // Looked up after the regrouping, so the pointer refers to the rows as they are now. A group
  // that the regrouping dissolved is reported as no longer available.
  RuntimeQueueRowState* row = find_queue_row_by_id(s.rip_outputs.rows, id);
  if (row == nullptr || row->kind != kGroupKind) {
    return make_failed_result("product_gui_runtime.output_group_missing",
                              "Selected RIP output group is no longer available.");
  }
  row->expanded = !row->expanded;
  // The result below is made without the runtime state, so the revision is raised here by hand
  // before the output state is saved.
  ++s.runtime_state.revision;
  s.hooks().save_rip_output_state(s);
  return make_success_result("product_gui_runtime.output_group_toggle");
}

// Changes the preview background in the saved settings and then in the view. The steps are load,
// change, save, apply; a failure at one step stops the later ones.
CommandResult set_preview_background(ProductQtRuntimeService& s,
                                     const ProductGuiSideEffectPlan& plan,
                                     const qtui::UiWindowContext& window) {
  // Only the exact word "solid" gives a solid background; another command text gives the
  // checkerboard.
  const bool solid = plan.preview_command == "solid";
  SettingsToSave loaded = load_settings_to_save(
      s, window, "Preview background change", "product_gui_runtime.preview_background_load_failed");
  // No settings means that loading was refused, and the prepared refusal is returned. The optional
  // must not be dereferenced before this test.
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  settings.image_processing.preview_background_mode =
      solid ? PreviewBackgroundMode::Solid : PreviewBackgroundMode::Checkerboard;
  // Keeps the low 24 bits, so 0xFF112233 is stored as 0x112233. The color is stored in
  // checkerboard mode too.
  settings.image_processing.preview_background_color_rgb = plan.color & 0xFFFFFFu;
  // Saved before the view state is touched, so a failed save leaves the view with its earlier
  // background.
  if (!save_rip_settings(settings)) {
    return report_command_failure(s.runtime_state,
                                  "Preview background settings could not be saved.",
                                  "product_gui_runtime.preview_background_save_failed");
  }
  apply_settings_to_view_state(s, settings);
  return report_command_success(s.runtime_state, "Preview background updated.",
                                "product_gui_runtime.preview_background");
}

// Does not look at the row's kind; run_preparation_setup_interaction lets only nest rows through
// to this action.
CommandResult toggle_nest_expanded(ProductQtRuntimeService& s,
                                   const ProductGuiSideEffectPlan& plan) {
  qtui::PreparationRow* row = s.find_row(plan.target_id);
  if (row == nullptr) return target_missing(s);
  row->expanded = !row->expanded;
  select_single_preparation_row(s, plan.target_id);
  s.hooks().rebuild_preview(s);
  return make_success_result("product_gui_runtime.nest_toggle");
}

// Handles the three nest modes. The word starts as "box" and is replaced for the two vector modes,
// so the box action needs no branch.
CommandResult set_nest_mode(ProductQtRuntimeService& s, const ProductGuiSideEffectPlan& plan) {
  qtui::PreparationRow* row = s.find_row(plan.target_id);
  if (row == nullptr) return target_missing(s);
  const std::string name = display_name(*row);
  const char* word = "box";
  const char* label = " -> Box.";
  if (plan.action == Action::set_nest_mode_vector) {
    word = "vector";
    label = " -> Vector.";
  } else if (plan.action == Action::set_nest_mode_vector_grouped) {
    word = "vector_grouped";
    label = " -> Grouped vector.";
  }
  // The same word serves as the stored mode and as the row's subtitle, so both must change
  // together.
  row->nest_mode = word;
  row->subtitle = word;
  update_nest_file_count_labels(s);
  select_single_preparation_row(s, plan.target_id);
  s.hooks().rebuild_preview(s);
  return report_command_success(s.runtime_state, "Nest mode updated: " + name + label,
                                "product_gui_runtime.nest_mode");
}

// Takes the new name from the command text. A missing row and a row that is not a nest are refused
// alike.
CommandResult rename_nest(ProductQtRuntimeService& s, const ProductGuiSideEffectPlan& plan) {
  qtui::PreparationRow* row = s.find_row(plan.target_id);
  if (row == nullptr || row->kind != "nest") return target_missing(s);
  static const std::string prefix = "rename_nest:";
  std::string text = plan.command_text;
  // The builder passes the whole command, so "rename_nest: Batch A" loses its first 12 characters
  // here and becomes "Batch A" after trimming. A text without the prefix is taken as the name
  // itself.
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  const std::string name = single_line_text(std::move(text));
  // A name made only of blanks, tabs or line breaks is empty by now and is refused before the
  // title changes.
  if (name.empty()) {
    return make_failed_result("product_gui_runtime.nest_rename_empty",
                              "Nest name cannot be empty.");
  }
  // Bidirectional control characters are left out of the title, so a pasted name cannot change the
  // direction of the text around it.
  row->title = without_bidi_controls(name);
  select_single_preparation_row(s, plan.target_id);
  s.hooks().rebuild_preview(s);
  return report_command_success(s.runtime_state, "Nest renamed to: " + name,
                                "product_gui_runtime.nest_rename");
}

// A change the operator made to rows succeeded: pending auto-RIP work on them is the operator's
// now (see operator_owned_rows.h).
qtui::CommandResult operator_changed(ProductQtRuntimeService& s, const ProductGuiSideEffectPlan& plan,
                                     const char* change, qtui::CommandResult result) {
  // Failed, refused and cancelled commands have a non-zero status and leave the rows' auto-RIP
  // work as it was.
  if (result.status != 0) return result;
  std::vector<std::string> ids = plan.ids;
  // A plan for one row carries it in target_id and may have an empty id list, so both sources are
  // joined.
  ids.push_back(plan.target_id);
  // A group Edit Size reaches every selected row when its target is one of them.
  if (plan.action == Action::edit_size &&
      s.runtime_state.selected_preparation_ids.count(plan.target_id) != 0) {
    // For example, with a, b and c selected and b as the target, all three are handed over; with d
    // as the target, only d is. Duplicate ids, such as b here, stay in the list.
    ids.insert(ids.end(), s.runtime_state.selected_preparation_ids.begin(),
               s.runtime_state.selected_preparation_ids.end());
  }
  hand_auto_rip_rows_to_operator(s, ids, change);
  return result;
}

}  // namespace

qtui::CommandResult cancelled_command_result(std::string message, std::string code) {
  // Any status but zero counts as not done for operator_changed, so a cancelled dialog does not
  // hand rows over to the operator.
  return qtui::CommandResult{5, std::move(code), std::move(message)};
}

std::string filter_entry(const std::string& description, const std::string& patterns) {
  std::string entry = description;
  // Appended as a character. Adding the literal "\0" would add nothing, because it would be read
  // as an empty C string. "PNG" with "*.png" gives 3 + 1 + 5 + 1 = 10 bytes.
  entry += '\0';
  entry += patterns;
  entry += '\0';
  return entry;
}

// The pointer refers to an element of the caller's vector, so it must not be used after rows are
// added, removed or reordered.
RuntimeQueueRowState* find_queue_row_by_id(std::vector<RuntimeQueueRowState>& rows,
                                           const std::string& id) {
  for (RuntimeQueueRowState& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

PreviewRasterCrop clamp_preview_raster_crop(PreviewRasterCrop crop, std::uint32_t width,
                                            std::uint32_t height) {
  // Also establishes x < width and y < height, which keeps the unsigned subtractions below from
  // wrapping around.
  if (crop.width == 0 || crop.height == 0 || crop.x >= width || crop.y >= height) {
    return PreviewRasterCrop{0, 0, width, height};
  }
  // Compares with the room left instead of adding x and width, a sum that could overflow. In a
  // raster 100 wide, a crop at x = 90 with width 20 is cut to 10.
  crop.width = std::min(crop.width, width - crop.x);
  crop.height = std::min(crop.height, height - crop.y);
  return crop;
}

// The title wins, then the id, then the word "item", so a message always has something to name.
std::string row_display_name_of(const std::string& title, const std::string& id) {
  if (!title.empty()) return title;
  if (!id.empty()) return id;
  return "item";
}

std::string single_line_text(std::string text) {
  // Tabs, line feeds and carriage returns only: vertical tabs and form feeds stay.
  for (char& c : text) {
    // Each such character becomes one blank, and runs of blanks inside the text are not shortened.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  const std::size_t first = text.find_first_not_of(' ');
  // Nothing but blanks: without this return, npos would be passed to substr as the start, which
  // throws.
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  // "\ta b\n" is " a b " by now: first is 1 and last is 3, so three characters, "a b", are
  // returned.
  return text.substr(first, last - first + 1);
}

// Ties the sheet to its source row and stores the visible crop as fractions of the raster, which
// keeps it independent of the raster's pixel size.
void ProductQtRuntimeService::mark_preview_raster_available(qtui::PreviewSheet& sheet,
                                                            const qtui::PreparationRow& row,
                                                            std::uint32_t raster_width,
                                                            std::uint32_t raster_height,
                                                            PreviewRasterCrop crop) {
  // An empty raster leaves the sheet unchanged and would otherwise cause a division by zero below.
  if (raster_width == 0 || raster_height == 0) return;
  // After this the crop lies inside the raster, so each fraction is between 0 and 1.
  crop = clamp_preview_raster_crop(crop, raster_width, raster_height);
  sheet.source_anchor_key = row.id;
  sheet.source_anchor_mapping = true;
  // Doubles make the divisions below fractional. A crop at x = 50 with width 100 in a raster 200
  // wide gives 0.25 and 0.5.
  const double w = raster_width;
  const double h = raster_height;
  sheet.source_crop_x_norm = crop.x / w;
  sheet.source_crop_y_norm = crop.y / h;
  sheet.source_crop_w_norm = crop.width / w;
  sheet.source_crop_h_norm = crop.height / h;
}

// Sends the plan to its handler by the action alone; the route has done its work by now and is not
// read. Actions that change what would be printed for a row are wrapped in operator_changed, whose
// arguments are evaluated first, so the change has been carried out before its result is examined.
qtui::CommandResult ProductQtRuntimeService::execute_side_effect_plan(
    const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& window) {
  ProductQtRuntimeHooks& h = hooks();
  switch (plan.action) {
    case Action::set_quantity:
      return operator_changed(*this, plan, "copies", set_quantity(*this, plan));
    case Action::edit_size:
      return operator_changed(*this, plan, "Edit Size", execute_edit_size_plan(plan, window));
    case Action::toggle_single_copy_edit:
      return toggle_single_copy_edit(*this, plan);
    case Action::remove_preparation_row:
      return remove_row(*this, plan);
    case Action::select_rip_outputs:
      return h.select_rip_outputs(*this, plan.ids);
    case Action::delete_rip_outputs:
      // The outputs go first, then the finished job rows with the same ids. This case does not
      // examine the ids and returns success for an empty list too.
      h.delete_rip_outputs(*this, plan.ids);
      (void)h.remove_finished_rip_job_rows(*this, plan.ids);
      return make_success_result("product_gui_runtime.output_delete");
    case Action::cancel_rip_outputs:
      return h.cancel_selected_rip_jobs(*this, plan.ids);
    case Action::stop_rip_nest_search:
      return h.stop_rip_nest_searches(*this, plan.ids);
    case Action::save_rip_outputs:
      return save_rip_outputs(*this, plan, window);
    case Action::toggle_rip_output_group:
      return toggle_rip_output_group(*this, plan);
    case Action::zoom_out:
    case Action::zoom_in:
    case Action::zoom_fit:
      // The canvas does its own zooming, so these plans change nothing here and are answered as
      // unavailable.
      return make_unavailable_result("product_gui_runtime.preview_navigation_canvas_owned",
                                     "Preview zoom is handled by the Qt preview canvas.");
    case Action::apply_picked_preview_color:
      return set_preview_background(*this, plan, window);
    // Two routes lead here: effect settings from the preview route and pick-color commands from
    // the color route.
    case Action::apply_preview_setting:
      return operator_changed(*this, plan, "effect settings",
                              h.apply_preview_effect_command(*this, plan, window));
    case Action::toggle_ai_upscale_preview:
      return operator_changed(*this, plan, "AI upscale",
                              h.toggle_ai_upscale_preview_for_row(*this, plan.target_id, window));
    case Action::toggle_halftone_preview:
    case Action::toggle_knockout_preview:
    case Action::toggle_background_removal_preview:
      return operator_changed(*this, plan, "effects", toggle_preview_effect(*this, plan));
    case Action::toggle_processed_preview_crop:
      return operator_changed(*this, plan, "crop",
                              h.toggle_processed_crop_for_row(*this, plan.target_id));
    case Action::export_processed_preview_png:
      return h.export_processed_preview_png(*this, plan.target_id, window);
    case Action::move_preparation_rows:
      return h.move_preparation_items(*this, plan.move_ids, plan.move_destination_id);
    case Action::toggle_nest:
      return toggle_nest_expanded(*this, plan);
    case Action::set_nest_mode_box:
    case Action::set_nest_mode_vector:
    case Action::set_nest_mode_vector_grouped:
      return set_nest_mode(*this, plan);
    case Action::rename_nest:
      return rename_nest(*this, plan);
    case Action::ungroup_nest:
      return h.ungroup_nest(*this, plan.target_id);
    case Action::output_dialog:
      // Arrives on the settings route like the dialogs below, but is opened by a hook that returns
      // the result itself.
      return h.show_output_settings_with_result(*this, window);
    case Action::draft_linearization_dialog:
    case Action::linearization_dialog:
    case Action::linearization_wizard:
    case Action::nesting_settings_dialog:
    case Action::default_job_settings_dialog:
    case Action::printer_settings_dialog:
    case Action::image_processing_dialog:
    case Action::filename_copies_dialog:
    case Action::sheet_annotations_dialog:
    case Action::rip_performance_dialog:
    case Action::hot_folder_dialog:
    case Action::export_linearization:
    case Action::import_linearization:
    case Action::export_color_config:
    case Action::import_color_config:
      // Only the action and the window are passed on, because these plans are built without a
      // target row.
      return execute_settings_plan(plan.action, window);
    case Action::none:
      return make_unavailable_result("product_gui_runtime.side_effect_deferred_route_unsupported",
                                     "Runtime side-effect route is not implemented.");
  }
  // Reached only when the action holds a value that no case above names.
  return target_missing(*this);
}

}  // namespace ryn::gui::runtime
