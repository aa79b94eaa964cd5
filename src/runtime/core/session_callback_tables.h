#pragma once

// The records the hot-folder session exchanges with the runtime service through its callback
// table: the table itself and the import settings the runtime reads (the event and the auto-RIP
// intent are the hot-folder library's). The session calls back into the runtime only
// through this table.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_intent.h"

namespace ryn::gui::runtime {

// The hot-folder settings the runtime and the import session read.
struct HotFolderImportSettings {
  bool pdf_auto_nest_pages = true;
  bool archive_auto_rip = false;
  std::string folder_import_mode = "import_to_new_nest";
  std::string archive_import_mode = "import_to_new_nest";
};

struct ProductGuiHotFolderSessionCallbacks {
  std::function<void(const std::string& line)> log;
  std::function<void(const std::string& text)> status;
  std::function<void(const HotFolderEvent& event)> history_changed;
  std::function<bool()> request_refresh;  // any thread
  std::function<std::string(const std::string& path)> normalize_path;
  std::function<bool(const HotFolderAutoRipIntent& intent)> row_matches;
  std::function<void()> run_auto_rip;
  std::function<bool()> rip_active;
  std::function<void()> apply_deferred_removals;
  std::function<std::set<std::string>()> source_keys_in_use;
};

}  // namespace ryn::gui::runtime
