#pragma once

// A DTF gang sheet of four designs drawn by the test as RGBA art with a transparent background,
// the mix a print shop sends: a 3.3 in ink splash with loose droplets x4, a 2.48 x 4.04 in
// character sprite x4, the same sprite at 0.78 x 1.28 in x6 and a 2.14 in round logo x1 (15
// copies). Each design is one nest source carrying its pixels (100 per inch), as the vector nest
// gets them from the preparation list. Shared by the nesting tests and benchmarks.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/nest_request.h"

namespace ryn::test {

inline constexpr double kGangSheetPixelsPerInch = 100.0;

// `inside(u, v)` over the unit square (u across, v down) decides each pixel's coverage.
inline NestSource gang_design(const std::string& id, double width_in, double height_in, int qty,
                              const std::function<bool(double, double)>& inside,
                              std::array<std::uint8_t, 3> colour) {
  NestSource s;
  s.source_id = id;
  s.title = id + ".png";
  s.image_path = "/nonexistent/gang_sheet/" + id + ".png";
  s.width_in = static_cast<float>(width_in);
  s.height_in = static_cast<float>(height_in);
  s.quantity = qty;
  const auto w = static_cast<std::uint32_t>(std::lround(width_in * kGangSheetPixelsPerInch));
  const auto h = static_cast<std::uint32_t>(std::lround(height_in * kGangSheetPixelsPerInch));
  s.source_width_px = s.rgba_width = w;
  s.source_height_px = s.rgba_height = h;
  s.rgba_pixels.assign(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!inside((x + 0.5) / w, (y + 0.5) / h)) continue;
      std::uint8_t* p = &s.rgba_pixels[(std::size_t{y} * w + x) * 4];
      p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 255;
    }
  return s;
}

// A body with five lobes and six droplets around it.
inline bool splash_shape(double u, double v) {
  const double dx = u - 0.5, dy = v - 0.5;
  const double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
  const double lobes = std::pow(std::max(0.0, std::cos(5.0 * a)), 3.0);
  if (r < 0.22 + 0.2 * lobes) return true;
  for (int k = 0; k < 6; ++k) {
    const double t = 0.6 + k * 1.0472;
    if (std::hypot(dx - 0.43 * std::cos(t), dy - 0.43 * std::sin(t)) < 0.045) return true;
  }
  return false;
}

// Head, body, outstretched arms and two legs.
inline bool sprite_shape(double u, double v) {
  if (std::hypot((u - 0.5) / 0.22, (v - 0.14) / 0.135) < 1.0) return true;                 // head
  if (std::hypot((u - 0.5) / 0.34, (v - 0.52) / 0.26) < 1.0) return true;                  // body
  if (v > 0.36 && v < 0.44 && u > 0.02 && u < 0.98) return true;                           // arms
  if (v > 0.7 && v < 0.99 && ((u > 0.28 && u < 0.42) || (u > 0.58 && u < 0.72))) return true;  // legs
  return false;
}

// A disc with a clear ring inside it.
inline bool logo_shape(double u, double v) {
  const double r = std::hypot(u - 0.5, v - 0.5);
  return r < 0.49 && (r < 0.3 || r > 0.36);
}

inline std::vector<NestSource> gang_sheet_sources() {
  return {gang_design("splash", 3.3, 3.3, 4, splash_shape, {220, 30, 60}),
          gang_design("sprite", 2.48, 4.04, 4, sprite_shape, {30, 120, 220}),
          gang_design("sprite_small", 0.78, 1.28, 6, sprite_shape, {240, 200, 20}),
          gang_design("logo", 2.14, 2.14, 1, logo_shape, {20, 20, 20})};
}

// Square inches of art over all copies (the covered pixels).
inline double gang_sheet_art_area(const std::vector<NestSource>& sources) {
  double area = 0.0;
  for (const NestSource& s : sources) {
    std::size_t covered = 0;
    for (std::size_t i = 3; i < s.rgba_pixels.size(); i += 4) covered += s.rgba_pixels[i] != 0;
    area += static_cast<double>(covered) * s.quantity /
            (kGangSheetPixelsPerInch * kGangSheetPixelsPerInch);
  }
  return area;
}

}  // namespace ryn::test
