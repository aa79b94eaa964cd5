#pragma once

// XPV fields of the controller's XTFX firmware-parameter tree: finding a named node in any byte
// buffer, matching it against the profile's binding, and the typed readers of its value.
// Nothing here throws for bad input: results carry a value or one fixed English sentence.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directprint/profile/xpv_fields.h"

namespace ryn::direct_print {

struct XpvOccurrence {
  std::string name;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
  std::optional<std::uint32_t> count;  // arrays only
  std::uint64_t header_offset = 0;     // the 0x02 byte after the name; identifies the node
  std::uint64_t data_offset = 0;
  std::uint64_t data_length = 0;
};

template <typename T>
struct XpvResult {
  std::optional<T> value;
  std::string error;  // set exactly when value is empty
  bool ok() const { return value.has_value(); }
};

struct XpvOptionalField {
  bool found = false;
  XpvResult<XpvOccurrence> field;  // meaningful when found
};

using ByteView = std::span<const std::uint8_t>;

std::vector<XpvOccurrence> find_xpv_occurrences(ByteView buffer, const std::string& name);
std::vector<XpvOccurrence> collect_xpv_candidates(ByteView buffer, const DirectPrintXpvBinding& binding);
bool xpv_matches_binding(const XpvOccurrence& occurrence, const DirectPrintXpvBinding& binding);
XpvResult<XpvOccurrence> select_xpv_field(const std::vector<XpvOccurrence>& candidates,
                                          const DirectPrintXpvBinding& binding);
XpvResult<XpvOccurrence> require_xpv_field(ByteView buffer, const DirectPrintXpvBinding& binding);
XpvOptionalField find_optional_xpv_field(ByteView buffer, const DirectPrintXpvBinding& binding);

// Typed readers; `buffer` is the one the occurrence was found in.
XpvResult<std::int32_t> read_xpv_uint8(ByteView buffer, const XpvOccurrence& field);
XpvResult<std::int32_t> read_xpv_int32(ByteView buffer, const XpvOccurrence& field);
XpvResult<std::int64_t> read_xpv_uint32(ByteView buffer, const XpvOccurrence& field);
XpvResult<double> read_xpv_float32(ByteView buffer, const XpvOccurrence& field);
XpvResult<double> read_xpv_float64(ByteView buffer, const XpvOccurrence& field);
XpvResult<std::vector<std::int32_t>> read_xpv_uint8_array(ByteView buffer, const XpvOccurrence& field);
XpvResult<std::vector<std::int32_t>> read_xpv_int_array(ByteView buffer, const XpvOccurrence& field);
XpvResult<std::vector<double>> read_xpv_float64_array(ByteView buffer, const XpvOccurrence& field);
XpvResult<std::vector<double>> read_xpv_float_array(ByteView buffer, const XpvOccurrence& field);
XpvResult<std::vector<double>> read_xpv_motor_distances_mm(ByteView buffer, const XpvOccurrence& field,
                                                           const std::vector<double>& gear_ratios);

// x as int64 when it is finite, whole and within [-2^63, 2^63).
std::optional<std::int64_t> exact_int64_from_double(double x);

}  // namespace ryn::direct_print
