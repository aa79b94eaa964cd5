#pragma once

// A composed test strip: CMYK + white planes with a large white area, a one-pixel white line,
// colour with holes and soft edges, a protected patch, and the planes the choke context reads.

#include <cmath>
#include <cstdint>
#include <vector>

#include "rip/engine/screening.h"

namespace ryn::test {

struct Scene {
  std::uint32_t width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> planes;  // C, M, Y, K, W
  std::vector<std::uint8_t> coverage, protect, light;

  const std::uint8_t* row(const std::vector<std::uint8_t>& p, std::uint32_t y) const {
    return p.data() + std::size_t{y} * width;
  }
};

inline Scene make_scene(std::uint32_t w = 96, std::uint32_t h = 72) {
  Scene s;
  s.width = w;
  s.height = h;
  const std::size_t n = std::size_t{w} * h;
  s.planes.assign(5, std::vector<std::uint8_t>(n, 0));
  s.coverage.assign(n, 0);
  s.protect.assign(n, 0);
  s.light.assign(n, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      const bool area = x >= 8 && x < w - 16 && y >= 6 && y < h - 8;
      const bool line = x == w - 8 && y >= 4 && y < h - 4;
      const double dx = double(x) - 40, dy = double(y) - 30;
      const bool disc = dx * dx + dy * dy < 300;
      const bool hole = x >= 20 && x < 30 && y >= 40 && y < 50;
      if (area || line) s.planes[4][i] = area ? 255 : 200;
      if (area && !hole) {
        s.planes[0][i] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
        s.planes[3][i] = disc ? 0 : static_cast<std::uint8_t>(40 + (x % 5));
      }
      if (disc) s.planes[1][i] = static_cast<std::uint8_t>(255 - 2 * (dx * dx + dy * dy) / 3);
      if (x > 60 && x < 66 && y > 20 && y < 30) s.planes[2][i] = 30;  // light colour
      if (x >= 50 && x < 54 && y >= 50 && y < 56) s.protect[i] = 255;
      std::uint8_t cov = 0;
      for (int c = 0; c < 4; ++c) cov = std::max(cov, s.planes[c][i]);
      s.coverage[i] = cov;
      s.light[i] = cmyk_lightness_lstar(s.planes[0][i], s.planes[1][i], s.planes[2][i], s.planes[3][i]) >= 85.0f ? 255 : 0;
    }
  return s;
}

}  // namespace ryn::test
