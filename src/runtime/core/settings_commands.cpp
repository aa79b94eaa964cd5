// The settings, linearisation and colour-config commands of the menus and the side-effect plans.
// Each dialog command loads settings.json afresh (or, for the linearisation dialogs, edits a copy
// of the service's settings), puts only its own section into that copy, saves it and applies it
// to the running service only after the save succeeded. A settings file that is there but could
// not be read or validated (a start on defaults for the session leaves one) is never saved over:
// every command that would save it first loads it and, when that fails, says why and stops.

#include "runtime/core/settings_commands.h"

#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "core/display_units.h"
#include "core/logger.h"
#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "hotfolder/hot_folder_dialog_ops.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/base/input_formats.h"
#include "runtime/core/command_families.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/not_built.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/core/side_effect_executor.h"
#include "settings/filename_copies.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"

namespace ryn::gui::runtime {

namespace {

using qtui::CommandResult;
using Action = ProductGuiSideEffectAction;

// The language comes from the settings passed in, not from the running service, so a dialog opened
// on a freshly loaded copy speaks the language stored in that copy.
UiLanguage language_of(const RipSettings& settings) {
  return resolve_ui_language(parse_ui_language(settings.ui_language));
}

// Takes the code first and the message second, the reverse of cancelled_command_result. Both are
// plain C strings, so swapped arguments would still compile.
CommandResult cancelled(const char* code, const char* message) {
  return cancelled_command_result(message, code);
}

// Saves the loaded copy with its new section; applies it when saved.
bool save_and_apply(ProductQtRuntimeService& s, const RipSettings& settings) {
  // The order matters: when the save fails, the running service keeps its old settings and still
  // agrees with what it used before the command.
  if (!save_rip_settings(settings)) return false;
  apply_settings_to_view_state(s, settings);
  return true;
}

// Example: operation "Nesting settings editing", kind "settings", path "p" and failure "bad value"
// give "Nesting settings editing cannot continue safely: settings file 'p': bad value. Repair or
// replace this file, then retry." Without an operation the text starts with "Settings operation".
std::string failure_message(const std::optional<std::string>& operation, const char* kind,
                            const std::string& path, const std::string& failure) {
  std::string text = operation ? *operation : std::string("Settings operation");
  text += " cannot continue safely: ";
  text += kind;
  text += " file '" + path + "'";
  if (!failure.empty()) text += ": " + failure;
  // A failure text that brings its own full stop does not get a second one. The text cannot be
  // empty here, so back() is valid.
  if (text.back() != '.') text += '.';
  text += " Repair or replace this file, then retry.";
  return text;
}

// After hotfolder_settings.json was saved: the session takes the settings (the runtime reads
// them there), then the hot-folder service is brought in line.
void follow_saved_hot_folder_settings(ProductQtRuntimeService& s, HotFolderSettings saved) {
  // The settings must be in the session before sync_service runs, or the service would be
  // synchronised with the previous ones.
  s.hotfolder_session.settings = std::move(saved);
  s.hotfolder_session.sync_service();
}

}  // namespace

// Brings every copy the service derives from RipSettings up to date in one go: the settings
// themselves, the normalised image processing, the runtime state's mode, output target and units,
// and the preview background. It works in memory only. It neither saves nor redraws, so callers
// save first and afterwards pick the refresh their change needs.
void apply_settings_to_view_state(ProductQtRuntimeService& service, const RipSettings& settings) {
  service.rip_settings = settings;
  // rip_settings keeps the values as given while image_processing holds the normalised form.
  // Compare against image_processing when asking whether the effective processing changed.
  service.image_processing = normalize_image_processing_settings(settings.image_processing);
  ProductGuiRuntimeState& state = service.runtime_state;
  state.default_nest_mode = normalize_nest_mode(settings.default_nesting_mode);
  state.output_target = rip_output_mode_name(settings);
  state.display_units = settings.display_units;
  service.preview_background_mode =
      service.image_processing.preview_background_mode == PreviewBackgroundMode::Solid
          ? "solid"
          : "checkerboard";
  // Keeps the low 24 bits, the RGB part: 0xFF102030 becomes 0x102030.
  service.preview_background_color =
      service.image_processing.preview_background_color_rgb & 0xFFFFFFu;
}

// Two finite values differ only when they are further apart than the tolerance; a gap equal to it
// still counts as the same. Otherwise plain equality decides: two infinities of the same sign are
// equal, while NaN differs from everything, another NaN included.
bool settings_float_differs(float a, float b, float tolerance) {
  if (std::isfinite(a) && std::isfinite(b)) return std::fabs(a - b) > tolerance;
  return !(a == b);
}

// Covers just the two values that decide the crop, the switch and the transparency threshold. The
// image processing command uses it to tell a crop change from other changes.
bool auto_crop_settings_differ(const ImageProcessingSettings& a, const ImageProcessingSettings& b) {
  return a.auto_crop_enabled != b.auto_crop_enabled ||
         settings_float_differs(a.transparency_threshold_pct, b.transparency_threshold_pct);
}

// A true result makes the image processing command drop its preview cache and rebuild. A new
// setting that alters the processed picture has to be added here, or its change would leave old
// previews in place. The preview background mode and colour are not compared, so changing those
// alone only refreshes the display texts.
bool image_processing_settings_differ(const ImageProcessingSettings& a,
                                      const ImageProcessingSettings& b) {
  const auto f = [](float x, float y) { return settings_float_differs(x, y); };
  return a.auto_crop_enabled != b.auto_crop_enabled ||
         f(a.transparency_threshold_pct, b.transparency_threshold_pct) ||
         a.ai_upscale_enabled != b.ai_upscale_enabled ||
         f(a.ai_upscale_below_dpi, b.ai_upscale_below_dpi) ||
         a.ai_upscale_preview_enabled != b.ai_upscale_preview_enabled ||
         a.ai_upscale_timeout_seconds != b.ai_upscale_timeout_seconds ||
         a.ai_upscale_device != b.ai_upscale_device || a.ai_upscale_gpu_id != b.ai_upscale_gpu_id ||
         a.post_upscale_alpha_cleanup_enabled != b.post_upscale_alpha_cleanup_enabled ||
         f(a.post_upscale_alpha_cutoff_pct, b.post_upscale_alpha_cutoff_pct) ||
         a.halftone_enabled != b.halftone_enabled || a.halftone_pattern != b.halftone_pattern ||
         f(a.halftone_cell_px, b.halftone_cell_px) ||
         f(a.halftone_angle_degrees, b.halftone_angle_degrees) ||
         a.halftone_from_center != b.halftone_from_center ||
         f(a.halftone_wave_amplitude_px, b.halftone_wave_amplitude_px) ||
         f(a.halftone_wave_length_px, b.halftone_wave_length_px) ||
         f(a.halftone_wave_phase_degrees, b.halftone_wave_phase_degrees) ||
         a.color_knockout_enabled != b.color_knockout_enabled ||
         a.knockout_color_rgb != b.knockout_color_rgb ||
         f(a.knockout_tolerance_pct, b.knockout_tolerance_pct) ||
         f(a.knockout_softness_pct, b.knockout_softness_pct);
}

// Compares the values that decide where items land on a sheet: gap, width, maximum length, the
// four margins and the placement mode. The default job settings command rebuilds the preview only
// when one of them changed, so a new setting that moves items belongs here.
bool sheet_geometry_differs(const JobSettings& a, const JobSettings& b) {
  const auto f = [](float x, float y) { return settings_float_differs(x, y); };
  return f(a.nesting_gap_in, b.nesting_gap_in) || f(a.sheet_width_in, b.sheet_width_in) ||
         f(a.max_length_in, b.max_length_in) ||
         f(a.sheet_margin_left_in, b.sheet_margin_left_in) ||
         f(a.sheet_margin_right_in, b.sheet_margin_right_in) ||
         f(a.sheet_margin_top_in, b.sheet_margin_top_in) ||
         f(a.sheet_margin_bottom_in, b.sheet_margin_bottom_in) ||
         a.sheet_placement_mode != b.sheet_placement_mode;
}

// Holds the label settings that call for a rebuilt nesting preview: whether labels are shown,
// where they sit and how much room they take. Colour, font and text style are left to
// sheet_annotations_differ, which leads to a smaller refresh.
bool sheet_label_layout_differs(const SheetAnnotationSettings& a,
                                const SheetAnnotationSettings& b) {
  const auto f = [](float x, float y) { return settings_float_differs(x, y); };
  return a.item_labels_enabled != b.item_labels_enabled ||
         a.item_label_placement != b.item_label_placement ||
         f(a.item_label_offset_in, b.item_label_offset_in) ||
         f(a.item_label_font_height_in, b.item_label_font_height_in) ||
         f(a.label_edge_margin_in, b.label_edge_margin_in) ||
         a.sheet_label_enabled != b.sheet_label_enabled ||
         a.sheet_label_placement != b.sheet_label_placement ||
         f(a.sheet_label_offset_in, b.sheet_label_offset_in) ||
         f(a.sheet_label_font_height_in, b.sheet_label_font_height_in) ||
         a.sheet_label_logo_enabled != b.sheet_label_logo_enabled ||
         a.sheet_label_logo_path.empty() != b.sheet_label_logo_path.empty() ||
         f(a.sheet_label_logo_height_in, b.sheet_label_logo_height_in);
}

// Includes the layout test, so it is true whenever that one is. Callers that want to tell the two
// apart must ask sheet_label_layout_differs first.
bool sheet_annotations_differ(const SheetAnnotationSettings& a, const SheetAnnotationSettings& b) {
  return sheet_label_layout_differs(a, b) || a.label_color_rgb != b.label_color_rgb ||
         a.label_font_family != b.label_font_family || a.label_bold != b.label_bold ||
         a.label_italic != b.label_italic || a.label_underline != b.label_underline ||
         a.sheet_label_logo_path != b.sheet_label_logo_path ||
         a.sheet_label_counter_enabled != b.sheet_label_counter_enabled;
}

// Job settings can come from two kinds of file. The load's source picks the wording, so the
// operator is pointed to the file that actually has to be repaired.
std::string settings_operation_failure_message(const std::optional<std::string>& operation,
                                               const JobSettingsLoadResult& load) {
  return failure_message(operation,
                         load.source == JobSettingsLoadSource::LegacyIccSettingsFile
                             ? "legacy ICC settings"
                             : "job settings",
                         load.path, load.message);
}

std::string settings_operation_failure_message(const std::optional<std::string>& operation,
                                               const RipSettingsLoadResult& load) {
  return failure_message(operation, "settings", load.path, load.message);
}

// Returns the settings only when the load succeeded. Otherwise the result is empty, refusal holds
// the text for the operator and the same text is in the log. On success refusal is left as it was,
// so it means something only beside an empty result.
std::optional<RipSettings> load_rip_settings_for_saving(const std::string& operation,
                                                        std::string& refusal) {
  RipSettingsLoadResult load = load_rip_settings_result();
  if (rip_settings_load_succeeded(load.status)) return std::move(load.settings);
  refusal = settings_operation_failure_message(operation, load);
  Logger::error(refusal);
  return std::nullopt;
}

// The job settings counterpart. It needs RIP settings that were already loaded, because
// load_job_settings takes them as its input, and it follows the same contract for the empty result
// and the refusal text.
std::optional<JobSettings> load_job_settings_for_saving(const RipSettings& rip,
                                                        const std::string& operation,
                                                        std::string& refusal) {
  JobSettingsLoadResult load = load_job_settings(rip);
  if (job_settings_load_usable(load.status)) return std::move(load.settings);
  refusal = settings_operation_failure_message(operation, load);
  Logger::error(refusal);
  return std::nullopt;
}

SettingsToSave load_settings_to_save(ProductQtRuntimeService& s,
                                     const qtui::UiWindowContext& window,
                                     const std::string& operation, const char* code,
                                     bool with_job) {
  SettingsToSave loaded;
  std::string refusal;
  loaded.settings = load_rip_settings_for_saving(operation, refusal);
  if (loaded.settings && with_job) {
    std::optional<JobSettings> job =
        load_job_settings_for_saving(*loaded.settings, operation, refusal);
    if (job) {
      loaded.job = std::move(*job);
    } else {
      // Clearing the RIP settings, although they loaded, turns a failed job load into the same
      // refusal. Callers then need no second test.
      loaded.settings.reset();
    }
  }
  if (loaded.settings) return loaded;
  // Reached only after a failed load, so refusal has been filled by one of the two loaders. The
  // line goes to the runtime's own log in addition to the Logger entry.
  s.runtime_state.append_log_line("[ERROR] " + refusal);
  loaded.refused = refuse_settings_command(s, window, "Settings file cannot be used", refusal, code);
  return loaded;
}

// The operator asked for something that does not happen: the reason is shown, not only
// returned (the window does not show a command's result).
qtui::CommandResult refuse_settings_command(ProductQtRuntimeService& s,
                                            const qtui::UiWindowContext& window,
                                            const std::string& title, const std::string& message,
                                            const char* code) {
  // The message box is optional: without that desktop hook the refusal is still recorded in the
  // runtime state and returned as a failed result.
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (desktop.show_message_box) {
    desktop.show_message_box(window.native_window_id, title, message, kDesktopMessageWarning);
  }
  return report_command_failure(s.runtime_state, message, code);
}

// Fixes the title to the output dialog's caption in the service's current language, so callers
// give just the reason and the code.
qtui::CommandResult refuse_output_settings(ProductQtRuntimeService& s,
                                           const qtui::UiWindowContext& window,
                                           const std::string& message, const char* code) {
  return refuse_settings_command(s, window, ui_text(ui_text_id::OutputDialogCaption, s.ui_language()),
                                 message, code);
}

qtui::CommandResult refuse_output_settings_while_busy(ProductQtRuntimeService& s,
                                                      const qtui::UiWindowContext& window) {
  return refuse_output_settings(s, window,
                                "Direct Print settings cannot open while a printer operation is "
                                "active. Wait for its confirmed terminal state.",
                                "product_gui_runtime.direct_print_settings_busy");
}

// Reads the running service's settings, not the file, so it reflects the last settings that were
// applied.
CustomOutputFolderSetting ProductQtRuntimeService::custom_output_folder_setting() const {
  return {rip_settings.custom_output_folder_enabled, rip_settings.custom_output_folder_path};
}

// Maps each dialog, import or export action of a side-effect plan to one command and returns that
// command's result unchanged. The language dialog and the job settings of a single row have no
// case here. An action without a case ends in the default branch as a reported failure, so a new
// settings action needs its own case.
qtui::CommandResult ProductQtRuntimeService::execute_settings_plan(
    ProductGuiSideEffectAction action, const qtui::UiWindowContext& window) {
  switch (action) {
    case Action::draft_linearization_dialog:
      return show_draft_linearization_with_result(window);
    case Action::linearization_dialog:
      return show_linearization_settings_with_result(window);
    case Action::linearization_wizard:
      return show_linearization_wizard_with_result(window);
    case Action::nesting_settings_dialog:
      return show_nesting_settings_with_result(window);
    case Action::default_job_settings_dialog:
      return show_default_job_settings_with_result(window);
    case Action::printer_settings_dialog:
      return show_printer_settings_with_result(window);
    case Action::image_processing_dialog:
      return show_image_processing_with_result(window);
    case Action::filename_copies_dialog:
      return show_filename_copies_with_result(window);
    case Action::sheet_annotations_dialog:
      return show_sheet_labels_with_result(window);
    case Action::rip_performance_dialog:
      return show_rip_performance_with_result(window);
    case Action::hot_folder_dialog:
      return show_hot_folder_settings_with_result(window);
    case Action::export_linearization:
      return export_linearization(window);
    case Action::import_linearization:
      return import_linearization(window);
    case Action::export_color_config:
      return export_color_config(window);
    case Action::import_color_config:
      return import_color_config_with_result(window);
    default:
      return report_command_failure(runtime_state, "Runtime side-effect target is missing.",
                                    "product_gui_runtime.side_effect_target_missing");
  }
}

// ---- Application settings -------------------------------------------------------------------

qtui::CommandResult ProductQtRuntimeService::show_filename_copies_with_result(
    const qtui::UiWindowContext& window) {
  // Loading comes before the dialog opens, so the operator does not edit values that could not be
  // saved afterwards. The other dialogs that use load_settings_to_save keep the same order.
  SettingsToSave loaded = load_settings_to_save(*this, window, "Filename/copies settings editing",
                                                "product_gui_runtime.filename_copies_load_failed");
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  // Starts as a copy of the stored section, so a field the dialog does not write keeps its stored
  // value.
  FilenameCopiesSettings edited = settings.filename_copies;
  if (!desktop.show_filename_copies_dialog)
    return report_not_available(runtime_state, "show_filename_copies_dialog");
  if (!desktop.show_filename_copies_dialog(settings.filename_copies, language_of(settings),
                                           edited)) {
    return cancelled("product_gui_runtime.filename_copies_cancelled",
                     "Filename/copies dialog cancelled.");
  }
  // The accepted fields are taken over one by one and the markers pass through normalisation
  // first. A new field in this section would not be saved until it is copied here too.
  settings.filename_copies.enabled = edited.enabled;
  settings.filename_copies.position = edited.position;
  settings.filename_copies.markers = normalize_filename_copy_markers(edited.markers);
  if (!save_and_apply(*this, settings)) {
    return report_command_failure(runtime_state, "Filename/copies settings could not be saved.",
                                  "product_gui_runtime.filename_copies_save_failed");
  }
  return report_command_success(runtime_state, "Filename/copies settings saved.",
                                "product_gui_runtime.settings_filename_copies");
}

// Edits the language and the display units together. The units travel as symbols, and both the
// stored and the chosen one are parsed and written back, so the dialog and the file get a symbol
// this program itself produces.
qtui::CommandResult ProductQtRuntimeService::show_language_settings_with_result(
    const qtui::UiWindowContext& window) {
  SettingsToSave loaded = load_settings_to_save(*this, window, "Language/units settings editing",
                                                "product_gui_runtime.language_load_failed");
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  const UiLanguage stored = parse_ui_language(settings.ui_language);
  const std::string units = display_units_symbol(parse_display_units(settings.display_units));
  UiLanguage chosen = stored;
  std::string chosen_units = units;
  if (!desktop.show_language_dialog)
    return report_not_available(runtime_state, "show_language_dialog");
  // The dialog gets the stored choice and the resolved language separately: the first is the value
  // being edited, the second the language the dialog itself is shown in.
  if (!desktop.show_language_dialog(stored, units, resolve_ui_language(stored), chosen,
                                    chosen_units)) {
    return cancelled("product_gui_runtime.language_cancelled", "Language/units dialog cancelled.");
  }
  settings.ui_language = ui_language_code(chosen);
  settings.display_units = display_units_symbol(parse_display_units(chosen_units));
  if (!save_and_apply(*this, settings)) {
    return report_command_failure(runtime_state, "Language/units settings could not be saved.",
                                  "product_gui_runtime.language_save_failed");
  }
  // Must follow the apply step, because the texts are to be made with the new language and units
  // and not with the old ones.
  refresh_display_texts(*this);
  return report_command_success(runtime_state, "Language/units settings saved.",
                                "product_gui_runtime.language");
}

// One dialog edits two records, the default nest mode in settings.json and the hot-folder settings
// in their own file. Both live copies are replaced only after both saves returned success. The
// accepted mode is then written to the open rows, and the preview is rebuilt if the mode differs
// from the stored one.
qtui::CommandResult ProductQtRuntimeService::show_nesting_settings_with_result(
    const qtui::UiWindowContext& window) {
  SettingsToSave loaded = load_settings_to_save(*this, window, "Nesting settings editing",
                                                "product_gui_runtime.nesting_load_failed");
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  // Normalising before the comparison keeps aliases from looking like a change. A stored "contour"
  // and a dialog result of "vector" both become "vector", so the preview is not rebuilt.
  const std::string stored_mode = normalize_nest_mode(settings.default_nesting_mode);
  NestingSettingsDialogRequest request;
  request.nest_mode = stored_mode;
  request.hot_folder = ryn::load_hotfolder_settings();
  request.language = language_of(settings);
  // The result starts with the request's values, so parts the dialog leaves alone come back as
  // they were.
  NestingSettingsDialogResult result{request.nest_mode, request.hot_folder};
  if (!desktop.show_nesting_settings_dialog)
    return report_not_available(runtime_state, "show_nesting_settings_dialog");
  if (!desktop.show_nesting_settings_dialog(request, result)) {
    return cancelled("product_gui_runtime.nesting_cancelled", "Nesting settings dialog cancelled.");
  }
  const std::string mode = normalize_nest_mode(result.nest_mode);
  const bool mode_unchanged = mode == stored_mode;
  settings.default_nesting_mode = mode;
  // hotfolder_settings.json is written only after settings.json was.
  if (!save_rip_settings(settings) ||
      !ryn::save_hotfolder_settings(result.hot_folder)) {
    return report_command_failure(
        runtime_state, "Nesting settings could not be saved; live settings were not changed.",
        "product_gui_runtime.nesting_save_failed");
  }
  // The runtime's view state is updated first, then the hot-folder session receives its settings
  // and synchronises.
  apply_settings_to_view_state(*this, settings);
  follow_saved_hot_folder_settings(*this, result.hot_folder);
  // The new default replaces the mode of every open file, nest and nest file, including a row that
  // had a different one. This happens even when the default itself did not change.
  for (qtui::PreparationRow& row : preparation_rows) {
    if (row.kind == "file" || row.kind == "nest" || row.kind == "nest_file") row.nest_mode = mode;
  }
  // Runs after the loop so that the labels are updated with the rows' new modes already in place.
  update_nest_file_count_labels(*this);
  // Rebuilding the preview is kept for a real mode change; otherwise refreshing the texts is
  // enough.
  if (mode_unchanged) {
    refresh_display_texts(*this);
  } else {
    hooks().rebuild_preview(*this);
  }
  return report_command_success(runtime_state, "Nesting settings saved.",
                                "product_gui_runtime.settings_nesting");
}

// Differs from the other dialogs in that it does not call load_settings_to_save: it never writes
// settings.json, so an unreadable one need not stop it. The window context is unused.
qtui::CommandResult ProductQtRuntimeService::show_hot_folder_settings_with_result(
    const qtui::UiWindowContext&) {
  const RipSettings settings = load_rip_settings();  // for the dialog's language only
  // A local copy. A cancelled dialog or a failed save drops it, and the session keeps the settings
  // it had.
  HotFolderSettings hot_folder = ryn::load_hotfolder_settings();
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_hot_folder_dialog) {
    return report_not_available(runtime_state, "show_hot_folder_dialog");
  }
  bool accepted = false;
  {
    // The operations hold the hot-folder session: they live only while the dialog is open.
    const CustomOutputFolderSetting output = custom_output_folder_setting();
    // The folder switch and path are copied from the live settings when the dialog opens, so the
    // operations work with the values of that moment.
    ProductGuiHotFolderOutputContext context;
    context.custom_output_folder_enabled = output.enabled;
    context.custom_output_folder_path = output.path;
    const HotFolderDialogOps ops = hotfolder_session.make_dialog_ops(std::move(context));
    // The same record is passed as input and as output, so the dialog's edits land directly in the
    // local copy.
    accepted = desktop.show_hot_folder_dialog(hot_folder, hot_folder, language_of(settings), &ops);
  }
  if (!accepted) {
    return cancelled("product_gui_runtime.hotfolder_cancelled", "Hot Folder dialog cancelled.");
  }
  // settings.json is not written: the dialog edits only the hot-folder record.
  if (!ryn::save_hotfolder_settings(hot_folder)) {
    return report_command_failure(runtime_state, "Hot Folder settings could not be saved.",
                                  "product_gui_runtime.hotfolder_save_failed");
  }
  // The last use of the record, so it is moved into the session. The block above has closed by
  // now, so the dialog's operations are gone before the session's settings are replaced.
  follow_saved_hot_folder_settings(*this, std::move(hot_folder));
  return report_command_success(runtime_state, "Hot Folder settings saved.",
                                "product_gui_runtime.settings_hotfolder");
}

// The dialog is also given the live job settings, but only the performance section is taken back.
// The edited values are normalised before they are saved, so the file and the running service
// receive the same normalised section. No preview is rebuilt or text refreshed afterwards.
qtui::CommandResult ProductQtRuntimeService::show_rip_performance_with_result(
    const qtui::UiWindowContext& window) {
  SettingsToSave loaded = load_settings_to_save(*this, window, "RIP performance settings editing",
                                                "product_gui_runtime.performance_load_failed");
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  RipPerformanceSettings edited = settings.rip_performance;
  if (!desktop.show_performance_dialog)
    return report_not_available(runtime_state, "show_performance_dialog");
  if (!desktop.show_performance_dialog(settings.rip_performance, job_settings,
                                       language_of(settings), edited)) {
    return cancelled("product_gui_runtime.performance_cancelled",
                     "RIP performance dialog cancelled.");
  }
  settings.rip_performance = normalize_rip_performance_settings(edited, 0);
  if (!save_and_apply(*this, settings)) {
    return report_command_failure(runtime_state, "RIP performance settings could not be saved.",
                                  "product_gui_runtime.performance_save_failed");
  }
  return report_command_success(runtime_state, "RIP performance settings saved.",
                                "product_gui_runtime.settings_performance");
}

// After the save the smallest sufficient refresh is chosen by comparing the section as loaded with
// the edited one. The checks run from the widest effect to the narrowest.
qtui::CommandResult ProductQtRuntimeService::show_sheet_labels_with_result(
    const qtui::UiWindowContext& window) {
  SettingsToSave loaded = load_settings_to_save(*this, window, "Sheet label settings editing",
                                                "product_gui_runtime.sheet_labels_load_failed");
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  const SheetAnnotationSettings old = settings.sheet_annotations;
  SheetAnnotationSettings edited = old;
  if (!desktop.show_sheet_annotations_dialog)
    return report_not_available(runtime_state, "show_sheet_annotations_dialog");
  if (!desktop.show_sheet_annotations_dialog(old, language_of(settings),
                                             parse_display_units(settings.display_units), edited)) {
    return cancelled("product_gui_runtime.sheet_labels_cancelled",
                     "Sheet labels dialog cancelled.");
  }
  settings.sheet_annotations = edited;
  if (!save_and_apply(*this, settings)) {
    return report_command_failure(runtime_state, "Sheet label settings could not be saved.",
                                  "product_gui_runtime.sheet_labels_save_failed");
  }
  // Example: a new label offset moves labels, so the nesting preview is rebuilt. A new label
  // colour alone leaves the layout as it is and rebuilds just the RIP output previews. With no
  // difference only the texts are refreshed. The order is needed because sheet_annotations_differ
  // is also true for layout changes.
  if (sheet_label_layout_differs(old, edited)) {
    hooks().rebuild_preview(*this);
  } else if (sheet_annotations_differ(old, edited)) {
    hooks().rebuild_rip_output_previews(*this);
  } else {
    refresh_display_texts(*this);
  }
  return report_command_success(runtime_state, "Sheet label settings saved.",
                                "product_gui_runtime.settings_sheet_labels");
}

// ---- Image processing -----------------------------------------------------------------------

qtui::CommandResult ProductQtRuntimeService::show_image_processing_with_result(
    const qtui::UiWindowContext& window) {
  // The steps are: load, edit, sort the change into kinds, check that Auto Crop can be switched
  // on, save, apply, then refresh as much as the kind of change requires. The sorting must happen
  // before the apply step, which overwrites the live settings it compares against.
  SettingsToSave loaded = load_settings_to_save(*this, window, "Image processing settings editing",
                                                "product_gui_runtime.image_processing_load_failed");
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  // The dialog starts from normalised values, and its result is normalised again below, so
  // out-of-range input is dealt with before it is compared or saved.
  const ImageProcessingSettings shown = normalize_image_processing_settings(settings.image_processing);
  ImageProcessingSettings edited = shown;
  if (!desktop.show_image_processing_dialog)
    return report_not_available(runtime_state, "show_image_processing_dialog");
  if (!desktop.show_image_processing_dialog(shown, edited, language_of(settings))) {
    return cancelled("product_gui_runtime.image_processing_cancelled",
                     "Image processing dialog cancelled.");
  }
  const ImageProcessingSettings updated = normalize_image_processing_settings(edited);
  settings.image_processing = updated;
  // The comparison base is what the service is using now, not what the file held, because the
  // refresh has to correct rows and previews made with the live values.
  const ImageProcessingSettings old = image_processing;
  // A copy of the old settings with the new Auto Crop switch, so that comparing it with updated
  // hides the switch itself. Example: off to on with an unchanged threshold gives crop_change
  // true, threshold_change false and other_change false. Changing the threshold from 2 to 5 makes
  // all three true.
  ImageProcessingSettings old_same_switch = old;
  old_same_switch.auto_crop_enabled = updated.auto_crop_enabled;
  const bool crop_change = auto_crop_settings_differ(old, updated);
  const bool threshold_change = auto_crop_settings_differ(old_same_switch, updated);
  const bool other_change = image_processing_settings_differ(old_same_switch, updated);
  const bool switched = old.auto_crop_enabled != updated.auto_crop_enabled;

  // Switching on with an unchanged threshold reuses the analysis the rows already have, so that
  // must be available for them. With a new threshold every row is probed again below, and the
  // check is not needed. It stands before the save, so a refusal leaves both the file and the live
  // settings as they were.
  if (switched && updated.auto_crop_enabled && !threshold_change) {
    std::string text;
    if (!hooks().describe_auto_crop_unavailable_rows(*this, text)) {
      // The hook's text names the reason; the general sentence is used when it gives none.
      return make_failed_result(
          "product_gui_runtime.auto_crop_analysis_unavailable",
          text.empty() ? "Auto Crop analysis is not ready for all open files." : text);
    }
  }
  if (!save_rip_settings(settings)) {
    return report_command_failure(runtime_state, "Image processing settings could not be saved.",
                                  "product_gui_runtime.image_processing_save_failed");
  }
  apply_settings_to_view_state(*this, settings);
  // Each entry here carries its own copy of the image processing settings. The two crop values are
  // pushed into all of them, while their other effect values stay as they were apart from
  // normalisation.
  if (crop_change) {
    for (auto& [id, effect] : preview_effect_settings) {
      (void)id;
      effect.settings.auto_crop_enabled = updated.auto_crop_enabled;
      effect.settings.transparency_threshold_pct = updated.transparency_threshold_pct;
      effect.settings = normalize_image_processing_settings(effect.settings);
    }
  }
  // A bare flip of the Auto Crop switch does not count as other_change, so the preview cache
  // survives it. A threshold change does count.
  if (other_change) hooks().clear_preview_cache(*this);
  if (crop_change) {
    // New metadata is needed when the threshold changed, since the earlier analysis was made for
    // the old one. When just the switch moved, the rows are refreshed from the metadata they have,
    // for the new switch position.
    if (!switched || threshold_change) {
      hooks().reprobe_all_row_metadata(*this);
    } else {
      hooks().refresh_rows_from_meta(*this, updated.auto_crop_enabled);
    }
    // The rows' processed state is brought up to date before the preview is rebuilt, after their
    // metadata in the branch above. The next branch keeps the same order without the metadata
    // step.
    hooks().refresh_all_rows_processed_state(*this);
    hooks().rebuild_preview(*this);
  } else if (other_change) {
    hooks().refresh_all_rows_processed_state(*this);
    hooks().rebuild_preview(*this);
  } else {
    refresh_display_texts(*this);
  }
  const char* message = "Image processing settings saved.";
  // Switching Auto Crop on or off replaces the general message, even if other settings were
  // changed in the same dialog.
  if (switched) {
    message = updated.auto_crop_enabled
                  ? "Auto Crop is preparing all open processed files."
                  : "Auto Crop disabled; processed files keep their full frame.";
  }
  return report_command_success(runtime_state, message,
                                "product_gui_runtime.settings_image_processing");
}

// ---- Job and printer settings ---------------------------------------------------------------

qtui::CommandResult ProductQtRuntimeService::show_default_job_settings_with_result(
    const qtui::UiWindowContext& window) {
  // Both files must be readable, hence the final true: the RIP settings provide the units and
  // language, the job settings are what is edited. Only the job settings are written back.
  const SettingsToSave loaded =
      load_settings_to_save(*this, window, "Default job settings editing",
                            "product_gui_runtime.default_job_load_failed", true);
  if (!loaded.settings) return loaded.refused;
  const RipSettings& settings = *loaded.settings;
  const JobSettings& stored = loaded.job;
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  JobSettingsDialogRequest request;
  // Target kind 0 stands for the defaults, without a row title or an override.
  // show_job_settings_for_row sends 1 or 2 instead.
  request.target_kind = 0;
  request.settings = stored;
  request.display_units = parse_display_units(settings.display_units);
  request.language = language_of(settings);
  JobSettingsDialogResult result;
  result.settings = stored;
  if (!desktop.show_job_settings_dialog) {
    return report_not_available(runtime_state, "show_job_settings_dialog");
  }
  // The owner window is disabled while the dialog runs. The lambda captures by reference, which
  // works because request and result outlive the call.
  const bool accepted = run_modal_with_owner_disabled(
      desktop.windows.get(), window.native_window_id,
      [&] { return desktop.show_job_settings_dialog(request, result); });
  if (!accepted) {
    return cancelled("product_gui_runtime.default_job_cancelled",
                     "Default job settings dialog cancelled.");
  }
  if (!save_job_settings_to_user_config(result.settings)) {
    return report_command_failure(runtime_state, "Default job settings could not be saved.",
                                  "product_gui_runtime.default_job_save_failed");
  }
  // The live defaults change only after the save. The geometry check below compares the values as
  // loaded from the file with the accepted ones, and only a difference there rebuilds the preview.
  job_settings = result.settings;
  if (sheet_geometry_differs(stored, result.settings)) {
    hooks().rebuild_preview(*this);
  } else {
    refresh_display_texts(*this);
  }
  return report_command_success(runtime_state, "Default job settings saved.",
                                "product_gui_runtime.default_job_settings");
}

// Edits the override of one file or nest row, keyed by row id. Nothing is written to disk: the
// override lives in the service's job_settings_overrides. The service's current defaults are shown
// beside it, so no settings file is loaded either.
qtui::CommandResult ProductQtRuntimeService::show_job_settings_for_row(
    const std::string& row_id, const qtui::UiWindowContext& window) {
  // This pointer is good only until the dialog opens, since the row list can change while it is
  // open. What is needed later is copied into the request, and afterwards the row is looked up
  // again by id.
  const qtui::PreparationRow* row = find_row(row_id);
  if (row == nullptr) {
    return make_failed_result("product_gui_runtime.job_settings_target_missing",
                              "Job settings target row is missing.");
  }
  if (row->kind == "nest_file") {
    return make_failed_result("product_gui_runtime.job_settings_nested_file_unsupported",
                              "Nested files use the nest job settings override.");
  }
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  JobSettingsDialogRequest request;
  request.target_kind = row->kind == "nest" ? 2 : 1;
  request.target_title = row->title;
  request.settings = job_settings;
  const auto found = job_settings_overrides.find(row_id);
  // Without an entry current_override keeps its initial state, which tells the dialog that the row
  // follows the defaults.
  if (found != job_settings_overrides.end()) request.current_override = found->second;
  request.display_units = parse_display_units(rip_settings.display_units);
  request.language = ui_language();
  JobSettingsDialogResult result;
  result.settings = job_settings;
  if (!desktop.show_job_settings_dialog) {
    return report_not_available(runtime_state, "show_job_settings_dialog");
  }
  const bool accepted = run_modal_with_owner_disabled(
      desktop.windows.get(), window.native_window_id,
      [&] { return desktop.show_job_settings_dialog(request, result); });
  if (!accepted) {
    return cancelled("product_gui_runtime.job_settings_cancelled", "Job settings dialog cancelled.");
  }
  // The work behind the window went on while the dialog was open (a hot-folder row ripped and
  // removed): an override is kept only for a row that is still there.
  if (find_row(row_id) == nullptr) {
    return report_command_failure(runtime_state,
                                  "Job settings of " + row_display_name_of(request.target_title, row_id) +
                                      " were not changed: the row left the list while its dialog was open.",
                                  "product_gui_runtime.job_settings_target_missing");
  }
  // An override is stored only if it is switched on and a value came back. Otherwise the entry is
  // erased, which does nothing when there was none, and the row follows the defaults again.
  if (result.override_enabled && result.has_override) {
    job_settings_overrides[row_id] = result.override_value;
  } else {
    job_settings_overrides.erase(row_id);
  }
  // The metadata is probed anew and both preview caches are emptied before the rebuild, so that
  // the new preview is not put together from pictures made with the previous job settings.
  hooks().reprobe_all_row_metadata(*this);
  hooks().clear_detail_preview_cache(*this);
  hooks().clear_preview_cache(*this);
  hooks().rebuild_preview(*this);
  return report_command_success(runtime_state,
                                result.override_enabled ? "Job settings override applied."
                                                        : "Job settings override removed.",
                                "product_gui_runtime.job_settings");
}

qtui::CommandResult ProductQtRuntimeService::show_printer_settings_with_result(
    const qtui::UiWindowContext& window) {
  // Loads both files, like the default job settings, but saves only the job settings. The RIP
  // settings supply the dialog's language and are passed on if a colour map is to be printed.
  const SettingsToSave loaded = load_settings_to_save(
      *this, window, "Printer settings editing", "product_gui_runtime.printer_load_failed", true);
  if (!loaded.settings) return loaded.refused;
  const RipSettings& settings = *loaded.settings;
  const JobSettings& stored = loaded.job;
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  PrinterSettingsDialogResult result;
  result.settings = stored;
  if (!desktop.show_printer_settings_dialog)
    return report_not_available(runtime_state, "show_printer_settings_dialog");
  if (!desktop.show_printer_settings_dialog(stored, language_of(settings), result)) {
    return cancelled("product_gui_runtime.printer_cancelled", "Printer settings dialog cancelled.");
  }
  // Only the device, the print mode and the two channel settings are taken from the dialog. Every
  // other job setting keeps its loaded value, whatever the dialog's result holds. A further
  // printer field has to be copied here to be saved.
  JobSettings saved = stored;
  saved.device = result.settings.device;
  saved.print_mode = result.settings.print_mode;
  saved.output_channel_map = result.settings.output_channel_map;
  saved.extra_output_channels_enabled = result.settings.extra_output_channels_enabled;
  if (!save_job_settings_to_user_config(saved)) {
    return report_command_failure(runtime_state, "Printer settings could not be saved.",
                                  "product_gui_runtime.printer_save_failed");
  }
  job_settings = saved;
  // The printer settings are already saved and live at this point. The command then returns the
  // result of the colour map step, so a failure there does not undo the saved settings.
  if (result.print_color_map) {
    return hooks().output_channel_color_map_with_result(*this, window, settings, saved);
  }
  return report_command_success(runtime_state, "Printer settings saved.",
                                "product_gui_runtime.printer_settings_dialog");
}

// ---- Linearisation --------------------------------------------------------------------------

qtui::CommandResult ProductQtRuntimeService::show_draft_linearization_with_result(
    const qtui::UiWindowContext& window) {
  // The dialog hook is tested before anything is loaded, so a desktop without it reports that and
  // does not raise a message about the settings file.
  if (!product_gui_runtime_desktop().show_draft_linearization_dialog) {
    return report_not_available(runtime_state, "show_draft_linearization_dialog");
  }
  // The dialog edits the service's copy, but only while settings.json may be saved over.
  const SettingsToSave loaded =
      load_settings_to_save(*this, window, "Draft linearization editing",
                            "product_gui_runtime.draft_linearization_load_failed");
  if (!loaded.settings) return loaded.refused;
  // The edit starts from the live settings. The loaded copy serves only as proof that the file is
  // readable, and its values are not used. On success the whole edited copy is saved and applied,
  // so the file then holds the service's settings.
  RipSettings edited = rip_settings;
  // A local copy of the job settings for the dialog. This method neither saves it nor writes it
  // back to the service.
  std::optional<JobSettings> job = job_settings;
  if (!run_draft_linearization_dialog(product_gui_runtime_desktop(), window.native_window_id,
                                      edited, ui_language(), job)) {
    return cancelled("product_gui_runtime.draft_linearization_cancelled",
                     "Draft linearization dialog cancelled.");
  }
  if (!save_and_apply(*this, edited)) {
    return report_command_failure(runtime_state,
                                  "Draft linearization settings could not be saved.",
                                  "product_gui_runtime.draft_linearization_save_failed");
  }
  return report_command_success(runtime_state, "Draft linearization applied.",
                                "product_gui_runtime.draft_linearization");
}

qtui::CommandResult ProductQtRuntimeService::show_linearization_settings_with_result(
    const qtui::UiWindowContext& window) {
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_linearization_dialog)
    return report_not_available(runtime_state, "show_linearization_dialog");
  // The dialog edits the service's copy, but only while settings.json may be saved over.
  const SettingsToSave loaded =
      load_settings_to_save(*this, window, "Linearization settings editing",
                            "product_gui_runtime.linearization_load_failed");
  if (!loaded.settings) return loaded.refused;
  // As in the draft dialog, a copy of the live settings is edited, so a cancelled dialog or a
  // failed save leaves the service unchanged.
  RipSettings edited = rip_settings;
  if (!desktop.show_linearization_dialog(window.native_window_id, edited, job_settings,
                                         ui_language())) {
    return cancelled("product_gui_runtime.linearization_cancelled",
                     "Linearization dialog cancelled.");
  }
  if (!save_and_apply(*this, edited)) {
    return report_command_failure(runtime_state, "Linearization settings could not be saved.",
                                  "product_gui_runtime.linearization_save_failed");
  }
  return report_command_success(runtime_state, "Linearization applied.",
                                "product_gui_runtime.linearization");
}

// Called by the wizard through its apply_session callback. It loads settings.json afresh, lets the
// session write its result into that copy, saves the job and RIP settings and then applies them.
// On false, error holds the text to show and the live settings are unchanged.
bool ProductQtRuntimeService::apply_linearization_wizard_result(
    LinearizationWizardSession& session, std::string& error) {
  error.clear();
  // An unreadable settings file is left as it is: writing the result over defaults would lose
  // every other setting it holds.
  std::optional<RipSettings> loaded =
      load_rip_settings_for_saving("Saving the linearization wizard result", error);
  if (!loaded) return false;
  const JobSettings job = job_settings;
  session.apply_result_to_settings(*loaded);
  // Both saves are tried before either result is examined, so a failed job save does not keep the
  // RIP settings from being written.
  const bool job_saved = save_job_settings_to_user_config(job);
  const bool settings_saved = save_rip_settings(*loaded);
  if (!job_saved || !settings_saved) {
    error = "Linearization wizard result was calculated, but settings could not be saved.";
    return false;
  }
  job_settings = job;
  // The file's freshly loaded settings, with the wizard's result added, become the live ones.
  // Values that were only in the service's earlier copy are replaced by those of the file.
  apply_settings_to_view_state(*this, *loaded);
  return true;
}

// Gives the wizard a table of callbacks through which it reaches file selection, chart printing,
// the two linearisation dialogs, saving and status reports, then runs it. The callbacks hold this
// service by pointer, so it must exist as long as they can be called.
qtui::CommandResult ProductQtRuntimeService::show_linearization_wizard_with_result(
    const qtui::UiWindowContext& window) {
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_linearization_wizard) {
    return report_not_available(runtime_state, "show_linearization_wizard");
  }
  const std::uint64_t owner = window.native_window_id;
  LinearizationWizardCallbacks callbacks;
  callbacks.choose_files = [owner](const std::string& title, std::vector<std::string>& paths) {
    const ProductGuiRuntimeDesktop& d = product_gui_runtime_desktop();
    // Built once, on the first call, and reused afterwards.
    static const std::string filter =
        filter_entry("Supported files", input_dialog_patterns(kInputDialogCharts)) +
        filter_list("All files\0*.*\0");
    // A missing file dialog gives the same false as a cancelled one. An empty title is replaced by
    // a general one.
    return d.choose_open_files &&
           d.choose_open_files(owner, title.empty() ? "Select files" : title, filter, paths);
  };
  // Forwards to the hook that runs the RIP, with the settings the wizard passes in and not the
  // service's own. The outputs, message and error are filled through the references.
  callbacks.print_charts = [this](const std::vector<std::string>& charts, const RipSettings& rip,
                                  const JobSettings& job, const std::string& name_suffix,
                                  const std::function<void(const std::string&)>& progress,
                                  std::vector<std::string>& outputs, std::string& message,
                                  std::string& error) {
    return hooks().run_linearization_wizard_rip(*this, charts, rip, job, name_suffix, progress,
                                                outputs, message, error);
  };
  // This and the next callback edit the settings object the wizard hands over. Neither saves nor
  // applies it; lasting changes go through apply_session.
  callbacks.edit_draft_linearization = [this, owner](RipSettings& settings) {
    std::optional<JobSettings> job = job_settings;
    return run_draft_linearization_dialog(product_gui_runtime_desktop(), owner, settings,
                                          ui_language(), job);
  };
  callbacks.edit_linearization = [this, owner](RipSettings& settings) {
    const ProductGuiRuntimeDesktop& d = product_gui_runtime_desktop();
    // Here a missing dialog counts as not accepted, while the menu command reports it as not
    // available.
    return d.show_linearization_dialog &&
           d.show_linearization_dialog(owner, settings, job_settings, ui_language());
  };
  callbacks.apply_session = [this](LinearizationWizardSession& session, std::string& error) {
    return apply_linearization_wizard_result(session, error);
  };
  // Empty texts are dropped, so the wizard cannot blank the status line through this callback. The
  // log callback below ignores them in the same way.
  callbacks.report_status = [this](const std::string& text) {
    if (!text.empty()) set_runtime_status_text(runtime_state, text);
  };
  callbacks.report_log_line = [this](const std::string& text) {
    if (!text.empty()) runtime_state.append_log_line(text);
  };
  // The command reports success once the wizard returns, whether or not a result was applied.
  // Failures inside the wizard reach it through the callbacks' error texts.
  desktop.show_linearization_wizard(owner, rip_settings, job_settings, callbacks, ui_language());
  return report_command_success(runtime_state, "Linearization wizard dialog completed.",
                                "product_gui_runtime.linearization_wizard");
}

}  // namespace ryn::gui::runtime
