#pragma once

// settings.json: the strict reader of the whole document, the checked writer and the load
// result helpers. The file is one JSON object whose member names are the RipSettings field
// names; it is written with sorted members, two-space indentation, raw UTF-8 and no final line
// break, and read and written with a cap of 1 MiB.

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "settings/rip_settings.h"

namespace ryn {

inline constexpr std::uint64_t kRipSettingsMaxBytes = 1048576;

// Reads the document into a fresh default record and, only when every member is valid,
// replaces `out`. Without a collector an unrecognised member fails the read; with one its
// dotted path is collected and reading goes on. `error` gets the first failure.
bool parse_rip_settings_json(const nlohmann::json& root, RipSettings& out, std::string* error,
                             std::vector<std::string>* unrecognised);

// Validates, serialises, reads back and atomically writes `settings` to `path`. Returns true
// only when the new file is in place; every refusal is logged at ERROR and leaves the existing
// file untouched. Never throws.
bool write_rip_settings(const RipSettings& settings, const std::string& path);
// write_rip_settings to the canonical settings.json of the configuration folder; refuses a
// temporary-folder fallback.
bool save_rip_settings(const RipSettings& settings);

// The document write_rip_settings would write for a record that passes its checks: every
// member, tokens in canonical form, sections normalised. It does not validate.
nlohmann::json rip_settings_to_json(const RipSettings& settings);

nlohmann::json output_direct_options_to_json(const std::map<std::string, std::string>& options);

RipSettingsLoadResult make_rip_settings_load_result(RipSettingsLoadStatus status, std::string path,
                                                    std::string message);
// The settings for Missing and Loaded; otherwise logs at ERROR and throws std::runtime_error
// "RipSettings: cannot load <kind> from '<path>'[: message]. Repair or replace ...".
RipSettings rip_settings_from_load_result(RipSettingsLoadResult&& result);

}  // namespace ryn
