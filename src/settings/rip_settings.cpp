/*
 * Supplies factory defaults for the ink channels and turns a channel's settings into a 256-entry
 * level table. The default table, the settings record's channels and the ink index of an output
 * code share one order, so an index found in one is used directly in the others.
 */
#include "settings/rip_settings.h"

#include <cmath>

#include "settings/output_channel.h"

namespace ryn {
namespace {

struct ChannelDefault {
  std::string_view name;
  float limit;
  float gamma;
};

// Order carries meaning: entry i belongs to ink index i, and its name is also the key under
// "channels" in settings.json.
constexpr std::array<ChannelDefault, kLinearizationChannelCount> kChannelDefaults = {{
    {"C", 220.0f, 1.2f},
    {"M", 220.0f, 1.2f},
    {"Y", 190.0f, 1.4f},
    {"K", 150.0f, 1.5f},
    {"W", 255.0f, 1.0f},
    {"Orange", 255.0f, 1.0f},
    {"Green", 255.0f, 1.0f},
    {"Blue", 255.0f, 1.0f},
    {"Red", 255.0f, 1.0f},
    {"Light Cyan", 255.0f, 1.0f},
    {"Light Magenta", 255.0f, 1.0f},
    {"Purple", 255.0f, 1.0f},
    {"FL Orange", 255.0f, 1.0f},
    {"FL Green", 255.0f, 1.0f},
    {"FL Yellow", 255.0f, 1.0f},
    {"FL Red", 255.0f, 1.0f},
    {"FL Cyan", 255.0f, 1.0f},
    {"FL Magenta", 255.0f, 1.0f},
    {"Violet", 255.0f, 1.0f},
    {"FL Purple", 255.0f, 1.0f},
}};

// NaN and both infinities fail isfinite and become 0.
float clean_level(float value) {
  if (!std::isfinite(value) || value < 0.0f) return 0.0f;
  if (value > 255.0f) return 255.0f;
  return value;
}

std::vector<float> identity_lut() {
  std::vector<float> table(256);
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return table;
}

}  // namespace

std::string_view linearization_channel_name(std::size_t index) {
  return index < kChannelDefaults.size() ? kChannelDefaults[index].name : std::string_view{};
}

// The lut stays empty, so these channels follow their limit and gamma curve.
LinearizationChannels default_linearization_channels() {
  LinearizationChannels channels;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    channels[i].limit = kChannelDefaults[i].limit;
    channels[i].gamma = kChannelDefaults[i].gamma;
  }
  return channels;
}

RipSettings::RipSettings() : channels(default_linearization_channels()) {}

std::vector<float> linearization_lut_for_channel(const LinearizationChannel& channel) {
  std::vector<float> table(256);
  if (channel.lut.size() == 256) {
    for (std::size_t i = 0; i < 256; ++i) table[i] = clean_level(channel.lut[i]);
    return table;
  }
  float limit = channel.limit;
  if (!std::isfinite(limit)) limit = 255.0f;
  limit = limit < 0.0f ? 0.0f : (limit > 255.0f ? 255.0f : limit);
  float gamma = channel.gamma;
  // Zero and negative gammas become 1.0, a straight line, while a small positive one such as 0.05
  // is raised to 0.1.
  if (!std::isfinite(gamma) || !(gamma > 0.0f)) gamma = 1.0f;
  gamma = gamma < 0.1f ? 0.1f : (gamma > 5.0f ? 5.0f : gamma);
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    // With limit 150 and gamma 1.5, level 128 gives about 53.3 and level 255 the limit itself.
    table[static_cast<std::size_t>(i)] = clean_level(std::pow(x, gamma) * limit);
  }
  return table;
}

std::vector<std::vector<float>> linearization_luts_for_output_channels(
    const LinearizationChannels& channels, const std::vector<std::int32_t>& output_channel_codes) {
  std::vector<std::vector<float>> tables;
  tables.reserve(output_channel_codes.size());
  for (const std::int32_t code : output_channel_codes) {
    // Off (20) and unknown codes have no ink channel and pass levels through unchanged.
    const int ink = output_channel_ink_index(code);
    // A negative index is tested before the cast to size_t, which would make it huge.
    if (ink >= 0 && static_cast<std::size_t>(ink) < channels.size()) {
      tables.push_back(linearization_lut_for_channel(channels[static_cast<std::size_t>(ink)]));
    } else {
      tables.push_back(identity_lut());
    }
  }
  return tables;
}

}  // namespace ryn
