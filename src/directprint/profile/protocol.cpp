#include "directprint/profile/protocol.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace ryn::direct_print {

using nlohmann::json;

namespace {

const std::string kP = "profile.protocol";

std::uint16_t read_u16(const json& value, const std::string& path, std::int64_t minimum = 0,
                       std::uint64_t maximum = 65535) {
  return static_cast<std::uint16_t>(read_bounded_integer(value, path, minimum, maximum));
}

std::uint32_t read_u32(const json& value, const std::string& path, std::int64_t minimum, std::uint64_t maximum) {
  return static_cast<std::uint32_t>(read_bounded_integer(value, path, minimum, maximum));
}

std::array<std::uint8_t, 4> read_magic(const json& protocol, std::string_view key) {
  const std::vector<std::uint8_t> bytes = read_hex_bytes(protocol.at(key), member_path(kP, key), 4);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Members keyed by VID text; the first spelling of a VID in byte order wins.
void read_integer_records(const json& object, const std::string& path, std::map<std::uint16_t, std::int64_t>& out) {
  for (const auto& member : object.items()) {
    const std::string entry_path = member_path(path, member.key());
    const std::uint16_t vid = parse_vid_key(member.key(), entry_path);
    const std::int64_t value = read_bounded_integer(member.value(), entry_path, kInt64Min, kUint64Max);
    out.emplace(vid, value);
  }
}

bool names_exact_reply_command(const DirectPrintCommandMap& commands, const std::string& name) {
  const auto it = commands.find(name);
  return it != commands.end() && it->second.declares_exact_reply();
}

void read_physical_progress(const json& protocol, DirectPrintProtocol& out) {
  const std::string p = kP + ".physical_print_progress";
  const json& section = read_required_object(protocol, "physical_print_progress", kP);
  require_known_keys(section, {"decoder", "field_id", "key_value_type", "value_type", "minimum_percent", "maximum_percent"},
                     {}, p);
  DirectPrintPhysicalPrintProgress& progress = out.physical_print_progress;
  progress.decoder = read_string(section.at("decoder"), p + ".decoder", false);
  if (progress.decoder != "printexp-status-pairs-v1") {
    raise_profile_error(p + ".decoder", "unsupported physical progress decoder");
  }
  progress.field_id = read_u16(section.at("field_id"), p + ".field_id");
  progress.key_value_type = read_u16(section.at("key_value_type"), p + ".key_value_type", 1, 4);
  progress.value_type = read_u16(section.at("value_type"), p + ".value_type", 1, 4);
  progress.minimum_percent = read_finite_number(section.at("minimum_percent"), p + ".minimum_percent");
  progress.maximum_percent = read_finite_number(section.at("maximum_percent"), p + ".maximum_percent");
  if (progress.minimum_percent < 0.0 || progress.maximum_percent > 100.0 ||
      progress.minimum_percent >= progress.maximum_percent) {
    raise_profile_error(p, "percent bounds must be ordered within 0..100");
  }
}

void read_status_predicates(const json& protocol, DirectPrintProtocol& out) {
  const std::string path = kP + ".status_predicates";
  const json& predicates = read_required_object(protocol, "status_predicates", kP);
  if (predicates.empty()) raise_profile_error(path, "must not be empty");
  for (const auto& member : predicates.items()) {
    const std::string n = member_path(path, member.key());
    if (!member.value().is_object() || member.value().empty()) raise_profile_error(n, "expected non-empty object");
    DirectPrintStatusPredicate predicate;
    read_integer_records(member.value(), n, predicate.integer_records);
    out.status_predicates.emplace(member.key(), std::move(predicate));
  }
}

void read_panel_actions(const json& protocol, DirectPrintProtocol& out) {
  const std::string path = kP + ".panel_actions";
  const json& actions = read_required_object(protocol, "panel_actions", kP);
  if (actions.empty()) raise_profile_error(path, "must declare the supported physical-panel actions");
  for (const auto& member : actions.items()) {
    const std::string a = member_path(path, member.key());
    const json& value = member.value();
    require_known_keys(value, {"tuple"}, {"integer_records", "bytes_record_vid", "contains_hex"}, a);
    DirectPrintPanelAction action;
    action.tuple = read_semantic_tuple(value.at("tuple"), a + ".tuple");
    if (value.contains("integer_records")) {
      const json& records = read_required_object(value, "integer_records", a);
      if (records.empty()) raise_profile_error(a + ".integer_records", "must not be empty");
      read_integer_records(records, a + ".integer_records", action.integer_records);
    }
    const bool has_vid = value.contains("bytes_record_vid");
    if (has_vid != value.contains("contains_hex")) {
      raise_profile_error(a, "byte matching requires bytes_record_vid and contains_hex");
    }
    if (has_vid) {
      action.bytes_record_vid = read_u16(value.at("bytes_record_vid"), a + ".bytes_record_vid");
      action.contains_hex = read_hex_bytes(value.at("contains_hex"), a + ".contains_hex");
      if (action.contains_hex.empty()) raise_profile_error(a + ".contains_hex", "must not be empty");
    }
    if (action.integer_records.empty() && !has_vid) raise_profile_error(a, "requires an exact record matcher");
    out.panel_actions.emplace(member.key(), std::move(action));
  }
}

void read_commands(const json& protocol, DirectPrintProtocol& out) {
  const std::string path = kP + ".commands";
  const json& commands = read_required_object(protocol, "commands", kP);
  if (commands.empty()) raise_profile_error(path, "must not be empty");
  for (const auto& member : commands.items()) {
    out.commands.emplace(member.key(), parse_protocol_command(member.value(), member_path(path, member.key())));
  }
}

DirectPrintAlarmResetVariant read_reset_variant_selector(const json& value, const std::string& v) {
  require_known_keys(value, {"selector_value", "command", "require_nonzero_result"},
                     {"result_record_vid", "result_value_type"}, v);
  DirectPrintAlarmResetVariant variant;
  variant.selector_value = read_bounded_integer(value.at("selector_value"), v + ".selector_value", kInt64Min, kUint64Max);
  return variant;
}

void finish_reset_variant(const json& value, const std::string& v, const DirectPrintProtocol& out,
                          DirectPrintAlarmResetVariant& variant) {
  variant.command = read_string(value.at("command"), v + ".command", false);
  if (!names_exact_reply_command(out.commands, variant.command)) {
    raise_profile_error(v + ".command", "must reference a command with an exact semantic reply");
  }
  variant.require_nonzero_result = read_bool(value.at("require_nonzero_result"), v + ".require_nonzero_result");
  const bool has_vid = value.contains("result_record_vid");
  if (has_vid != value.contains("result_value_type")) {
    raise_profile_error(v, "result validation requires both record VID and value type");
  }
  if (has_vid) {
    variant.result_record_vid = read_u16(value.at("result_record_vid"), v + ".result_record_vid");
    variant.result_value_type = read_u16(value.at("result_value_type"), v + ".result_value_type", 1, 4);
  } else if (variant.require_nonzero_result) {
    raise_profile_error(v + ".require_nonzero_result", "requires a declared result record");
  }
}

void read_protective_alarms(const json& protocol, DirectPrintProtocol& out) {
  const std::string path = kP + ".protective_alarms";
  const json& alarms = read_required_object(protocol, "protective_alarms", kP);
  if (alarms.empty()) raise_profile_error(path, "must not be empty");
  for (const auto& member : alarms.items()) {
    const std::string a = member_path(path, member.key());
    const json& value = member.value();
    require_known_keys(value,
                       {"summary", "diagnostic_code", "active_statuses", "released_status", "reset_selector_setting",
                        "reply_watchdog", "status_watchdog", "reset_variants"},
                       {}, a);
    DirectPrintProtectiveAlarm alarm;
    alarm.summary = read_string(value.at("summary"), a + ".summary", false);
    alarm.diagnostic_code = read_u32(value.at("diagnostic_code"), a + ".diagnostic_code", 1, 4294967295u);
    alarm.released_status = read_string(value.at("released_status"), a + ".released_status", false);
    alarm.reset_selector_setting = read_string(value.at("reset_selector_setting"), a + ".reset_selector_setting", false);
    alarm.reply_watchdog = read_string(value.at("reply_watchdog"), a + ".reply_watchdog", false);
    alarm.status_watchdog = read_string(value.at("status_watchdog"), a + ".status_watchdog", false);

    const std::string statuses_path = a + ".active_statuses";
    const json& statuses = value.at("active_statuses");
    if (!statuses.is_array() || statuses.empty()) raise_profile_error(statuses_path, "expected a non-empty array");
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      std::string name = read_string(statuses[i], element_path(statuses_path, i), false);
      if (std::ranges::find(alarm.active_statuses, name) != alarm.active_statuses.end()) {
        raise_profile_error(statuses_path, "contains a duplicate status predicate");
      }
      if (!out.status_predicates.contains(name)) raise_profile_error(statuses_path, "references an unknown status predicate");
      alarm.active_statuses.push_back(std::move(name));
    }
    if (!out.status_predicates.contains(alarm.released_status)) {
      raise_profile_error(a + ".released_status", "references an unknown status predicate");
    }
    if (!out.watchdogs_ms.contains(alarm.reply_watchdog) || !out.watchdogs_ms.contains(alarm.status_watchdog)) {
      raise_profile_error(a, "references an unknown watchdog");
    }
    if (!out.diagnostics || !out.diagnostics->catalog.contains(alarm.diagnostic_code)) {
      raise_profile_error(a + ".diagnostic_code", "references an unknown printer diagnostic code");
    }

    const std::string variants_path = a + ".reset_variants";
    const json& variants = value.at("reset_variants");
    if (!variants.is_array() || variants.empty()) raise_profile_error(variants_path, "expected a non-empty array");
    for (std::size_t j = 0; j < variants.size(); ++j) {
      const std::string v = element_path(variants_path, j);
      DirectPrintAlarmResetVariant variant = read_reset_variant_selector(variants[j], v);
      const bool taken = std::ranges::any_of(alarm.reset_variants, [&](const DirectPrintAlarmResetVariant& earlier) {
        return earlier.selector_value == variant.selector_value;
      });
      if (taken) raise_profile_error(variants_path, "contains a duplicate selector value");
      finish_reset_variant(variants[j], v, out, variant);
      alarm.reset_variants.push_back(std::move(variant));
    }
    out.protective_alarms.emplace(member.key(), std::move(alarm));
  }
}

void read_disconnect_command(const json& protocol, DirectPrintProtocol& out) {
  const std::string path = kP + ".disconnect_command";
  std::string name = read_string(protocol.at("disconnect_command"), path, false);
  const auto it = out.commands.find(name);
  if (it == out.commands.end()) raise_profile_error(path, "references an unknown command");
  if (it->second.declares_exact_reply()) {
    raise_profile_error(path, "PrintExp SoftExit has transport acceptance but no semantic reply");
  }
  out.disconnect_command = std::move(name);
}

void read_config_write(const json& protocol, DirectPrintProtocol& out) {
  const std::string c = kP + ".config_write";
  const json& section = read_required_object(protocol, "config_write", kP);
  require_known_keys(section,
                     {"algorithm", "read_command", "write_command", "required_status", "reply_timeout_ms",
                      "read_signature_vids", "read_blob_vid", "scalar_value_type", "blob_value_type", "write_zero_vids",
                      "write_signature_vids", "write_blob_vid", "write_blob_header_bytes", "xtfx_root_algorithm",
                      "header_patches", "ack"},
                     {}, c);
  DirectPrintConfigWrite write;
  write.algorithm = read_string(section.at("algorithm"), c + ".algorithm", false);
  if (write.algorithm != "printexp-current-read-derived-xtfx-v1") {
    raise_profile_error(c + ".algorithm", "unsupported Direct Print configuration serializer");
  }
  write.read_command = read_string(section.at("read_command"), c + ".read_command", false);
  write.write_command = read_string(section.at("write_command"), c + ".write_command", false);
  write.required_status = read_string(section.at("required_status"), c + ".required_status", false);
  write.reply_timeout_ms = read_u32(section.at("reply_timeout_ms"), c + ".reply_timeout_ms", 1, 3600000);
  write.read_signature_vids = read_u16_pair(section.at("read_signature_vids"), c + ".read_signature_vids", 0, 65535);
  write.read_blob_vid = read_u16(section.at("read_blob_vid"), c + ".read_blob_vid");
  write.scalar_value_type = read_u16(section.at("scalar_value_type"), c + ".scalar_value_type", 1, 4);
  write.blob_value_type = read_u16(section.at("blob_value_type"), c + ".blob_value_type", 5, 6);
  write.write_zero_vids = read_u16_pair(section.at("write_zero_vids"), c + ".write_zero_vids", 0, 65535);
  write.write_signature_vids = read_u16_pair(section.at("write_signature_vids"), c + ".write_signature_vids", 0, 65535);
  write.write_blob_vid = read_u16(section.at("write_blob_vid"), c + ".write_blob_vid");
  write.write_blob_header_bytes =
      read_u32(section.at("write_blob_header_bytes"), c + ".write_blob_header_bytes", 1, out.max_payload_bytes);
  write.xtfx_root_algorithm = read_string(section.at("xtfx_root_algorithm"), c + ".xtfx_root_algorithm", false);
  if (write.xtfx_root_algorithm != "printexp-qdatastream-firmware-tree-v1") {
    raise_profile_error(c + ".xtfx_root_algorithm", "unsupported structural XTFX root parser");
  }

  const std::string patches_path = c + ".header_patches";
  const json& patches = section.at("header_patches");
  if (!patches.is_array() || patches.empty()) raise_profile_error(patches_path, "expected a non-empty header patch array");
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const std::string p = element_path(patches_path, i);
    require_known_keys(patches[i], {"offset", "value"}, {}, p);
    DirectPrintHeaderPatch patch;
    patch.offset = read_u32(patches[i].at("offset"), p + ".offset", 0, write.write_blob_header_bytes - 1u);
    patch.value = static_cast<std::uint8_t>(read_bounded_integer(patches[i].at("value"), p + ".value", 0, 255));
    const bool taken = std::ranges::any_of(write.header_patches,
                                           [&](const DirectPrintHeaderPatch& earlier) { return earlier.offset == patch.offset; });
    if (taken) raise_profile_error(p + ".offset", "duplicates a serializer header offset");
    write.header_patches.push_back(patch);
  }

  const std::string ack_path = c + ".ack";
  const json& ack = read_required_object(section, "ack", c);
  require_known_keys(ack, {"record_vid", "record_value_type", "record_value"}, {}, ack_path);
  write.ack.record_vid = read_u16(ack.at("record_vid"), ack_path + ".record_vid");
  write.ack.record_value_type = read_u16(ack.at("record_value_type"), ack_path + ".record_value_type", 1, 4);
  write.ack.record_value = read_bounded_integer(ack.at("record_value"), ack_path + ".record_value", kInt64Min, kUint64Max);

  if (!names_exact_reply_command(out.commands, write.read_command)) {
    raise_profile_error(c + ".read_command", "must reference a command with an exact reply tuple");
  }
  if (!names_exact_reply_command(out.commands, write.write_command)) {
    raise_profile_error(c + ".write_command", "must reference a command with an exact reply tuple");
  }
  if (!out.status_predicates.contains(write.required_status)) {
    raise_profile_error(c + ".required_status", "references an unknown status predicate");
  }
  const std::set<std::uint16_t> read_vids{write.read_signature_vids[0], write.read_signature_vids[1], write.read_blob_vid};
  const std::set<std::uint16_t> write_vids{write.write_zero_vids[0], write.write_zero_vids[1],
                                           write.write_signature_vids[0], write.write_signature_vids[1],
                                           write.write_blob_vid};
  if (read_vids.size() != 3 || write_vids.size() != 5) raise_profile_error(c, "read or write record VIDs are not unique");
  out.config_write = std::move(write);
}

void read_startup(const json& protocol, DirectPrintProtocol& out) {
  const std::string s = kP + ".startup";
  const json& startup = read_required_object(protocol, "startup", kP);
  require_known_keys(startup, {"probe", "variants"}, {}, s);
  const std::string p = s + ".probe";
  const json& probe = read_required_object(startup, "probe", s);
  require_known_keys(probe, {"command", "correlation", "initial_status_watchdog", "reply_watchdog"}, {}, p);
  DirectPrintStartupProbe& probe_out = out.startup.probe;
  probe_out.command = read_string(probe.at("command"), p + ".command", false);
  const auto command = out.commands.find(probe_out.command);
  if (command == out.commands.end()) raise_profile_error(p + ".command", "references an unknown command");
  if (!command->second.declares_exact_reply()) {
    raise_profile_error(p + ".command", "requires an exact semantic reply tuple");
  }
  probe_out.correlation = read_string(probe.at("correlation"), p + ".correlation", false);
  for (const std::string_view key : {"initial_status_watchdog", "reply_watchdog"}) {
    const std::string path = member_path(p, key);
    std::string name = read_string(probe.at(key), path, false);
    if (!out.watchdogs_ms.contains(name)) raise_profile_error(path, "references an unknown watchdog");
    (key == "reply_watchdog" ? probe_out.reply_watchdog : probe_out.initial_status_watchdog) = std::move(name);
  }

  const std::string variants_path = s + ".variants";
  const json& variants = startup.at("variants");
  if (!variants.is_array() || variants.empty()) raise_profile_error(variants_path, "expected a non-empty array");
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const std::string v = element_path(variants_path, i);
    const json& value = variants[i];
    require_known_keys(value, {"id", "probe_result", "steps", "terminal_reply_correlation", "terminal_reply_tuple"}, {}, v);
    DirectPrintStartupVariant variant;
    variant.id = read_string(value.at("id"), v + ".id", false);
    if (std::ranges::any_of(out.startup.variants, [&](const auto& earlier) { return earlier.id == variant.id; })) {
      raise_profile_error(v + ".id", "duplicates a startup variant id");
    }
    const std::string outcome = read_string(value.at("probe_result"), v + ".probe_result", false);
    if (outcome == "reply_observed") {
      variant.probe_result = DirectPrintProbeOutcome::reply_observed;
    } else if (outcome == "reply_deferred") {
      variant.probe_result = DirectPrintProbeOutcome::reply_deferred;
    } else {
      raise_profile_error(v + ".probe_result", "expected reply_observed or reply_deferred");
    }
    if (std::ranges::any_of(out.startup.variants,
                            [&](const auto& earlier) { return earlier.probe_result == variant.probe_result; })) {
      raise_profile_error(v + ".probe_result", "duplicates a startup probe outcome");
    }
    const std::string steps_path = v + ".steps";
    const json& steps = value.at("steps");
    if (!steps.is_array() || steps.empty()) raise_profile_error(steps_path, "expected a non-empty array");
    std::set<std::string> declared;
    int fingerprint_sources = 0;
    for (std::size_t j = 0; j < steps.size(); ++j) {
      const std::string t = element_path(steps_path, j);
      DirectPrintStartupStep step = parse_startup_step(out.commands, steps[j], t);
      if (step.correlation && !declared.insert(*step.correlation).second) {
        raise_profile_error(t + ".correlation", "duplicates a startup correlation");
      }
      if (step.reuse_correlation && !declared.contains(*step.reuse_correlation)) {
        raise_profile_error(t + ".reuse_correlation", "references a correlation not declared earlier in this variant");
      }
      if (step.fingerprint_source) ++fingerprint_sources;
      variant.steps.push_back(std::move(step));
    }
    if (fingerprint_sources != 1) raise_profile_error(steps_path, "must contain exactly one fingerprint_source step");
    const std::string terminal_path = v + ".terminal_reply_correlation";
    variant.terminal_reply_correlation = read_string(value.at("terminal_reply_correlation"), terminal_path, false);
    if (!declared.contains(variant.terminal_reply_correlation)) {
      raise_profile_error(terminal_path, "references a correlation not declared by this variant");
    }
    variant.terminal_reply_tuple = read_semantic_tuple(value.at("terminal_reply_tuple"), v + ".terminal_reply_tuple");
    out.startup.variants.push_back(std::move(variant));
  }
  const auto covers = [&](DirectPrintProbeOutcome outcome) {
    return std::ranges::any_of(out.startup.variants, [&](const auto& v) { return v.probe_result == outcome; });
  };
  if (!covers(DirectPrintProbeOutcome::reply_observed) || !covers(DirectPrintProbeOutcome::reply_deferred)) {
    raise_profile_error(variants_path, "must define exactly one branch for each probe outcome");
  }
}

void read_base_job_flow(const json& protocol, DirectPrintProtocol& out) {
  const std::string path = kP + ".job_start_preamble";
  const json& preamble = protocol.at("job_start_preamble");
  if (!preamble.is_array() || preamble.empty()) raise_profile_error(path, "expected a non-empty command array");
  for (std::size_t i = 0; i < preamble.size(); ++i) {
    const std::string e = element_path(path, i);
    std::string name = read_string(preamble[i], e, false);
    const auto command = out.commands.find(name);
    if (command == out.commands.end()) raise_profile_error(e, "references an unknown command");
    if (!command->second.declares_exact_reply()) raise_profile_error(e, "requires an exact semantic reply tuple");
    if (std::ranges::find(out.job_start_preamble, name) != out.job_start_preamble.end()) {
      raise_profile_error(e, "duplicates a preamble command");
    }
    out.job_flow.preamble.push_back(DirectPrintTimedCommand{name, 0});
    out.job_start_preamble.push_back(std::move(name));
  }
  out.job_terminal_reply_tuple = read_semantic_tuple(protocol.at("job_terminal_reply_tuple"), kP + ".job_terminal_reply_tuple");
  out.job_flow.cancel_terminal_reply_supersedes_outer_acceptance =
      read_bool(protocol.at("cancel_terminal_reply_supersedes_outer_acceptance"),
                kP + ".cancel_terminal_reply_supersedes_outer_acceptance");
  // Looked up with at(): a profile without these watchdogs fails with the container's own
  // out-of-range error, which the loader reports like any other exception.
  out.job_flow.start_status_timeout_ms = out.watchdogs_ms.at("status_transition");
  out.job_flow.completion_status_timeout_ms = out.watchdogs_ms.at("drain");
  out.job_flow.cancel_completion_timeout_ms = out.watchdogs_ms.at("cancel");
}

}  // namespace

std::uint16_t parse_vid_key(const std::string& key, const std::string& path) {
  std::size_t i = 0;
  while (i < key.size() && (key[i] == ' ' || (key[i] >= '\t' && key[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) {
    negative = key[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(key[i] - '0');
    overflow = overflow || magnitude > 4294967295u;
    if (overflow) magnitude = 4294967296u;  // keep it from wrapping; the value no longer matters
  }
  if (i == digits_start || overflow) raise_profile_error(path, "VID key must be decimal");
  // strtoul negates a minus-signed value in the unsigned type.
  const std::uint32_t value = negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(magnitude))
                                       : static_cast<std::uint32_t>(magnitude);
  if (i != key.size() || value > 65535) raise_profile_error(path, "VID key is out of range");
  return static_cast<std::uint16_t>(value);
}

DirectPrintProtocol parse_direct_print_protocol(const json& root, const std::filesystem::path& profile_file) {
  const json& protocol = read_required_object(root, "protocol", "profile");
  require_known_keys(protocol,
                     {"outer_magic_hex", "hspp_magic_hex", "inner_message_prefixes", "max_payload_bytes",
                      "receive_chunk_bytes", "full_status_vids", "watchdogs_ms", "status_triplet",
                      "physical_print_progress", "status_predicates", "panel_actions", "commands", "startup",
                      "job_start_preamble", "job_terminal_reply_tuple", "cancel_terminal_reply_supersedes_outer_acceptance"},
                     {"config_write", "diagnostics", "disconnect_command", "raster_ack_recovery", "protective_alarms"}, kP);
  DirectPrintProtocol out;
  out.outer_magic = read_magic(protocol, "outer_magic_hex");
  out.hspp_magic = read_magic(protocol, "hspp_magic_hex");

  const std::string prefixes_path = kP + ".inner_message_prefixes";
  const json& prefixes = protocol.at("inner_message_prefixes");
  if (!prefixes.is_array() || prefixes.empty()) raise_profile_error(prefixes_path, "expected a non-empty byte array");
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const auto prefix = static_cast<std::uint8_t>(read_bounded_integer(prefixes[i], element_path(prefixes_path, i), 0, 255));
    if (std::ranges::find(out.inner_message_prefixes, prefix) != out.inner_message_prefixes.end()) {
      raise_profile_error(prefixes_path, "contains a duplicate byte");
    }
    out.inner_message_prefixes.push_back(prefix);
  }

  out.max_payload_bytes = read_u32(protocol.at("max_payload_bytes"), kP + ".max_payload_bytes", 1, 4294967295u);
  out.receive_chunk_bytes = read_u32(protocol.at("receive_chunk_bytes"), kP + ".receive_chunk_bytes", 1, out.max_payload_bytes);

  const std::string vids_path = kP + ".full_status_vids";
  const json& vids = protocol.at("full_status_vids");
  if (!vids.is_array() || vids.empty()) raise_profile_error(vids_path, "expected non-empty array");
  for (std::size_t i = 0; i < vids.size(); ++i) {
    const std::uint16_t vid = read_u16(vids[i], element_path(vids_path, i));
    if (std::ranges::find(out.full_status_vids, vid) != out.full_status_vids.end()) {
      raise_profile_error(vids_path, "duplicate VID");
    }
    out.full_status_vids.push_back(vid);
  }

  const std::string watchdogs_path = kP + ".watchdogs_ms";
  const json& watchdogs = read_required_object(protocol, "watchdogs_ms", kP);
  if (watchdogs.empty()) raise_profile_error(watchdogs_path, "must not be empty");
  for (const auto& member : watchdogs.items()) {
    out.watchdogs_ms.emplace(member.key(),
                             read_u32(member.value(), member_path(watchdogs_path, member.key()), 1, 3600000));
  }

  out.status_triplet = read_semantic_tuple(protocol.at("status_triplet"), kP + ".status_triplet");
  read_physical_progress(protocol, out);
  if (protocol.contains("raster_ack_recovery")) {
    out.raster_ack_recovery = parse_reconnect_policy(read_required_object(protocol, "raster_ack_recovery", kP),
                                                     kP + ".raster_ack_recovery");
  }
  if (protocol.contains("diagnostics")) {
    out.diagnostics = parse_direct_print_diagnostics(protocol.at("diagnostics"), kP + ".diagnostics", profile_file);
  }
  read_status_predicates(protocol, out);
  read_panel_actions(protocol, out);
  read_commands(protocol, out);
  if (protocol.contains("protective_alarms")) read_protective_alarms(protocol, out);
  if (protocol.contains("disconnect_command")) read_disconnect_command(protocol, out);
  if (protocol.contains("config_write")) read_config_write(protocol, out);
  read_startup(protocol, out);
  read_base_job_flow(protocol, out);
  return out;
}

}  // namespace ryn::direct_print
