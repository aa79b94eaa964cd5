#pragma once

// Output channels and output channel maps. Entry i of a map names the channel whose drop map the
// printer-file writer puts into output slot i; Off leaves the slot empty. Besides C, M, Y, K and
// W there are fifteen extra channels (spot, fluorescent, violet), usable only on devices whose
// maximum channel count exceeds the length of their default map.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/device_catalog.h"

namespace ryn {

enum class OutputChannel : std::int32_t {
  C = 0,
  M = 1,
  Y = 2,
  K = 3,
  W = 4,
  Spot1 = 5,
  Spot2 = 6,
  Spot3 = 7,
  Spot4 = 8,
  Spot5 = 9,
  Spot6 = 10,
  Spot7 = 11,
  FL_Orange = 12,
  FL_Green = 13,
  FL_Yellow = 14,
  FL_Red = 15,
  FL_Cyan = 16,
  FL_Magenta = 17,
  Violet = 18,
  FL_Purple = 19,
  Off = 20,
};

using OutputChannelMap = std::vector<OutputChannel>;

// The stored token ("Spot1", "FL Orange", "Off"); "Off" for any value outside 0..20.
const char* output_channel_name(OutputChannel channel);
// The operator-facing name ("Orange" for Spot1); "Off" for any value outside 0..20.
const char* output_channel_display_name(OutputChannel channel);

std::optional<OutputChannel> try_parse_output_channel(std::string_view token);
// Unparsable tokens log one WARN line (field "output_channel_assignment") and give Off.
OutputChannel parse_output_channel_token(std::string_view token);
bool output_channel_token_matches(OutputChannel channel, std::string_view token);

// 0..19 except W.
bool is_assignable_output_channel(int value);
// 5..19.
bool is_extra_output_channel(int value);
// Index of the channel's linearisation record (0..19); -1 for Off and out-of-range values.
int output_channel_ink_index(int value);

OutputChannelMap default_output_channel_map(DeviceSelection device);
bool supports_extra_output_channels(DeviceSelection device);
OutputChannelMap full_output_channel_map(DeviceSelection device);

// The saved entries, followed by the device default beyond the saved length, with the small
// per-device tidy-ups (Hoson xp600 white slot, Hoson i3200 trailing Off).
OutputChannelMap effective_output_channel_map(DeviceSelection device,
                                              const OutputChannelMap& saved);
// Device-independent: empty -> C, M, Y, K, W; trailing Off dropped down to five entries; padded
// to five from C, M, Y, K, W.
OutputChannelMap normalize_output_channel_map(const OutputChannelMap& map);
bool uses_extra_output_channels(DeviceSelection device, const OutputChannelMap& map);
OutputChannelMap strip_extra_output_channels(DeviceSelection device, const OutputChannelMap& map);

// Lenient reader of the "output_channel_map" member: a non-array gives the device default,
// non-string elements are skipped, unparsable tokens become Off with a WARN line.
OutputChannelMap parse_output_channel_map_json(const nlohmann::json& value, DeviceSelection device);
nlohmann::json output_channel_map_to_json(const OutputChannelMap& map);

}  // namespace ryn
