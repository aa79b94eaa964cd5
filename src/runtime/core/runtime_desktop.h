#pragma once

// The desktop as the runtime's commands see it: the file choosers and message boxes of the Qt
// layer, the window operations of modal launches and the runners of the dialogs that the
// settings, Edit Size, About and linearisation commands open. The program installs one table at
// start (the Qt layer fills it); tests install fakes. A slot left empty gives the safe answer of
// a desktop without windows: nothing chosen, nothing accepted, nothing shown.
//
// Every operation takes the native id of the window the request came from (0 none). Paths and
// texts are UTF-8. GUI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/display_units.h"
#include "core/ui_language.h"
#include "directprint/profile/direct_print_profile.h"
#include "hotfolder/hot_folder_settings.h"
#include "runtime/core/direct_print_dialog_records.h"
#include "runtime/core/linearization_wizard_session.h"
#include "runtime/core/output_settings_request.h"
#include "runtime/core/update_dialog_records.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn {
struct HotFolderDialogOps;
}  // namespace ryn

namespace ryn::gui::runtime {

// What the Edit Size dialog is shown with.
struct EditSizeDialogRequest {
  std::string title;       // empty in group mode
  float width_in = 0.0f;   // the current size; 0 in group mode
  float height_in = 0.0f;
  DisplayUnits display_units = DisplayUnits::in;
  UiLanguage language = UiLanguage::English;
  bool group = false;
};

// What the operator entered; a field left empty reads 0.
struct EditSizeDialogResult {
  bool accepted = false;
  float width_in = 0.0f;
  float height_in = 0.0f;
  bool longest_side = false;
  float longest_side_in = 0.0f;
};

// The nine texts of the About dialog, in display order.
struct AboutDialogContent {
  std::string caption;
  std::string title;
  std::string version_line;
  std::string build_line;
  std::string channel_line;
  std::string vendor_line;
  std::string notices_accessible_name;
  std::string notices;
  std::string close_text;
};

// The job-settings dialog: the default settings (kind 0) or a row's override (1 file, 2 nest).
struct JobSettingsDialogRequest {
  std::int32_t target_kind = 0;
  std::string target_title;
  JobSettings settings;
  std::optional<JobSettingsOverride> current_override;
  DisplayUnits display_units = DisplayUnits::in;
  UiLanguage language = UiLanguage::English;
};

struct JobSettingsDialogResult {
  bool override_enabled = true;
  JobSettings settings;
  bool has_override = false;
  JobSettingsOverride override_value;
};

// The nesting settings dialog: the default nest mode and the hot-folder settings.
struct NestingSettingsDialogRequest {
  std::string nest_mode;  // "box", "vector" or "vector_grouped"
  HotFolderSettings hot_folder;
  UiLanguage language = UiLanguage::English;
};

struct NestingSettingsDialogResult {
  std::string nest_mode;
  HotFolderSettings hot_folder;
};

struct PrinterSettingsDialogResult {
  JobSettings settings;
  bool print_color_map = false;
};

// What the wizard dialog reaches of the runtime while it runs; an empty member is a service the
// wizard goes without. `apply_session` writes the session's result into settings.json when the
// session can apply (the session then moves to its finished state) and saves the settings
// unchanged otherwise. `print_charts` fills the printer files it produced, a summary for the
// operator on success and the reason of a failure.
struct LinearizationWizardCallbacks {
  std::function<bool(const std::string& title, std::vector<std::string>& paths)> choose_files;
  std::function<bool(const std::vector<std::string>& inputs, const RipSettings& settings,
                     const JobSettings& job, const std::string& name_suffix,
                     const std::function<void(const std::string&)>& progress,
                     std::vector<std::string>& outputs, std::string& message, std::string& error)>
      print_charts;
  std::function<bool(RipSettings&)> edit_draft_linearization;
  std::function<bool(RipSettings&)> edit_linearization;
  std::function<bool(LinearizationWizardSession& session, std::string& error)> apply_session;
  std::function<void(const std::string&)> report_status;
  std::function<void(const std::string&)> report_log_line;
};

// The four things a modal launch does to its owner window.
class ModalOwnerWindowOps {
 public:
  virtual ~ModalOwnerWindowOps() = default;
  virtual bool is_window(std::uint64_t window_id) = 0;
  virtual bool is_enabled(std::uint64_t window_id) = 0;
  virtual void set_enabled(std::uint64_t window_id, bool enabled) = 0;
  virtual void activate(std::uint64_t window_id) = 0;
};

// Answers of the Draft Linearization runner.
inline constexpr int kDraftLinearizationAccepted = 0;
inline constexpr int kDraftLinearizationCancelled = 1;
inline constexpr int kDraftLinearizationUnavailable = 2;

// Message box kinds (as the platform services' message kinds).
inline constexpr std::int32_t kDesktopMessageInformation = 0;
inline constexpr std::int32_t kDesktopMessageWarning = 1;
inline constexpr std::int32_t kDesktopMessageCritical = 2;
inline constexpr std::int32_t kDesktopMessageQuestion = 3;

// One button of a choice box: the key it answers, its label, whether it is marked default.
struct DesktopChoice {
  std::string key;
  std::string label;
  bool is_default = false;
};

struct ProductGuiRuntimeDesktop {
  // File choosers. Filter lists are the pair-and-NUL form ("Images\0*.png\0\0"), kept whole in
  // the string (the NULs included). True when something was chosen.
  std::function<bool(std::uint64_t parent, const std::string& title, const std::string& filter,
                     std::vector<std::string>& paths)>
      choose_open_files;
  std::function<bool(std::uint64_t parent, const std::string& title, const std::string& filter,
                     std::string& path)>
      choose_open_file;
  std::function<bool(std::uint64_t parent, const std::string& title,
                     const std::string& start_folder, std::string& folder)>
      choose_existing_directory;
  std::function<bool(std::uint64_t parent, const std::string& title, const std::string& filter,
                     const std::string& default_suffix, const std::string& suggested_name,
                     std::string& path)>
      choose_save_file;

  // Message boxes over the window with that id.
  std::function<bool(std::uint64_t parent, const std::string& title, const std::string& text,
                     std::int32_t kind, bool default_ok)>
      ask_ok_cancel;
  std::function<void(std::uint64_t parent, const std::string& title, const std::string& text,
                     std::int32_t kind)>
      show_message_box;
  // A choice box of the given buttons (the styled message box): the key of the clicked button,
  // the default key when the box was closed without one.
  std::function<std::string(std::uint64_t parent, const std::string& title, const std::string& text,
                            std::int32_t kind, const std::vector<DesktopChoice>& choices,
                            const std::string& default_key)>
      choose_option;

  // The owner-window operations of the modal launches; null: no window exists.
  std::shared_ptr<ModalOwnerWindowOps> windows;

  // Dialog runners. Edit Size answers whether it could run (false without a Qt application);
  // Draft Linearization answers 0 accepted, 1 cancelled, 2 unavailable and handles its owner
  // itself; the others answer whether the dialog was accepted.
  std::function<bool(const EditSizeDialogRequest&, EditSizeDialogResult&)> show_edit_size_dialog;
  // The Output settings dialog; the refusal (may be empty) is asked before OK closes it.
  std::function<bool(const OutputSettingsDialogRequest&, OutputSettingsDialogRequest&,
                     UiLanguage, const OutputSettingsRefusal&)>
      show_output_dialog;
  // The Direct Print settings dialog: the selected profile, the stored option values, whether the
  // printer's live configuration is loaded, the language, the live-calibration callbacks (null:
  // none); accepted: the edited option values.
  std::function<bool(const direct_print::DirectPrintProfile&,
                     const std::map<std::string, std::string>&, bool, UiLanguage,
                     std::map<std::string, std::string>&,
                     const DirectPrintLiveCalibrationCallbacks*)>
      show_direct_print_settings_dialog;
  // The Feed Job editor of one queued Feed Job: the profile, its distance (m) and speed (m/h),
  // the language; accepted: the two values (distance first).
  std::function<bool(const direct_print::DirectPrintProfile&, double, double, UiLanguage,
                     double (&)[2])>
      show_direct_print_feed_job_dialog;
  std::function<int(std::uint64_t owner, RipSettings&, UiLanguage, std::optional<JobSettings>)>
      show_draft_linearization_dialog;
  // True when the About window was shown (and has been closed).
  std::function<bool(const AboutDialogContent&)> show_about_dialog;

  // Settings and linearisation dialogs: true when accepted (the out values are then filled).
  std::function<bool(const ImageProcessingSettings&, ImageProcessingSettings&, UiLanguage)>
      show_image_processing_dialog;
  std::function<bool(const JobSettingsDialogRequest&, JobSettingsDialogResult&)>
      show_job_settings_dialog;
  std::function<bool(const JobSettings&, UiLanguage, PrinterSettingsDialogResult&)>
      show_printer_settings_dialog;
  std::function<bool(const FilenameCopiesSettings&, UiLanguage, FilenameCopiesSettings&)>
      show_filename_copies_dialog;
  // Current language (possibly "system"), units token, language of its own texts; out: the
  // chosen language and units token.
  std::function<bool(UiLanguage, const std::string&, UiLanguage, UiLanguage&, std::string&)>
      show_language_dialog;
  std::function<bool(const NestingSettingsDialogRequest&, NestingSettingsDialogResult&)>
      show_nesting_settings_dialog;
  // True only when the dialog closed after its update operation started the updater.
  std::function<bool(const UpdateDialogOps&)> show_update_dialog;
  // True when closed by its Close button.
  std::function<bool(const WhatsNewViewModel&)> show_whats_new_dialog;
  // The settings in and out (may be one record), the language, the hot-folder session's
  // operations (null: none), borrowed while the dialog is open.
  std::function<bool(const HotFolderSettings&, HotFolderSettings&, UiLanguage,
                     const HotFolderDialogOps*)>
      show_hot_folder_dialog;
  std::function<bool(const RipPerformanceSettings&, const JobSettings&, UiLanguage,
                     RipPerformanceSettings&)>
      show_performance_dialog;
  std::function<bool(const SheetAnnotationSettings&, UiLanguage, DisplayUnits,
                     SheetAnnotationSettings&)>
      show_sheet_annotations_dialog;
  std::function<bool(std::uint64_t owner, RipSettings&, std::optional<JobSettings>, UiLanguage)>
      show_linearization_dialog;
  // Runs the four-step wizard over a session made of the two settings.
  std::function<void(std::uint64_t owner, const RipSettings&, const JobSettings&,
                     const LinearizationWizardCallbacks&, UiLanguage)>
      show_linearization_wizard;
};

// The installed table, else an empty one.
const ProductGuiRuntimeDesktop& product_gui_runtime_desktop();
// Replaces the table; install once at start (tests install and reset their fakes).
void install_product_gui_runtime_desktop(ProductGuiRuntimeDesktop desktop);

}  // namespace ryn::gui::runtime
