/*
 * Reads two profile sections: the fingerprint, with the XPV fields it requires, and the ready-file
 * limits. Both parsers take the profile's root object, find their own section in it and return a
 * finished record. Duplicates are refused while the lists are built, by comparing each new entry
 * with those already stored. In the ready-file part, the slot counts must be read in order,
 * because later bounds and the length of slot_order depend on them.
 */
#include "directprint/profile/fingerprint_ready_file.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

DirectPrintFingerprint parse_fingerprint(const json& root) {
  const std::string path = "profile.fingerprint";
  const json& section = read_required_object(root, "fingerprint", "profile");
  require_known_keys(section, {"metadata", "parser", "required_xpv_fields"}, {}, path);
  // metadata only has to be an object; its contents are neither checked further nor kept in the
  // result.
  if (!section.at("metadata").is_object()) raise_profile_error(path + ".metadata", "expected object");
  DirectPrintFingerprint fingerprint;
  fingerprint.parser = read_string(section.at("parser"), path + ".parser", false);
  const std::string fields_path = path + ".required_xpv_fields";
  const json& fields = section.at("required_xpv_fields");
  if (!fields.is_array() || fields.empty()) raise_profile_error(fields_path, "expected non-empty array");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string element = element_path(fields_path, i);
    DirectPrintXpvMatcher matcher = parse_xpv_field_matcher(fields[i], element);
    // Only names are compared, so two matchers for one field are refused even if they differ
    // otherwise. The test has to precede the push_back below, which moves the matcher away.
    const bool duplicate = std::ranges::any_of(fingerprint.required_xpv_fields,
                                               [&](const DirectPrintXpvMatcher& m) { return m.name == matcher.name; });
    if (duplicate) raise_profile_error(element + ".name", "duplicate fingerprint field");
    fingerprint.required_xpv_fields.push_back(std::move(matcher));
  }
  return fingerprint;
}

DirectPrintReadyFileSpec parse_ready_file(const json& root) {
  const std::string path = "profile.ready_file";
  const json& section = read_required_object(root, "ready_file", "profile");
  require_known_keys(section,
                     {"reader", "header_bytes", "recognized_nondefault_dwords_hex", "required_x_dpi", "required_y_dpi",
                      "required_bit_depth", "required_pass_mode", "default_slots", "minimum_slots", "maximum_slots",
                      "slot_order", "max_file_bytes"},
                     {}, path);
  DirectPrintReadyFileSpec spec;
  spec.reader = read_string(section.at("reader"), path + ".reader", false);
  // Shared by the small counts of this section. The cast loses nothing because each call passes a
  // minimum of at least 1 and a maximum of at most 1000000.
  const auto u32 = [&](std::string_view key, std::int64_t minimum, std::uint64_t maximum) {
    return static_cast<std::uint32_t>(read_bounded_integer(section.at(key), member_path(path, key), minimum, maximum));
  };
  spec.header_bytes = u32("header_bytes", 1, 4096);

  const std::string dwords_path = path + ".recognized_nondefault_dwords_hex";
  const json& dwords = section.at("recognized_nondefault_dwords_hex");
  // An empty array is accepted here, unlike required_xpv_fields, and leaves the list empty.
  if (!dwords.is_array()) raise_profile_error(dwords_path, "expected array");
  for (std::size_t i = 0; i < dwords.size(); ++i) {
    const std::vector<std::uint8_t> bytes = read_hex_bytes(dwords[i], element_path(dwords_path, i), 4);
    // Indexing four bytes relies on the length of 4 passed to read_hex_bytes. The bytes keep the
    // order they are returned in and are not combined into an integer, so host byte order plays no
    // part.
    const std::array<std::uint8_t, 4> signature{bytes[0], bytes[1], bytes[2], bytes[3]};
    if (std::ranges::find(spec.recognized_nondefault_dwords_hex, signature) != spec.recognized_nondefault_dwords_hex.end()) {
      raise_profile_error(dwords_path, "duplicate signature");
    }
    spec.recognized_nondefault_dwords_hex.push_back(signature);
  }

  spec.required_x_dpi = u32("required_x_dpi", 1, 1000000);
  spec.required_y_dpi = u32("required_y_dpi", 1, 1000000);
  spec.required_bit_depth = u32("required_bit_depth", 1, 16);
  spec.required_pass_mode = u32("required_pass_mode", 1, 1000000);
  spec.default_slots = u32("default_slots", 1, 64);
  spec.minimum_slots = u32("minimum_slots", 1, 64);
  // minimum_slots is the lower bound here, so the range cannot be inverted.
  spec.maximum_slots = u32("maximum_slots", spec.minimum_slots, 64);
  // default_slots was read before the range was known and is checked now. With a range of 4 to 8,
  // a default of 6 passes and 9 is refused.
  if (spec.default_slots < spec.minimum_slots || spec.default_slots > spec.maximum_slots) {
    raise_profile_error(path + ".default_slots", "must be within the profile slot-count range");
  }

  const std::string order_path = path + ".slot_order";
  const json& order = section.at("slot_order");
  // One name per default slot: default_slots 6 needs exactly six names. Their order is kept, as
  // the encoder's source slots are indexes into this list.
  if (!order.is_array() || order.size() != spec.default_slots) {
    raise_profile_error(order_path, "length must equal default_slots");
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    spec.slot_order.push_back(read_string(order[i], element_path(order_path, i), false));
  }
  // Read without the u32 helper, whose cast would cut off sizes above 4294967295.
  spec.max_file_bytes = static_cast<std::uint64_t>(read_bounded_integer(section.at("max_file_bytes"),
                                                                        path + ".max_file_bytes", 1, kUint64Max));
  return spec;
}

}  // namespace ryn::direct_print
