/*
 * Turns the settings files on disk into the settings the GUI starts with, asking the user when a
 * file cannot be loaded. The resolver loops: it loads the RIP settings, then the job settings that
 * depend on them, and returns once both are usable. Otherwise a recovery dialog runs, and its
 * answer either ends the loop or starts another pass. Repair and reset both go through one
 * sequence of moving aside, writing and validating that tries to put the original back on failure.
 * Session defaults for the RIP settings and the log lines live outside the loop and carry over
 * between passes.
 */
#include "app/startup_settings.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/error_catalogue.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/text_tokens.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "settings/settings_paths.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kResetLabel = "Back up and reset everything";
constexpr const char* kSessionDefaultsLabel = "Start once with defaults";
constexpr const char* kRetryLabel = "Retry";
constexpr const char* kExitLabel = "Exit QELVO";
constexpr const char* kSessionDefaultsTitle = "QELVO is using defaults for this session";
constexpr const char* kDefaultsRestoredTitle = "QELVO defaults restored";
constexpr const char* kDefaultsFailedTitle = "QELVO could not restore defaults";
constexpr const char* kLegacyIccWord = "legacy ICC settings";

std::string recovery_text(const std::string& message) {
  return format_recovery_error(RecoveryErrorFlow::settings, message);
}

// 0 when an entry (of any type, links not followed) is at the path, ENOENT when none, else errno.
int lstat_errno(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

// RENAME_NOREPLACE joins the check for an existing target and the move into one atomic step, so a
// file that turns up at `to` makes the call fail and is not overwritten. `error_number` is set on
// failure alone.
bool rename_no_replace(const std::string& from, const std::string& to, int& error_number) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error_number = errno;
  return false;
}

bool job_usable(const JobSettingsLoadResult& result) {
  return job_settings_load_usable(result.status);
}

// `again` sends the resolver round to load and judge afresh; `done` hands back `result` as it
// stands, with settings or without.
enum class PassOutcome { again, done };

// The job-settings (or legacy ICC settings) dialog and its answer. `done` fills `result`.
PassOutcome recover_job_settings(ProductGuiPlatformServices& services, const RipSettings& rip,
                                 const JobSettingsLoadResult& job,
                                 ProductGuiStartupSettings& result) {
  Logger& log = Logger::instance();
  // Besides the wording, this decides what a reset does: a legacy file is moved aside and nothing
  // is written in its place.
  const bool legacy = job.source == JobSettingsLoadSource::LegacyIccSettingsFile;
  const std::string word = legacy ? kLegacyIccWord : "job settings";
  const std::string message =
      "QELVO cannot safely load the " + word + " file:\n\n" + job.path +
      "\n\nReason: " + job.message +
      "\n\nChoose how QELVO should recover and continue startup. QELVO can preserve the unsafe "
      "file and "
      "replace it with defaults, or start once with in-memory defaults without changing the file.";
  log.log(LogLevel::ERROR, "QELVO GUI startup blocked by ", word, " at '", job.path,
          "': ", job.message);
  // No repair is offered here (the `false`), so a repair answer would land in the default branch
  // and cancel the start.
  const ProductGuiSettingsRecoveryChoice choice =
      services.choose_settings_recovery(make_settings_recovery_request(
          "QELVO " + word + " require attention", message, false, job.path));
  switch (choice) {
    case ProductGuiSettingsRecoveryChoice::reset_to_defaults: {
      // What the failed load returned in `settings` serves as the defaults, for the reset here and
      // for the session-defaults answer below.
      const JobSettings defaults = job.settings;
      const SettingsRecoveryBackupResult backup = preserve_settings_recovery_backup(
          job.path,
          [&](std::string& error) {
            if (legacy) return true;
            if (save_job_settings(job.path, defaults)) return true;
            error = "Default job settings could not be saved.";
            return false;
          },
          [&](std::string& error) {
            // Loads from the RIP settings and not from job.path, the way the resolver does, so the
            // loader picks its source again now that the old file has been moved.
            const JobSettingsLoadResult reloaded = load_job_settings(rip);
            if (job_usable(reloaded)) return true;
            error = "Default job settings did not pass strict validation: " + reloaded.message;
            return false;
          });
      if (backup.ok) {
        log.log(LogLevel::WARN, "Unsafe ", word, " replaced with defaults; original preserved at '",
                backup.backup_path, "'.");
        show_startup_settings_message(
            services, kDefaultsRestoredTitle,
            "Safe defaults are ready.\n\nOriginal backup:\n" + backup.backup_path,
            kProductGuiMessageInformation);
      } else {
        log.log(LogLevel::ERROR, word, " reset failed: ", backup.error);
        show_startup_settings_message(services, kDefaultsFailedTitle, backup.error,
                                      kProductGuiMessageCritical);
      }
      // Success and failure both go round again: the next pass loads what is on disk by then and
      // shows the dialog anew if that is still unusable.
      return PassOutcome::again;
    }
    case ProductGuiSettingsRecoveryChoice::use_session_defaults:
      log.log(LogLevel::WARN, "QELVO is starting once with in-memory ", word,
              " defaults; the unsafe file remains unchanged at '", job.path, "'.");
      show_startup_settings_message(
          services, kSessionDefaultsTitle,
          "The original " + word +
              " file was left unchanged. QELVO will start normally with defaults for "
              "this session.",
          kProductGuiMessageWarning);
      result.ok = true;
      result.rip_settings = rip;
      result.job_settings = job.settings;
      return PassOutcome::done;
    case ProductGuiSettingsRecoveryChoice::retry:
      return PassOutcome::again;
    default:
      log.log(LogLevel::ERROR, "QELVO GUI startup cancelled while ", word, " remain unsafe at '",
              job.path, "'.");
      // A default-constructed result also drops the log lines that the resolver had put in.
      result = ProductGuiStartupSettings{};
      return PassOutcome::done;
  }
}

// The strict reload both RIP settings replacements are validated with.
SettingsReplacementStep strict_rip_reload(const std::string& path, const char* prefix) {
  // The path is copied into the closure, but `prefix` is kept as a bare pointer and must outlive
  // the step; the callers pass string literals.
  return [path, prefix](std::string& error) {
    const RipSettingsLoadResult reloaded = remove_obsolete_rip_settings(path);
    if (reloaded.status == RipSettingsLoadStatus::Loaded) return true;
    error = std::string(prefix) + reloaded.message;
    return false;
  };
}

// The RIP settings dialog and its answer. `done` fills `result`; use_session_defaults sets
// `session_rip` and goes round again.
PassOutcome recover_rip_settings(ProductGuiPlatformServices& services,
                                 const RipSettingsLoadResult& rip,
                                 std::optional<RipSettings>& session_rip,
                                 ProductGuiStartupSettings& result) {
  Logger& log = Logger::instance();
  // Worked out before the dialog opens, because the message lists what a repair would remove or
  // reset and the repair button depends on it. If repair is chosen, plan.settings is what gets
  // written.
  const RipSettingsRepairResult plan = repair_rip_settings_value(rip.path);
  std::string message = "QELVO cannot safely load the RIP settings file:\n\n" + rip.path +
                        "\n\nReason: " + rip.message +
                        "\n\nChoose how QELVO should recover these settings and continue startup. ";
  if (plan.repaired) {
    message +=
        "Repair and start will preserve every valid recognized setting and save the original as a "
        "recovery "
        "backup. ";
    if (!plan.removed_entries.empty()) {
      message +=
          "Unrecognized entries to remove: " + join_comma_separated(plan.removed_entries) + ". ";
    }
    if (!plan.reset_entries.empty()) {
      message +=
          "Invalid entries to reset to defaults: " + join_comma_separated(plan.reset_entries) +
          ". ";
    }
  } else {
    // The reason is a sentence of its own: it ends with a full stop before the next one begins.
    std::string reason = plan.message;
    if (!reason.empty() && reason.back() != '.') reason += '.';
    message += "Automatic repair is unavailable: " + reason + " ";
  }
  message +=
      "You can instead back up the entire file and replace it with defaults. If the file cannot be "
      "changed, "
      "QELVO can still start this time with in-memory defaults.";
  log.log(LogLevel::ERROR, "QELVO GUI startup blocked by RIP settings at '", rip.path,
          "': ", rip.message);
  ProductGuiSettingsRecoveryChoice choice =
      services.choose_settings_recovery(make_settings_recovery_request(
          "QELVO settings require attention", message, plan.repaired, rip.path));
  // Without a successful plan there are no repaired settings to write, so a repair answer is
  // treated as exit.
  if (choice == ProductGuiSettingsRecoveryChoice::repair_and_load && !plan.repaired) {
    choice = ProductGuiSettingsRecoveryChoice::exit;
  }
  switch (choice) {
    case ProductGuiSettingsRecoveryChoice::repair_and_load: {
      // The original is already renamed when the first callback runs, so the write finds its name
      // free; the second callback then reads the new file back.
      const SettingsRecoveryBackupResult backup = preserve_settings_recovery_backup(
          rip.path,
          [&](std::string& error) {
            if (write_rip_settings(plan.settings, rip.path)) return true;
            error = "The repaired RIP settings could not be saved.";
            return false;
          },
          strict_rip_reload(rip.path,
                            "The repaired RIP settings did not pass strict validation: "));
      if (backup.ok) {
        log.log(LogLevel::INFO, "RIP settings repaired; original preserved at '",
                backup.backup_path,
                "'. Removed unknown entries: ", join_comma_separated(plan.removed_entries),
                "; reset invalid entries: ", join_comma_separated(plan.reset_entries));
        show_startup_settings_message(
            services, "QELVO settings repaired",
            "The settings were repaired and validated.\n\nOriginal backup:\n" + backup.backup_path,
            kProductGuiMessageInformation);
      } else {
        log.log(LogLevel::ERROR, "RIP settings repair failed: ", backup.error);
        show_startup_settings_message(services, "QELVO could not repair settings", backup.error,
                                      kProductGuiMessageCritical);
      }
      return PassOutcome::again;
    }
    case ProductGuiSettingsRecoveryChoice::reset_to_defaults: {
      const SettingsRecoveryBackupResult backup = preserve_settings_recovery_backup(
          rip.path,
          [&](std::string& error) {
            // Fresh defaults are written, not rip.settings, so nothing from the failed load
            // reaches the new file.
            if (write_rip_settings(RipSettings{}, rip.path)) return true;
            error = "Default RIP settings could not be saved.";
            return false;
          },
          strict_rip_reload(rip.path, "Default RIP settings did not pass strict validation: "));
      if (backup.ok) {
        log.log(LogLevel::WARN,
                "Unsafe RIP settings replaced with defaults; original preserved at '",
                backup.backup_path, "'.");
        show_startup_settings_message(
            services, kDefaultsRestoredTitle,
            "Safe default settings were created and validated.\n\nOriginal backup:\n" +
                backup.backup_path,
            kProductGuiMessageInformation);
      } else {
        log.log(LogLevel::ERROR, "RIP settings reset failed: ", backup.error);
        show_startup_settings_message(services, kDefaultsFailedTitle, backup.error,
                                      kProductGuiMessageCritical);
      }
      return PassOutcome::again;
    }
    case ProductGuiSettingsRecoveryChoice::use_session_defaults:
      // From here on the resolver skips the RIP file. The value stays set for later passes, so a
      // Retry in the job-settings dialog reloads the job settings alone.
      session_rip = RipSettings{};
      log.log(LogLevel::WARN,
              "QELVO is starting once with in-memory RIP defaults; the unsafe settings file "
              "remains unchanged at '",
              rip.path, "'.");
      show_startup_settings_message(
          services, kSessionDefaultsTitle,
          "The original settings file was left unchanged. QELVO will start normally "
          "with defaults for this session. Use Repair or Reset on the next start to "
          "make the recovery permanent.",
          kProductGuiMessageWarning);
      // Not done yet: the job settings still have to be loaded, now with these default RIP
      // settings.
      return PassOutcome::again;
    case ProductGuiSettingsRecoveryChoice::retry:
      return PassOutcome::again;
    default:
      log.log(LogLevel::ERROR, "QELVO GUI startup cancelled while RIP settings remain unsafe at '",
              rip.path, "'.");
      result = ProductGuiStartupSettings{};
      return PassOutcome::done;
  }
}

}  // namespace

// Labels are filled in step with the offered flags; an answer that is not offered keeps its label
// as constructed. Session defaults, retry and exit are offered in any case, so the user has a way
// on even when neither repair nor reset is possible.
ProductGuiSettingsRecoveryRequest make_settings_recovery_request(std::string title,
                                                                 const std::string& message,
                                                                 bool repair_available,
                                                                 const std::string& settings_path) {
  ProductGuiSettingsRecoveryRequest request;
  request.title = std::move(title);
  request.message = recovery_text(message);
  // Reset needs a file to move aside, so an empty path withdraws it;
  // preserve_settings_recovery_backup would refuse that path anyway.
  const bool reset = !settings_path.empty();
  if (repair_available) request.repair_label = "Repair invalid values and start";
  if (reset) request.reset_label = kResetLabel;
  request.session_defaults_label = kSessionDefaultsLabel;
  request.retry_label = kRetryLabel;
  request.exit_label = kExitLabel;
  request.repair_offered = repair_available;
  request.reset_offered = reset;
  request.session_defaults_offered = true;
  return request;
}

void show_startup_settings_message(ProductGuiPlatformServices& services, const std::string& title,
                                   const std::string& text, std::int32_t kind) {
  ProductGuiMessageRequest request;
  request.title = title;
  // A critical text is the bare reason of a failed recovery and gets the catalogue's form; the
  // other texts are complete messages already.
  request.text = kind == kProductGuiMessageCritical ? recovery_text(text) : text;
  request.kind = kind;
  services.show_message(request);
}

// Undoes the move after a failed write or validation. The caller must have renamed the original to
// `backup_path` and set result.backup_path, which the text for a failed restore quotes.
// `result.ok` ends false either way, and the outcome of the restore is added to `message`.
void restore_settings_from_recovery_backup(const std::string& settings_path,
                                           const std::string& backup_path,
                                           SettingsRecoveryBackupResult& result,
                                           const std::string& message) {
  result.error = message;
  // A rejected or half-written replacement must go first, since the rename below refuses an
  // existing target. If it cannot be removed, the rename fails and the original stays under its
  // backup name.
  if (lstat_errno(settings_path) == 0) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(settings_path), ignored);
  }
  int error_number = 0;
  if (rename_no_replace(backup_path, settings_path, error_number)) {
    result.error += " The original settings file was restored.";
  } else {
    result.error += " The original is preserved at '" + result.backup_path +
                    "', but restoring its original name failed: " + system_error_text(error_number);
  }
  result.ok = false;
}

// Swaps a settings file for a replacement while keeping the original: it is renamed, not copied,
// and sits under either its own name or the backup name. `write_replacement` runs after the rename
// and `validate_replacement` after a successful write; if either returns false, the restore
// function tries to put the original back. `ok` becomes true after all three steps have succeeded,
// and `backup_path` stays empty when the failure came before or at the rename.
SettingsRecoveryBackupResult preserve_settings_recovery_backup(
    const std::string& settings_path, const SettingsReplacementStep& write_replacement,
    const SettingsReplacementStep& validate_replacement) {
  SettingsRecoveryBackupResult result;
  if (settings_path.empty()) {
    result.error = "The settings path is empty.";
    return result;
  }
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted; the rename further down then
  // moves the link itself.
  if (::stat(settings_path.c_str(), &info) != 0) {
    result.error = "The settings file cannot be inspected: " + system_error_text(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.error = "The settings path is not a regular file.";
    return result;
  }
  std::string backup;
  // For a.json the names tried are a.json.recovery-backup, then a.json.recovery-backup.1, and so
  // on up to .9999. If the first two exist, .2 is taken. Older backups are thus kept, and the loop
  // stops at the first free name.
  for (int n = 0; n <= 9999 && backup.empty(); ++n) {
    std::string candidate = settings_path + ".recovery-backup";
    if (n > 0) candidate += "." + std::to_string(n);
    // lstat counts a dangling link as taken; stat would report the name as free.
    const int status = lstat_errno(candidate);
    if (status == ENOENT) {
      backup = candidate;
    } else if (status != 0) {
      result.error = "Cannot inspect a recovery-backup path: " + system_error_text(status);
      return result;
    }
  }
  if (backup.empty()) {
    result.error = "Cannot allocate a unique recovery-backup path.";
    return result;
  }
  int error_number = 0;
  // The free name was found a moment ago and may be taken by now; the rename then fails and the
  // settings file stays where it was.
  if (!rename_no_replace(settings_path, backup, error_number)) {
    result.error = "Cannot preserve the original settings file: " + system_error_text(error_number);
    return result;
  }
  result.backup_path = backup;
  std::string error;
  if (!write_replacement(error)) {
    // The step's own reason wins; the general sentence stands in when it left `error` empty.
    restore_settings_from_recovery_backup(
        settings_path, backup, result,
        error.empty() ? "Writing replacement settings failed." : error);
    return result;
  }
  if (!validate_replacement(error)) {
    restore_settings_from_recovery_backup(
        settings_path, backup, result,
        error.empty() ? "Replacement settings failed strict validation." : error);
    return result;
  }
  result.ok = true;
  return result;
}

// Tells the user which values a load replaced with defaults, in a warning box and in `log_lines`.
// Two unreadable values give two log lines plus a third on what became of the file. Without
// unreadable values nothing is shown or added.
void report_unreadable_settings(ProductGuiPlatformServices& services, const std::string& word,
                                const std::string& path, const std::vector<std::string>& values,
                                const std::string& copy, std::vector<std::string>& log_lines) {
  if (values.empty()) return;
  std::string listed;
  for (const std::string& value : values) {
    listed += "\n- " + value;
    log_lines.push_back("[WARN] Settings file '" + path + "': " + value + "; it has its default now.");
  }
  std::string kept;
  if (copy.empty()) {
    kept = "No copy of the file could be kept, so it was left as it is.";
    log_lines.push_back("[WARN] Settings file '" + path +
                        "': every other setting was kept; no copy of the file could be kept, so it was left as "
                        "it is.");
  } else {
    kept = "The file as it was is kept as:\n" + copy;
    log_lines.push_back("[WARN] Settings file '" + path +
                        "': every other setting was kept; the file as it was is kept as '" + copy + "'.");
  }
  show_startup_settings_message(services, "QELVO settings: values reset to defaults",
                                "Some values in the " + word + " file could not be read:\n\n" + path + "\n" +
                                    listed +
                                    "\n\nEach of them now has its default; every other setting was kept.\n\n" +
                                    kept,
                                kProductGuiMessageWarning);
}

// Returns in two ways: with both settings usable, or when a recovery answer is `done`. The number
// of passes has no limit, so Retry can be chosen again and again.
ProductGuiStartupSettings resolve_product_gui_startup_settings(
    ProductGuiPlatformServices& services) {
  std::optional<RipSettings> session_rip;
  // Said once, and kept for the window's log whatever later passes bring.
  std::vector<std::string> log_lines;
  while (true) {
    RipSettingsLoadResult rip;
    if (session_rip) {
      // Stands in for a load that succeeded, so the rest of the pass needs no separate route for
      // session defaults.
      rip.status = RipSettingsLoadStatus::Loaded;
      rip.settings = *session_rip;
      rip.path = rip_settings_path();
    } else {
      rip = load_rip_settings_result();
      report_unreadable_settings(services, "RIP settings", rip.path, rip.unreadable_values, rip.unreadable_copy,
                                 log_lines);
    }
    ProductGuiStartupSettings result;
    result.log_lines = log_lines;
    PassOutcome outcome;
    if (rip_settings_load_succeeded(rip.status)) {
      // The job settings are looked up with the RIP settings in hand, which is why the RIP file
      // must be settled first.
      const JobSettingsLoadResult job = load_job_settings(rip.settings);
      report_unreadable_settings(services, "job settings", job.path, job.unreadable_values, job.unreadable_copy,
                                 log_lines);
      // A value the RIP would not take as it stands (a choke wider than the white choke takes) is
      // used within its range, and said.
      for (const std::string& value : job.values_out_of_range) {
        log_lines.push_back("[WARN] Job settings file '" + job.path + "': " + value + ".");
      }
      // Copied again because the job-settings lines were added after the first copy.
      result.log_lines = log_lines;
      if (job_usable(job)) {
        result.ok = true;
        result.rip_settings = rip.settings;
        result.job_settings = job.settings;
        return result;
      }
      outcome = recover_job_settings(services, rip.settings, job, result);
    } else {
      outcome = recover_rip_settings(services, rip, session_rip, result);
    }
    // On `again` this pass's result is dropped; session_rip and log_lines carry over what the next
    // one needs.
    if (outcome == PassOutcome::done) return result;
  }
}

}  // namespace ryn::gui::runtime
