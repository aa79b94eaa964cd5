/*
 * Converts between channel tokens and channel codes, and builds the maps that assign a channel to
 * each output slot. A saved map comes in as JSON, is parsed token by token and is then laid over
 * the device default by effective_output_channel_map. The length of the default map matters
 * throughout: slots beyond it are the extra ones, and a device supports extras only if its limit
 * exceeds that length. The functions keep no state between calls.
 */
#include "settings/output_channel.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/job_settings_tokens.h"

namespace ryn {

namespace {

using OC = OutputChannel;

// Indexed by the enum value, so the order must follow OutputChannel: entry 12 is "FL Orange"
// because FL_Orange is 12. These strings are written into saved settings, so each must remain
// readable by try_parse_output_channel.
constexpr std::array<const char*, 21> kTokens = {
    "C",         "M",      "Y",       "K",          "W",      "Spot1",     "Spot2",
    "Spot3",     "Spot4",  "Spot5",   "Spot6",      "Spot7",  "FL Orange", "FL Green",
    "FL Yellow", "FL Red", "FL Cyan", "FL Magenta", "Violet", "FL Purple", "Off"};

// Ties an extra channel to its display name and accepted spellings. Unused alias places are null
// pointers, which the parser skips.
struct ExtraChannelRow {
  OC channel;
  const char* display_name;
  // Already normalised; at most eight per row.
  std::array<const char*, 8> aliases;
};

// Row order decides which row wins when two could match.
constexpr std::array<ExtraChannelRow, 15> kExtraChannels = {{
    {OC::Spot1, "Orange", {"orange", "or", "org", "extorange", "extraorange"}},
    {OC::FL_Orange, "FL Orange", {"florange", "fluorescentorange"}},
    {OC::Spot2, "Green", {"green", "grn", "extgreen", "extragreen"}},
    {OC::FL_Green, "FL Green", {"flgreen", "fluorescentgreen"}},
    {OC::Spot3, "Blue", {"blue", "blu", "extblue", "extrablue"}},
    {OC::FL_Yellow, "FL Yellow", {"flyellow", "fluorescentyellow"}},
    {OC::Spot4, "Red", {"red", "extred", "extrared"}},
    {OC::FL_Red, "FL Red", {"flred", "fluorescentred"}},
    {OC::Spot5, "Light Cyan", {"lightcyan", "ltcyan", "lc", "extlightcyan", "extralightcyan"}},
    {OC::FL_Cyan, "FL Cyan", {"flcyan", "fluorescentcyan"}},
    {OC::Spot6,
     "Light Magenta",
     {"lightmagenta", "ltmagenta", "lm", "extlightmagenta", "extralightmagenta"}},
    {OC::FL_Magenta, "FL Magenta", {"flmagenta", "fluorescentmagenta"}},
    {OC::Spot7, "Purple", {"purple", "extpurple", "extrapurple"}},
    {OC::Violet, "Violet", {"violet", "vio"}},
    {OC::FL_Purple, "FL Purple", {"flpurple", "fluorescentpurple"}},
}};

const OutputChannelMap kDeviceIndependentFallback = {OC::C, OC::M, OC::Y, OC::K, OC::W};

// Any board other than BYHX and Senyang counts as Hoson here.
bool is_hoson_head(DeviceSelection device, PrintHead head) {
  return device.board != DeviceBoard::BYHX && device.board != DeviceBoard::Senyang &&
         device.head == head;
}

// An enum variable can hold numbers without an enumerator, so this guards the index into kTokens.
bool in_range(OutputChannel channel) {
  const auto v = static_cast<std::int32_t>(channel);
  return v >= 0 && v <= 20;
}

}  // namespace

const char* output_channel_name(OutputChannel channel) {
  return in_range(channel) ? kTokens[static_cast<std::size_t>(channel)] : "Off";
}

// C, M, Y, K, W and Off have no row above and fall through to their stored token.
const char* output_channel_display_name(OutputChannel channel) {
  for (const ExtraChannelRow& row : kExtraChannels) {
    if (row.channel == channel) return row.display_name;
  }
  return output_channel_name(channel);
}

// Gives nullopt rather than Off for an unknown token, so that strict callers can fail and lenient
// ones can log and substitute Off.
std::optional<OutputChannel> try_parse_output_channel(std::string_view token) {
  const std::string t = normalize_token(token);
  if (t == "c" || t == "cyan") return OC::C;
  if (t == "m" || t == "magenta") return OC::M;
  if (t == "y" || t == "yellow") return OC::Y;
  if (t == "k" || t == "key" || t == "black") return OC::K;
  if (t == "w" || t == "white") return OC::W;
  for (const ExtraChannelRow& row : kExtraChannels) {
    // The display name is normalised on the spot, but aliases are compared as written, so an alias
    // added with capitals or spaces may never match.
    if (t == normalize_token(row.display_name)) return row.channel;
    for (const char* alias : row.aliases) {
      if (alias && t == alias) return row.channel;
    }
  }
  // "s1".."s7" and "spot1".."spot7".
  std::string_view digits;
  // Slices a view of `t`, which outlives `digits`; t.substr(1) would make a temporary string and
  // leave the view dangling.
  if (t.size() == 2 && t[0] == 's') digits = std::string_view(t).substr(1);
  if (t.size() == 5 && t.compare(0, 4, "spot") == 0) digits = std::string_view(t).substr(4);
  if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '7') {
    // Relies on Spot1 to Spot7 being consecutive: "spot3" gives 5 + 2 = 7, which is Spot3.
    return static_cast<OC>(static_cast<int>(OC::Spot1) + (digits[0] - '1'));
  }
  if (t == "off" || t == "none" || t == "disabled") return OC::Off;
  return std::nullopt;
}

OutputChannel parse_output_channel_token(std::string_view token) {
  if (auto channel = try_parse_output_channel(token)) return *channel;
  log_unrecognized_job_settings_token("output_channel_assignment", token, "Off");
  return OC::Off;
}

bool output_channel_token_matches(OutputChannel channel, std::string_view token) {
  const auto parsed = try_parse_output_channel(token);
  return parsed && *parsed == channel;
}

bool is_assignable_output_channel(int value) { return value >= 0 && value <= 19 && value != 4; }

// One comparison covers both ends: 5 gives 0 and 19 gives 14, 20 gives 15 and fails, and anything
// below 5 wraps to a huge number.
bool is_extra_output_channel(int value) { return static_cast<unsigned>(value) - 5u <= 14u; }

int output_channel_ink_index(int value) { return value >= 0 && value <= 19 ? value : -1; }

// The length counts as much as the order, since it marks where extra slots begin: 5 for BYHX, 8
// for Senyang, 7 for other boards with xp600 and 6 for the rest. Senyang prints W from two slots.
OutputChannelMap default_output_channel_map(DeviceSelection device) {
  if (device.board == DeviceBoard::BYHX) return {OC::Y, OC::M, OC::C, OC::K, OC::W};
  if (device.board == DeviceBoard::Senyang)
    return {OC::K, OC::C, OC::M, OC::Y, OC::Off, OC::Off, OC::W, OC::W};
  if (device.head == PrintHead::xp600) return {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Off};
  return {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off};
}

bool supports_extra_output_channels(DeviceSelection device) {
  return default_output_channel_map(device).size() < max_output_channel_count(device);
}

OutputChannelMap full_output_channel_map(DeviceSelection device) {
  if (device.board == DeviceBoard::BYHX && device.head == PrintHead::i3200) {
    return {OC::Y, OC::M, OC::C, OC::K, OC::Spot1, OC::Spot2, OC::Spot3, OC::Spot4, OC::W, OC::W};
  }
  OutputChannelMap map = default_output_channel_map(device);
  // The larger of the two lengths is taken, so a limit below the default length never cuts the
  // default.
  map.resize(std::max(map.size(), max_output_channel_count(device)), OC::Off);
  return map;
}

// Saved entries win slot by slot, including a saved Off. A saved map longer than the default is
// kept whole; the device limit is not applied here.
OutputChannelMap effective_output_channel_map(DeviceSelection device,
                                              const OutputChannelMap& saved) {
  const OutputChannelMap defaults = default_output_channel_map(device);
  OutputChannelMap result = defaults;
  result.resize(std::max(defaults.size(), saved.size()), OC::Off);
  std::copy(saved.begin(), saved.end(), result.begin());

  if (is_hoson_head(device, PrintHead::xp600)) {
    const OutputChannelMap white_missing = {OC::K, OC::C, OC::M, OC::Y, OC::Off, OC::Off, OC::Off};
    // Only this exact map gets its white back. If one of the last three slots holds a channel, the
    // Off at index 4 stays.
    if (result == white_missing) result[4] = OC::W;
  }
  // Stops at the default length, so K, C, M, Y, W, Off, Off, Off shrinks to six entries and keeps
  // one Off.
  if (is_hoson_head(device, PrintHead::i3200)) {
    while (result.size() > defaults.size() && result.back() == OC::Off) result.pop_back();
  }
  return result;
}

OutputChannelMap normalize_output_channel_map(const OutputChannelMap& map) {
  if (map.empty()) return kDeviceIndependentFallback;
  OutputChannelMap result = map;
  while (result.size() >= 6 && result.back() == OC::Off) result.pop_back();
  // Padding goes by position, not by which inks are absent: K, C becomes K, C, Y, K, W.
  while (result.size() < kDeviceIndependentFallback.size()) {
    result.push_back(kDeviceIndependentFallback[result.size()]);
  }
  return result;
}

// False on a device without room for extras, whatever the map holds.
bool uses_extra_output_channels(DeviceSelection device, const OutputChannelMap& map) {
  if (!supports_extra_output_channels(device)) return false;
  const std::size_t default_length = default_output_channel_map(device).size();
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (is_extra_output_channel(static_cast<int>(map[i]))) return true;
    if (i >= default_length && map[i] != OC::Off) return true;
  }
  return false;
}

OutputChannelMap strip_extra_output_channels(DeviceSelection device, const OutputChannelMap& map) {
  const OutputChannelMap defaults = default_output_channel_map(device);
  OutputChannelMap result = map;
  result.resize(defaults.size(), OC::Off);
  for (std::size_t i = 0; i < result.size(); ++i) {
    // An extra channel gives way to the slot's default, not to Off: on Hoson i3200, K, C, M, Y,
    // Spot1, Off becomes K, C, M, Y, W, Off.
    if (is_extra_output_channel(static_cast<int>(result[i]))) result[i] = defaults[i];
  }
  return effective_output_channel_map(device, result);
}

OutputChannelMap parse_output_channel_map_json(const nlohmann::json& value,
                                               DeviceSelection device) {
  if (!value.is_array()) return default_output_channel_map(device);
  OutputChannelMap parsed;
  parsed.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const nlohmann::json& element = value[i];
    if (!element.is_string()) continue;
    const std::string& token = element.get_ref<const std::string&>();
    if (auto channel = try_parse_output_channel(token)) {
      parsed.push_back(*channel);
    } else {
      // The two bad cases differ: an unknown token keeps its slot as Off, while a skipped
      // non-string takes none, so ["K", 5, "C"] gives K, C. The logged index is the position in
      // the JSON array.
      log_unrecognized_job_settings_token("output_channel_map[" + std::to_string(i) + "]", token,
                                          "Off");
      parsed.push_back(OC::Off);
    }
  }
  return effective_output_channel_map(device, parsed);
}

nlohmann::json output_channel_map_to_json(const OutputChannelMap& map) {
  nlohmann::json array = nlohmann::json::array();
  // Writes stored tokens, not display names: Spot1 is saved as "Spot1", not "Orange".
  for (OutputChannel channel : map) array.push_back(output_channel_name(channel));
  return array;
}

}  // namespace ryn
