#include "directprint/config/wire_dialect.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "directprint/config/fingerprint.h"
#include "directprint/protocol/hoson_codec.h"

// Built with -ffp-contract=off: the direction-pattern values are single-precision arithmetic in the
// order written.

namespace ryn::direct_print {

namespace {

const IdentityXpvField kIdentityFields[] = {
    {"XPVD_pcCfgFolder", 1013, 0x80, DirectPrintXpvMatchKind::string},
    {"XPVD_pcFirmwareConfigName", 1014, 0x80, DirectPrintXpvMatchKind::string},
    {"XPVD_nMBFFactoryType", 1002, 3, DirectPrintXpvMatchKind::integer},
    {"XPVD_nPrintWaveCount", 1015, 4, DirectPrintXpvMatchKind::integer},
};

std::string hex(std::int64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::uint64_t u = static_cast<std::uint64_t>(v);
  std::string out;
  do {
    out.insert(out.begin(), digits[u & 15]);
    u >>= 4;
  } while (u != 0);
  return out;
}

WireDialectSelection failed(WireDialectSelection& result, std::string text) {
  result.profile.reset();
  result.error = std::move(text);
  return std::move(result);
}

// The first reason the dialect does not apply, or nothing when it matches.
std::optional<std::string> first_failing_rule(const DirectPrintWireDialect& d, std::span<const std::uint8_t> payload,
                                              const std::string& startup_variant_id, std::int32_t harddata_fill) {
  const DirectPrintDialectMatch& m = d.match;
  if (std::find(m.startup_variant_ids.begin(), m.startup_variant_ids.end(), startup_variant_id) == m.startup_variant_ids.end())
    return std::string("startup variant");
  if (std::find(m.harddata_fill_algorithms.begin(), m.harddata_fill_algorithms.end(), harddata_fill) ==
      m.harddata_fill_algorithms.end())
    return "HardDataFill 0x" + hex(harddata_fill);
  for (const DirectPrintXpvField& f : m.required_config_fields) {
    const std::vector<XpvOccurrence> found = find_xpv_occurrences(payload, f.name);
    if (found.empty()) return "missing structural XPV " + f.name;
    const XpvOccurrence& o = found.front();
    if (found.size() > 1 || o.record_id != f.record_id || o.wire_type != f.wire_type || (f.count && o.count != f.count))
      return "structural XPV envelope mismatch at " + f.name;
  }
  for (const std::string& name : m.forbidden_config_field_names)
    if (!find_xpv_occurrences(payload, name).empty()) return "forbidden structural XPV " + name;
  return std::nullopt;
}

}  // namespace

XpvResult<IdentityValue> read_identity_xpv_field(std::span<const std::uint8_t> payload, const IdentityXpvField& field) {
  const std::vector<XpvOccurrence> found = find_xpv_occurrences(payload, field.name);
  if (found.empty()) return {std::nullopt, "missing XPV " + field.name};
  if (found.size() > 1) return {std::nullopt, "ambiguous XPV " + field.name};
  const XpvOccurrence& o = found.front();
  if (o.record_id != field.record_id || o.wire_type != field.wire_type) return {std::nullopt, "wire envelope mismatch at XPV " + field.name};
  XpvResult<XpvFieldValue> value = read_fingerprint_field_value(payload, o, field.kind);
  if (!value.ok()) return {std::nullopt, field.name + ": " + value.error};
  if (const auto* i = std::get_if<std::int64_t>(&*value.value)) return {IdentityValue{*i}, {}};
  if (const auto* s = std::get_if<std::string>(&*value.value)) return {IdentityValue{*s}, {}};
  return {std::nullopt, field.name + ": identity values are integers or text."};
}

std::string format_identity_value(const IdentityValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  return "\"" + std::get<std::string>(value) + "\"";
}

bool apply_record_source_overrides(std::vector<DirectPrintRecordTemplate>& records,
                                   const std::vector<DirectPrintRecordSourceOverride>& overrides, const std::string& label,
                                   WireDialectSelection& result) {
  for (const DirectPrintRecordSourceOverride& o : overrides) {
    auto it = std::find_if(records.begin(), records.end(), [&](const DirectPrintRecordTemplate& t) { return t.vid == o.vid; });
    if (it == records.end()) {
      result.error = "The selected wire dialect overrides a missing " + label + " VID.";
      return false;
    }
    if (it->type != DirectPrintRecordType::int32) {
      result.error = "The selected wire dialect overrides a non-int32 " + label + " VID.";
      return false;
    }
    it->source = o.source;
    it->value.reset();
    it->value_members.clear();
    it->value_hex.clear();
  }
  return true;
}

bool materialize_live_record_sources(std::vector<DirectPrintRecordTemplate>& records, const LivePrintExpGraph& graph,
                                     WireDialectSelection& result) {
  for (DirectPrintRecordTemplate& t : records) {
    const bool mode = t.source == "live_print_mode_index";
    const bool cycles = t.source == "live_pass_cycle_count";
    if (!mode && !cycles) continue;
    const std::int64_t value = mode ? graph.print_mode_index : graph.pass_count;
    if (t.type != DirectPrintRecordType::int32) {
      result.error = "The selected wire dialect binds a live integer source to a non-int32 record.";
      return false;
    }
    if (value < (mode ? 0 : 1) || value > 256) {
      result.error = "The selected wire dialect cannot materialize a valid live PrintExp cycle/index value.";
      return false;
    }
    t.source = "constant";
    t.value = DirectPrintTemplateValue{value};
    t.value_members.clear();
    t.value_hex.clear();
  }
  return true;
}

XpvResult<std::array<std::vector<float>, 2>> normalized_x_modulus_patterns(const LivePrintExpGraph& g) {
  const std::int64_t k = static_cast<std::int64_t>(g.head_count) * g.channels_per_head;
  if (k < 1 || k > 128 || static_cast<std::size_t>(k) != g.channel_x_left.size() ||
      static_cast<std::size_t>(k) != g.channel_x_right.size() || g.base_x_ins_count < 1 || g.base_x_ins_count > 8 ||
      g.printer_origin_position < 0 || g.printer_origin_position > 1)
    return {std::nullopt, "The live PrintExp geometry cannot supply the selected direction-pattern array."};
  const std::int32_t m = 8 / g.base_x_ins_count;
  std::array<std::vector<float>, 2> out;
  for (int d = 0; d < 2; ++d) {
    const std::vector<double>& source = d == g.printer_origin_position ? g.channel_x_left : g.channel_x_right;
    for (double value : source) {
      const float x = static_cast<float>(value);
      if (!std::isfinite(x) || x < 0.0f || x >= 2147483648.0f)
        return {std::nullopt, "The live PrintExp channel map contains an invalid normalized X position."};
      const std::int32_t t = static_cast<std::int32_t>(x);
      const float fraction = x - static_cast<float>(t);
      out[static_cast<std::size_t>(d)].push_back(fraction + static_cast<float>(t % m));
    }
  }
  return {std::move(out), {}};
}

WireDialectSelection select_direct_print_wire_dialect(const DirectPrintProfile& profile,
                                                      std::span<const std::uint8_t> payload,
                                                      const std::vector<std::vector<std::uint8_t>>& board_status_payloads,
                                                      const std::string& startup_variant_id, const LivePrintExpGraph& graph) {
  WireDialectSelection result;
  // 1. and 2. The reply header and its tuple.
  std::string parse_error;
  const std::optional<HosonInnerCommand> header = parse_hoson_inner_command(profile.protocol, payload, &parse_error);
  if (!header)
    return failed(result, "Direct Print wire-dialect selection could not parse the current configuration: " + parse_error);
  const auto command = profile.protocol.commands.find("read_config");
  if (command == profile.protocol.commands.end() || !command->second.reply_tuple || *command->second.reply_tuple != header->tuple)
    return failed(result, "Direct Print wire-dialect selection did not receive the exact read-config reply.");
  // 3. The graph.
  if (graph.print_mode_index < 0 || graph.head_count <= 0 || graph.channels_per_head <= 0)
    return failed(result, "Direct Print wire-dialect selection received incomplete live topology or print-mode data.");
  // 4. and 5. Identity.
  std::map<std::string, IdentityValue> identity;
  for (const IdentityXpvField& f : kIdentityFields)
    if (XpvResult<IdentityValue> v = read_identity_xpv_field(payload, f); v.ok()) identity.emplace(f.name, *v.value);
  std::string text = "startup=" + startup_variant_id + ", heads=" + std::to_string(graph.head_count) +
                     ", channels_per_head=" + std::to_string(graph.channels_per_head) +
                     ", print_mode_index=" + std::to_string(graph.print_mode_index) +
                     ", harddata_fill=0x" + hex(graph.harddata_fill_algorithm);
  for (const auto& [name, value] : identity) text += ", " + name + "=" + format_identity_value(value);
  std::vector<std::size_t> board_counts;
  for (const std::vector<std::uint8_t>& board : board_status_payloads) {
    HosonRecordsParseResult parsed = parse_hoson_records(profile.protocol, board);
    if (parsed.message) board_counts.push_back(parsed.message->records.size());
  }
  if (!board_counts.empty()) {
    text += ", board_info_records=";
    for (std::size_t k = 0; k < board_counts.size(); ++k) text += (k ? "/" : "") + std::to_string(board_counts[k]);
  }
  result.identity_text = text;
  // 6. Candidate checks.
  std::vector<const DirectPrintWireDialect*> matches;
  std::vector<std::string> checks;
  for (const DirectPrintWireDialect& d : profile.wire_protocol_dialects) {
    if (std::optional<std::string> reason = first_failing_rule(d, payload, startup_variant_id, graph.harddata_fill_algorithm))
      checks.push_back(d.id + ": " + *reason);
    else
      matches.push_back(&d);
  }
  // 7. Outcome.
  if (matches.size() != 1) {
    std::string tail = " Identity: " + result.identity_text;
    if (!checks.empty()) {
      tail += ". Candidate checks:";
      for (const std::string& c : checks) tail += " [" + c + "]";
    }
    if (matches.empty())
      return failed(result,
                    "No proven structural PrintExp wire dialect matches the live printer; no JobStart was sent." + tail);
    std::string text2 = "The live printer matches multiple structural PrintExp wire dialects; no JobStart was sent. Matches:";
    for (const DirectPrintWireDialect* d : matches) text2 += " " + d->id;
    return failed(result, text2 + "." + tail);
  }
  const DirectPrintWireDialect& d = *matches.front();
  // 8. The changed copy.
  DirectPrintProfile copy = profile;
  copy.protocol.watchdogs_ms["outer_accept"] = d.outer_accept_timeout_ms;
  copy.harddata_x_traversal = d.harddata_x_traversal;
  copy.harddata_live_provider_reversal = d.harddata_live_provider_reversal;
  if (d.job_flow) copy.protocol.job_flow = *d.job_flow;
  if (d.nozzle_flow) copy.protocol.nozzle_flow = *d.nozzle_flow;
  if (!d.inherit_base_records) {
    copy.job_start_records = d.job_start_records;
    copy.pass_info_records = d.pass_info_records;
    copy.pass_end_records = d.pass_end_records;
  }
  if (!apply_record_source_overrides(copy.job_start_records, d.job_start_overrides, "JobStart", result) ||
      !apply_record_source_overrides(copy.pass_info_records, d.pass_info_overrides, "PassInfo", result) ||
      !apply_record_source_overrides(copy.pass_end_records, d.pass_end_overrides, "PassEnd", result))
    return failed(result, result.error);
  if (!d.direction_pattern_algorithm.empty()) {
    if (d.direction_pattern_algorithm != "printexp-normalized-x-modulus-v1")
      return failed(result, "The selected wire dialect names an unsupported PrintModule direction-pattern algorithm.");
    XpvResult<std::array<std::vector<float>, 2>> patterns = normalized_x_modulus_patterns(graph);
    if (!patterns.ok()) return failed(result, patterns.error);
    copy.encoder.direction_patterns = std::move(*patterns.value);
  }
  if (!materialize_live_record_sources(copy.job_start_records, graph, result) ||
      !materialize_live_record_sources(copy.pass_info_records, graph, result) ||
      !materialize_live_record_sources(copy.pass_end_records, graph, result))
    return failed(result, result.error);
  // 9. Success.
  result.dialect_id = d.id;
  result.dialect_evidence = d.evidence;
  result.native_nozzle_supported = d.native_nozzle_supported;
  result.profile = std::move(copy);
  result.error.clear();
  return result;
}

}  // namespace ryn::direct_print
