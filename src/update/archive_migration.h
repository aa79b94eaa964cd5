#pragma once

// What the one-time copy of user data from an archive (portable) installation into the user
// configuration folder did. The start-up report, the old-folder cleanup prompt and the hot
// folders read it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ryn {

// One copied, skipped, missing or failed file; all UTF-8.
struct ArchiveMigrationCopyItem {
  std::string relative_path;  // below the copy source: the user-data folder's name first, or the
                              // file or folder name
  std::string source_path;
  std::string target_path;
  std::string status;   // "copied", "skipped_existing", "missing" or "failed"
  std::string message;  // empty except for failures
};

struct ArchiveInstallerMigrationResult {
  bool required = false;  // a manifest was found or a manifest path was given
  bool ok = true;         // no step failed
  bool already_complete = false;  // the completion marker existed; nothing was copied
  bool has_manifest = false;      // the manifest record has a non-empty field
  bool marker_written = false;    // this run wrote the completion marker
  std::int32_t copied_count = 0;
  std::int32_t skipped_existing_count = 0;
  std::int32_t missing_count = 0;
  std::int32_t failed_count = 0;
  std::filesystem::path state_dir;             // "archive_installer_migration" in the config folder
  std::filesystem::path manifest_path;         // "qelvo_migration_manifest.json" in state_dir
  std::filesystem::path complete_marker_path;  // "qelvo_migration_complete.json" in state_dir
  std::filesystem::path current_config_dir;    // the copy target
  std::filesystem::path source_archive_root;   // from the manifest
  std::string migration_id;                    // from the manifest
  std::string error;                           // the first failure, UTF-8
  std::vector<ArchiveMigrationCopyItem> items;  // in the order the files were handled
};

struct ArchiveMigrationManifest {
  std::filesystem::path manifest_path;
  std::filesystem::path source_archive_root;
  std::string source_version;
  std::string source_build_id;
  std::string old_executable_name;
  std::string migration_id;
  std::string user_context_marker;
};

inline constexpr const char* kMigrationStateDirName = "archive_installer_migration";
inline constexpr const char* kMigrationManifestName = "qelvo_migration_manifest.json";
inline constexpr const char* kMigrationCompleteMarkerName = "qelvo_migration_complete.json";
inline constexpr const char* kCleanupDecisionName = "old_folder_cleanup_decision.json";

// The one-time copy of user data from the legacy configuration folder and an old archive folder
// into the current configuration folder. Nothing is ever overwritten; the old folders are only
// read; a completion marker ends it for good, any failure leaves it to the next start.
ArchiveInstallerMigrationResult check_archive_migration();
ArchiveInstallerMigrationResult run_pending_archive_migration(const std::filesystem::path& manifest);
bool read_migration_manifest(const std::filesystem::path& path, ArchiveMigrationManifest& manifest,
                             std::string* error);
ArchiveInstallerMigrationResult run_archive_installer_migration(const ArchiveMigrationManifest& manifest);
void copy_settings_files(ArchiveInstallerMigrationResult& result, const std::filesystem::path& source,
                         const std::filesystem::path& target);
void copy_user_data_folders(ArchiveInstallerMigrationResult& result,
                            const std::filesystem::path& source, const std::filesystem::path& target);
void copy_relative_file(ArchiveInstallerMigrationResult& result, const std::filesystem::path& source_root,
                        const std::filesystem::path& target_root, const std::filesystem::path& relative);
void copy_manifest_to_state(ArchiveInstallerMigrationResult& result, const std::filesystem::path& source);
void record_copy_item(ArchiveInstallerMigrationResult& result, const std::string& relative_path,
                      const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::string& status, const std::string& message);
bool write_migration_complete_marker(const ArchiveMigrationManifest& manifest,
                                     ArchiveInstallerMigrationResult& result,
                                     const std::filesystem::path& current_config_dir);
// config_home("QELVO") (created); empty when it cannot be resolved.
std::filesystem::path current_user_config_dir();

// Whether an old archive folder may be offered for deletion, and the stored cleanup answer.
std::filesystem::path normalize_migration_path(const std::filesystem::path& path);
bool same_migration_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool is_top_level_folder(const std::filesystem::path& path);
bool is_protected_user_folder(const std::filesystem::path& path, const std::filesystem::path& extra_1,
                              const std::filesystem::path& extra_2);
bool is_inside_git_work_tree(const std::filesystem::path& path);
bool looks_like_archive_installation(const std::filesystem::path& folder);
bool classify_archive_folder(const std::filesystem::path& folder, const std::filesystem::path& extra_1,
                             const std::filesystem::path& extra_2);
std::filesystem::path cleanup_decision_path(const std::filesystem::path& config_dir);
std::string read_cleanup_decision(const std::filesystem::path& config_dir);
bool write_cleanup_decision(const std::filesystem::path& config_dir,
                            const std::filesystem::path& archive_root, const std::string& decision,
                            std::string* error);

// Test seam: called with the target after a file's temporary copy is complete and before it is
// published (a file appearing at the target meanwhile). Empty removes it.
void set_migration_publish_hook_for_testing(std::function<void(const std::filesystem::path&)> hook);

}  // namespace ryn
