#include "directprint/profile/xpv_fields.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

std::uint16_t read_u16(const json& value, const std::string& path) {
  return static_cast<std::uint16_t>(read_bounded_integer(value, path, 0, 65535));
}

std::uint8_t read_u8(const json& value, const std::string& path) {
  return static_cast<std::uint8_t>(read_bounded_integer(value, path, 0, 255));
}

std::uint32_t read_count(const json& value, const std::string& path) {
  return static_cast<std::uint32_t>(read_bounded_integer(value, path, 1, 4294967295u));
}

std::optional<std::uint32_t> read_optional_count(const json& object, const std::string& base, std::string_view key) {
  if (!object.contains(key)) return std::nullopt;
  return read_count(object.at(key), member_path(base, key));
}

const json& non_empty_array(const json& object, std::string_view key, const std::string& path) {
  const json& value = object.at(key);
  if (!value.is_array() || value.empty()) raise_profile_error(path, "must be a non-empty array");
  return value;
}

}  // namespace

DirectPrintXpvField parse_xpv_field_declaration(const json& value, const std::string& path) {
  require_known_keys(value, {"name", "record_id", "wire_type"}, {"count"}, path);
  DirectPrintXpvField field;
  field.name = read_string(value.at("name"), path + ".name", false);
  field.record_id = read_u16(value.at("record_id"), path + ".record_id");
  field.wire_type = read_u8(value.at("wire_type"), path + ".wire_type");
  field.count = read_optional_count(value, path, "count");
  return field;
}

DirectPrintXpvMatcher parse_xpv_field_matcher(const json& value, const std::string& path) {
  require_known_keys(value, {"name", "record_id", "wire_type", "kind", "equals"}, {"count", "string_match"}, path);
  DirectPrintXpvMatcher matcher;
  matcher.name = read_string(value.at("name"), path + ".name", false);
  matcher.record_id = read_u16(value.at("record_id"), path + ".record_id");
  matcher.wire_type = read_u8(value.at("wire_type"), path + ".wire_type");
  matcher.count = read_optional_count(value, path, "count");
  const std::string kind = read_string(value.at("kind"), path + ".kind", false);
  const json& equals = value.at("equals");
  const std::string equals_path = path + ".equals";
  if (kind == "integer") {
    matcher.kind = DirectPrintXpvMatchKind::integer;
    matcher.equals = read_bounded_integer(equals, equals_path, kInt64Min, kUint64Max);
  } else if (kind == "number") {
    matcher.kind = DirectPrintXpvMatchKind::number;
    matcher.equals = read_finite_number(equals, equals_path);
  } else if (kind == "string") {
    matcher.kind = DirectPrintXpvMatchKind::string;
    matcher.equals = read_string(equals, equals_path, true);
  } else if (kind == "array_byte_fill") {
    matcher.kind = DirectPrintXpvMatchKind::array_byte_fill;
    if (!matcher.count || !is_xpv_array_type(matcher.wire_type)) {
      raise_profile_error(path, "array_byte_fill requires an array wire type and count");
    }
    matcher.equals = read_bounded_integer(equals, equals_path, 0, 255);
  } else {
    raise_profile_error(path + ".kind", "unsupported fingerprint kind");
  }
  if (value.contains("string_match")) {
    const std::string match_path = path + ".string_match";
    if (matcher.kind != DirectPrintXpvMatchKind::string) {
      raise_profile_error(match_path, "is supported only for string fingerprint fields");
    }
    const std::string match = read_string(value.at("string_match"), match_path, false);
    if (match == "exact") {
      matcher.string_match = DirectPrintStringMatch::exact;
    } else if (match == "starts_with") {
      matcher.string_match = DirectPrintStringMatch::starts_with;
    } else {
      raise_profile_error(match_path, "expected exact or starts_with");
    }
  }
  return matcher;
}

DirectPrintXpvBinding parse_xpv_field_binding(const json& value, const std::string& path) {
  require_known_keys(value, {"name", "record_id", "wire_type"},
                     {"alternative_names", "alternative_wire_types", "count", "minimum_count", "maximum_count",
                      "variants", "omitted_default", "omitted_count", "nonpositive_integer_fallback"},
                     path);
  DirectPrintXpvBinding binding;
  binding.name = read_string(value.at("name"), path + ".name", false);
  if (value.contains("alternative_names")) {
    const std::string names_path = path + ".alternative_names";
    const json& names = non_empty_array(value, "alternative_names", names_path);
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string name = read_string(names[i], element_path(names_path, i), false);
      if (name == binding.name || std::ranges::find(binding.alternative_names, name) != binding.alternative_names.end()) {
        raise_profile_error(names_path, "contains the primary or a duplicate name");
      }
      binding.alternative_names.push_back(std::move(name));
    }
  }
  binding.record_id = read_u16(value.at("record_id"), path + ".record_id");
  binding.wire_type = read_u8(value.at("wire_type"), path + ".wire_type");
  const bool is_array = is_xpv_array_type(binding.wire_type);
  if (value.contains("alternative_wire_types")) {
    const std::string types_path = path + ".alternative_wire_types";
    const json& types = non_empty_array(value, "alternative_wire_types", types_path);
    for (std::size_t i = 0; i < types.size(); ++i) {
      const std::uint8_t type = read_u8(types[i], element_path(types_path, i));
      if (type == binding.wire_type ||
          std::ranges::find(binding.alternative_wire_types, type) != binding.alternative_wire_types.end()) {
        raise_profile_error(types_path, "contains the primary or a duplicate wire type");
      }
      if (is_xpv_array_type(type) != is_array) raise_profile_error(types_path, "must preserve scalar/array cardinality");
      binding.alternative_wire_types.push_back(type);
    }
  }
  if (value.contains("variants")) {
    const std::string variants_path = path + ".variants";
    const json& variants = non_empty_array(value, "variants", variants_path);
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const std::string v_path = element_path(variants_path, i);
      const json& v = variants[i];
      require_known_keys(v, {"name", "record_id", "wire_type"}, {}, v_path);
      DirectPrintXpvVariant variant;
      variant.name = read_string(v.at("name"), v_path + ".name", false);
      variant.record_id = read_u16(v.at("record_id"), v_path + ".record_id");
      variant.wire_type = read_u8(v.at("wire_type"), v_path + ".wire_type");
      if (is_xpv_array_type(variant.wire_type) != is_array) {
        raise_profile_error(v_path + ".wire_type", "must preserve scalar/array cardinality");
      }
      const auto same_tuple = [&](const std::string& name, std::uint16_t record_id, std::uint8_t wire_type) {
        return name == variant.name && record_id == variant.record_id && wire_type == variant.wire_type;
      };
      bool duplicate = same_tuple(binding.name, binding.record_id, binding.wire_type);
      for (const DirectPrintXpvVariant& earlier : binding.variants) {
        duplicate = duplicate || same_tuple(earlier.name, earlier.record_id, earlier.wire_type);
      }
      if (duplicate) raise_profile_error(v_path, "duplicates another complete binding tuple");
      binding.variants.push_back(std::move(variant));
    }
  }
  binding.count = read_optional_count(value, path, "count");
  binding.minimum_count = read_optional_count(value, path, "minimum_count");
  binding.maximum_count = read_optional_count(value, path, "maximum_count");
  if (value.contains("omitted_default")) {
    binding.omitted_default = read_finite_number(value.at("omitted_default"), path + ".omitted_default");
  }
  binding.omitted_count = read_optional_count(value, path, "omitted_count");
  if (value.contains("nonpositive_integer_fallback")) {
    binding.nonpositive_integer_fallback = static_cast<std::int32_t>(read_bounded_integer(
        value.at("nonpositive_integer_fallback"), path + ".nonpositive_integer_fallback", 1, 2147483647));
  }

  const bool has_bound = binding.minimum_count || binding.maximum_count;
  if (is_array) {
    const bool inverted = binding.minimum_count && binding.maximum_count && *binding.minimum_count > *binding.maximum_count;
    if ((binding.count && has_bound) || (!binding.count && !has_bound) || inverted) {
      raise_profile_error(path,
                          "XPV array wire types require either one exact count or structural minimum/maximum count "
                          "constraints");
    }
    if (binding.omitted_count && !binding.omitted_default) {
      raise_profile_error(path + ".omitted_count", "requires an array XPV with omitted_default");
    }
  } else {
    if (binding.count || has_bound) raise_profile_error(path, "scalar XPV wire types forbid array count constraints");
    if (binding.omitted_count) raise_profile_error(path + ".omitted_count", "requires an array XPV with omitted_default");
  }
  if (binding.nonpositive_integer_fallback &&
      (is_array || binding.wire_type < 2 || binding.wire_type > 4)) {
    raise_profile_error(path + ".nonpositive_integer_fallback", "requires a scalar integer XPV wire type");
  }
  return binding;
}

bool same_count_constraints(const DirectPrintXpvBinding& a, const DirectPrintXpvBinding& b) {
  return a.count == b.count && a.minimum_count == b.minimum_count && a.maximum_count == b.maximum_count;
}

bool same_array_constraints(const DirectPrintXpvBinding& a, const DirectPrintXpvBinding& b) {
  // optional<double>'s == compares the values as numbers: NaN never equals.
  return same_count_constraints(a, b) && a.omitted_default == b.omitted_default &&
         a.omitted_count == b.omitted_count && (a.count || a.minimum_count || a.maximum_count);
}

}  // namespace ryn::direct_print
