#pragma once

// The operator's hot-folder choices and their store, hotfolder_settings.json beside
// settings.json. The store is tolerant: no version field, a value of the wrong JSON type keeps
// its default, unknown keys are dropped, numbers are raised to their lower bounds, and a file
// that cannot be read gives the defaults (with one ERROR line unless it is simply missing).

#include <cstdint>
#include <optional>
#include <string>

#include "hotfolder/hot_folder_store_report.h"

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
  std::int32_t scan_interval_seconds = 2;     // at least 1
  std::int32_t settle_seconds = 3;            // at least 0
  bool ready_checks_enabled = true;
  std::int32_t max_files_per_scan = 256;      // at least 1
  std::int32_t max_ready_per_scan = 64;       // at least 1
  std::int32_t max_pending_auto_rip_intents = 1024;  // at least 1
  std::int32_t stale_intent_ttl_seconds = 86400;     // at least 0; 0 switches expiry off

  friend bool operator==(const HotFolderSettings&, const HotFolderSettings&) = default;
};

inline constexpr std::uint64_t kHotFolderSettingsReadCap = 1048576;  // 1 MiB

// The path with the first occurrence of `look_for` replaced by `replacement`; without one, the
// path + "." + replacement. Byte comparison.
std::string derive_sibling_store_path(const std::string& path, const std::string& look_for,
                                      const std::string& replacement);

// hotfolder_settings.json beside settings.json (rip_settings_path).
std::string hotfolder_settings_path();

// Never fail; see the file comment. `report` (when given) gets what the file held that was not
// taken: a file that could not be read, a value of the wrong type, an unknown token.
HotFolderSettings load_hotfolder_settings(const std::string& path,
                                          HotFolderStoreReport* report = nullptr);
HotFolderSettings load_hotfolder_settings();

// Writes all fifteen keys (numbers raised to their bounds; the record is not changed). False with
// one ERROR line when the file could not be written; the old file then stays as it was.
bool save_hotfolder_settings(const std::string& path, const HotFolderSettings& settings);
bool save_hotfolder_settings(const HotFolderSettings& settings);

// "import_to_list" or "import_to_new_nest", compared exactly; none for anything else.
std::optional<HotFolderImportMode> parse_hotfolder_import_mode(const std::string& token);

// The file tokens of the three choices.
const char* hotfolder_incoming_file_mode_token(HotFolderIncomingFileMode mode);
const char* hotfolder_import_mode_token(HotFolderImportMode mode);
const char* hotfolder_success_source_handling_token(HotFolderSuccessSourceHandling handling);

}  // namespace ryn
