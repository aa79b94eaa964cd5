#pragma once

// The pure pieces of the settings commands: the change tests that decide what a saved settings
// change refreshes, the message of a settings operation that cannot start, and the first-launch
// offer of the bundled colour configs (its presets, its decision file and the start-up test).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/build_identity.h"
#include "runtime/core/runtime_results.h"
#include "settings/image_processing.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "settings/sheet_annotation.h"

namespace ryn::qtui {
struct UiWindowContext;
}  // namespace ryn::qtui

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Makes the settings the service's current ones and derives from them its effective image
// processing, the default nest mode, the output mode name, the display units and the preview
// background. Every command that saved settings.json applies what it saved through this.
void apply_settings_to_view_state(ProductQtRuntimeService& service, const RipSettings& settings);

// The tolerance of every settings change test.
inline constexpr float kSettingsFloatTolerance = 0.0001f;

// Finite values differ by more than the tolerance; otherwise unless equal (a NaN always differs,
// equal infinities do not).
bool settings_float_differs(float a, float b, float tolerance = kSettingsFloatTolerance);

bool auto_crop_settings_differ(const ImageProcessingSettings& a, const ImageProcessingSettings& b);
// Every field except the pre-RIP upscale switch and the preview background.
bool image_processing_settings_differ(const ImageProcessingSettings& a,
                                      const ImageProcessingSettings& b);
// The sheet geometry: gap, width, length, four margins and the placement mode.
bool sheet_geometry_differs(const JobSettings& a, const JobSettings& b);
// What moves labels on the sheet (the logo path only by its emptiness).
bool sheet_label_layout_differs(const SheetAnnotationSettings& a, const SheetAnnotationSettings& b);
// The layout, or the look of the labels, the logo path or the counter.
bool sheet_annotations_differ(const SheetAnnotationSettings& a, const SheetAnnotationSettings& b);

// "<operation> cannot continue safely: job settings file '<path>': <failure>. Repair or replace
// this file, then retry." ("Settings operation" without a name; "legacy ICC settings" for the
// legacy source; no second full stop).
std::string settings_operation_failure_message(const std::optional<std::string>& operation,
                                               const JobSettingsLoadResult& load);
// The same for settings.json: "... cannot continue safely: settings file '<path>': <failure>. ...".
std::string settings_operation_failure_message(const std::optional<std::string>& operation,
                                               const RipSettingsLoadResult& load);

// settings.json as it is now, for an operation that will save over it. A file that exists but
// cannot be read or does not pass validation (a start on defaults for the session leaves one) is
// never saved over: then there is no answer and `refusal` holds the failure message of
// `operation`, naming the file and the reason.
std::optional<RipSettings> load_rip_settings_for_saving(const std::string& operation,
                                                        std::string& refusal);
// The same for job_settings.json read over `rip` (or, while it is missing, the legacy ICC
// settings file it would be derived from).
std::optional<JobSettings> load_job_settings_for_saving(const RipSettings& rip,
                                                        const std::string& operation,
                                                        std::string& refusal);

// The two above for a command: settings.json (and, when asked, job_settings.json read over it),
// or, when either may not be saved over, the command's failure result under `code` after the
// reason was put in the log panel and in a warning box over the window.
struct SettingsToSave {
  std::optional<RipSettings> settings;  // none: refused
  JobSettings job;                      // only when asked for
  qtui::CommandResult refused;
};
SettingsToSave load_settings_to_save(ProductQtRuntimeService& service,
                                     const qtui::UiWindowContext& window,
                                     const std::string& operation, const char* code,
                                     bool with_job = false);

// A settings command that does not do what the operator asked says why: the message in a warning
// box titled `title` over the window, in the log panel and on the status line; the answer is the
// command's failure result under `code`.
qtui::CommandResult refuse_settings_command(ProductQtRuntimeService& service,
                                            const qtui::UiWindowContext& window,
                                            const std::string& title, const std::string& message,
                                            const char* code);
// The same under the Output Settings title in the operator's language.
qtui::CommandResult refuse_output_settings(ProductQtRuntimeService& service,
                                           const qtui::UiWindowContext& window,
                                           const std::string& message, const char* code);
// Output Settings asked for while a printer operation runs.
qtui::CommandResult refuse_output_settings_while_busy(ProductQtRuntimeService& service,
                                                      const qtui::UiWindowContext& window);

struct CustomOutputFolderSetting {
  bool enabled = false;
  std::string path;
};

// Writes a package of the settings to the path; false with a reason (possibly empty).
using SettingsPackageWriter = std::function<bool(const std::string& path, const RipSettings&,
                                                 const JobSettings&, std::string* error)>;
// The export commands over the given writer: the save chooser, then the writer with the
// service's settings; a writer failing without a reason gives the command's own failure text.
// The service's export_color_config and export_linearization pass the colour library's writers.
qtui::CommandResult export_color_config_with_writer(ProductQtRuntimeService& service,
                                                    const qtui::UiWindowContext& window,
                                                    const SettingsPackageWriter& writer);
qtui::CommandResult export_linearization_with_writer(ProductQtRuntimeService& service,
                                                     const qtui::UiWindowContext& window,
                                                     const SettingsPackageWriter& writer);

// The two bundled presets, in offer order.
const std::vector<ColorConfigPresetEntry>& bundled_color_config_presets();
// <folder of settings.json>/first_launch_color_config_prompt.json; empty when it cannot be built.
std::filesystem::path first_launch_color_config_prompt_path();
// True when something exists at the path (a link counts when its target exists).
bool config_entry_exists(const std::filesystem::path& path);
// The decision file's bytes: four keys in order, two-space indent, no final line break.
std::string first_launch_color_config_state_text(const BuildIdentity& identity,
                                                 const char* choice);
// Writes the decision (choice "unknown" for null); a failure is logged at WARN, never thrown.
void write_first_launch_color_config_state(const char* choice);
// Not a first launch when settings.json exists under "QELVO" or the legacy "RYN_RIP" folder of
// the configuration home, or the decision was taken; else true when a preset lies in
// `preset_folder` (the program's "color_configs").
bool should_offer_bundled_color_config(const std::filesystem::path& preset_folder);
// The same for "color_configs" in the program's folder (the platform services' answer).
bool should_offer_bundled_color_config();

}  // namespace ryn::gui::runtime
