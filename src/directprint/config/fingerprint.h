#pragma once

// The live printer fingerprint: the profile's required XPV fields checked in a configuration read
// reply, and the current live values of the settings bound to XPV fields; the value reader, the
// comparison and the scalar XPV binding of a setting that it uses.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>

#include "directprint/config/xpv_lookup.h"
#include "directprint/profile/direct_print_profile.h"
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

struct PrinterFingerprintResult {
  bool matched = false;
  std::uint32_t reply_inner_id = 0;                          // set once the header parsed
  std::map<std::string, XpvFieldValue> fingerprint_values;   // by XPV name
  std::map<std::string, XpvFieldValue> live_setting_values;  // by setting key
  std::string error;                                         // empty when matched
};

// `reply_payload` is the inner message of a configuration read reply. The values read before a
// failure stay in the maps; callers use them only when matched.
PrinterFingerprintResult check_live_printer_fingerprint(const DirectPrintProfile& profile,
                                                        std::span<const std::uint8_t> reply_payload);

}  // namespace ryn::direct_print
