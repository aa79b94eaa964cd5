#pragma once

// How a profile names XPV fields of the printer controller's live configuration: a bare
// declaration (a dialect's required fields), a matcher with an expected value (the fingerprint)
// and a binding with alternatives and array constraints (live geometry, media feed).
//
// XPV wire type: bit 7 (0x80) marks an array; the scalar codes 2, 3 and 4 are integers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn::direct_print {

inline constexpr std::uint8_t kXpvArrayBit = 0x80;

inline bool is_xpv_array_type(std::uint8_t wire_type) { return (wire_type & kXpvArrayBit) != 0; }

struct DirectPrintXpvField {
  std::string name;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
  std::optional<std::uint32_t> count;
};

enum class DirectPrintXpvMatchKind : std::int32_t {
  integer = 0,
  number = 1,
  string = 2,
  array_byte_fill = 3,
};

enum class DirectPrintStringMatch : std::int32_t {
  exact = 0,
  starts_with = 1,
};

// Integer for kinds integer and array_byte_fill, double for number, text for string.
using DirectPrintXpvExpectedValue = std::variant<std::int64_t, double, std::string>;

struct DirectPrintXpvMatcher {
  std::string name;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
  std::optional<std::uint32_t> count;
  DirectPrintXpvMatchKind kind = DirectPrintXpvMatchKind::integer;
  DirectPrintXpvExpectedValue equals;
  DirectPrintStringMatch string_match = DirectPrintStringMatch::exact;
};

// A complete alternative (name, record id, wire type) tuple of a binding.
struct DirectPrintXpvVariant {
  std::string name;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
};

struct DirectPrintXpvBinding {
  std::string name;
  std::vector<std::string> alternative_names;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
  std::vector<std::uint8_t> alternative_wire_types;  // same array bit as wire_type
  std::vector<DirectPrintXpvVariant> variants;
  std::optional<std::uint32_t> count;          // arrays: exact element count ...
  std::optional<std::uint32_t> minimum_count;  // ... or one or both bounds
  std::optional<std::uint32_t> maximum_count;
  std::optional<double> omitted_default;      // value of a field the configuration omits
  std::optional<std::uint32_t> omitted_count;  // element count of an omitted array
  std::optional<std::int32_t> nonpositive_integer_fallback;  // scalar integer types 2, 3, 4 only
};

DirectPrintXpvField parse_xpv_field_declaration(const nlohmann::json& value, const std::string& path);
DirectPrintXpvMatcher parse_xpv_field_matcher(const nlohmann::json& value, const std::string& path);
DirectPrintXpvBinding parse_xpv_field_binding(const nlohmann::json& value, const std::string& path);

// count, minimum_count, maximum_count, omitted_default and omitted_count equal in both (each absent
// in both or present with equal values; a NaN default never equals), and `a` declares at least one
// count field.
bool same_array_constraints(const DirectPrintXpvBinding& a, const DirectPrintXpvBinding& b);
// count, minimum_count and maximum_count equal in both.
bool same_count_constraints(const DirectPrintXpvBinding& a, const DirectPrintXpvBinding& b);

}  // namespace ryn::direct_print
