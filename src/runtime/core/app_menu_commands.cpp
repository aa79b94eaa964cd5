/*
 * Carries out window commands in three groups (application menu, file import, updates), each
 * handler switching on request.command. Dialogs opened from here go through the slots of the
 * installed desktop, each tested before its call, so an absent slot acts as a cancelled choice or
 * a message not shown. Chosen paths take one hand-off into service.add_import_paths, while What's
 * New and update work goes to the service's hooks. Activity ticks are linked by
 * service.expired_update_check_requested, which keeps an expired grace period from starting a new
 * check on each tick.
 */
#include "runtime/core/app_menu_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics_previous.h"
#include "core/platform_features.h"
#include "core/ui_text.h"
#include "input/base/input_formats.h"
#include "input/zip/zip_entry_names.h"
#include "runtime/core/command_families.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/side_effect_executor.h"

namespace ryn::gui::runtime {

namespace {

using qtui::CommandResult;
using qtui::MainWindowCommand;

// Consent comes first, then the breadcrumb, then the report. The returned result depends on
// consent and report.ok alone; the closing message boxes are optional and do not change it.
CommandResult send_diagnostics(ProductQtRuntimeService& service,
                               const qtui::UiWindowContext& window) {
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  const UiLanguage language = service.ui_language();
  const std::uint64_t parent = window.native_window_id;
  const std::string caption = ui_text(50, language);
  // Without a question dialog there can be no consent: the missing slot leaves confirmed false,
  // and no report is created.
  const bool confirmed =
      desktop.ask_ok_cancel &&
      desktop.ask_ok_cancel(parent, caption, ui_text(51, language), kDesktopMessageQuestion, false);
  if (!confirmed) {
    return cancelled_command_result("Diagnostic report was not sent.",
                                    "product_gui_runtime.diagnostics_cancelled");
  }
  // Recorded only after consent, so a cancelled request leaves no breadcrumb.
  record_diagnostics_breadcrumb("manual_diagnostics_requested", {});
  const ManualSupportReportResult report = create_manual_support_report();
  if (report.ok) {
    if (desktop.show_message_box) {
      desktop.show_message_box(parent, caption,
                               ui_text(52, language) + "\n\n" + report.client_report_id,
                               kDesktopMessageInformation);
    }
    return make_ok_result("product_gui_runtime.diagnostics_queued");
  }
  // The detailed report.error goes to this box only; the failure reported below carries a fixed
  // text.
  if (desktop.show_message_box) {
    desktop.show_message_box(parent, caption, ui_text(53, language) + "\n\n" + report.error,
                             kDesktopMessageCritical);
  }
  return report_command_failure(service.runtime_state, "Diagnostic report could not be queued.",
                                "product_gui_runtime.diagnostics_failed");
}

// The images of the input format table, its format groups, ZIP archives and all files.
std::string add_files_filter() {
  const std::string images = input_dialog_patterns(kInputDialogAddFiles);
  // Patterns are joined by semicolons. If images were "*.png;*.jpg", this would give
  // "*.png;*.jpg;*.zip", and the first entry would be labelled "Image/Archive Files
  // (*.png;*.jpg;*.zip)".
  const std::string with_archives = images + ";*.zip";
  std::string filter = filter_entry("Image/Archive Files (" + with_archives + ")", with_archives) +
                       filter_entry("Image Files (" + images + ")", images);
  // One further entry per format group, labelled with the group's name and its patterns, in the
  // order the format table gives.
  for (const std::string_view group : input_dialog_groups()) {
    const std::string patterns = input_dialog_group_patterns(group);
    filter += filter_entry(std::string(group) + " (" + patterns + ")", patterns);
  }
  // The literal separates labels and patterns by NUL characters. It has to be handed over as an
  // array: a conversion from a plain char pointer to std::string would stop after the first label.
  return filter + filter_list("ZIP Archives (*.zip)\0*.zip\0All files\0*.*\0");
}

}  // namespace

CommandResult handle_app_menu_command(ProductQtRuntimeService& service,
                                      const qtui::MainWindowCommandRequest& request,
                                      const qtui::UiWindowContext& window) {
  switch (request.command) {
    case MainWindowCommand::whats_new:
      return service.hooks().show_whats_new_with_result(service, window);
    case MainWindowCommand::language:
      return service.show_language_settings_with_result(window);
    case MainWindowCommand::about:
      // Success only for a window that was shown.
      if (show_about_dialog_with_result() != 0) {
        return report_command_failure(service.runtime_state, "The About dialog could not be shown.",
                                      "product_gui_runtime.about_unavailable");
      }
      return report_command_success(service.runtime_state, "About dialog completed.",
                                    "product_gui_runtime.about");
    case MainWindowCommand::send_diagnostics:
      return send_diagnostics(service, window);
    // A command of another family ends here. The result is built without runtime_state, unlike the
    // About results above.
    default:
      return make_unavailable_result("product_gui_runtime.app_menu_unsupported",
                                     "Unsupported application menu command.");
  }
}

// The three choices differ only in how they collect paths. A missing dialog slot and a dialog that
// returns false both give a cancelled result, and nothing is imported.
CommandResult handle_add_files_command(ProductQtRuntimeService& service,
                                       const qtui::MainWindowCommandRequest& request,
                                       const qtui::UiWindowContext& window) {
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  const std::uint64_t parent = window.native_window_id;
  const qtui::UiWindowContext context = window;
  // The window drops a menu command's result, so an import that fails (nothing supported was
  // chosen) is reported here, in the log panel as a dropped path's failure is; the import itself
  // reports only its successes.
  const auto hand_off_file_import = [&service, context](std::vector<std::string> paths) {
    qtui::CommandResult result = service.add_import_paths(std::move(paths), context);
    // Status 0 passes through unchanged; any other status is routed through the failure report,
    // which keeps the import's own result as its input.
    if (result.status == 0) return result;
    return report_import_failure(service.runtime_state, std::move(result));
  };
  switch (request.command) {
    case MainWindowCommand::add_files: {
      // Built on first use and kept for the life of the process, so the format table is read for
      // it once; a table changed later would not show up in the dialog.
      static const std::string filter = add_files_filter();
      std::vector<std::string> paths;
      if (!desktop.choose_open_files ||
          !desktop.choose_open_files(parent, "Add image or archive files", filter, paths)) {
        return cancelled_command_result("No files selected.",
                                        "product_gui_runtime.add_files_cancelled");
      }
      return hand_off_file_import(std::move(paths));
    }
    case MainWindowCommand::add_folder: {
      std::string folder;
      if (!desktop.choose_existing_directory ||
          !desktop.choose_existing_directory(parent, "Add folder", std::string(), folder)) {
        return cancelled_command_result("No folder selected.",
                                        "product_gui_runtime.add_folder_cancelled");
      }
      // The folder travels as a list of one path, which lets it share the hand-off with files. Its
      // contents are not listed here.
      return hand_off_file_import({folder});
    }
    case MainWindowCommand::add_archive: {
      // The "All files" entry lets the user pick something other than a ZIP, which is why the
      // selection is filtered again after the dialog.
      static const std::string filter =
          filter_list("ZIP Archives (*.zip)\0*.zip\0All files\0*.*\0");
      std::vector<std::string> paths;
      if (!desktop.choose_open_files ||
          !desktop.choose_open_files(parent, "Add archive", filter, paths)) {
        return cancelled_command_result("No archive selected.",
                                        "product_gui_runtime.add_archive_cancelled");
      }
      std::vector<std::string> archives;
      for (std::string& path : paths) {
        // Paths that fail the test are dropped without a message. With two files chosen and one
        // passing, only that one is imported; the moved-from entries of paths are not read again.
        if (is_zip_path(path)) archives.push_back(std::move(path));
      }
      // Reached when the dialog was accepted but nothing passed the test; a separate code tells
      // this from a closed dialog.
      if (archives.empty()) {
        return cancelled_command_result("No ZIP archive selected.",
                                        "product_gui_runtime.add_archive_no_zip");
      }
      return hand_off_file_import(std::move(archives));
    }
    default:
      return report_command_failure(service.runtime_state,
                                    "Import command requires Qt UI support.",
                                    "product_gui_runtime.import_unavailable");
  }
}

CommandResult handle_update_menu_command(ProductQtRuntimeService& service,
                                         const qtui::MainWindowCommandRequest& request,
                                         const qtui::UiWindowContext& window) {
  ProductQtRuntimeHooks& hooks = service.hooks();
  switch (request.command) {
    case MainWindowCommand::startup_update_check:
      return hooks.start_startup_update_check_task(service, window);
    case MainWindowCommand::updates:
      return hooks.show_update_with_result(service, window);
    case MainWindowCommand::install_background_ai_pack:
      // The install hook is called only where the platform has the runtime the pack needs;
      // elsewhere the command is answered as unavailable.
      if (is_platform_feature_available(PlatformFeature::windows_ben2_winml_runtime)) {
        return hooks.start_background_ai_pack_install_with_result(service, window);
      }
      return make_unavailable_result("product_gui_runtime.background_ai_pack_disabled",
                                     "AI background removal is not part of this Linux build.");
    case MainWindowCommand::update_activity_tick: {
      // Zero stands for "not given" and becomes 60 seconds; other values go on as they are, so 0
      // gives 60 and 15 stays 15.
      const std::int32_t seconds = request.active_seconds == 0 ? 60 : request.active_seconds;
      const UpdateActivityState state =
          hooks.locked_update_menu_state(service, seconds, service.expired_update_check_requested);
      // Kinds 0 and 1 return early: the shown update state and the request flag both keep their
      // earlier values.
      if (state.kind == 0) return make_ok_result("product_gui_runtime.update_activity_tick_inactive");
      if (state.kind == 1) return make_ok_result("product_gui_runtime.update_activity_tick_expired");
      service.runtime_state.set_update_state(state.guard_status, state.guard_message, false);
      // Level 4 starts one check each time it is entered. For ticks with levels 4, 4, 3, 4 the
      // first starts a check, the second does nothing, the third clears the flag and the fourth
      // starts another.
      if (state.grace_level == 4) {
        if (!service.expired_update_check_requested) {
          // Set before either hook is called, so a hook that looks at the flag finds the request
          // already made.
          service.expired_update_check_requested = true;
          // Only one of the two routes is taken: with a platform updater a probe is marked as
          // wanted and the program's own check task is not started. The task's result is dropped,
          // so the tick still reports success.
          if (product_gui_platform_services().has_platform_app_updater()) {
            hooks.mark_platform_update_probe_wanted(service);
          } else {
            (void)hooks.start_startup_update_check_task(service, window);
          }
        }
      } else {
        service.expired_update_check_requested = false;
      }
      return make_ok_result("product_gui_runtime.update_activity_tick");
    }
    default:
      return make_unavailable_result("product_gui_runtime.update_menu_unsupported",
                                     "Unsupported update command.");
  }
}

// Depends only on the identity passed in and the fixed texts, and opens nothing, so the content
// can be built without a desktop.
AboutDialogContent make_about_dialog_content(const BuildIdentity& identity) {
  AboutDialogContent content;
  content.caption = "About QELVO";
  content.title = "QELVO";
  content.version_line = "Version: " + identity.version;
  content.build_line = "Build ID: " + identity.build_id;
  content.channel_line = "Channel: " + identity.channel + " | Language: English";
  content.vendor_line = "QELVO for serious RYN print work.";
  content.notices_accessible_name = "About notices";
  // Four notice texts joined by single line breaks, with none after the last.
  content.notices = english_ui_texts(512) + "\n" + english_ui_texts(513) + "\n" +
                    english_ui_texts(514) + "\n" + english_ui_texts(515);
  content.close_text = "Close";
  return content;
}

int show_about_dialog_with_result() {
  const AboutDialogContent content = make_about_dialog_content(build_identity());
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  // The conditional applies to the whole "slot exists and returned true" test, so a missing slot
  // and a dialog that could not be shown both give 1.
  return desktop.show_about_dialog && desktop.show_about_dialog(content) ? 0 : 1;
}

}  // namespace ryn::gui::runtime
