// Colour-config and linearisation packages: export, import, and the first-launch offer of the
// colour configs that come with the program.

#include <filesystem>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "color/color_package.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/ui_text.h"
#include "core/utf8_path.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/settings_commands.h"
#include "runtime/core/side_effect_executor.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "settings/settings_paths.h"

namespace ryn::gui::runtime {

namespace {

using qtui::CommandResult;

// Built once and returned by reference; the static keeps that reference valid until the program
// ends. The literal holds a label and its pattern separated by a NUL character.
const std::string& color_config_filter() {
  static const std::string filter = filter_list("RYN Color Config (*.ryncolor)\0*.ryncolor\0");
  return filter;
}

const std::string& linearization_filter() {
  static const std::string filter = filter_list("RYN Linearization (*.rynlin)\0*.rynlin\0");
  return filter;
}

// False means either that no save dialog is installed or that the user closed it; callers treat
// both as cancelled and must use path only after true. The suffix is given without its dot, and
// name is the proposed file name.
bool choose_save(std::uint64_t parent, const char* title, const std::string& filter,
                 const char* suffix, const char* name, std::string& path) {
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  return desktop.choose_save_file &&
         desktop.choose_save_file(parent, title, filter, suffix, name, path);
}

// The counterpart for reading, with the same meaning of false; it proposes no suffix or file name.
bool choose_open(std::uint64_t parent, const char* title, const std::string& filter,
                 std::string& path) {
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  return desktop.choose_open_file && desktop.choose_open_file(parent, title, filter, path);
}

// A package that could not be read or written: the reason reaches the operator in a message box
// over the window and, with the file, in the log; the result carries the reason as it is.
CommandResult package_failure(ProductQtRuntimeService& service, std::uint64_t parent,
                              const char* title, const std::string& path, std::string message,
                              std::string code) {
  // For an import of "/tmp/a.ryncolor" the line becomes "[ERROR] Import Color Config failed for
  // /tmp/a.ryncolor: " and the reason. An empty path leaves out the "for" part.
  std::string line = std::string("[ERROR] ") + title + " failed";
  if (!path.empty()) line += " for " + absolute_normal_path_utf8(path);
  // Logged before the box opens, so the record depends neither on a box being available nor on the
  // user closing it.
  service.runtime_state.append_log_line(line + ": " + message);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (desktop.show_message_box) {
    // A copy, because the path is appended for display while message itself is still needed for
    // the result below.
    std::string text = message;
    if (!path.empty()) text += "\n\n" + absolute_normal_path_utf8(path);
    desktop.show_message_box(parent, title, text, kDesktopMessageWarning);
  }
  return report_command_failure(service.runtime_state, std::move(message), std::move(code));
}

}  // namespace

// The writer is a parameter, so the dialog and the reporting work with whichever writer is given;
// the service method of the same purpose passes the real one. What is exported are the settings
// the service holds in memory, not those in the settings files.
qtui::CommandResult export_color_config_with_writer(ProductQtRuntimeService& service,
                                                    const qtui::UiWindowContext& window,
                                                    const SettingsPackageWriter& writer) {
  std::string path;
  if (!choose_save(window.native_window_id, "Export Color Config", color_config_filter(),
                   "ryncolor", "color_config.ryncolor", path)) {
    return cancelled_command_result("Color config export cancelled.",
                                    "product_gui_runtime.export_color_config_cancelled");
  }
  const JobSettings job = service.job_settings;
  std::string error;
  // A false return is the failure signal. The error text is optional: when the writer leaves it
  // empty, a general sentence takes its place.
  if (!writer(path, service.rip_settings, job, &error)) {
    return package_failure(service, window.native_window_id, "Export Color Config", path,
                           error.empty() ? "Color config export failed." : error,
                           "product_gui_runtime.export_color_config_failed");
  }
  return report_command_success(service.runtime_state, "Color config exported.",
                                "product_gui_runtime.export_color_config");
}

// Follows the same steps as the colour-config export, but also turns an exception from the writer
// into an ordinary failed result.
qtui::CommandResult export_linearization_with_writer(ProductQtRuntimeService& service,
                                                     const qtui::UiWindowContext& window,
                                                     const SettingsPackageWriter& writer) {
  std::string path;
  if (!choose_save(window.native_window_id, "Export Linearization", linearization_filter(),
                   "rynlin", "linearization.rynlin", path)) {
    return cancelled_command_result("Linearization export cancelled.",
                                    "product_gui_runtime.export_linearization_cancelled");
  }
  const JobSettings job = service.job_settings;
  std::string error;
  // Starts as false so that a writer which throws before returning counts as failed without
  // further handling.
  bool written = false;
  // The linearisation writer lets an invalid ICC section (and a text the JSON library refuses)
  // reach its caller; that is the writer's failure, reported with its text.
  try {
    written = writer(path, service.rip_settings, job, &error);
  } catch (const std::exception& e) {
    // Replaces whatever the writer had already put into error, so the operator sees the reason of
    // the exception.
    error = e.what();
  } catch (...) {
    // An exception of unknown type has no text. Clearing error removes a half-finished message and
    // lets the general sentence below be used.
    error.clear();
  }
  if (!written) {
    return package_failure(service, window.native_window_id, "Export Linearization", path,
                           error.empty() ? "Linearization export failed." : error,
                           "product_gui_runtime.export_linearization_failed");
  }
  return report_command_success(service.runtime_state, "Linearization exported.",
                                "product_gui_runtime.export_linearization");
}

qtui::CommandResult ProductQtRuntimeService::export_color_config(
    const qtui::UiWindowContext& window) {
  return export_color_config_with_writer(*this, window, &write_color_config_package);
}

qtui::CommandResult ProductQtRuntimeService::export_linearization(
    const qtui::UiWindowContext& window) {
  return export_linearization_with_writer(*this, window, &write_linearization_package);
}

// Handles only the file choice. Reading, saving and the reporting of failures belong to
// import_color_config, which the first-launch offer uses as well.
qtui::CommandResult ProductQtRuntimeService::import_color_config_with_result(
    const qtui::UiWindowContext& window) {
  std::string path;
  if (!choose_open(window.native_window_id, "Import Color Config", color_config_filter(), path)) {
    return cancelled_command_result("Color config import cancelled.",
                                    "product_gui_runtime.import_color_config_cancelled");
  }
  return import_color_config(window, path, "Color config imported.",
                             "product_gui_runtime.import_color_config");
}

// Works in a fixed order: check that the stored files can be saved over, read the package into
// separate objects, save both files, and only then change the service. Until both saves have
// succeeded, the settings in memory stay as they were. The message and code arguments are used for
// success only; failures have their own.
qtui::CommandResult ProductQtRuntimeService::import_color_config(
    const qtui::UiWindowContext& window, const std::string& path, const std::string& message,
    const std::string& code) {
  // Both files are saved over: neither may be one that could not be read.
  std::string refusal;
  // The stored settings serve as a check and for finding the job settings; the import itself
  // starts from the settings in memory. The job check dereferences stored, so it must come after
  // the test for an empty optional.
  const std::optional<RipSettings> stored =
      load_rip_settings_for_saving("Color config import", refusal);
  if (!stored || !load_job_settings_for_saving(*stored, "Color config import", refusal)) {
    // The path is left empty because the trouble lies with the stored settings and not with the
    // chosen package, which the message would otherwise name.
    return package_failure(*this, window.native_window_id, "Import Color Config", {}, refusal,
                           "product_gui_runtime.import_color_config_load_failed");
  }
  // Separate targets for the import: if the package is refused halfway, these are discarded and
  // the service's own settings are untouched.
  RipSettings new_rip;
  JobSettings new_job;
  ColorConfigImportReport report;
  std::string error;
  const JobSettings current_job = job_settings;
  if (!import_color_config_package(path, rip_settings, current_job, new_rip, new_job, &report,
                                   &error)) {
    return package_failure(*this, window.native_window_id, "Import Color Config", path,
                           error.empty() ? "Color config import failed." : error,
                           "product_gui_runtime.import_color_config_failed");
  }
  // Both files are always attempted, job settings first.
  const bool job_saved = save_job_settings_to_user_config(new_job);
  // Kept as a statement of its own: joined to the job save with &&, it would be skipped whenever
  // that save failed.
  const bool rip_saved = save_rip_settings(new_rip);
  // One failed save is enough to report failure and to leave the settings in memory unchanged.
  if (!job_saved || !rip_saved) {
    return package_failure(*this, window.native_window_id, "Import Color Config", path,
                           "Color config imported, but settings could not be saved.",
                           "product_gui_runtime.import_color_config_save_failed");
  }
  // Job settings and RIP settings must both be in place before the preview is rebuilt, because the
  // hook receives only the service and has to find the new values there.
  job_settings = new_job;
  apply_settings_to_view_state(*this, new_rip);
  hooks().rebuild_preview(*this);
  // Reached only after a complete import, so the log does not list profiles for one that was
  // reported as failed.
  for (const std::string& profile : report.imported_profile_paths) {
    runtime_state.append_log_line("Imported ICC profile: " + absolute_normal_path_utf8(profile));
  }
  return report_command_success(runtime_state, message, code);
}

// Concerns the RIP settings alone: the job settings file is neither checked nor saved. As with the
// colour config, the service changes only after the save has succeeded.
qtui::CommandResult ProductQtRuntimeService::import_linearization(
    const qtui::UiWindowContext& window) {
  std::string path;
  if (!choose_open(window.native_window_id, "Import Linearization", linearization_filter(),
                   path)) {
    return cancelled_command_result("Linearization import cancelled.",
                                    "product_gui_runtime.import_linearization_cancelled");
  }
  std::string refusal;
  // Only success matters here; the loaded settings are discarded, and the package is read on top
  // of the settings in memory.
  if (!load_rip_settings_for_saving("Linearization import", refusal)) {
    return package_failure(*this, window.native_window_id, "Import Linearization", {}, refusal,
                           "product_gui_runtime.import_linearization_load_failed");
  }
  RipSettings imported;
  std::string error;
  // Read into a separate object, so a refused package leaves rip_settings as it was.
  if (!read_linearization_package(path, rip_settings, imported, &error)) {
    return package_failure(*this, window.native_window_id, "Import Linearization", path,
                           error.empty() ? "Linearization import failed." : error,
                           "product_gui_runtime.import_linearization_failed");
  }
  if (!save_rip_settings(imported)) {
    return package_failure(*this, window.native_window_id, "Import Linearization", path,
                           "Linearization imported, but settings could not be saved.",
                           "product_gui_runtime.import_linearization_save_failed");
  }
  apply_settings_to_view_state(*this, imported);
  return report_command_success(runtime_state, "Linearization imported.",
                                "product_gui_runtime.import_linearization");
}

// ---- First-launch offer ---------------------------------------------------------------------

const std::vector<ColorConfigPresetEntry>& bundled_color_config_presets() {
  // The prompt takes entries 0 and 1 by index as its first and second option, so both must exist
  // and their order decides which option is which. An entry's choice_id is what the decision file
  // records, and its file_name is looked up in the color_configs folder.
  static const std::vector<ColorConfigPresetEntry> presets = {
      {"i3200_6pass_standard", "i3200 6-pass Standard",
       "i3200 6-pass Standard.ryncolor"},
      {"i3200_6pass_vivid", "i3200 6-pass Vivid", "i3200 6-pass Vivid.ryncolor"},
  };
  return presets;
}

// The decision lies beside the settings file: "/cfg/settings.json" gives
// "/cfg/first_launch_color_config_prompt.json". An empty result means there is no place for it;
// the existence test then answers false and the writer does nothing.
std::filesystem::path first_launch_color_config_prompt_path() {
  const std::string settings = rip_settings_path();
  if (settings.empty()) return {};
  // The last fallback of the settings path is a bare file name in the working folder: no place
  // for the decision.
  const std::filesystem::path folder = utf8_path(settings).parent_path();
  if (folder.empty()) return {};
  return folder / "first_launch_color_config_prompt.json";
}

// The error_code form of exists does not throw for file system errors, so a path that cannot be
// examined counts as absent, as does an empty one. The kind of entry is not checked: a folder of
// that name counts too.
bool config_entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// The ordered JSON type keeps the keys in the order they are set, and dump(2) indents by two
// spaces. A null choice is recorded as "unknown". The JSON library throws for text that is not
// valid UTF-8; write_first_launch_color_config_state catches that.
std::string first_launch_color_config_state_text(const BuildIdentity& identity,
                                                 const char* choice) {
  nlohmann::ordered_json state;
  state["app_version"] = identity.version;
  state["build_id"] = identity.build_id;
  state["choice"] = choice != nullptr ? choice : "unknown";
  state["schema_version"] = 1;
  return state.dump(2);
}

// Best effort: a failure becomes a warning in the log and does not reach the caller, so the
// outcome of the offer stands even if it could not be recorded. With no place for the file it
// returns without a warning.
void write_first_launch_color_config_state(const char* choice) {
  try {
    const std::filesystem::path path = first_launch_color_config_prompt_path();
    if (path.empty()) return;
    const std::string text = first_launch_color_config_state_text(build_identity(), choice);
    // Replaced whole: nothing reaches a FIFO, a link or another name of the file at its name.
    std::string error;
    // Thrown so that a failed write ends in the same warning as the other errors.
    if (!write_file_atomically(path_utf8(path), text, &error)) throw std::runtime_error(error);
  } catch (const std::exception& error) {
    Logger::warn("Could not write first-launch color config marker: ", error.what());
  }
}

// Answers yes only for a first launch with something to offer: no settings file under either
// folder name, no recorded decision, and at least one preset file present. It asks nothing and
// writes nothing.
bool should_offer_bundled_color_config(const std::filesystem::path& preset_folder) {
  // Only probed: resolving the folders must not create an empty legacy folder.
  for (const char* folder : {"QELVO", "RYN_RIP"}) {
    const std::string home = config_home_path(folder);
    if (!home.empty() && config_entry_exists(utf8_path(home) / "settings.json")) return false;
  }
  if (config_entry_exists(first_launch_color_config_prompt_path())) return false;
  // One preset file is enough; the prompt itself marks the other as unavailable.
  for (const ColorConfigPresetEntry& preset : bundled_color_config_presets()) {
    if (config_entry_exists(preset_folder / utf8_path(preset.file_name))) return true;
  }
  return false;
}

// Uses the same color_configs folder beside the executable from which the prompt later takes its
// files.
bool should_offer_bundled_color_config() {
  return should_offer_bundled_color_config(
      product_gui_platform_services().executable_directory() / "color_configs");
}

// Shows the offer, imports the chosen preset and records the outcome. Having nothing to do and
// being skipped are both reported as success with the skipped text; only a failed import gives a
// failed result.
qtui::CommandResult ProductQtRuntimeService::prompt_first_launch_color_config(
    const qtui::UiWindowContext& window) {
  const UiLanguage language = ui_language();
  const std::string skipped = ui_text(26, language);
  // Tested here as well as in should_offer_bundled_color_config, so a direct call does not ask
  // again once a decision is recorded.
  if (config_entry_exists(first_launch_color_config_prompt_path())) {
    return report_command_success(runtime_state, skipped,
                                  "product_gui_runtime.first_launch_color_config_already_decided");
  }
  ProductGuiPlatformServices& platform = product_gui_platform_services();
  const std::filesystem::path folder = platform.executable_directory() / "color_configs";
  const std::vector<ColorConfigPresetEntry>& presets = bundled_color_config_presets();
  std::vector<std::filesystem::path> paths;
  std::vector<bool> available;
  // paths and available are filled together, so an index means the same preset in both and in
  // presets.
  for (const ColorConfigPresetEntry& preset : presets) {
    paths.push_back(folder / utf8_path(preset.file_name));
    available.push_back(config_entry_exists(paths.back()));
  }
  // No decision is written in this case, because the user was not asked; the marker alone will not
  // block a later offer.
  if (!available[0] && !available[1]) {
    runtime_state.append_log_line(
        "[WARN] Bundled color config prompt skipped: color_configs not found.");
    return report_command_success(runtime_state, skipped,
                                  "product_gui_runtime.first_launch_color_config_missing");
  }
  ProductGuiColorConfigChoiceRequest request;
  request.parent_window_id = window.native_window_id;
  request.title = ui_text(21, language);
  request.text = ui_text(22, language);
  request.first_option_label = color_config_display_name(presets[0]);
  request.second_option_label = color_config_display_name(presets[1]);
  request.skip_label = ui_text(23, language);
  // Both labels are passed even if one file is missing; the flags tell the dialog which options
  // can be chosen.
  request.first_option_available = available[0];
  request.second_option_available = available[1];
  const std::int32_t answer = platform.choose_color_config(request);
  // The list size stands for "nothing chosen", which is 2 with two presets. If only the second
  // file exists, the first-option answer leaves 2 and counts as skipped, while the second-option
  // answer gives 1.
  std::size_t chosen = presets.size();
  if (answer == kColorConfigFirstOption && available[0]) chosen = 0;
  if (answer == kColorConfigSecondOption && available[1]) chosen = 1;
  if (chosen == presets.size()) {
    // An answer that names no available preset is stored as a decision, so the offer does not
    // return at the next start.
    write_first_launch_color_config_state("skipped");
    return report_command_success(runtime_state, skipped,
                                  "product_gui_runtime.first_launch_color_config_skipped");
  }
  // A failure inside this call has already been logged and, where a message box is available,
  // shown with its detailed reason.
  CommandResult result = import_color_config(
      window, path_utf8(paths[chosen]), ui_text(24, language),
      "product_gui_runtime.first_launch_color_config_imported");
  if (result.status == 0) {
    write_first_launch_color_config_state(presets[chosen].choice_id.c_str());
    return result;
  }
  // A failed import is recorded too, so the offer is not repeated at each start; the user can
  // still import a package by command.
  write_first_launch_color_config_state("import_failed");
  // Only the message is replaced, by the text in the user's language; the result keeps its failing
  // status.
  result.message = ui_text(25, language);
  return result;
}

}  // namespace ryn::gui::runtime
