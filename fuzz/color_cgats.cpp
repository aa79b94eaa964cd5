// CGATS/ColorAnt measurement text from memory, then the correction LUTs built from whatever
// ramps it yields: neither may crash, and their results must keep their invariants.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "color/cgats_reader.h"
#include "color/correction_lut.h"

namespace {

// The tone list sets the length for the others: l must match it, while density may be empty.
// Testing a against tone and then a against b means that a and b are either both empty or both
// full length.
void check_ramp(const ryn::MeasurementRamp& ramp) {
  if (ramp.l.size() != ramp.tone.size()) __builtin_trap();
  if (!ramp.a.empty() && ramp.a.size() != ramp.tone.size()) __builtin_trap();
  if (ramp.a.size() != ramp.b.size()) __builtin_trap();
  if (!ramp.density.empty() && ramp.density.size() != ramp.tone.size()) __builtin_trap();
  for (float t : ramp.tone) {
    // Written as a negated range test so that NaN, for which both comparisons are false, traps as
    // well.
    if (!(t >= 0.0f && t <= 100.0f)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ryn::CgatsParseResult parsed = ryn::parse_cgats_measurements(text);
  if (parsed.ok != parsed.result.ok || parsed.ok != parsed.error.empty()) __builtin_trap();
  // Ramps are checked before the early return, so even a refused parse must not hand out a
  // malformed one.
  for (const auto& ramp : parsed.result.channel_ramps) check_ramp(ramp);
  for (const auto& ramp : parsed.result.cmyk_ramps) check_ramp(ramp);
  for (const auto& set : parsed.result.patch_sets) check_ramp(set.ramp);
  if (!parsed.ok) return 0;
  const ryn::ChannelCurveBuildResult curves =
      ryn::build_channel_curves(parsed.result, ryn::LinearizationChannels{});
  for (const auto& lut : curves.luts) {
    if (lut.empty()) continue;
    if (lut.size() != 256 || lut[0] != 0.0f) __builtin_trap();
    for (std::size_t i = 1; i < lut.size(); ++i) {
      // Equal neighbours pass, so flat stretches are allowed. With the first entry at 0, this
      // keeps the whole table within 0 to 255.
      if (!(lut[i] >= lut[i - 1] && lut[i] <= 255.0f)) __builtin_trap();
    }
  }
  return 0;
}
