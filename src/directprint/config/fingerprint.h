#pragma once

// The value side of the live printer fingerprint: reading one XPV occurrence by the profile's
// value kind, comparing it with the expected value, and the scalar XPV binding of a setting.

#include <cstdint>
#include <string>
#include <variant>

#include "directprint/config/xpv_lookup.h"
#include "directprint/profile/settings.h"
#include "directprint/profile/xpv_fields.h"

namespace ryn::direct_print {

using XpvFieldValue = std::variant<std::int64_t, double, std::string>;

enum class XpvScalarKind : std::int32_t { integer = 0, number = 1 };

struct XpvScalarBinding {
  std::string name;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
  XpvScalarKind kind = XpvScalarKind::integer;
};

XpvResult<XpvFieldValue> read_fingerprint_field_value(ByteView buffer, const XpvOccurrence& occurrence,
                                                      DirectPrintXpvMatchKind kind);

// "exact": same alternative and equal (doubles by ==); "starts_with": string kind only, the value
// begins with the expected text.
bool fingerprint_value_matches(const DirectPrintXpvMatcher& spec, const XpvFieldValue& value);

bool bind_setting_to_live_xpv(const DirectPrintSetting& setting, XpvScalarBinding& binding, std::string& error);

}  // namespace ryn::direct_print
