#include "directprint/profile/wire_dialects.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "directprint/profile/protocol.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

void read_match(const json& dialect, const std::string& d, DirectPrintDialectMatch& match) {
  const std::string m = d + ".match";
  const json& value = read_required_object(dialect, "match", d);
  require_known_keys(value, {"startup_variant_ids", "harddata_fill_algorithms"},
                     {"required_config_fields", "forbidden_config_field_names"}, m);
  const auto non_empty = [&](std::string_view key) -> const json& {
    const json& list = value.at(key);
    if (!list.is_array() || list.empty()) raise_profile_error(member_path(m, key), "expected a non-empty array");
    return list;
  };

  const std::string ids_path = m + ".startup_variant_ids";
  const json& ids = non_empty("startup_variant_ids");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string id = read_string(ids[i], element_path(ids_path, i), false);
    if (std::ranges::find(match.startup_variant_ids, id) != match.startup_variant_ids.end()) {
      raise_profile_error(ids_path, "contains a duplicate startup variant");
    }
    match.startup_variant_ids.push_back(std::move(id));
  }

  const std::string algorithms_path = m + ".harddata_fill_algorithms";
  const json& algorithms = non_empty("harddata_fill_algorithms");
  for (std::size_t i = 0; i < algorithms.size(); ++i) {
    const auto algorithm =
        static_cast<std::int32_t>(read_bounded_integer(algorithms[i], element_path(algorithms_path, i), 0, 2147483647));
    if (std::ranges::find(match.harddata_fill_algorithms, algorithm) != match.harddata_fill_algorithms.end()) {
      raise_profile_error(algorithms_path, "contains a duplicate algorithm");
    }
    match.harddata_fill_algorithms.push_back(algorithm);
  }

  if (value.contains("required_config_fields")) {
    const std::string fields_path = m + ".required_config_fields";
    const json& fields = non_empty("required_config_fields");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      DirectPrintXpvField field = parse_xpv_field_declaration(fields[i], element_path(fields_path, i));
      const bool repeated = std::ranges::any_of(match.required_config_fields,
                                                [&](const DirectPrintXpvField& f) { return f.name == field.name; });
      if (repeated) raise_profile_error(fields_path, "contains a duplicate XPV name");
      match.required_config_fields.push_back(std::move(field));
    }
  }
  if (value.contains("forbidden_config_field_names")) {
    const std::string names_path = m + ".forbidden_config_field_names";
    const json& names = non_empty("forbidden_config_field_names");
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string name = read_string(names[i], element_path(names_path, i), false);
      const bool required = std::ranges::any_of(match.required_config_fields,
                                                [&](const DirectPrintXpvField& f) { return f.name == name; });
      const bool repeated = std::ranges::find(match.forbidden_config_field_names, name) !=
                            match.forbidden_config_field_names.end();
      if (required || repeated) raise_profile_error(m, "contains a repeated required/forbidden XPV name");
      match.forbidden_config_field_names.push_back(std::move(name));
    }
  }
}

void check_exact_reply_commands(const DirectPrintProtocol& protocol, const std::vector<DirectPrintTimedCommand>& list,
                                const std::string& path) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string command_path = element_path(path, i) + ".command";
    const auto command = protocol.commands.find(list[i].command);
    if (command == protocol.commands.end()) raise_profile_error(command_path, "references an unknown command");
    if (!command->second.declares_exact_reply()) {
      raise_profile_error(command_path, "requires an exact semantic reply tuple");
    }
  }
}

void check_dialect(const DirectPrintWireDialect& dialect, const std::string& d, const DirectPrintProtocol& protocol) {
  for (const std::string& id : dialect.match.startup_variant_ids) {
    const bool declared = std::ranges::any_of(protocol.startup.variants,
                                              [&](const DirectPrintStartupVariant& v) { return v.id == id; });
    if (!declared) raise_profile_error(d + ".match.startup_variant_ids", "references an unknown startup variant");
  }
  if (dialect.job_flow) {
    const DirectPrintJobFlow& flow = *dialect.job_flow;
    check_exact_reply_commands(protocol, flow.preamble, d + ".job_flow.preamble");
    check_job_flow_status_predicate(protocol, d, flow.start_status_predicate, "start_status_predicate");
    check_job_flow_status_predicate(protocol, d, flow.completion_status_predicate, "completion_status_predicate");
    check_job_flow_command(protocol, d, flow.pause_command, "pause_command");
    check_job_flow_command(protocol, d, flow.resume_command, "resume_command");
    for (std::size_t k = 0; k < flow.cancel_steps.size(); ++k) {
      check_job_flow_command(protocol, d, flow.cancel_steps[k].command,
                             element_path("cancel_steps", k) + ".command");
    }
  }
  if (dialect.nozzle_flow) {
    check_nozzle_flow_commands(protocol, dialect.nozzle_flow->preamble, d + ".nozzle_flow.preamble");
    check_nozzle_flow_commands(protocol, dialect.nozzle_flow->postamble, d + ".nozzle_flow.postamble");
    if (dialect.nozzle_flow->completion_after_postamble &&
        (!dialect.job_flow || dialect.job_flow->terminal_reply_required)) {
      raise_profile_error(d + ".nozzle_flow.completion_after_postamble", "requires a terminal-reply-free dialect job flow");
    }
  }
}

}  // namespace

void parse_record_source_overrides(const json& overrides, std::string_view name, const std::string& path,
                                   std::vector<DirectPrintRecordSourceOverride>& out) {
  if (!overrides.is_object() || !overrides.contains(name)) return;
  const json& list = overrides.at(name);
  if (!list.is_array() || list.empty()) raise_profile_error(path, "expected a non-empty array");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string e = element_path(path, i);
    require_known_keys(list[i], {"vid", "source"}, {}, e);
    DirectPrintRecordSourceOverride entry;
    entry.vid = static_cast<std::uint16_t>(read_bounded_integer(list[i].at("vid"), e + ".vid", 0, 65535));
    if (std::ranges::any_of(out, [&](const DirectPrintRecordSourceOverride& o) { return o.vid == entry.vid; })) {
      raise_profile_error(path, "contains a duplicate VID");
    }
    entry.source = read_string(list[i].at("source"), e + ".source", false);
    if (entry.source != "live_print_mode_index" && entry.source != "live_pass_cycle_count") {
      raise_profile_error(e + ".source", "expected a supported live PrintExp source");
    }
    out.push_back(std::move(entry));
  }
}

DirectPrintWireDialect parse_wire_protocol_dialect(const json& value, const std::string& path) {
  require_known_keys(value,
                     {"id", "evidence", "outer_accept_timeout_ms", "harddata_x_traversal", "match",
                      "harddata_live_provider_reversal", "native_nozzle_supported", "inherit_base_records"},
                     {"job_start_records", "pass_info_records", "pass_end_records", "job_flow", "nozzle_flow",
                      "direction_pattern_algorithm", "record_source_overrides"},
                     path);
  DirectPrintWireDialect dialect;
  dialect.id = read_string(value.at("id"), path + ".id", false);
  dialect.evidence = read_string(value.at("evidence"), path + ".evidence", false);
  dialect.outer_accept_timeout_ms = static_cast<std::uint32_t>(
      read_bounded_integer(value.at("outer_accept_timeout_ms"), path + ".outer_accept_timeout_ms", 1, 60000));
  const std::string traversal = read_string(value.at("harddata_x_traversal"), path + ".harddata_x_traversal", false);
  if (traversal == "direction0_reverse_direction1_forward") {
    dialect.harddata_x_traversal = DirectPrintHarddataTraversal::direction0_reverse_direction1_forward;
  } else if (traversal == "direction0_forward_direction1_reverse") {
    dialect.harddata_x_traversal = DirectPrintHarddataTraversal::direction0_forward_direction1_reverse;
  } else {
    raise_profile_error(path + ".harddata_x_traversal", "expected an extracted PrintExp HardDataFill traversal");
  }
  dialect.harddata_live_provider_reversal =
      read_bool(value.at("harddata_live_provider_reversal"), path + ".harddata_live_provider_reversal");
  dialect.native_nozzle_supported = read_bool(value.at("native_nozzle_supported"), path + ".native_nozzle_supported");
  dialect.inherit_base_records = read_bool(value.at("inherit_base_records"), path + ".inherit_base_records");
  if (value.contains("direction_pattern_algorithm")) {
    const std::string algorithm_path = path + ".direction_pattern_algorithm";
    dialect.direction_pattern_algorithm = read_string(value.at("direction_pattern_algorithm"), algorithm_path, false);
    if (dialect.direction_pattern_algorithm != "printexp-normalized-x-modulus-v1") {
      raise_profile_error(algorithm_path, "expected the extracted PrintModule direction-pattern algorithm");
    }
  }
  if (value.contains("job_flow")) dialect.job_flow = parse_job_flow(value.at("job_flow"), path + ".job_flow");
  if (value.contains("nozzle_flow")) dialect.nozzle_flow = parse_nozzle_flow(value.at("nozzle_flow"), path + ".nozzle_flow");
  if (value.contains("record_source_overrides")) {
    const std::string o = path + ".record_source_overrides";
    const json& overrides = value.at("record_source_overrides");
    require_known_keys(overrides, {}, {"job_start", "pass_info", "pass_end"}, o);
    if (overrides.empty()) raise_profile_error(o, "expected at least one record-list override");
    parse_record_source_overrides(overrides, "job_start", o + ".job_start", dialect.job_start_overrides);
    parse_record_source_overrides(overrides, "pass_info", o + ".pass_info", dialect.pass_info_overrides);
    parse_record_source_overrides(overrides, "pass_end", o + ".pass_end", dialect.pass_end_overrides);
  }
  read_match(value, path, dialect.match);

  const char* lists[] = {"job_start_records", "pass_info_records", "pass_end_records"};
  const bool any_list = std::ranges::any_of(lists, [&](const char* key) { return value.contains(key); });
  const bool all_lists = std::ranges::all_of(lists, [&](const char* key) { return value.contains(key); });
  if (!dialect.inherit_base_records) {
    if (!all_lists) raise_profile_error(path, "an explicit wire dialect requires all three record lists");
    dialect.job_start_records = parse_record_array(value.at("job_start_records"), path + ".job_start_records");
    dialect.pass_info_records = parse_record_array(value.at("pass_info_records"), path + ".pass_info_records");
    dialect.pass_end_records = parse_record_array(value.at("pass_end_records"), path + ".pass_end_records");
  } else if (any_list) {
    raise_profile_error(path, "an inherited wire dialect cannot override individual record lists");
  }
  return dialect;
}

void check_job_flow_status_predicate(const DirectPrintProtocol& protocol, const std::string& dialect_path,
                                     const std::string& name, std::string_view field) {
  if (!protocol.status_predicates.contains(name)) {
    raise_profile_error(member_path(dialect_path + ".job_flow", field), "references an unknown status predicate");
  }
}

void check_job_flow_command(const DirectPrintProtocol& protocol, const std::string& dialect_path, const std::string& name,
                            std::string_view field) {
  if (!protocol.commands.contains(name)) {
    raise_profile_error(member_path(dialect_path + ".job_flow", field), "references an unknown command");
  }
}

void check_nozzle_flow_commands(const DirectPrintProtocol& protocol, const std::vector<DirectPrintTimedCommand>& list,
                                const std::string& path) {
  check_exact_reply_commands(protocol, list, path);
}

std::vector<DirectPrintWireDialect> parse_wire_protocol_dialects(const json& root, const DirectPrintProtocol& protocol) {
  const std::string path = "profile.wire_protocol_dialects";
  const json& list = root.at("wire_protocol_dialects");
  if (!list.is_array() || list.empty()) raise_profile_error(path, "expected a non-empty wire-dialect array");
  std::vector<DirectPrintWireDialect> dialects;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string d = element_path(path, i);
    DirectPrintWireDialect dialect = parse_wire_protocol_dialect(list[i], d);
    if (std::ranges::any_of(dialects, [&](const DirectPrintWireDialect& earlier) { return earlier.id == dialect.id; })) {
      raise_profile_error(d + ".id", "duplicate wire-dialect id");
    }
    check_dialect(dialect, d, protocol);
    dialects.push_back(std::move(dialect));
  }
  return dialects;
}

}  // namespace ryn::direct_print
