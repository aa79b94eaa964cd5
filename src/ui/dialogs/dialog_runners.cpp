/*
 * Connects the desktop object's dialog callbacks to the functions that show the dialogs. Each
 * callback is a lambda that captures nothing, hands its arguments to one show function and returns
 * that function's result. Results come back through the reference arguments, where there are any.
 * The lambdas also adapt the argument order, which differs between some callbacks and their show
 * functions.
 */
#include "ui/dialogs/dialog_runners.h"

#include "ui/dialogs/direct_print_feed_job_dialog.h"
#include "ui/dialogs/direct_print_settings_dialog.h"
#include "ui/dialogs/edit_size_dialog.h"
#include "ui/dialogs/filename_copies_dialog.h"
#include "ui/dialogs/hot_folder_dialog.h"
#include "ui/dialogs/image_processing_dialog.h"
#include "ui/dialogs/job_settings_dialog.h"
#include "ui/dialogs/language_dialog.h"
#include "ui/dialogs/nesting_settings_dialog.h"
#include "ui/dialogs/output_settings_dialog.h"
#include "ui/dialogs/performance_dialog.h"
#include "ui/dialogs/printer_settings_dialog.h"
#include "ui/dialogs/sheet_annotations_dialog.h"
#include "ui/dialogs/update_dialogs.h"

namespace ryn {

// Assigns each callback listed here, replacing what it held before, and leaves the other members
// of `desktop` alone. It has to run before the desktop opens one of these dialogs through its
// callback.
void add_settings_dialog_runners(gui::runtime::ProductGuiRuntimeDesktop& desktop) {
  desktop.show_language_dialog = [](UiLanguage current, const std::string& units,
                                    UiLanguage dialog_language, UiLanguage& chosen,
                                    std::string& chosen_units) {
    // `current` and `dialog_language` have the same type, as do `units` and `chosen_units` apart
    // from const, so the compiler would not notice the two languages being swapped.
    return show_language_dialog(current, units, dialog_language, chosen, chosen_units);
  };
  desktop.show_nesting_settings_dialog =
      [](const gui::runtime::NestingSettingsDialogRequest& request,
         gui::runtime::NestingSettingsDialogResult& result) {
        return show_nesting_settings_dialog(request, result);
      };
  desktop.show_image_processing_dialog = [](const ImageProcessingSettings& settings,
                                            ImageProcessingSettings& out, UiLanguage language) {
    // The callback takes the output before the language, the show function after it.
    return show_image_processing_dialog(settings, language, out);
  };
  desktop.show_sheet_annotations_dialog = [](const SheetAnnotationSettings& settings,
                                             UiLanguage language, DisplayUnits units,
                                             SheetAnnotationSettings& out) {
    return show_sheet_annotations_dialog(settings, language, units, out);
  };
  desktop.show_edit_size_dialog = [](const gui::runtime::EditSizeDialogRequest& request,
                                     gui::runtime::EditSizeDialogResult& result) {
    return show_edit_size_dialog(request, result);
  };
  desktop.show_filename_copies_dialog = [](const FilenameCopiesSettings& settings,
                                           UiLanguage language, FilenameCopiesSettings& out) {
    return show_filename_copies_dialog(settings, language, out);
  };
  desktop.show_hot_folder_dialog = [](const HotFolderSettings& in, HotFolderSettings& out,
                                      UiLanguage language, const HotFolderDialogOps* ops) {
    // `ops` is passed on as it comes, null included; nothing is checked here.
    return show_hot_folder_dialog(in, out, language, ops);
  };
  desktop.show_printer_settings_dialog = [](const JobSettings& settings, UiLanguage language,
                                            gui::runtime::PrinterSettingsDialogResult& result) {
    return show_printer_settings_dialog(settings, language, result);
  };
  desktop.show_output_dialog = [](const OutputSettingsDialogRequest& request,
                                  OutputSettingsDialogRequest& result, UiLanguage language,
                                  const OutputSettingsRefusal& refusal) {
    // Request and result share one type, and only const on the request tells them apart. The
    // refusal goes along unchanged.
    return show_output_dialog(request, result, language, refusal);
  };
  desktop.show_direct_print_settings_dialog =
      [](const direct_print::DirectPrintProfile& profile, const std::map<std::string, std::string>& options,
         bool printer_configuration_loaded, UiLanguage language, std::map<std::string, std::string>& result,
         const DirectPrintLiveCalibrationCallbacks* callbacks) {
        // The current options and the edited ones are separate maps: `options` is read-only, and
        // changes can come back only through `result`.
        return show_direct_print_settings_dialog(profile, options, printer_configuration_loaded, language, result,
                                                 callbacks);
      };
  // The result is a reference to an array of exactly two doubles, so an array of another length or
  // a plain pointer does not compile.
  desktop.show_direct_print_feed_job_dialog = [](const direct_print::DirectPrintProfile& profile, double distance_m,
                                                 double speed_m_per_hour, UiLanguage language,
                                                 double (&result)[2]) {
    // Distance goes before speed; both are doubles, so swapping them would still compile.
    return show_direct_print_feed_job_dialog(profile, distance_m, speed_m_per_hour, language, result);
  };
  desktop.show_job_settings_dialog = [](const gui::runtime::JobSettingsDialogRequest& request,
                                        gui::runtime::JobSettingsDialogResult& result) {
    return show_job_settings_dialog(request, result);
  };
  desktop.show_performance_dialog = [](const RipPerformanceSettings& settings, const JobSettings& job_settings,
                                        UiLanguage language, RipPerformanceSettings& out) {
    // This show function takes one request object, so the three inputs are packed here. They are
    // matched by position and have to follow the order settings, job settings, language.
    return show_performance_dialog(PerformanceSettingsDialogRequest{settings, job_settings, language}, out);
  };
  // No output argument here or in the callback below: the caller gets the return value, and
  // anything else the update dialog does goes through `ops`.
  desktop.show_update_dialog = [](const UpdateDialogOps& ops) { return show_update_dialog(ops); };
  desktop.show_whats_new_dialog = [](const WhatsNewViewModel& content) {
    return show_whats_new_dialog(content);
  };
}

}  // namespace ryn
