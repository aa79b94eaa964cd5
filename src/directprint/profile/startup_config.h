#pragma once

// Transactions on the retained printer connection: the startup negotiation (a probe whose reply
// selects one of two step sequences), the configuration write contract and the raster ACK
// recovery policy.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/profile_commands.h"

namespace ryn::direct_print {

enum class DirectPrintProbeOutcome : std::int32_t {
  reply_observed = 0,
  reply_deferred = 1,
};

struct DirectPrintStartupProbe {
  std::string command;
  std::string correlation;
  std::string initial_status_watchdog;
  std::string reply_watchdog;
};

struct DirectPrintStartupStep {
  std::string command;
  std::optional<std::string> correlation;        // remember this step's fresh command id under it
  std::optional<std::string> reuse_correlation;  // send under an id an earlier step remembered
  bool wait_reply = false;                       // implies the command declares an exact reply
  bool fingerprint_source = false;               // implies wait_reply
};

struct DirectPrintStartupVariant {
  std::string id;
  DirectPrintProbeOutcome probe_result = DirectPrintProbeOutcome::reply_deferred;
  std::vector<DirectPrintStartupStep> steps;
  std::string terminal_reply_correlation;
  DirectPrintSemanticTuple terminal_reply_tuple;
};

// Exactly two variants once read, one per probe outcome.
struct DirectPrintStartup {
  DirectPrintStartupProbe probe;
  std::vector<DirectPrintStartupVariant> variants;
};

struct DirectPrintHeaderPatch {
  std::uint32_t offset = 0;  // below write_blob_header_bytes, distinct
  std::uint8_t value = 0;
};

struct DirectPrintConfigAck {
  std::uint16_t record_vid = 0;
  std::uint16_t record_value_type = 0;  // 1 to 4
  std::int64_t record_value = 0;
};

struct DirectPrintConfigWrite {
  std::string algorithm;  // "printexp-current-read-derived-xtfx-v1"
  std::string read_command;
  std::string write_command;
  std::string required_status;
  std::uint32_t reply_timeout_ms = 0;
  std::array<std::uint16_t, 2> read_signature_vids{};
  std::uint16_t read_blob_vid = 0;
  std::uint16_t scalar_value_type = 0;  // 1 to 4
  std::uint16_t blob_value_type = 0;    // 5 or 6
  std::array<std::uint16_t, 2> write_zero_vids{};
  std::array<std::uint16_t, 2> write_signature_vids{};
  std::uint16_t write_blob_vid = 0;
  std::uint32_t write_blob_header_bytes = 0;
  std::string xtfx_root_algorithm;  // "printexp-qdatastream-firmware-tree-v1"
  std::vector<DirectPrintHeaderPatch> header_patches;
  DirectPrintConfigAck ack;
};

struct DirectPrintReconnectPolicy {
  std::string algorithm;  // "printexp-same-sequence-raster-reconnect-v1"
  std::uint32_t maximum_attempts = 0;
  std::uint32_t disconnect_wait_ms = 0;
  std::uint32_t connect_timeout_ms = 0;
  std::uint32_t settle_ms = 0;
  std::uint32_t type6_replay_delay_ms = 0;
};

DirectPrintReconnectPolicy parse_reconnect_policy(const nlohmann::json& value, const std::string& path);
DirectPrintStartupStep parse_startup_step(const DirectPrintCommandMap& commands, const nlohmann::json& value,
                                          const std::string& path);

}  // namespace ryn::direct_print
