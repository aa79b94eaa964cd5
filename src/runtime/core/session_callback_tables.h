#pragma once

// The import settings the runtime reads of the hot-folder settings. The hot-folder session, its
// callback table, the event and the auto-RIP intent are the hot-folder library's
// (hotfolder/hot_folder_session.h). The session calls back into the runtime only
// through this table.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_session.h"

namespace ryn::gui::runtime {

// The hot-folder settings the runtime and the import session read.
struct HotFolderImportSettings {
  bool pdf_auto_nest_pages = true;
  bool archive_auto_rip = false;
  std::string folder_import_mode = "import_to_new_nest";
  std::string archive_import_mode = "import_to_new_nest";
};

}  // namespace ryn::gui::runtime
