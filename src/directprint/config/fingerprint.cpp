#include "directprint/config/fingerprint.h"

#include <bit>
#include <cmath>

#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

namespace {

XpvResult<XpvFieldValue> fail(const char* text) { return XpvResult<XpvFieldValue>{std::nullopt, text}; }
XpvResult<XpvFieldValue> good(XpvFieldValue v) { return XpvResult<XpvFieldValue>{std::move(v), {}}; }

std::uint64_t le(ByteView b, std::uint64_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
  return v;
}

// The element of a scalar occurrence as a number, for the integer kinds; nothing for other kinds
// or when the data is too short.
std::optional<std::int64_t> integer_scalar(ByteView b, const XpvOccurrence& o, std::uint8_t k) {
  switch (k) {
    case 0:
    case 1:
    case 5:
    case 6:
      if (o.data_length < 1) return std::nullopt;
      return static_cast<std::int64_t>(b[o.data_offset]);
    case 2:
      if (o.data_length < 2) return std::nullopt;
      return static_cast<std::int16_t>(le(b, o.data_offset, 2));
    case 3:
      if (o.data_length < 4) return std::nullopt;
      return static_cast<std::int64_t>(static_cast<std::uint32_t>(le(b, o.data_offset, 4)));
    case 4:
      if (o.data_length < 4) return std::nullopt;
      return static_cast<std::int32_t>(le(b, o.data_offset, 4));
    default:
      return std::nullopt;
  }
}

}  // namespace

XpvResult<XpvFieldValue> read_fingerprint_field_value(ByteView b, const XpvOccurrence& o, DirectPrintXpvMatchKind kind) {
  if (o.data_offset > b.size() || o.data_length > b.size() - o.data_offset)
    return fail("Fingerprint field data lies outside the configuration reply.");
  const bool array = o.count.has_value();
  const std::uint8_t k = o.wire_type & 0x7F;
  switch (kind) {
    case DirectPrintXpvMatchKind::string: {
      if (!array || (k != 0 && k != 1 && k != 6)) return fail("Fingerprint string field is not a byte array.");
      std::string text;
      for (std::uint64_t i = 0; i < o.data_length; ++i) {
        const std::uint8_t c = b[o.data_offset + i];
        if (c == 0) break;
        if (c < 0x20 || c > 0x7E) return fail("Fingerprint string field contains non-ASCII bytes.");
        text.push_back(static_cast<char>(c));
      }
      return good(std::move(text));
    }
    case DirectPrintXpvMatchKind::array_byte_fill: {
      if (!array || o.data_length == 0) return fail("Fingerprint byte-fill field is not a non-empty array.");
      const std::uint8_t first = b[o.data_offset];
      for (std::uint64_t i = 1; i < o.data_length; ++i)
        if (b[o.data_offset + i] != first) return fail("Fingerprint byte-fill field is not uniform.");
      return good(static_cast<std::int64_t>(first));
    }
    case DirectPrintXpvMatchKind::integer: {
      if (array) return fail("Fingerprint scalar field unexpectedly uses an array wire type.");
      if (k == 7 || k == 8) {
        if ((k == 7 && o.data_length != 4) || (k == 8 && o.data_length != 8))
          return fail("Fingerprint integer field has an invalid floating wire size.");
        const double v = k == 7 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(le(b, o.data_offset, 4))))
                                : std::bit_cast<double>(le(b, o.data_offset, 8));
        const std::optional<std::int64_t> exact = exact_int64_from_double(v);
        if (!exact) return fail("Fingerprint integer field has a non-integral floating value.");
        return good(*exact);
      }
      const std::optional<std::int64_t> v = integer_scalar(b, o, k);
      if (!v) return fail("Fingerprint integer field has an incompatible wire type.");
      return good(*v);
    }
    case DirectPrintXpvMatchKind::number: {
      if (array) return fail("Fingerprint scalar field unexpectedly uses an array wire type.");
      double v = 0.0;
      if (k == 7 && o.data_length == 4) {
        v = std::bit_cast<float>(static_cast<std::uint32_t>(le(b, o.data_offset, 4)));
      } else if (k == 8 && o.data_length == 8) {
        v = std::bit_cast<double>(le(b, o.data_offset, 8));
      } else if (const std::optional<std::int64_t> i = integer_scalar(b, o, k)) {
        v = static_cast<double>(*i);
      } else {
        return fail("Fingerprint number field has an incompatible wire type.");
      }
      if (!std::isfinite(v)) return fail("Fingerprint number field is not finite.");
      return good(v);
    }
  }
  return fail("Fingerprint number field has an incompatible wire type.");
}

bool fingerprint_value_matches(const DirectPrintXpvMatcher& spec, const XpvFieldValue& value) {
  if (spec.string_match == DirectPrintStringMatch::starts_with) {
    if (spec.kind != DirectPrintXpvMatchKind::string) return false;
    const auto* have = std::get_if<std::string>(&value);
    const auto* want = std::get_if<std::string>(&spec.equals);
    return have != nullptr && want != nullptr && have->size() >= want->size() && have->compare(0, want->size(), *want) == 0;
  }
  return value == spec.equals;  // same alternative and equal; NaN never equals
}

bool bind_setting_to_live_xpv(const DirectPrintSetting& setting, XpvScalarBinding& binding, std::string& error) {
  const auto& texts = setting.metadata.texts;
  const auto& numbers = setting.metadata.numbers;
  auto integral_in = [&](const char* key, double maximum, double& out) {
    const auto it = numbers.find(key);
    if (it == numbers.end()) return false;
    out = it->second;
    return std::isfinite(out) && out == std::trunc(out) && out >= 0.0 && out <= maximum;
  };
  const auto name = texts.find("live_xpv_name");
  const auto kind = texts.find("live_xpv_kind");
  double id = 0.0;
  double type = 0.0;
  if (name == texts.end() || name->second.empty() || !integral_in("live_xpv_id", 65535.0, id) ||
      !integral_in("live_xpv_wire_type", 255.0, type) || kind == texts.end() ||
      (kind->second != "integer" && kind->second != "number")) {
    error = "Direct Print setting '" + setting.id + "' has no valid scalar XPV binding.";
    return false;
  }
  binding = XpvScalarBinding{name->second, static_cast<std::uint16_t>(id), static_cast<std::uint8_t>(type),
                             kind->second == "integer" ? XpvScalarKind::integer : XpvScalarKind::number};
  return true;
}

PrinterFingerprintResult check_live_printer_fingerprint(const DirectPrintProfile& profile,
                                                        std::span<const std::uint8_t> payload) {
  PrinterFingerprintResult result;
  if (profile.fingerprint.parser != "embedded-xpv-v1") {
    result.error = "The selected Direct Print fingerprint parser is not implemented.";
    return result;
  }
  std::string error;
  const std::optional<HosonInnerCommand> header = parse_hoson_inner_command(profile.protocol, payload, &error);
  if (!header) {
    result.error = error;
    return result;
  }
  result.reply_inner_id = header->command_id;
  const auto read = profile.protocol.commands.find("read_config");
  if (read == profile.protocol.commands.end() || !read->second.reply_tuple || *read->second.reply_tuple != header->tuple) {
    result.error = "Fingerprint payload is not the profile's exact read-config reply tuple.";
    return result;
  }
  for (const DirectPrintXpvMatcher& spec : profile.fingerprint.required_xpv_fields) {
    const std::vector<XpvOccurrence> hits = find_xpv_occurrences(payload, spec.name);
    if (hits.empty()) {
      result.error = "Required fingerprint field is absent: " + spec.name;
      return result;
    }
    if (hits.size() > 1) {
      result.error = "Required fingerprint field is ambiguous: " + spec.name;
      return result;
    }
    const XpvOccurrence& hit = hits.front();
    if (hit.record_id != spec.record_id || hit.wire_type != spec.wire_type || hit.count != spec.count) {
      result.error = "Fingerprint field envelope does not match the selected profile: " + spec.name;
      return result;
    }
    XpvResult<XpvFieldValue> value = read_fingerprint_field_value(payload, hit, spec.kind);
    if (!value.ok()) {
      result.error = spec.name + ": " + value.error;
      return result;
    }
    result.fingerprint_values[spec.name] = *value.value;
    if (!fingerprint_value_matches(spec, *value.value)) {
      result.error = "Live printer fingerprint mismatch at " + spec.name + "; transmission is blocked.";
      return result;
    }
  }
  for (const auto& [key, setting] : profile.settings) {
    if (setting.metadata.texts.count("live_xpv_name") == 0) continue;
    XpvScalarBinding binding;
    if (!bind_setting_to_live_xpv(setting, binding, result.error)) return result;
    const std::vector<XpvOccurrence> hits = find_xpv_occurrences(payload, binding.name);
    if (hits.empty()) continue;
    if (hits.size() > 1) {
      result.error = "Live Direct Print setting field is ambiguous: " + binding.name;
      return result;
    }
    const XpvOccurrence& hit = hits.front();
    if (hit.record_id != binding.record_id || hit.count) {
      result.error = "Live Direct Print setting field envelope does not match the selected profile: " + binding.name;
      return result;
    }
    const DirectPrintXpvMatchKind kind =
        binding.kind == XpvScalarKind::integer ? DirectPrintXpvMatchKind::integer : DirectPrintXpvMatchKind::number;
    XpvResult<XpvFieldValue> value = read_fingerprint_field_value(payload, hit, kind);
    if (!value.ok()) {
      result.error = binding.name + ": " + value.error;
      return result;
    }
    result.live_setting_values[key] = *value.value;
  }
  result.matched = true;
  return result;
}

}  // namespace ryn::direct_print
