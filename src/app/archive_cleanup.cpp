/*
 * Carries a start after an installer migration through to the question of what to do with the old
 * archive folder. report_first_run_archive_migration runs or checks the migration; on success it
 * wraps the platform services as providers and asks through prompt_archive_cleanup_choice, on
 * failure it logs and warns without offering the folder. The migration work is reached through one
 * process-wide set of replaceable operations, to be filled by set_archive_migration_operations
 * before the report runs; an operation left empty is treated as unavailable. A saved decision
 * keeps the question from coming back.
 */
#include "app/archive_cleanup.h"

#include "core/logger.h"
#include "update/web_service.h"

namespace ryn {

// One set for the whole process, built on first use. Callers hold a reference to it, so they see
// the new contents once set_archive_migration_operations assigns another set.
ArchiveMigrationOperations& archive_migration_operations() {
  static ArchiveMigrationOperations operations;
  return operations;
}

void set_archive_migration_operations(ArchiveMigrationOperations operations) {
  archive_migration_operations() = std::move(operations);
}

// This just builds the set; it takes effect once passed to set_archive_migration_operations.
ArchiveMigrationOperations update_library_archive_migration_operations() {
  ArchiveMigrationOperations operations;
  operations.ensure_user_config_dir = [] { return ensure_user_config_dir(); };
  operations.run_pending_archive_migration = [](const std::filesystem::path& manifest) {
    return run_pending_archive_migration(manifest);
  };
  operations.check_archive_migration = [] { return check_archive_migration(); };
  operations.read_cleanup_decision = [](const std::filesystem::path& config_dir) {
    return read_cleanup_decision(config_dir);
  };
  operations.write_cleanup_decision = [](const std::filesystem::path& config_dir,
                                         const std::filesystem::path& archive_root,
                                         const std::string& decision, std::string* error) {
    return write_cleanup_decision(config_dir, archive_root, decision, error);
  };
  // The current configuration folder is never offered for deletion.
  operations.classify_archive_folder = [](const std::filesystem::path& archive_root,
                                          const std::filesystem::path& config_dir, std::string* reason) {
    const bool safe = classify_archive_folder(archive_root, config_dir, {});
    if (!safe && reason != nullptr) *reason = "the folder did not pass the archive-root safety checks";
    return safe;
  };
  return operations;
}

}  // namespace ryn

namespace ryn::gui::runtime {

namespace {

constexpr const char* kMigrationTitle = "QELVO installer migration";

void warn_updater(const std::string& prefix, const std::string& detail) {
  Logger::instance().log(LogCategory::updater, LogLevel::WARN, prefix, detail);
}

void open_old_folder(ProductGuiArchiveCleanupProviders& providers,
                     const std::filesystem::path& folder) {
  if (folder.empty()) return;
  const ProductGuiDesktopResult opened = providers.open_folder(folder);
  // A failure to open is logged when it comes with a text and otherwise passes silently; the
  // caller carries on either way.
  if (!opened.ok && !opened.error.empty())
    warn_updater("Archive cleanup could not open old folder: ", opened.error);
}

void record_decision(const ArchiveInstallerMigrationResult& migration,
                     const std::string& decision) {
  const ArchiveMigrationOperations& operations = archive_migration_operations();
  std::string error;
  // A missing store counts as a failed write, and its text is set afterwards so that the warning
  // has one. A failure is only logged: the user's choice stands, but with nothing saved the
  // question can be asked again.
  const bool written =
      operations.write_cleanup_decision
          ? operations.write_cleanup_decision(migration.current_config_dir,
                                              migration.source_archive_root, decision, &error)
          : false;
  if (!operations.write_cleanup_decision) error = "The cleanup decision store is not available.";
  if (!written)
    warn_updater("Archive-to-installer old folder cleanup decision could not be saved: ", error);
}

void show_warning(ProductGuiArchiveCleanupProviders& providers, const std::string& text) {
  ProductGuiMessageRequest request;
  request.title = kMigrationTitle;
  request.text = text;
  request.kind = kProductGuiMessageWarning;
  providers.show_message(request);
}

}  // namespace

ProductGuiArchiveCleanupSessionResult prompt_archive_cleanup_choice(
    ProductGuiArchiveCleanupProviders& providers,
    const ArchiveInstallerMigrationResult& migration) {
  ProductGuiArchiveCleanupSessionResult result;
  // The question makes sense only after a migration that was needed and succeeded, with both paths
  // known: one is the folder at stake, the other is where the answer is stored.
  if (!migration.required || !migration.ok || migration.source_archive_root.empty() ||
      migration.current_config_dir.empty()) {
    return result;
  }
  const ArchiveMigrationOperations& operations = archive_migration_operations();
  // Any saved text ends the matter, not just "do_not_remind": "opened" and "unsafe_delete_blocked"
  // silence the question as well. Without a reader the user is asked.
  if (operations.read_cleanup_decision &&
      !operations.read_cleanup_decision(migration.current_config_dir).empty()) {
    result.outcome = 1;
    return result;
  }
  ProductGuiArchiveCleanupPromptRequest request;
  request.title = kMigrationTitle;
  request.heading = "Migration complete.";
  request.body =
      "QELVO is now installed in the standard application location.\nYour old archive folder is no "
      "longer "
      "needed for normal use.\n\nWhat do you want to do?";
  request.open_label = "Open old folder";
  request.delete_label = "Delete old folder";
  request.keep_label = "Keep old folder";
  request.do_not_remind_label = "Do not remind me again";
  request.default_choice = ProductGuiArchiveCleanupChoice::keep_old_folder;
  const ProductGuiArchiveCleanupChoice choice = providers.choose_archive_cleanup(request);
  result.prompted = true;
  const std::filesystem::path& folder = migration.source_archive_root;
  switch (choice) {
    case ProductGuiArchiveCleanupChoice::open_old_folder:
      open_old_folder(providers, folder);
      record_decision(migration, "opened");
      result.outcome = 2;
      break;
    case ProductGuiArchiveCleanupChoice::keep_old_folder:
      record_decision(migration, "keep");
      result.outcome = 4;
      break;
    case ProductGuiArchiveCleanupChoice::do_not_remind:
      record_decision(migration, "do_not_remind");
      result.outcome = 5;
      break;
    case ProductGuiArchiveCleanupChoice::delete_old_folder: {
      std::string reason;
      // A missing classifier yields false, so the folder is then treated as unsafe and stays where
      // it is.
      const bool safe =
          operations.classify_archive_folder &&
          operations.classify_archive_folder(folder, migration.current_config_dir, &reason);
      if (!safe) {
        open_old_folder(providers, folder);
        // Saved so that the user is not offered the same refused deletion at the next start.
        record_decision(migration, "unsafe_delete_blocked");
        show_warning(providers,
                     "QELVO did not delete the old folder because the path did not pass the "
                     "archive-root safety "
                     "checks.\n\nThe folder was opened instead.");
        result.outcome = 6;
        break;
      }
      std::string error;
      const bool moved = providers.move_to_recycle_bin(folder, &error);
      if (!moved && !error.empty())
        warn_updater("Archive cleanup could not move old folder to recycle bin: ", error);
      // Recorded after the move has succeeded; saving "deleted" earlier would silence the question
      // while the folder still exists.
      if (moved) {
        record_decision(migration, "deleted");
        result.outcome = 3;
      } else {
        // No decision is recorded on this path, unlike the blocked one, so a later start that
        // reports the migration again can ask once more.
        open_old_folder(providers, folder);
        show_warning(providers,
                     "QELVO could not move the old folder to the Recycle Bin.\n\nThe folder was "
                     "opened instead.");
        result.outcome = 7;
      }
      break;
    }
    // A value outside the four choices records nothing, which leaves the question open for another
    // time.
    default:
      result.outcome = 0;
      break;
  }
  return result;
}

ProductGuiArchiveCleanupSessionResult run_product_gui_archive_cleanup_session(
    ProductGuiPlatformServices& services, const ArchiveInstallerMigrationResult& migration) {
  // The lambdas hold `services` by reference, which is enough because the providers are local to
  // this call.
  ProductGuiArchiveCleanupProviders providers;
  providers.show_message = [&services](const ProductGuiMessageRequest& r) {
    services.show_message(r);
  };
  providers.choose_archive_cleanup = [&services](const ProductGuiArchiveCleanupPromptRequest& r) {
    return services.choose_archive_cleanup(r);
  };
  providers.open_folder = [&services](const std::filesystem::path& p) {
    return services.open_folder(p);
  };
  providers.move_to_recycle_bin = [&services](const std::filesystem::path& p, std::string* error) {
    return services.move_to_recycle_bin(p, error);
  };
  return prompt_archive_cleanup_choice(providers, migration);
}

void report_first_run_archive_migration(const std::string& manifest_path) {
  const ArchiveMigrationOperations& operations = archive_migration_operations();
  if (operations.ensure_user_config_dir) operations.ensure_user_config_dir();
  ArchiveInstallerMigrationResult migration;
  // A manifest path selects the pending migration, an empty one the check. The two do not back
  // each other up: with a path but no run operation, check_archive_migration is not tried and
  // `migration` keeps its initial values.
  if (!manifest_path.empty()) {
    if (operations.run_pending_archive_migration) {
      migration = operations.run_pending_archive_migration(std::filesystem::path(manifest_path));
    }
  } else if (operations.check_archive_migration) {
    migration = operations.check_archive_migration();
  }
  if (!migration.required) return;
  Logger& log = Logger::instance();
  if (migration.ok) {
    log.log(LogCategory::updater, LogLevel::INFO,
            "Archive-to-installer first-run migration complete: copied=", migration.copied_count,
            ", skipped_existing=", migration.skipped_existing_count,
            ", marker=qelvo_migration_complete.json");
    // The returned outcome is dropped: the session itself has already handled the folder, the
    // saved decision and the warnings.
    run_product_gui_archive_cleanup_session(product_gui_platform_services(), migration);
    return;
  }
  // A failed migration skips the cleanup question, so the old folder, still needed for a retry, is
  // not offered for deletion.
  log.log(LogCategory::updater, LogLevel::WARN,
          "Archive-to-installer first-run migration failed; old archive folder was left intact and "
          "migration will "
          "be retried on next startup. copied=",
          migration.copied_count, ", failed=", migration.failed_count);
  ProductGuiMessageRequest request;
  request.title = kMigrationTitle;
  request.text =
      "QELVO could not finish archive-to-installer migration.\n\nYour old archive folder was not "
      "changed. Restart "
      "QELVO after checking the installer migration package; the migration will retry.";
  request.kind = kProductGuiMessageWarning;
  product_gui_platform_services().show_message(request);
}

}  // namespace ryn::gui::runtime
