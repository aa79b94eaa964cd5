#pragma once

// The table of the hot-folder settings (hot_folder_settings.h): each setting's key, how the store
// reads and writes it and how the diagnostics snapshot shows it. The table itself is in
// hot_folder_settings.cpp beside the store that walks it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/hot_folder_settings.h"

namespace ryn {

// One setting as the file and the diagnostics snapshot name and show it. The store reads and
// writes every field of the table and the snapshot lists those it marks, in the table's order:
// a new setting is its member with its default and one row in the table.
struct HotFolderSettingField {
  using Member =
      std::variant<bool HotFolderSettings::*, std::string HotFolderSettings::*,
                   std::int32_t HotFolderSettings::*, HotFolderIncomingFileMode HotFolderSettings::*,
                   HotFolderImportMode HotFolderSettings::*,
                   HotFolderSuccessSourceHandling HotFolderSettings::*>;
  const char* key;  // in the file and the snapshot's JSON
  Member member;
  std::int32_t lower_bound = 0;          // numbers: raised to it when read and when written
  bool in_snapshot = true;               // listed in the snapshot's JSON
  const char* snapshot_label = nullptr;  // its line in the snapshot's text; none: no line
};

// Every setting, in the order the snapshot's text lists them.
const std::vector<HotFolderSettingField>& hotfolder_setting_fields();

// The field's value as JSON: a choice as its file token, a number raised to its lower bound
// when `bounded` (the file) or as it is (the snapshot).
nlohmann::json hotfolder_setting_json(const HotFolderSettings& settings,
                                      const HotFolderSettingField& field, bool bounded);

}  // namespace ryn
