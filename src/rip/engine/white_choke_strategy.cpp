/*
 * Converts white choke strategies to and from text and turns choke amounts into pixel sizes. Text
 * is normalised once and compared with three fixed word lists, and whatever matches none of them
 * takes the caller's fallback. The size helpers keep no state and treat NaN, zero and negative
 * amounts as no choke.
 */
#include "rip/engine/white_choke_strategy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "settings/job_settings_tokens.h"

namespace ryn {

const char* white_choke_strategy_name(WhiteChokeStrategy strategy) {
  switch (strategy) {
    case WhiteChokeStrategy::legacy_same_grid_distance_mask: return "legacy_same_grid_distance_mask";
    case WhiteChokeStrategy::production: return "production";
    default: return "baseline";
  }
}

WhiteChokeStrategy parse_white_choke_strategy(std::string_view text, WhiteChokeStrategy fallback) {
  const std::string t = normalize_token(text);
  if (t.empty()) return fallback;
  // Entries are compared with the normalised text, so a new one has to be spelled in that form,
  // without capitals or separators, or it can never match. No word stands in two lists, so the
  // order of the three loops does not matter.
  static constexpr std::string_view kBaseline[] = {"baseline", "current", "build1009"};
  static constexpr std::string_view kLegacy[] = {
      "distancemask", "distancemaskexperimental", "experimentaldistancemask", "experimental",
      "distmask", "samegrid", "samegriddistancemask", "distancemasksamegrid",
      "distancemaskexperimentalsamegrid"};
  static constexpr std::string_view kProduction[] = {
      "production", "prod", "default", "devicedomain", "devicedomainexperimental", "device",
      "deviceexperimental", "devicedomainchoke", "ripdomain", "ripdomainexperimental"};
  for (auto f : kBaseline)
    if (t == f) return WhiteChokeStrategy::baseline;
  for (auto f : kLegacy)
    if (t == f) return WhiteChokeStrategy::legacy_same_grid_distance_mask;
  for (auto f : kProduction)
    if (t == f) return WhiteChokeStrategy::production;
  return fallback;
}

// white_choke_strategy_from_env names production itself rather than calling this, so a new default
// has to be set in both.
WhiteChokeStrategy default_white_choke_strategy() { return WhiteChokeStrategy::production; }

WhiteChokeStrategy white_choke_strategy_from_env(bool allow_env_overrides,
                                                 const std::optional<std::string>& value) {
  if (!allow_env_overrides) return WhiteChokeStrategy::production;
  if (!value || value->empty()) return WhiteChokeStrategy::production;
  return parse_white_choke_strategy(*value, WhiteChokeStrategy::production);
}

float scale_px_at_300dpi(unsigned dpi, float amount) {
  // Written as a negated comparison so that NaN also gives 0. At 600 dpi an amount of 1.5 becomes
  // 3 px.
  if (!(amount > 0.0f) || dpi == 0) return 0.0f;
  return static_cast<float>(dpi) / 300.0f * amount;
}

std::uint32_t choke_radius_px(float px) {
  if (!(px > 0.0f)) return 0;
  // Clamped before the conversion so that an infinite or huge amount cannot overflow it.
  const double up = std::min(std::ceil(static_cast<double>(px) - 1e-4), 9.0e18);
  const auto c = static_cast<std::int64_t>(up);
  // The 1e-4 taken off above absorbs float noise: 2.00005 gives 2, while 2.4 gives 3. A tiny
  // positive amount such as 0.00005 rounds up to 0 there and is lifted to 1 here, so a requested
  // choke does not vanish.
  return static_cast<std::uint32_t>(c) < 2 ? 1u : static_cast<std::uint32_t>(c);
}

}  // namespace ryn
