#pragma once

// The start-up check of the operator's settings files: settings.json and the job settings (or
// the legacy ICC settings the job loader still reads) are loaded strictly before the runtime
// service is made. A store that cannot be loaded safely stops start-up in a modal recovery
// dialog: repair, back up and reset, start once with in-memory defaults, retry or exit. Every
// change of a settings file keeps the original under a fresh recovery-backup name beside it
// and is kept only when the written file passes the strict reload; otherwise the original goes
// back. A file that holds a value that cannot be read (settings/settings_unreadable_values.h)
// needs no dialog: the load gives that value its default, keeps every other setting and the file
// as it was, and start-up says so in a notice and in the window's log. All texts are fixed
// English. GUI thread, before the event loop.

#include <functional>
#include <string>
#include <vector>

#include "runtime/core/platform_services.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

struct ProductGuiStartupSettings {
  bool ok = false;
  RipSettings rip_settings;
  JobSettings job_settings;
  // Lines for the window's log once it exists: what start-up did with values of the settings
  // files that could not be read (each took its default; the file as it was was kept).
  std::vector<std::string> log_lines;
};

struct SettingsRecoveryBackupResult {
  bool ok = false;
  std::string backup_path;  // set as soon as the original was moved
  std::string error;
};

using SettingsReplacementStep = std::function<bool(std::string& error)>;

ProductGuiStartupSettings resolve_product_gui_startup_settings(
    ProductGuiPlatformServices& services);

// Moves the file to settings path + ".recovery-backup" (or ".recovery-backup.<n>", n 1 to 9999,
// the first name nothing exists at), runs the writer and the validator (which share one error
// text) and puts the original back when either fails. The move never replaces an entry that
// appeared meanwhile.
SettingsRecoveryBackupResult preserve_settings_recovery_backup(
    const std::string& settings_path, const SettingsReplacementStep& write_replacement,
    const SettingsReplacementStep& validate_replacement);
void restore_settings_from_recovery_backup(const std::string& settings_path,
                                           const std::string& backup_path,
                                           SettingsRecoveryBackupResult& result,
                                           const std::string& message);

// The dialog request: the message with the settings flow's error id; repair only when available,
// reset only with a settings path; start-once, Retry and Exit always.
ProductGuiSettingsRecoveryRequest make_settings_recovery_request(std::string title,
                                                                 const std::string& message,
                                                                 bool repair_available,
                                                                 const std::string& settings_path);

// The notice and the log lines for a settings file (`word`: "RIP settings", "job settings")
// loaded with values that could not be read (`values` and `copy`, as a load gives them); nothing
// when there are none.
void report_unreadable_settings(ProductGuiPlatformServices& services, const std::string& word,
                                const std::string& path, const std::vector<std::string>& values,
                                const std::string& copy, std::vector<std::string>& log_lines);

// Critical texts get the settings flow's error id appended.
void show_startup_settings_message(ProductGuiPlatformServices& services, const std::string& title,
                                   const std::string& text, std::int32_t kind);

}  // namespace ryn::gui::runtime
