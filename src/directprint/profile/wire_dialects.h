#pragma once

// The wire dialects a profile supports: how each is recognised from the live configuration and
// what it changes in the connection's copy of the profile (records, flows, live record sources).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/job_flows.h"
#include "directprint/profile/profile_commands.h"
#include "directprint/profile/xpv_fields.h"

namespace ryn::direct_print {

struct DirectPrintProtocol;

enum class DirectPrintHarddataTraversal : std::int32_t {
  direction0_reverse_direction1_forward = 0,
  direction0_forward_direction1_reverse = 1,
};

// Re-sources one record of a message from the live configuration.
struct DirectPrintRecordSourceOverride {
  std::uint16_t vid = 0;
  std::string source;  // "live_print_mode_index" or "live_pass_cycle_count"
};

struct DirectPrintDialectMatch {
  std::vector<std::string> startup_variant_ids;
  std::vector<std::int32_t> harddata_fill_algorithms;
  std::vector<DirectPrintXpvField> required_config_fields;
  std::vector<std::string> forbidden_config_field_names;
};

struct DirectPrintWireDialect {
  std::string id;
  std::string evidence;
  std::uint32_t outer_accept_timeout_ms = 0;
  DirectPrintHarddataTraversal harddata_x_traversal = DirectPrintHarddataTraversal::direction0_reverse_direction1_forward;
  bool harddata_live_provider_reversal = false;
  DirectPrintDialectMatch match;
  bool native_nozzle_supported = false;
  bool inherit_base_records = false;
  std::string direction_pattern_algorithm;  // empty, or "printexp-normalized-x-modulus-v1"
  std::optional<DirectPrintJobFlow> job_flow;
  std::optional<DirectPrintNozzleFlow> nozzle_flow;
  std::vector<DirectPrintRecordSourceOverride> job_start_overrides;
  std::vector<DirectPrintRecordSourceOverride> pass_info_overrides;
  std::vector<DirectPrintRecordSourceOverride> pass_end_overrides;
  // Present exactly when inherit_base_records is false.
  std::vector<DirectPrintRecordTemplate> job_start_records;
  std::vector<DirectPrintRecordTemplate> pass_info_records;
  std::vector<DirectPrintRecordTemplate> pass_end_records;
};

DirectPrintWireDialect parse_wire_protocol_dialect(const nlohmann::json& value, const std::string& path);
// Reads overrides[name] into out; nothing when overrides is not an object or lacks the member.
void parse_record_source_overrides(const nlohmann::json& overrides, std::string_view name, const std::string& path,
                                   std::vector<DirectPrintRecordSourceOverride>& out);

// Fail at dialect_path + ".job_flow." + field when `name` is not a status predicate / a command of
// the protocol.
void check_job_flow_status_predicate(const DirectPrintProtocol& protocol, const std::string& dialect_path,
                                     const std::string& name, std::string_view field);
void check_job_flow_command(const DirectPrintProtocol& protocol, const std::string& dialect_path, const std::string& name,
                            std::string_view field);
// Every entry names a command of the protocol that declares an exact semantic reply; path is the
// list's path (D.nozzle_flow.preamble).
void check_nozzle_flow_commands(const DirectPrintProtocol& protocol, const std::vector<DirectPrintTimedCommand>& list,
                                const std::string& path);

// root["wire_protocol_dialects"], each dialect checked against the protocol already read (its
// startup variants, command map and status predicates).
std::vector<DirectPrintWireDialect> parse_wire_protocol_dialects(const nlohmann::json& root,
                                                                 const DirectPrintProtocol& protocol);

}  // namespace ryn::direct_print
