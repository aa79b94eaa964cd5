#pragma once

// The background-removal benchmarks' picture: coloured artwork on a white page.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qelvo_bench {

// A logo on a white page: a few coloured discs and a grey ring with soft, anti-aliased edges.
inline std::vector<std::uint8_t> logo_on_page(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 255);
  const float cx = w * 0.5f, cy = h * 0.5f, r = std::min(w, h) * 0.3f;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = x - cx, dy = y - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
      if (d < r) {
        p[0] = static_cast<std::uint8_t>(x * 255 / w);
        p[1] = 40;
        p[2] = static_cast<std::uint8_t>(y * 255 / h);
      } else if (d < r * 1.1f) {
        const auto g = static_cast<std::uint8_t>(120 + (d - r) / (r * 0.1f) * 120);
        p[0] = p[1] = p[2] = g;
      }
    }
  }
  return out;
}

}  // namespace qelvo_bench
