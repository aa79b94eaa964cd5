/*
 * Translates output channel codes into ink channel indices and lists the inks a job prints,
 * working on a normalised copy so the caller's job is untouched.
 */
#include "settings/linearization_channel.h"

#include <algorithm>

#include "settings/effective_job_settings.h"
#include "settings/job_settings.h"
#include "settings/output_channel.h"
#include "settings/rip_settings.h"

namespace ryn {

std::string_view ink_channel_name(int index) {
  if (index < 0) return {};
  return linearization_channel_name(static_cast<std::size_t>(index));
}

int ink_channel_of_output_channel(int output_channel) {
  return output_channel >= 0 && output_channel < kInkChannelCount ? output_channel : -1;
}

// As unsigned, -1 becomes a huge number, so one comparison also rejects negatives.
bool is_base_ink_channel(int index) { return static_cast<unsigned>(index) < 5u; }

std::vector<int> job_ink_channel_indices(const JobSettings& job) {
  const JobSettings normalized = normalize_job_settings_for_device(job);
  std::vector<int> indices = {0, 1, 2, 3, 4};
  if (!normalized.extra_output_channels_enabled) return indices;
  const OutputChannelMap map = normalize_output_channel_map(
      effective_output_channel_map(normalized.device, normalized.output_channel_map));
  for (const OutputChannel channel : map) {
    if (channel == OutputChannel::Off) continue;
    const int ink = ink_channel_of_output_channel(static_cast<int>(channel));
    // Base inks are already listed, and a repeated extra is added once: K, C, M, Y, W, Spot1,
    // Spot1 gives 0, 1, 2, 3, 4, 5.
    if (ink >= 5 && ink < kInkChannelCount &&
        std::find(indices.begin(), indices.end(), ink) == indices.end()) {
      indices.push_back(ink);
    }
  }
  return indices;
}

}  // namespace ryn
