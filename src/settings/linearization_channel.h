#pragma once

// The ink-channel table that keys the "channels" section of settings.json. Ink channel indices
// equal the output channel codes 0..19; Off has no ink channel.

#include <string_view>
#include <vector>

namespace ryn {

struct JobSettings;

inline constexpr int kInkChannelCount = 20;

// "C", "M", "Y", "K", "W", "Orange", ..., "FL Purple" for 0..19; "" otherwise.
std::string_view ink_channel_name(int index);
// The same number for output channels 0..19; -1 for Off (20) and anything else.
int ink_channel_of_output_channel(int output_channel);
// C, M, Y, K and W (index below 5, taken as unsigned).
bool is_base_ink_channel(int index);
// The channels a job prints, in the order the linearisation views list them: C, M, Y, K, W,
// then, when extra channels are enabled, each further channel of the device's effective
// output map once, in map order.
std::vector<int> job_ink_channel_indices(const JobSettings& job);

}  // namespace ryn
