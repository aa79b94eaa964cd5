#pragma once

// Where the white choke runs: the source-grid strategies (baseline, legacy distance mask) or the
// device domain (production), with their job and environment tokens and the choke size helpers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ryn {

enum class WhiteChokeStrategy : std::uint8_t {
  baseline = 0,
  legacy_same_grid_distance_mask = 1,
  production = 2,
};

// "legacy_same_grid_distance_mask" for 1, "production" for 2, "baseline" otherwise.
const char* white_choke_strategy_name(WhiteChokeStrategy strategy);
// Accepts the forms of the strategy vocabulary ignoring case, blanks, '-', '.' and '_'; anything
// else (and an empty text) gives `fallback`.
WhiteChokeStrategy parse_white_choke_strategy(std::string_view text, WhiteChokeStrategy fallback);
WhiteChokeStrategy default_white_choke_strategy();
// production unless overrides are allowed; then `value` (RYN_WHITE_CHOKE_STRATEGY) parsed with
// fallback production.
WhiteChokeStrategy white_choke_strategy_from_env(bool allow_env_overrides,
                                                 const std::optional<std::string>& value);

// dpi / 300 x amount when amount > 0 and dpi is not 0, else 0.
float scale_px_at_300dpi(unsigned dpi, float amount);
// 0 unless px > 0; else ceil(px - 1e-4), at least 1.
std::uint32_t choke_radius_px(float px);

}  // namespace ryn
