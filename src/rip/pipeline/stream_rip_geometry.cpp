/*
 * Turns inches into composition pixels and those into device pixels and rows, aligns the items on
 * the sheet, and derives whole-plane masks for the white choke. The functions keep no state; the
 * alignment alone changes its input, the sheet. Pixel and row counts are checked against the
 * uint32 limit before they are narrowed, and a value out of range throws a runtime_error. The mask
 * builders take composed planes of width x height bytes and check the length of each listed plane
 * before reading it.
 */
#include "rip/pipeline/stream_rip_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/large_buffer.h"
#include "rip/engine/screening.h"
#include "settings/output_channel.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {
namespace {

// A double holds this value exactly, so comparing against it before a cast is precise; casting a
// larger double to uint32 would be undefined behaviour.
constexpr double kU32Max = 4294967295.0;

std::runtime_error stream_error(const std::string& text) {
  return std::runtime_error("StreamRip: " + text);
}

// A negative resolution becomes 0, which the halo functions treat as no resolution at all.
std::uint32_t u32_of(std::int32_t v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0u; }

}  // namespace

// Measures the bounding box of the items, then moves them all by one common offset, so their
// positions relative to each other stay as nested.
PlacedExtent align_rip_sheet_items(Sheet& sheet, const StreamRipConfig& config) {
  PlacedExtent placed;
  if (sheet.items.empty()) return placed;
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
  for (const SheetItem& item : sheet.items) {
    min_x = std::min(min_x, item.x_in);
    min_y = std::min(min_y, item.y_in);
    max_x = std::max(max_x, item.x_in + std::max(item.width_in, 0.0f));
    max_y = std::max(max_y, item.y_in + std::max(item.height_in, 0.0f));
  }
  // NaN positions lose every min/max comparison, so a sheet with nothing but those leaves the
  // infinities in place and ends here unmoved, with a zero extent.
  if (!(min_x <= max_x) || !(min_y <= max_y)) return placed;
  const float W = config.sheet_width_in();
  // Without a configured width there is nothing to align against: the items stay put and the
  // extent is measured from 0, not from the first item.
  if (!(W > 0.0f)) {
    placed.width_in = max_x;
    placed.height_in = max_y;
    return placed;
  }
  const JobSettings& job = config.job;
  const float L = std::max(job.sheet_margin_left_in, 0.0f);
  const float R = std::max(job.sheet_margin_right_in, 0.0f);
  const float usable = std::max(0.0f, W - L - R);
  const float content = std::max(max_x - min_x, 0.0f);
  float x0 = L;
  // The tolerance keeps content that fills the usable width, but for float rounding, in the
  // alignment branch. Content that is really wider starts at L whatever the mode.
  if (usable + 0.0001f >= content) {
    // Here the left margin lies at the high x end. With W = 23, both margins 0.5 and content 10
    // wide, usable is 22 and x0 becomes 12.5 for AlignLeft, 6.5 for AlignCenter and 0.5 for
    // AlignRight.
    switch (job.sheet_placement_mode) {
      case SheetPlacementMode::AlignLeft:
        x0 = W - L - content;
        break;
      case SheetPlacementMode::AlignCenter:
        x0 = (usable - content) * 0.5f + R;
        break;
      case SheetPlacementMode::AlignRight:
        x0 = R;
        break;
      default:
        x0 = L;
        break;
    }
  }
  const float dy = std::max(job.sheet_margin_top_in, 0.0f) - min_y;
  const float dx = x0 - min_x;
  for (SheetItem& item : sheet.items) {
    item.x_in += dx;
    item.y_in += dy;
  }
  placed.width_in = dx + max_x;
  placed.height_in = dy + max_y;
  // The length is the greater of the moved content plus the bottom margin and the former length
  // moved by the same dy, so spare length below the items survives.
  sheet.length_in =
      std::max(dy + max_y + std::max(job.sheet_margin_bottom_in, 0.0f), dy + sheet.length_in);
  return placed;
}

std::uint32_t source_pixels_from_inches(double inches, std::uint32_t dpi, const char* what) {
  require_valid_dimension(inches, what);
  // The small allowance keeps float noise from adding a pixel: 0.1f in at 300 dpi is 30.0000004
  // and gives 30, while 2.001 in is 600.3 and still rounds up to 601. Zero inches ends just below
  // 0 and returns 0.
  const double px = std::ceil(inches * static_cast<double>(dpi) - 0.0001);
  if (!(px > 0.0)) return 0;
  if (px > kU32Max) throw stream_error(std::string(what) + " source pixels exceed uint32 limit");
  return static_cast<std::uint32_t>(px);
}

std::uint32_t device_pixels_from_source(std::uint32_t source_px, std::uint32_t src_dpi,
                                        std::uint32_t device_dpi, const char* what) {
  // Rounds to nearest rather than up: 1001 source pixels at 300 dpi are 2402.4 at 720 dpi, so
  // 2402. A src_dpi of 0 yields infinity or NaN, which the finite check refuses.
  const double v = std::round(static_cast<double>(device_dpi) * static_cast<double>(source_px) /
                              static_cast<double>(src_dpi));
  if (!std::isfinite(v) || v > kU32Max) {
    throw stream_error(std::string(what) + " device pixels exceed uint32 limit");
  }
  // Even an empty source size gives one device pixel.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

// The end of one strip and the start of the next are the same source row and so map to the same
// device row; strips mapped through this function neither overlap nor leave a gap. At 300 to 720
// dpi, row 1024 is 2457.6 and becomes 2458.
std::uint32_t map_source_row_to_device_row(std::uint32_t row, std::uint32_t rows,
                                           std::uint32_t src_dpi, std::uint32_t y_dpi) {
  if (rows == 0 || src_dpi == 0 || y_dpi == 0)
    throw stream_error("invalid source/device Y mapping");
  const float scale = static_cast<float>(src_dpi) / static_cast<float>(y_dpi);
  if (!std::isfinite(scale) || !(scale > 0.0f)) throw stream_error("invalid source/device Y scale");
  const double total = static_cast<double>(static_cast<float>(rows) / scale);
  if (!std::isfinite(total) || total > kU32Max)
    throw stream_error("device height exceeds uint32 limit");
  const double total_rows = std::max(1.0, std::round(total));
  const double offset = static_cast<double>(static_cast<float>(row) / scale);
  if (!std::isfinite(offset) || offset > kU32Max) {
    throw stream_error("device strip offset exceeds uint32 limit");
  }
  // Capping at the canvas height keeps a rounded row from passing the end of the device image.
  return static_cast<std::uint32_t>(std::min(total_rows, std::round(offset)));
}

std::uint32_t resampling_halo_rows(std::uint32_t src_dpi, const PrintMode& mode,
                                   ResamplingMode color, ResamplingMode white) {
  const std::uint32_t y_dpi = u32_of(mode.y_dpi);
  // When the device resolution is a whole multiple, as 1800 is of 300, each source row covers
  // whole device rows and no neighbour is needed.
  if (src_dpi == 0 || y_dpi == 0 || y_dpi % src_dpi == 0) return 0;
  if (color == ResamplingMode::hard && white == ResamplingMode::hard) return 1;
  // At 300 to 720 dpi the ratio rounds up to 1, so the halo is 3 rows; hard sampling of both
  // colour and white makes do with 1.
  const double halo = std::ceil(static_cast<double>(src_dpi) / static_cast<double>(y_dpi)) + 2.0;
  if (halo > kU32Max) throw stream_error("resampling halo exceeds uint32 limit");
  return static_cast<std::uint32_t>(halo);
}

std::uint32_t adaptive_choke_halo_rows(std::uint32_t src_dpi, const PrintMode& mode,
                                       WhiteChokeMode choke_mode,
                                       float white_choke_amount_px_at_300dpi,
                                       std::uint32_t min_width_dots, bool device_choke) {
  const std::uint32_t y_dpi = u32_of(mode.y_dpi);
  // The negated comparison also sends a NaN amount to the answer 0.
  if (!device_choke || src_dpi == 0 || y_dpi == 0 || !(white_choke_amount_px_at_300dpi > 0.0f))
    return 0;
  // The dot count is capped at 2^30 so that it stays positive as a signed value.
  const std::uint32_t halo = white_choke_halo_source_rows(
      choke_mode, white_choke_amount_px_at_300dpi,
      static_cast<std::int32_t>(std::min<std::uint32_t>(min_width_dots, 1u << 30)), src_dpi, y_dpi);
  // The largest uint32 is taken as the sign of a halo that does not fit, not as a row count.
  if (halo == std::numeric_limits<std::uint32_t>::max())
    throw stream_error("adaptive choke halo exceeds uint32 limit");
  return halo;
}

std::uint64_t checked_size_add(std::uint64_t a, std::uint64_t b, const char* what) {
  // Tested by subtraction before adding, because an unsigned sum wraps silently.
  if (a > std::numeric_limits<std::uint64_t>::max() - b) {
    throw stream_error(std::string(what) + " size overflow");
  }
  return a + b;
}

std::uint64_t checked_size_mul(std::uint64_t a, std::uint64_t b, const char* what) {
  // The test on a comes first, since the limit is divided by it.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    throw stream_error(std::string(what) + " size overflow");
  }
  return a * b;
}

void require_finite_coordinate(double value, const char* what) {
  if (!std::isfinite(value)) throw stream_error(std::string("invalid ") + what + " coordinate");
}

void require_valid_dimension(double value, const char* what) {
  // Zero passes: an empty size is valid here, while negative, infinite and NaN values are refused.
  if (!std::isfinite(value) || value < 0.0) {
    throw stream_error(std::string("invalid ") + what + " dimension");
  }
}

const char* white_generation_mode_token(WhiteGenerationMode mode) {
  switch (mode) {
    case WhiteGenerationMode::SpotOnly:
      return "spot_only";
    case WhiteGenerationMode::Alpha:
      return "alpha";
    case WhiteGenerationMode::None:
      return "none";
    default:
      return "auto";
  }
}

// The position of the id in the list selects the plane: with ids {3, 0}, id 0 is planes[1]. Once a
// list is given the fallback is ignored, so an id absent from it yields nullptr.
const std::uint8_t* find_channel_plane(const BytePlanes& planes,
                                       const std::vector<std::uint32_t>& ids, std::uint32_t id,
                                       int fallback, std::uint64_t min_bytes) {
  std::size_t index = 0;
  if (!ids.empty()) {
    const auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return nullptr;
    index = static_cast<std::size_t>(it - ids.begin());
  } else {
    if (fallback < 0 || static_cast<std::size_t>(fallback) >= planes.size()) return nullptr;
    index = static_cast<std::size_t>(fallback);
  }
  if (index >= planes.size() || planes[index].size() < min_bytes) return nullptr;
  return planes[index].data();
}

std::vector<std::uint8_t> build_color_occupancy_plane(const BytePlanes& planes,
                                                      const std::vector<std::uint32_t>& ids,
                                                      std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = checked_size_mul(width, height, "occupancy plane");
  std::vector<std::uint8_t> out;
  assign_large(out, static_cast<std::size_t>(n), std::uint8_t{0});
  if (n == 0) return out;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    // The first-four rule also applies to a plane beyond the end of a shorter id list.
    const bool ink =
        i < ids.size() ? is_assignable_output_channel(static_cast<int>(ids[i])) : i < 4;
    if (!ink || planes[i].size() < n) continue;
    const std::uint8_t* p = planes[i].data();
    std::uint8_t* o = out.data();
    for (std::size_t k = 0; k < n; ++k) o[k] = std::max(o[k], p[k]);
  }
  return out;
}

std::vector<std::uint8_t> build_film_plane(const BytePlanes& planes, const std::uint8_t* base_white,
                                           const std::uint8_t* marker, std::uint32_t width,
                                           std::uint32_t height) {
  const std::uint64_t n = checked_size_mul(width, height, "film plane");
  std::vector<std::uint8_t> out;
  assign_large(out, static_cast<std::size_t>(n), std::uint8_t{0});
  std::uint8_t* o = out.data();
  const auto mark = [&](const std::uint8_t* p) {
    if (p == nullptr) return;
    // Marks accumulate with OR, so a later plane that is empty at a pixel cannot clear it.
    for (std::size_t k = 0; k < n; ++k) o[k] |= p[k] != 0 ? 255 : 0;
  };
  for (const std::vector<std::uint8_t>& plane : planes)
    if (plane.size() >= n) mark(plane.data());
  mark(base_white);
  mark(marker);
  return out;
}

std::vector<std::uint8_t> build_light_protection_mask(const BytePlanes& planes,
                                                      const std::vector<std::uint32_t>& ids,
                                                      std::uint32_t width, std::uint32_t height,
                                                      float threshold, const std::uint8_t* alpha) {
  const std::uint64_t n = checked_size_mul(width, height, "light protection mask");
  std::vector<std::uint8_t> out;
  assign_large(out, static_cast<std::size_t>(n), std::uint8_t{0});
  const std::uint8_t* cmyk[4];
  for (std::uint32_t c = 0; c < 4; ++c) {
    cmyk[c] = find_channel_plane(planes, ids, c, static_cast<int>(c), n);
    // If one of the four process planes is absent or too short, the mask stays 0 and no pixel is
    // protected.
    if (cmyk[c] == nullptr) return out;
  }
  const float t = std::isnan(threshold) ? 0.0f : std::clamp(threshold, 0.0f, 100.0f);
  for (std::size_t k = 0; k < n; ++k) {
    float lightness = 0.0f;
    if (alpha == nullptr) {
      lightness = cmyk_lightness_lstar(cmyk[0][k], cmyk[1][k], cmyk[2][k], cmyk[3][k]);
    } else if (alpha[k] != 0) {
      // Division by alpha rounds to nearest and is capped at 255, because a colour may exceed its
      // alpha: alpha 128 with colour 64 gives (64 + 16320) / 128 = 128. Pixels of alpha 0 skip
      // this division and keep lightness 0, which passes only a threshold of 0.
      const unsigned a = alpha[k];
      std::uint8_t v[4];
      for (int c = 0; c < 4; ++c)
        v[c] = static_cast<std::uint8_t>(std::min(255u, (a / 2 + cmyk[c][k] * 255u) / a));
      lightness = cmyk_lightness_lstar(v[0], v[1], v[2], v[3]);
    }
    if (lightness >= t) out[k] = 255;
  }
  return out;
}

}  // namespace ryn
