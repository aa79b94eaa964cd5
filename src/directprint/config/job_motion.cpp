/*
 * Plans the carriage motion of a job in three steps: the X margin for the job start, the fire
 * start and end positions of each pass, and a check of those positions against the live X limit.
 * The two planners share the margin setting and the acceleration distance chosen for the print
 * width. Lengths are in millimetres until they are converted to dots or scaled by the motor ratio.
 * Values are range-checked as doubles before they become integers, and the final check expects the
 * positions that the pass planner returned.
 */
#include "directprint/config/job_motion.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace ryn::direct_print {

namespace {

constexpr double kMmPerInch = 25.4;
// Extra travel added beyond the left end position, and taken off the right one when there is room
// for it.
constexpr double kRunOutMm = 2.0;

// Also rejects NaN and infinity, which a plain comparison with zero would not fully cover.
bool nonnegative(double v) { return std::isfinite(v) && v >= 0.0; }
// Must run before a double is cast, since casting a value out of range is undefined. Both limits
// are exact as doubles.
bool in_int32(double v) { return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0; }

// Six significant digits, as an output stream writes a double by default (C locale).
std::string general6(double v) {
  std::ostringstream out;
  // The classic locale keeps the decimal point a dot and leaves out digit grouping, whatever the
  // global locale is.
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}

// The profile names the setting to read. A missing or non-finite value gives nothing, but a
// negative one passes and is left to the callers.
std::optional<double> margin_setting(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings) {
  const std::optional<double> m = settings.get_number(profile.encoder.job_start_x_margin.setting_id);
  if (!m || !std::isfinite(*m)) return std::nullopt;
  return m;
}

}  // namespace

// Picks the entry with the smallest table width that still covers w, or the widest entry if none
// does. With widths 300, 600 and 1200, a print of 500 uses the entry for 600 and a print of 2000
// the one for 1200.
std::optional<double> x_acceleration_for_width(const LivePrintExpGraph& g, double w) {
  if (!nonnegative(w) || !nonnegative(g.x_acceleration_mm)) return std::nullopt;
  // Without a usable adaptive table the single fixed value applies to any width.
  if (!(g.adaptive_x_supported && g.adaptive_x_enabled && g.adaptive_x_count >= 1)) return g.x_acceleration_mm;
  const std::size_t n = static_cast<std::size_t>(g.adaptive_x_count);
  // The declared count may be smaller than the lists but not larger, since the loops below index
  // up to it.
  if (g.adaptive_x_widths_mm.size() < n || g.adaptive_x_extents_mm.size() < n) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k)
    if (!nonnegative(g.adaptive_x_widths_mm[k]) || !nonnegative(g.adaptive_x_extents_mm[k])) return std::nullopt;
  std::optional<std::size_t> at_least, largest;
  for (std::size_t k = 0; k < n; ++k) {
    const double width = g.adaptive_x_widths_mm[k];
    // The strict comparison keeps the first of several equal widths, and the table does not have
    // to be sorted.
    if (width >= w && (!at_least || width < g.adaptive_x_widths_mm[*at_least])) at_least = k;
    if (!largest || width > g.adaptive_x_widths_mm[*largest]) largest = k;
  }
  // The count is at least one here, so largest is set whenever at_least is not.
  return g.adaptive_x_extents_mm[at_least ? *at_least : *largest];
}

ConfigResult<std::int64_t> plan_job_start_x_margin(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                                   const LivePrintExpGraph& g, double width_mm) {
  if (profile.encoder.job_start_x_margin.algorithm != "printexp-live-motion-fun-18001e080-v1")
    return config_refusal<std::int64_t>("The selected profile names an unsupported JobStart X-margin planner.");
  // The origin position must be 0 or 1, because the choice of the run-length addition below knows
  // only these two sides.
  if (!nonnegative(width_mm) || g.layout_algorithm != profile.live_print_geometry.algorithm ||
      (g.printer_origin_position != 0 && g.printer_origin_position != 1) || !nonnegative(g.origin_to_zero_mm) ||
      !nonnegative(g.x_run_length_add_left_mm) || !nonnegative(g.x_run_length_add_right_mm))
    return config_refusal<std::int64_t>("The live PrintExp JobStart X-motion geometry is invalid.");
  const std::optional<double> m = margin_setting(profile, settings);
  if (!m) return config_refusal<std::int64_t>("The JobStart X-margin planner has no finite resolved setting value.");
  const std::optional<double> a = x_acceleration_for_width(g, width_mm);
  if (!a) return config_refusal<std::int64_t>("The live PrintExp X-acceleration table is invalid.");
  const double add = g.printer_origin_position == 0 ? g.x_run_length_add_left_mm : g.x_run_length_add_right_mm;
  // The start must satisfy both the run-up and the requested margin; the acceleration part is then
  // taken off again. With a = 50, add = 10, a setting of 30 and a zero offset of 40, this is
  // max(60, 70) - 50 = 20. With a setting of 5 the run-up wins and the result is 10.
  const double margin = std::max(*a + add, *m + g.origin_to_zero_mm) - *a;
  if (!in_int32(margin)) return config_refusal<std::int64_t>("The resolved JobStart X margin is outside the wire domain.");
  return ConfigResult<std::int64_t>{static_cast<std::int64_t>(std::trunc(margin)), {}};
}

// Computes the print edges in dots at internal_x_dpi, then derives the fire start in finer logic
// units and both carriage end positions in motor units.
ConfigResult<PassMotion> plan_pass_info_motion(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                               const LivePrintExpGraph& g, double width_mm, std::uint32_t fire_len,
                                               std::int32_t direction) {
  const std::int64_t D = g.internal_x_dpi, F = g.raster_dpi_value, I = g.raster_logic_dpi_value;
  const double R = g.x_motor_ratio;
  if (direction < 0 || direction > 1 || fire_len == 0 || D <= 0 || F <= 0 || I <= 0 || !std::isfinite(R) || R <= 0.0)
    return config_refusal<PassMotion>("The live PrintExp PassInfo motion geometry is invalid.");
  const std::optional<double> m = margin_setting(profile, settings);
  if (!m) return config_refusal<PassMotion>("The PassInfo motion planner has no finite X-margin setting.");
  const std::optional<double> a = x_acceleration_for_width(g, width_mm);
  if (!a) return config_refusal<PassMotion>("The live PrintExp X-acceleration table is invalid.");
  // The start edge in dots: at 720 dpi, an offset of 25.4 mm gives 720.
  const double e_real = static_cast<double>(D) * (*m + g.origin_to_zero_mm) / kMmPerInch;
  // The upper bound is 2^63, the first value that no longer fits a signed 64-bit integer. A
  // negative start edge is refused as well.
  if (!std::isfinite(e_real) || e_real < 0.0 || e_real >= 9.2233720368547758e18)
    return config_refusal<PassMotion>("The live PrintExp PassInfo DPI ratios are invalid.");
  const std::int64_t e = static_cast<std::int64_t>(e_real);
  const std::int64_t h = I / D, f = I / F;
  std::int64_t end = 0, start1 = 0, scaled_end = 0, start0 = 0;
  // The builtins return true on overflow, so a wrapped result is never used.
  if (h <= 0 || f <= 0 || __builtin_add_overflow(e, static_cast<std::int64_t>(fire_len), &end) ||
      __builtin_mul_overflow(h, e, &start1))
    return config_refusal<PassMotion>("The live PrintExp PassInfo DPI ratios are invalid.");
  if (__builtin_mul_overflow(h, end, &scaled_end) || __builtin_add_overflow(scaled_end, f, &start0))
    return config_refusal<PassMotion>("The live PrintExp fire-start calculation overflowed.");
  PassMotion out;
  // Direction 1 starts at the near edge, direction 0 one raster step f past the far edge. With e =
  // 720, fire_len = 1000, h = 10 and f = 20 the values are 7200 and 17220. Both are computed and
  // checked whichever direction is asked for.
  out.fire_start = direction == 1 ? start1 : start0;
  // The far edge in millimetres plus the acceleration distance and the run-out, scaled to motor
  // units.
  const double left = (static_cast<double>(end) / static_cast<double>(D) * kMmPerInch + *a + kRunOutMm) * R;
  double o = static_cast<double>(e) / static_cast<double>(D) * kMmPerInch - *a;
  // The run-out is taken off only if more than that much room is left: 15.4 becomes 13.4, while
  // 1.4 stays as it is. The value may be negative when the acceleration distance exceeds the start
  // edge.
  if (o > kRunOutMm) o -= kRunOutMm;
  const double right = o * R;
  if (out.fire_start < -2147483648LL || out.fire_start > 2147483647LL || !in_int32(left) || !in_int32(right))
    return config_refusal<PassMotion>("The live PrintExp PassInfo motion exceeds the wire domain.");
  out.left_pos = static_cast<std::int64_t>(std::trunc(left));
  out.right_pos = static_cast<std::int64_t>(std::trunc(right));
  return ConfigResult<PassMotion>{out, {}};
}

// Returns nothing when the motion fits and a message otherwise, so an empty result means success.
// An unusable ratio or limit counts as a failure and not as having no limit.
std::optional<std::string> check_printable_x_zone(const LivePrintExpGraph& g, const PassMotion& motion) {
  const double R = g.x_motor_ratio;
  const double limit = g.x_run_length_limit_mm;
  if (!std::isfinite(R) || R <= 0.0 || !std::isfinite(limit) || limit <= 0.0)
    return "Direct Print cannot verify the printable X zone because the live X-motor ratio or XPVT_pdbMotoRunLenLimitP is invalid.";
  // Dividing by the motor ratio brings the positions back to millimetres, the unit of the limit.
  // Only the larger endpoint matters, as this is a test against an upper limit.
  const double endpoint = std::max(static_cast<double>(motion.right_pos) / R, static_cast<double>(motion.left_pos) / R);
  if (!std::isfinite(endpoint)) return "Direct Print produced a non-finite X-motion envelope.";
  // An endpoint exactly on the limit still fits.
  if (endpoint <= limit) return std::nullopt;
  return "Direct Print job does not fit the live printable X zone: planned carriage endpoint " + general6(endpoint) +
         " mm exceeds XPVT_pdbMotoRunLenLimitP " + general6(limit) +
         " mm after applying the current zero, margin, service-strip, and head/channel offsets.";
}

}  // namespace ryn::direct_print
