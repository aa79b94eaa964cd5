#pragma once

// The legacy ICC settings file icc_settings.json in the configuration folder. Nothing writes it;
// the job settings store reads it only while job_settings.json does not exist, so that the ICC
// choices kept there seed the new job settings.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/platform_paths.h"
#include "settings/icc_settings.h"
#include "settings/settings_value_readers.h"

namespace ryn {

struct IccSettingsLoadResult {
  SettingsLoadStatus status = SettingsLoadStatus::io_error;
  IccSettings settings;
  std::string path;
  std::string error;  // empty unless invalid, oversized or io_error
};

// config_file_path(product_app_dir_name(), "icc_settings.json").
AppPathResult icc_settings_path();

// Never throw; a missing file is not_found with the default settings.
IccSettingsLoadResult load_icc_settings_file();
IccSettingsLoadResult load_icc_settings_from_path(const std::string& path);

// Strict reader of a parsed icc_settings.json document. On failure `settings` is untouched and
// `error` receives the message.
bool load_icc_settings(const nlohmann::json& value, IccSettings& settings, std::string* error);

}  // namespace ryn
