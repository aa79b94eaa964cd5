#pragma once

// Bounded readers of settings values. Each reads one member of a JSON object: an absent member
// leaves the destination untouched and succeeds; a present member is type- and range-checked
// and stored, or the read fails with one sentence that starts with the member's dotted path
// (prefix + "." + key, or the bare key at the top level) and the destination keeps its value.
// Nothing here throws for bad input.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

// Outcome codes shared by the settings files.
enum class SettingsLoadStatus : std::int32_t {
  not_found = 0,
  loaded = 1,
  invalid = 2,
  oversized = 3,
  io_error = 4,
};

inline constexpr std::size_t kSettingsStringMaxBytes = 32768;
inline constexpr std::size_t kSettingsStringMapMaxEntries = 256;
inline constexpr std::size_t kSettingsStringMapMaxNameBytes = 256;

// The member `key` of `object`; nullptr when it is absent or `object` is not an object.
const nlohmann::json* find_json_member(const nlohmann::json& object, std::string_view key);

// prefix + "." + key, or key when the prefix is empty.
std::string setting_path(std::string_view prefix, std::string_view key);

bool read_bool_setting(const nlohmann::json& object, std::string_view key, bool& value,
                       std::string* error, std::string_view prefix);
bool read_float_setting(const nlohmann::json& object, std::string_view key, float& value, float min,
                        float max, std::string* error, std::string_view prefix);
bool read_int_setting(const nlohmann::json& object, std::string_view key, std::int32_t& value,
                      std::int32_t min, std::int32_t max, std::string* error,
                      std::string_view prefix);
bool read_uint_setting(const nlohmann::json& object, std::string_view key, std::uint32_t& value,
                       std::uint32_t max, std::string* error, std::string_view prefix);
bool read_rgb_setting(const nlohmann::json& object, std::string_view key, std::int32_t& value,
                      std::string* error, std::string_view prefix);
bool read_rgb_setting(const nlohmann::json& object, std::string_view key, std::uint32_t& value,
                      std::string* error, std::string_view prefix);
bool read_string_setting(const nlohmann::json& object, std::string_view key, std::string& value,
                         std::string* error, std::string_view prefix);
// Top-level only: the member name is the path.
bool read_string_map_setting(const nlohmann::json& object, std::string_view key,
                             std::map<std::string, std::string>& value, std::string* error);
// Reads a lookup table value (not a member): null empties `lut`, else exactly 256 numbers
// within 0..255. `path` names the value itself (such as channels.C.lut).
bool read_lut_setting(const nlohmann::json& value, std::vector<float>& lut, std::string* error,
                      std::string_view path);

// Members of `object` not in `allowed`, in ascending byte order: without a collector the first
// fails with path + " is not a recognized setting."; with one every path is appended and the
// check passes. A value that is not an object passes.
bool check_known_settings(const nlohmann::json& object,
                          std::initializer_list<std::string_view> allowed, std::string_view prefix,
                          std::string* error, std::vector<std::string>* collector);

// The setting path a validation message starts with, without any "[index]"; "" when the
// message names none.
std::string setting_path_of_message(std::string_view message);

// "#" and six lower-case hex digits of the low 24 bits.
std::string format_rgb_hex(std::int64_t rgb);

}  // namespace ryn
