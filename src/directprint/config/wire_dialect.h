#pragma once

// Selection of the one wire dialect of the profile that fits the live printer (startup variant,
// HardDataFill algorithm, structural XPV fields), and the connection's copy of the profile with
// that dialect's changes applied. Pure: nothing is sent and the loaded profile is not changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "directprint/config/live_graph.h"
#include "directprint/config/xpv_lookup.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

struct WireDialectSelection {
  std::optional<DirectPrintProfile> profile;  // present exactly on success
  std::string dialect_id;
  std::string dialect_evidence;
  std::string identity_text;
  bool native_nozzle_supported = false;
  std::string error;
};

// One of the fixed identity fields of the controller configuration.
struct IdentityXpvField {
  std::string name;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
  DirectPrintXpvMatchKind kind = DirectPrintXpvMatchKind::integer;
};
using IdentityValue = std::variant<std::int64_t, std::string>;

WireDialectSelection select_direct_print_wire_dialect(const DirectPrintProfile& profile,
                                                      std::span<const std::uint8_t> config_reply_payload,
                                                      const std::vector<std::vector<std::uint8_t>>& board_status_payloads,
                                                      const std::string& startup_variant_id,
                                                      const LivePrintExpGraph& graph);

bool apply_record_source_overrides(std::vector<DirectPrintRecordTemplate>& records,
                                   const std::vector<DirectPrintRecordSourceOverride>& overrides,
                                   const std::string& list_label, WireDialectSelection& result);
bool materialize_live_record_sources(std::vector<DirectPrintRecordTemplate>& records, const LivePrintExpGraph& graph,
                                     WireDialectSelection& result);
// The two direction patterns of "printexp-normalized-x-modulus-v1", or the error text.
XpvResult<std::array<std::vector<float>, 2>> normalized_x_modulus_patterns(const LivePrintExpGraph& graph);

XpvResult<IdentityValue> read_identity_xpv_field(std::span<const std::uint8_t> payload, const IdentityXpvField& field);
std::string format_identity_value(const IdentityValue& value);

}  // namespace ryn::direct_print
