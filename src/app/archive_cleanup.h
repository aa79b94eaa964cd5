#pragma once

// The first-run report of the archive-to-installer migration of user data, and the question
// what to do with the old archive folder afterwards. The migration itself and its decision file
// belong to the update library; they are reached through ArchiveMigrationOperations, which the
// program fills at start (an empty operation means "not available": no migration is pending, no
// decision is recorded, no folder passes the safety checks).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/core/platform_services.h"
#include "update/archive_migration.h"

namespace ryn {

struct ArchiveMigrationOperations {
  std::function<std::string()> ensure_user_config_dir;
  std::function<ArchiveInstallerMigrationResult(const std::filesystem::path& manifest)>
      run_pending_archive_migration;
  std::function<ArchiveInstallerMigrationResult()> check_archive_migration;
  std::function<std::string(const std::filesystem::path& config_dir)> read_cleanup_decision;
  std::function<bool(const std::filesystem::path& config_dir,
                     const std::filesystem::path& archive_root, const std::string& decision,
                     std::string* error)>
      write_cleanup_decision;
  std::function<bool(const std::filesystem::path& archive_root,
                     const std::filesystem::path& config_dir, std::string* reason)>
      classify_archive_folder;
};

// The process-wide operations (install once at start, before the start-up services run).
ArchiveMigrationOperations& archive_migration_operations();
void set_archive_migration_operations(ArchiveMigrationOperations operations);
// The update library's migration, decision store and folder check: what the program installs.
ArchiveMigrationOperations update_library_archive_migration_operations();

}  // namespace ryn

namespace ryn::gui::runtime {

struct ProductGuiArchiveCleanupProviders {
  std::function<void(const ProductGuiMessageRequest&)> show_message;
  std::function<ProductGuiArchiveCleanupChoice(const ProductGuiArchiveCleanupPromptRequest&)>
      choose_archive_cleanup;
  std::function<ProductGuiDesktopResult(const std::filesystem::path&)> open_folder;
  std::function<bool(const std::filesystem::path&, std::string* error)> move_to_recycle_bin;
};

// outcome: 0 nothing to do or an unknown choice, 1 a decision was recorded before, 2 opened,
// 3 deleted, 4 kept, 5 do not remind, 6 unsafe delete blocked (folder opened), 7 trash move
// failed (folder opened, nothing recorded).
struct ProductGuiArchiveCleanupSessionResult {
  bool prompted = false;
  std::int32_t outcome = 0;
};

ProductGuiArchiveCleanupSessionResult prompt_archive_cleanup_choice(
    ProductGuiArchiveCleanupProviders& providers, const ArchiveInstallerMigrationResult& migration);
ProductGuiArchiveCleanupSessionResult run_product_gui_archive_cleanup_session(
    ProductGuiPlatformServices& services, const ArchiveInstallerMigrationResult& migration);

// Ensures the configuration folder, runs the given manifest's migration (or the pending one),
// logs the outcome and, after a completed migration, asks about the old folder; a failed one
// is shown to the operator.
void report_first_run_archive_migration(const std::string& manifest_path);

}  // namespace ryn::gui::runtime
