#include "directprint/profile/profile_commands.h"

#include <set>

#include <nlohmann/json.hpp>

namespace ryn::direct_print {

using nlohmann::json;

namespace {

DirectPrintRecordType record_type_from_token(const std::string& token, const std::string& path) {
  if (token == "int32") return DirectPrintRecordType::int32;
  if (token == "float64") return DirectPrintRecordType::float64;
  if (token == "string64") return DirectPrintRecordType::string64;
  if (token == "float32_array") return DirectPrintRecordType::float32_array;
  if (token == "bytes") return DirectPrintRecordType::bytes;
  raise_profile_error(path, "unsupported record type");
}

}  // namespace

DirectPrintCommand parse_protocol_command(const json& value, const std::string& path) {
  require_known_keys(value, {"tuple"}, {"suffix_hex", "reply_tuple", "repeat_ms", "records"}, path);
  DirectPrintCommand command;
  command.tuple = read_semantic_tuple(value.at("tuple"), path + ".tuple");
  if (value.contains("suffix_hex")) command.suffix_hex = read_hex_bytes(value.at("suffix_hex"), path + ".suffix_hex");
  if (value.contains("reply_tuple")) {
    command.reply_tuple = read_semantic_tuple(value.at("reply_tuple"), path + ".reply_tuple");
  }
  if (value.contains("repeat_ms")) {
    command.repeat_ms = static_cast<std::uint32_t>(read_bounded_integer(value.at("repeat_ms"), path + ".repeat_ms", 1, 60000));
  }
  if (value.contains("records")) command.records = parse_record_array(value.at("records"), path + ".records");
  if (!command.suffix_hex.empty() && !command.records.empty()) {
    raise_profile_error(path, "command cannot have both suffix_hex and records");
  }
  return command;
}

DirectPrintRecordTemplate parse_record_template(const json& value, const std::string& path) {
  require_known_keys(value, {"vid", "type", "source"}, {"value", "value_hex"}, path);
  DirectPrintRecordTemplate record;
  record.vid = static_cast<std::uint16_t>(read_bounded_integer(value.at("vid"), path + ".vid", 0, 65535));
  const std::string type_path = path + ".type";
  record.type = record_type_from_token(read_string(value.at("type"), type_path, false), type_path);
  record.source = read_string(value.at("source"), path + ".source", false);
  const bool has_value = value.contains("value");
  const bool has_hex = value.contains("value_hex");
  if (has_value && has_hex) raise_profile_error(path, "record template cannot contain both value and value_hex");
  if (has_value) {
    const json& v = value.at("value");
    const std::string value_path = path + ".value";
    if (v.is_object()) {
      if (v.empty()) raise_profile_error(value_path, "object value must not be empty");
      for (const auto& member : v.items()) {
        record.value_members[member.key()] = read_finite_number(member.value(), member_path(value_path, member.key()));
      }
    } else if (v.is_number_integer()) {
      record.value = read_bounded_integer(v, value_path, kInt64Min, kUint64Max);
    } else if (v.is_number_float()) {
      record.value = read_finite_number(v, value_path);
    } else if (v.is_string()) {
      record.value = read_string(v, value_path, true);
    } else {
      raise_profile_error(value_path, "unsupported template value");
    }
  }
  if (has_hex) {
    const std::string hex_path = path + ".value_hex";
    record.value_hex = read_hex_bytes(value.at("value_hex"), hex_path);
    if (record.type != DirectPrintRecordType::bytes || record.value_hex.empty()) {
      raise_profile_error(hex_path, "value_hex requires a non-empty bytes record");
    }
  }
  const bool constant = record.source == "constant";
  if (constant && !record.value && record.value_members.empty() && record.value_hex.empty()) {
    raise_profile_error(path, "constant record requires value");
  }
  if (record.type == DirectPrintRecordType::bytes && (!constant || record.value_hex.empty())) {
    raise_profile_error(path, "bytes records currently require a constant value_hex");
  }
  return record;
}

std::vector<DirectPrintRecordTemplate> parse_record_array(const json& value, const std::string& path) {
  if (!value.is_array() || value.empty()) raise_profile_error(path, "expected non-empty record array");
  std::vector<DirectPrintRecordTemplate> records;
  std::set<std::uint16_t> vids;
  records.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    DirectPrintRecordTemplate record = parse_record_template(value[i], element_path(path, i));
    if (!vids.insert(record.vid).second) raise_profile_error(path, "duplicate VID");
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace ryn::direct_print
