/*
 * Turns a RIP request into an output pixel count and a weight estimate, ranks two estimates, and
 * derives from the heavier job's weight how many jobs may run together. Pixel counts saturate at
 * the largest 64-bit value instead of wrapping, so a huge job can't come out looking small.
 */
#include "runtime/jobs/rip_job_weight.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "settings/sheet_width.h"

namespace ryn::gui::runtime {

std::uint64_t rip_output_pixel_count(float width_in, float height_in, const PrintMode& mode) {
  // Past this check both rounded-up sides are at least 1, so the division below can't be by zero.
  if (!std::isfinite(width_in) || !std::isfinite(height_in) || width_in <= 0.0f ||
      height_in <= 0.0f || mode.x_dpi == 0 || mode.y_dpi == 0) {
    return 0;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // A partial pixel counts as a whole one: 300 dpi over 8.505 in is 2551.5, taken as 2552.
  const double cx =
      std::ceil(static_cast<double>(static_cast<std::uint32_t>(mode.x_dpi)) * width_in);
  const double cy =
      std::ceil(static_cast<double>(static_cast<std::uint32_t>(mode.y_dpi)) * height_in);
  constexpr double kTwo64 = 18446744073709551616.0;
  // Divides instead of multiplying to catch an overflow; the second test catches a product of
  // exactly 2^64. After both, each side fits 64 bits and the integer product is exact, where a
  // double rounds above 2^53.
  if (cx > kTwo64 / cy) return kMax;
  const double product = cx * cy;
  if (product >= kTwo64) return kMax;
  return static_cast<std::uint64_t>(cx) * static_cast<std::uint64_t>(cy);
}

RipJobWeightEstimate estimate_rip_job_weight(const RuntimeRipJobRequest& request) {
  const PrintMode& mode = request.job_settings.print_mode;
  std::uint64_t pixels = 0;
  std::uint64_t sheets = 1;
  if (request.single_file) {
    pixels = rip_output_pixel_count(request.print_width_in, request.print_height_in, mode);
  } else {
    sheets = request.sheets.size();
    const float sheet_width_in = layout_sheet_width_in(request.job_settings);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const Sheet& sheet : request.sheets) {
      const std::uint64_t count = rip_output_pixel_count(sheet_width_in, sheet.length_in, mode);
      // Compared before adding, since the sum itself would wrap. Once the total is at the maximum,
      // later sheets can't change it.
      if (count > kMax - pixels) {
        pixels = kMax;
        break;
      }
      pixels += count;
    }
  }
  // Clamped before narrowing, so a huge sheet count can't wrap to a small one. A request with no
  // sheets ends as one sheet of 0 pixels.
  const auto count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sheets, std::numeric_limits<std::uint32_t>::max()));
  return make_rip_job_weight_estimate(!request.single_file, std::max<std::uint32_t>(1, count),
                                      pixels);
}

// Strict: two equal estimates give false in both directions, as a sort or a running maximum needs.
bool heavier_rip_job(const RipJobWeightEstimate& a, const RipJobWeightEstimate& b) {
  if (a.weight > b.weight) return true;
  return a.weight == b.weight && a.pixel_count > b.pixel_count;
}

unsigned rip_concurrency_limit(const RipSettings& settings, const RipJobWeightEstimate& heaviest,
                               const HardwareThreadBudget& budget) {
  const std::uint32_t limit = compute_rip_concurrency_limit(
      budget, heaviest.weight, read_rip_parallelism_env_overrides(), settings.rip_performance);
  return std::max<std::uint32_t>(1, limit);
}

// Queries the thread budget anew at each call, so the limit follows its changes.
unsigned rip_concurrency_limit(const RipSettings& settings, const RipJobWeightEstimate& heaviest) {
  return rip_concurrency_limit(settings, heaviest, query_hardware_thread_budget());
}

}  // namespace ryn::gui::runtime
