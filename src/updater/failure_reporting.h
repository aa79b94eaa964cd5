#pragma once

// How a failed update reaches the user and support: the "updater_error" diagnostics report
// (the update trace log named as its log), the plain error box, and the two Yes/No/Cancel boxes
// that point to the product's download page (the apply failure and the archive migration).

#include <string>

#include "update/updater_launch.h"
#include "updater/updater_ui.h"

namespace ryn::updater {

// The product's download page (the QELVO_DOWNLOAD_PAGE_URL build setting).
std::string product_download_page();
// `link`, else the product's download page.
std::string download_page_link(const std::string& link);

std::string format_apply_failure_message(const std::string& message);
std::string format_archive_migration_message(const std::string& link);

// Queues the "updater_error" report (reason: the message, else the stage; details: stage,
// trace_log_path, target_dir, restart_exe, download_url and fallback_download_url without their
// query) and asks the background uploader for a pass. Never fails its caller.
void report_updater_error(const UpdaterLaunchRequest& request, const std::string& stage,
                          const std::string& message);

// The message, else "Updater failed.", with an error icon and OK.
void show_updater_error_box(UpdaterUi& ui, const std::string& message);
void show_update_failure_dialog(UpdaterUi& ui, const std::string& message);
void show_archive_migration_dialog(UpdaterUi& ui, const std::string& link);

// Report (stage "error" / "apply"), window gone, the box, diagnostics shut down; 2.
int report_run_failure(const UpdaterLaunchRequest& request, UpdaterUi& ui, const std::string& message);
int report_apply_failure(const UpdaterLaunchRequest& request, UpdaterUi& ui,
                         const std::string& message);

}  // namespace ryn::updater
