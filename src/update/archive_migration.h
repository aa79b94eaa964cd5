#pragma once

// What the one-time copy of user data from an archive (portable) installation into the user
// configuration folder did. The start-up report, the old-folder cleanup prompt and the hot
// folders read it.

#include <cstdint>
#include <filesystem>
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

}  // namespace ryn
