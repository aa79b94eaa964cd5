#pragma once

// Configuration write-back by read-modify-write: the XPV fields of the requested settings are
// edited inside a copy of the XTFX object built from the current read, the complete object is
// packed into the profile's configuration write command and checked by parsing it back; then the
// controller's ACK and a fresh readback are checked against what was written. Fields that were
// not requested travel back byte for byte as they were read. Nothing here throws for bad input.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "directprint/config/xpv_lookup.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

struct ConfigWritePlan {
  std::vector<std::uint8_t> packet;       // the inner message to send; empty on failure
  std::vector<std::uint8_t> target_xtfx;  // the complete XTFX object after the edits
  std::map<std::string, std::variant<std::int64_t, double>> applied_values;  // by setting key
  bool changed = false;  // target_xtfx differs from the object built from the unedited read
  std::string error;     // empty on success
};

struct ReadbackCheck {
  bool ok = false;
  std::string error;
};

// `current_reply_payload`: the inner message of a read reply that has just passed the fingerprint;
// `inner_id`: the command id the packet carries. Repeated keys are applied once.
ConfigWritePlan apply_direct_print_config_rmw(const DirectPrintProfile& profile, const DirectPrintSettingValues& values,
                                              const std::vector<std::string>& requested_keys,
                                              std::span<const std::uint8_t> current_reply_payload,
                                              std::uint32_t inner_id);

std::optional<std::int64_t> resolve_setting_wire_integer(const DirectPrintSetting& setting,
                                                         const DirectPrintSettingValues& values, std::string& error);

// Write into the bytes of `xtfx` at the occurrence's data.
bool write_xpv_integer(std::vector<std::uint8_t>& xtfx, const XpvOccurrence& occurrence, std::int64_t value,
                       std::string& error);
bool write_xpv_number(std::vector<std::uint8_t>& xtfx, const XpvOccurrence& occurrence, double x, double& stored,
                      std::string& error);

bool verify_config_write_ack(const DirectPrintProfile& profile, std::span<const std::uint8_t> ack_payload,
                             std::uint32_t inner_id, std::string* error = nullptr);

ReadbackCheck verify_config_readback(const DirectPrintProfile& profile, const std::vector<std::uint8_t>& target_xtfx,
                                     std::span<const std::uint8_t> readback_payload);

}  // namespace ryn::direct_print
