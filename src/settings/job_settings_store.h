#pragma once

// job_settings.json: the operator's current job settings in the configuration folder. Every file
// passes a strict check before anything of it is used; a save merges the record into the
// existing file, refuses to overwrite a file it cannot trust and publishes atomically. Without
// the file, the job settings are derived from the application settings and, while it is
// present, the legacy icc_settings.json.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "settings/icc_settings_file.h"
#include "settings/job_settings.h"

namespace ryn {

struct RipSettings;

inline constexpr std::uint64_t kJobSettingsFileCap = 1048576;

// Job settings implied by the application settings: the default device (Hoson with i3200), its
// default map, the application's print mode, nesting gap, sheet width and maximum length.
JobSettings derive_job_settings_from_rip_settings(const RipSettings& rip, const IccSettings& icc);

// The user's job settings. Never throws for file or content problems.
JobSettingsLoadResult load_job_settings(const RipSettings& rip);
// Reads one file with `icc_defaults` as the ICC section where the file says nothing.
JobSettingsLoadResult parse_job_settings(const std::string& path, const RipSettings& rip,
                                         const IccSettings& icc_defaults);

// The strict check. `base` supplies the device, channel map and ICC section that apply where the
// file is silent.
bool validate_job_settings_json(const nlohmann::json& root, const JobSettings& base,
                                std::string* error);
bool check_job_settings_schema_version(const nlohmann::json& root, std::string* error);

// The record a document describes, read over `base` with the reader's clamps and device rules.
// Only for a document that passed validate_job_settings_json against the same base.
JobSettings job_settings_from_json(const nlohmann::json& root, const JobSettings& base);

// While job_settings.json is missing: a usable legacy ICC file supplies the ICC section; an
// unusable one makes the whole load unusable, naming the legacy file.
JobSettingsLoadResult apply_legacy_icc_settings(JobSettingsLoadResult job_result,
                                                const IccSettingsLoadResult& legacy,
                                                const RipSettings& rip);

// The settings of a usable result; otherwise logs and throws std::runtime_error.
JobSettings job_settings_or_throw(const JobSettingsLoadResult& result);
JobSettings load_job_settings_or_throw(const RipSettings& rip);

// Never throws; every refusal is one ERROR line and false, with the file left as it was.
bool save_job_settings(const std::string& path, const JobSettings& settings);
bool save_job_settings_to_user_config(const JobSettings& settings);

}  // namespace ryn
