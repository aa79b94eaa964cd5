#pragma once

// The `protocol` section of a Direct Print profile: framing, status decoding, the name-keyed
// tables other sections refer to (watchdogs, status predicates, panel actions, protective alarms,
// commands), diagnostics, startup, configuration write and the base job flow.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/diagnostics.h"
#include "directprint/profile/job_flows.h"
#include "directprint/profile/profile_commands.h"
#include "directprint/profile/startup_config.h"

namespace ryn::direct_print {

struct DirectPrintPhysicalPrintProgress {
  std::string decoder;  // "printexp-status-pairs-v1"
  std::uint16_t field_id = 0;
  std::uint16_t key_value_type = 0;  // 1 to 4
  std::uint16_t value_type = 0;      // 1 to 4
  double minimum_percent = 0.0;      // 0 <= minimum < maximum <= 100
  double maximum_percent = 100.0;
};

// Holds when every listed VID has its value in the status snapshot.
struct DirectPrintStatusPredicate {
  std::map<std::uint16_t, std::int64_t> integer_records;
};

// A physical-panel message: its tuple and an integer-record matcher, a bytes matcher, or both.
struct DirectPrintPanelAction {
  DirectPrintSemanticTuple tuple;
  std::map<std::uint16_t, std::int64_t> integer_records;
  std::optional<std::uint16_t> bytes_record_vid;
  std::vector<std::uint8_t> contains_hex;
};

struct DirectPrintAlarmResetVariant {
  std::int64_t selector_value = 0;
  std::string command;  // declares an exact semantic reply
  std::optional<std::uint16_t> result_record_vid;
  std::optional<std::uint16_t> result_value_type;  // present exactly with result_record_vid
  bool require_nonzero_result = false;
};

struct DirectPrintProtectiveAlarm {
  std::string summary;
  std::uint32_t diagnostic_code = 0;  // a catalogued code
  std::vector<std::string> active_statuses;
  std::string released_status;
  std::string reset_selector_setting;
  std::string reply_watchdog;
  std::string status_watchdog;
  std::vector<DirectPrintAlarmResetVariant> reset_variants;
};

struct DirectPrintProtocol {
  std::array<std::uint8_t, 4> outer_magic{};  // in text order
  std::array<std::uint8_t, 4> hspp_magic{};
  std::vector<std::uint8_t> inner_message_prefixes;
  std::uint32_t max_payload_bytes = 0;
  std::uint32_t receive_chunk_bytes = 0;
  std::vector<std::uint16_t> full_status_vids;
  std::map<std::string, std::uint32_t> watchdogs_ms;
  DirectPrintSemanticTuple status_triplet;
  DirectPrintPhysicalPrintProgress physical_print_progress;
  std::optional<DirectPrintReconnectPolicy> raster_ack_recovery;
  std::map<std::string, DirectPrintStatusPredicate> status_predicates;
  std::map<std::string, DirectPrintProtectiveAlarm> protective_alarms;
  std::map<std::string, DirectPrintPanelAction> panel_actions;
  std::optional<DirectPrintDiagnostics> diagnostics;
  DirectPrintCommandMap commands;
  std::optional<std::string> disconnect_command;
  std::optional<DirectPrintConfigWrite> config_write;
  DirectPrintStartup startup;
  std::vector<std::string> job_start_preamble;
  DirectPrintSemanticTuple job_terminal_reply_tuple;
  DirectPrintJobFlow job_flow;                     // the active job flow
  std::optional<DirectPrintNozzleFlow> nozzle_flow;  // set only by a selected dialect
};

// A VID written as an object key, read as the C library's strtoul would on a system with a
// 32-bit unsigned long (leading white space and a sign accepted; a minus negates modulo 2^32):
// "VID key must be decimal" without digits or above 4294967295, "VID key is out of range" with
// characters left over or above 65535.
std::uint16_t parse_vid_key(const std::string& key, const std::string& path);

// root["protocol"] at "profile.protocol"; the diagnostic catalogue is found beside profile_file.
// A `watchdogs_ms` without "status_transition", "drain" or "cancel" throws std::out_of_range.
DirectPrintProtocol parse_direct_print_protocol(const nlohmann::json& root, const std::filesystem::path& profile_file);

}  // namespace ryn::direct_print
