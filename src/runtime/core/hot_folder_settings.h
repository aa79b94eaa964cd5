#pragma once

// The hot-folder settings record (hotfolder_settings.json), kept here until the hot-folder
// library exists: the nesting settings dialog edits it together with the default nest mode.
// Reading and writing the file belong to the hot-folder store.

#include <cstdint>
#include <string>

namespace ryn {

enum class HotFolderIncomingFileMode : std::int32_t { add_to_rip = 0, auto_rip = 1 };
enum class HotFolderImportMode : std::int32_t { import_to_list = 0, import_to_new_nest = 1 };
enum class HotFolderSuccessSourceHandling : std::int32_t {
  delete_source = 0,
  keep_and_mark_processed = 1,
};

struct HotFolderSettings {
  bool enabled = false;
  std::string folder_path;
  HotFolderIncomingFileMode incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  HotFolderImportMode archive_import_mode = HotFolderImportMode::import_to_new_nest;
  HotFolderImportMode folder_import_mode = HotFolderImportMode::import_to_new_nest;
  bool pdf_auto_nest_pages = true;
  bool archive_auto_rip = false;
  HotFolderSuccessSourceHandling success_source_handling =
      HotFolderSuccessSourceHandling::keep_and_mark_processed;
  std::int32_t scan_interval_seconds = 2;
  std::int32_t settle_seconds = 3;
  bool ready_checks_enabled = true;
  std::int32_t max_files_per_scan = 256;
  std::int32_t max_ready_per_scan = 64;
  std::int32_t max_pending_auto_rip_intents = 1024;
  std::int32_t stale_intent_ttl_seconds = 86400;

  friend bool operator==(const HotFolderSettings&, const HotFolderSettings&) = default;
};

}  // namespace ryn
