/*
 * Tells both the diagnostics queue and the user that an update failed, and gives the caller the
 * exit status 2. The two report functions keep one order: queue the report, remove the progress
 * window, show the box, shut diagnostics down. The archive migration dialog shares the link
 * handling but queues no report and returns no status.
 */
#include "updater/failure_reporting.h"

#include "core/diagnostics_lifecycle.h"
#include "core/diagnostics_queue.h"
#include "core/diagnostics_redaction.h"
#include "core/diagnostics_report.h"
#include "update/installation_kind.h"
#include "update/update_trace.h"

#ifndef QELVO_DOWNLOAD_PAGE_URL
#error "QELVO_DOWNLOAD_PAGE_URL must be defined by the build"
#endif

namespace ryn::updater {

namespace {

// Yes opens the link, No copies it; a browser or clipboard that fails gets a warning box.
void offer_download_link(UpdaterUi& ui, UpdaterBoxAnswer answer, const std::string& link) {
  // Any other answer, such as cancel, does nothing. Both warnings repeat the link, so the user can
  // still type it in by hand.
  if (answer == UpdaterBoxAnswer::yes) {
    if (!ui.open_in_browser(link)) {
      ui.show_box("Cannot open browser automatically.\n\n" + link, UpdaterBoxIcon::warning);
    }
  } else if (answer == UpdaterBoxAnswer::no) {
    if (!ui.copy_text_to_clipboard(link)) {
      ui.show_box("Cannot copy download link to clipboard.\n\n" + link, UpdaterBoxIcon::warning);
    }
  }
}

// Catches its own exceptions so that a missing log path costs the report only that field;
// otherwise the handler in report_updater_error would drop the whole report.
std::string trace_log_path_or_empty() {
  try {
    return update_trace_log_path();
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string product_download_page() { return QELVO_DOWNLOAD_PAGE_URL; }

std::string download_page_link(const std::string& link) {
  return link.empty() ? product_download_page() : link;
}

std::string format_apply_failure_message(const std::string& message) {
  return "Automatic update failed during apply stage.\n\n" +
         (message.empty() ? std::string("No additional error details.") : message) +
         "\n\nDownload and run the current QELVO installer from:\n" + product_download_page() +
         "\n\nUse Yes to open the download page now, No to copy the link to clipboard.";
}

// Prints the link as given, so an empty one must be replaced before the call, as
// show_archive_migration_dialog does.
std::string format_archive_migration_message(const std::string& link) {
  return archive_migration_message() + "\n\nDownload and run the current QELVO installer from:\n" +
         link +
         "\n\nAfter installation, close this old copy and start QELVO from the Start "
         "Menu/Desktop shortcut or from the folder chosen in the installer.\n\nYes opens the "
         "download page now. No copies the link to the clipboard.";
}

void report_updater_error(const UpdaterLaunchRequest& request, const std::string& stage,
                          const std::string& message) {
  try {
    DiagnosticsReportRequest report;
    report.kind = "updater_error";
    // The reason is never blank as long as a stage is given: stage "apply" with an empty message
    // gives the reason "apply".
    report.reason = message.empty() ? stage : message;
    const std::string trace = trace_log_path_or_empty();
    report.log_path = trace;
    // Both download addresses pass through strip_url_query first, since a query can carry access
    // tokens that do not belong in a report.
    report.details = {{"stage", stage},
                      {"trace_log_path", trace},
                      {"target_dir", request.target_dir},
                      {"restart_exe", request.restart_exe},
                      {"download_url", std::string(strip_url_query(request.download_url))},
                      {"fallback_download_url",
                       std::string(strip_url_query(request.fallback_download_url))}};
    // Queued before the upload pass is requested, so that the pass can find it.
    report.queue();
    request_diagnostics_upload_pass();
  } catch (...) {
    // A report that cannot be queued leaves only the box.
  }
}

void show_updater_error_box(UpdaterUi& ui, const std::string& message) {
  ui.show_box(message.empty() ? std::string("Updater failed.") : message, UpdaterBoxIcon::error);
}

void show_update_failure_dialog(UpdaterUi& ui, const std::string& message) {
  const std::string link = product_download_page();
  const UpdaterBoxAnswer answer =
      ui.ask_yes_no_cancel(format_apply_failure_message(message), UpdaterBoxIcon::error);
  offer_download_link(ui, answer, link);
}

void show_archive_migration_dialog(UpdaterUi& ui, const std::string& given_link) {
  // Resolved once, so the text shown, the browser and the clipboard all get the same link.
  const std::string link = download_page_link(given_link);
  const UpdaterBoxAnswer answer =
      ui.ask_yes_no_cancel(format_archive_migration_message(link), UpdaterBoxIcon::information);
  offer_download_link(ui, answer, link);
}

// The report comes before the box, so it does not wait for the user to answer. As
// report_updater_error lets no exception out, a failed report does not keep the box from
// appearing.
int report_run_failure(const UpdaterLaunchRequest& request, UpdaterUi& ui,
                       const std::string& message) {
  report_updater_error(request, "error", message);
  ui.destroy_window();
  show_updater_error_box(ui, message);
  shutdown_diagnostics();
  return 2;
}

// Same order as report_run_failure, but with the stage "apply" and a box that offers the download
// page. The status is 2 whatever the user answers.
int report_apply_failure(const UpdaterLaunchRequest& request, UpdaterUi& ui,
                         const std::string& message) {
  report_updater_error(request, "apply", message);
  ui.destroy_window();
  show_update_failure_dialog(ui, message);
  shutdown_diagnostics();
  return 2;
}

}  // namespace ryn::updater
