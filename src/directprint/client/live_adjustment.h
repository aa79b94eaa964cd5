#pragma once

// Step and BiDir during a print: the contract two profile settings declare for PrintExp's live
// calibration command, the next value and its inner message for one press, and the check of the
// operator's starting values before any transmission. Pure functions; nothing is sent here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directprint/profile/profile_readers.h"
#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

struct DirectPrintProfile;

struct DirectPrintLiveAdjustmentContract {
  const DirectPrintSetting* setting = nullptr;  // into the profile
  std::string command_name;
  DirectPrintSemanticTuple command_tuple;
  DirectPrintSemanticTuple reply_tuple;
  std::int64_t record_kind = 0;
  std::int64_t config_selector = 0;
  std::int64_t step_selector = 0;
  std::int64_t print_mode_selector = 0;
  std::int64_t wave_selector = 0;
  std::int64_t speed_selector = 0;
  std::int64_t wire_scale = 1;
  std::uint32_t throttle_ms = 0;
  std::uint32_t reply_timeout_ms = 0;
};

struct DirectPrintLiveAdjustmentCurrent {
  std::int64_t step = 0;
  double bidir = 0.0;
};

struct DirectPrintLiveAdjustmentMessage {
  bool is_bidir = false;
  std::string command_name;
  DirectPrintSemanticTuple reply_tuple;
  std::uint32_t throttle_ms = 0;
  std::uint32_t reply_timeout_ms = 0;
  std::vector<std::int64_t> values;  // VIDs 0, 1, 2 ... in this order
  std::vector<std::uint8_t> message;  // the encoded inner message
  std::int64_t new_step = 0;
  double new_bidir = 0.0;
};

struct DirectPrintLiveAdjustmentPacket {
  std::optional<DirectPrintLiveAdjustmentMessage> packet;
  bool limit_reached = false;  // the next value lies outside the profile's limits; nothing to send
  std::string error;
};

struct DirectPrintLiveAdjustmentValues {
  std::optional<DirectPrintLiveAdjustmentCurrent> values;
  std::string error;
};

// "step_adjustment" (operation "step_adjust") or "bidir_adjustment" ("bidir_adjust"); the first
// failing declaration gives the error.
bool resolve_live_adjustment_contract(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                      bool is_bidir, DirectPrintLiveAdjustmentContract& contract, std::string& error);

// A finite whole metadata number within [minimum, maximum].
bool read_metadata_integer(const std::map<std::string, double>& numbers, const std::string& key, std::int64_t minimum,
                           std::int64_t maximum, std::int64_t& value, std::string& error);

// Finite, both bounds declared, minimum <= value <= maximum.
bool setting_value_in_range(double value, const DirectPrintSetting& setting);

// One press in direction -1 or +1 from the current values.
DirectPrintLiveAdjustmentPacket apply_live_adjustment(const DirectPrintProfile& profile,
                                                      const DirectPrintSettingValues& resolved_settings,
                                                      DirectPrintLiveAdjustmentCurrent current, bool is_bidir,
                                                      int direction, std::uint32_t command_id);

// Both contracts, then the resolved Step and BiDir within their profile limits and wire domain.
DirectPrintLiveAdjustmentValues validate_live_adjustment_values(const DirectPrintProfile& profile,
                                                                const DirectPrintSettingValues& settings);

}  // namespace ryn::direct_print
