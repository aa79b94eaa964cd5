#pragma once

// The ICC section of the job settings: whether colour goes through ICC profiles, which ones,
// the rendering intent, black point compensation and which output channels receive the output
// profile's colorants beyond the first four. Inside job_settings.json it is the "icc" object;
// members the record does not know survive a save as preserved extension fields.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "settings/output_channel.h"

namespace ryn {

struct IccSettings {
  bool enabled = false;
  std::string input_rgb_profile;  // empty: the converter's built-in sRGB
  std::string input_cmyk_profile;
  std::string output_profile;
  // Entry i: token of the output channel that receives output colorant 5 + i ("" counts as Off).
  std::vector<std::string> output_profile_extra_channel_map;
  std::int32_t intent = 1;  // ICC numbering: 0 perceptual .. 3 absolute colorimetric
  bool use_bpc = true;
  // Compact JSON object of the members this version does not know ("" when none).
  std::string preserved_extension_fields;

  friend bool operator==(const IccSettings&, const IccSettings&) = default;
};

inline constexpr std::size_t kIccMaxStringBytes = 32768;
inline constexpr std::size_t kIccMaxExtraChannelEntries = 4;
inline constexpr std::size_t kIccMaxPreservedBytes = 1048576;

// Record-level check that every holder runs before it accepts or writes a section. The first
// failing rule stores its message.
bool validate_icc_settings(const IccSettings& settings, std::string* error);

// Whether two member names are one edit apart (one byte inserted, changed, or two adjacent
// bytes swapped); equal names do not resemble each other.
bool resembles_field_name(std::string_view a, std::string_view b);

// Lenient conversion of an "icc" object over `defaults`; members of the wrong type are ignored.
IccSettings icc_settings_from_json(const nlohmann::json& icc, const IccSettings& defaults);
// Throws std::runtime_error for a section that fails validate_icc_settings.
nlohmann::json icc_settings_to_json(const IccSettings& settings);

// Strict check of an "icc" object inside job_settings.json. `map` is the effective output channel
// map already established, `versioned` whether the file carries "schema_version".
bool validate_icc_section_json(const nlohmann::json& icc, const OutputChannelMap& map,
                               const IccSettings& defaults, bool versioned, std::string* error);

}  // namespace ryn
