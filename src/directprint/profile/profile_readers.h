#pragma once

// The strict value readers every section of a Direct Print profile is read through. Each reader
// accepts exactly one JSON kind, checks its bounds and on the first mismatch throws a
// std::runtime_error whose what() is the JSON path of the value, ": " and a fixed English message
// (raise_profile_error). Nothing is defaulted, clamped or repaired.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn::direct_print {

// One printer semantic tuple, read from a JSON array [type, group, value].
struct DirectPrintSemanticTuple {
  std::uint8_t type = 0;
  std::uint8_t group = 0;
  std::uint16_t value = 0;

  friend bool operator==(const DirectPrintSemanticTuple&, const DirectPrintSemanticTuple&) = default;
};

using KeyList = std::span<const std::string_view>;

// Throws std::runtime_error(path + ": " + message).
[[noreturn]] void raise_profile_error(const std::string& path, const std::string& message);

// The value must be an object; every required key (reported in list order, before any unknown
// key) must be present and every member must be required or optional (the first unknown key in
// byte order is reported).
void require_known_keys(const nlohmann::json& value, KeyList required, KeyList optional, const std::string& path);
void require_known_keys(const nlohmann::json& value, std::initializer_list<std::string_view> required,
                        std::initializer_list<std::string_view> optional, const std::string& path);

// parent[key], which must be an object.
const nlohmann::json& read_required_object(const nlohmann::json& parent, std::string_view key,
                                           const std::string& parent_path);

bool read_bool(const nlohmann::json& value, const std::string& path);

// A JSON integer (signed or unsigned literal) within [minimum, maximum], compared mathematically;
// returned as a signed 64-bit value (an unsigned value above INT64_MAX keeps its bit pattern).
std::int64_t read_bounded_integer(const nlohmann::json& value, const std::string& path, std::int64_t minimum,
                                  std::uint64_t maximum);

double read_finite_number(const nlohmann::json& value, const std::string& path);

std::string read_string(const nlohmann::json& value, const std::string& path, bool allow_empty);

// A string unchanged, "true"/"false", an integer's decimal text, or a float as "%.17g" in the
// classic "C" locale (whatever the process locale).
std::string read_scalar_text(const nlohmann::json& value, const std::string& path);

// Hex digit pairs, high nibble first, in text order.
std::vector<std::uint8_t> read_hex_bytes(const nlohmann::json& value, const std::string& path,
                                         std::optional<std::size_t> expected_bytes = std::nullopt);

std::array<float, 16> read_float32_matrix16(const nlohmann::json& value, const std::string& path);

std::array<std::uint16_t, 2> read_u16_pair(const nlohmann::json& value, const std::string& path,
                                           std::int64_t minimum, std::uint64_t maximum);
std::array<std::int32_t, 2> read_i32_pair(const nlohmann::json& value, const std::string& path,
                                          std::int64_t minimum, std::uint64_t maximum);
std::array<std::int32_t, 4> read_i32_quad(const nlohmann::json& value, const std::string& path,
                                          std::int64_t minimum, std::uint64_t maximum);
std::array<std::int32_t, 101> read_i32_table101(const nlohmann::json& value, const std::string& path,
                                                 std::int64_t minimum, std::uint64_t maximum);

DirectPrintSemanticTuple read_semantic_tuple(const nlohmann::json& value, const std::string& path);

// Reads a file as profiles and their assets are read: opened read-only and non-blocking, without
// locking, only a regular file (symbolic links followed), read whole.
enum class ProfileFileRead { ok, cannot_open, cannot_read };
ProfileFileRead read_profile_file(const std::filesystem::path& file_path, std::string& bytes);

// The bytes of a file a profile names. Opened read-only and non-blocking, without locking; only a
// regular file (symbolic links followed) is read. Fails at error_path with
// "asset cannot be opened: <file>" or "asset cannot be read: <file>".
std::string read_profile_asset(const std::filesystem::path& file_path, const std::string& error_path);

// A file name relative to the profile's folder, as text: a backslash counts as a separator as "/" (profiles
// are also written on Windows). Refused with "must be a non-empty relative path" when it is
// absolute on either system: a leading "/" or backslash, a drive letter with a colon and a separator,
// and, with DrivePrefix::refuse_any, a drive letter with a colon alone. Returned in lexically
// normal form with "/" separators; a form that starts with ".." is refused with "must stay inside
// the profile directory". An empty text fails with "must not be empty".
enum class DrivePrefix { refuse_with_separator, refuse_any };
std::filesystem::path read_profile_relative_path(const nlohmann::json& value, const std::string& path,
                                                 DrivePrefix drive_prefix);

// object[key] read at base_path + "." + key.
std::int32_t read_i32_member(const nlohmann::json& object, const std::string& base_path, std::string_view key);
// The same within [minimum, maximum].
std::int32_t read_i32_member(const nlohmann::json& object, const std::string& base_path, std::string_view key,
                             std::int64_t minimum, std::uint64_t maximum);
double read_positive_number_member(const nlohmann::json& object, const std::string& base_path,
                                   std::string_view key);
double read_non_negative_number_member(const nlohmann::json& object, const std::string& base_path,
                                       std::string_view key);

// Path helpers: parent + "[" + index + "]" and parent + "." + key.
std::string element_path(const std::string& parent, std::size_t index);
std::string member_path(const std::string& parent, std::string_view key);

inline constexpr std::int64_t kInt64Min = INT64_MIN;
inline constexpr std::uint64_t kUint64Max = UINT64_MAX;

}  // namespace ryn::direct_print
