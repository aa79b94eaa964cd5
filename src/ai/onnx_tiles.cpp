/*
 * Does the arithmetic for refining a mask tile by tile: where tiles lie, which pixels are worth
 * refining and how overlapping results are mixed. The plan covers the image with overlapping
 * tiles, the zone limits the work to the surroundings of mask edges, and the blend folds each
 * tile's mask into the full one by weight. The functions keep no state; the caller owns the mask
 * and weight buffers and passes them to each blend.
 */
#include "ai/onnx_tiles.h"

#include <algorithm>
#include <cmath>

#include "ai/background_mask.h"

namespace ryn {

std::uint32_t tile_overlap(std::uint32_t t) {
  if (t <= 1) return 0;
  // From 128 up it is an eighth, kept within 96 to 256; below that a quarter. So 1024 gives 128,
  // 128 gives 96 and 100 gives 25.
  const std::uint32_t o = t >= 128 ? std::clamp<std::uint32_t>(t / 8, 96, 256) : std::max<std::uint32_t>(t / 4, 1);
  return std::min(o, t - 1);
}

// Gives the tile starts along one axis. The last tile is set flush with the end, so it may overlap
// more than the others: total 2500, tile 1024 and overlap 128 give 0, 896 and 1476. The strict
// comparison keeps that last start from appearing twice, and the 64-bit counter keeps the sum from
// wrapping.
std::vector<std::uint32_t> tile_origins(std::uint32_t total, std::uint32_t tile, std::uint32_t overlap) {
  if (total == 0 || tile == 0) return {};
  if (tile >= total) return {0};
  const std::uint32_t step = std::max<std::uint32_t>(overlap < tile ? tile - overlap : tile, 1);
  std::vector<std::uint32_t> out;
  for (std::uint64_t o = 0; o + tile < total; o += step) out.push_back(static_cast<std::uint32_t>(o));
  out.push_back(total - tile);
  return out;
}

OnnxTilePlan plan_ai_tiles(std::uint32_t w, std::uint32_t h, std::uint32_t mw, std::uint32_t mh) {
  OnnxTilePlan plan;
  if (w == 0 || h == 0 || mw == 0 || mh == 0 || (mw >= w && mh >= h)) return plan;
  plan.tile_width = std::min(mw, w);
  plan.tile_height = std::min(mh, h);
  for (;;) {
    plan.overlap_x = tile_overlap(plan.tile_width);
    plan.overlap_y = tile_overlap(plan.tile_height);
    plan.origins_x = tile_origins(w, plan.tile_width, plan.overlap_x);
    plan.origins_y = tile_origins(h, plan.tile_height, plan.overlap_y);
    const std::size_t tiles = plan.origins_x.size() * plan.origins_y.size();
    if (tiles <= 16 || (plan.tile_width == w && plan.tile_height == h)) {
      plan.enabled = tiles > 1;
      return plan;
    }
    // More than 16 tiles makes the tiles grow by half the model size, at least 128, until they fit
    // or cover the image, which ends the loop. An 8000x6000 image with a 1024x1024 model goes from
    // 63 tiles to 30, 20 and then 12 at 2560x2560.
    plan.tile_width = std::min(plan.tile_width + std::max<std::uint32_t>(mw / 2, 128), w);
    plan.tile_height = std::min(plan.tile_height + std::max<std::uint32_t>(mh / 2, 128), h);
  }
}

std::uint32_t refinement_radius(std::uint32_t width, std::uint32_t height) {
  // The longer side divided by 256, within 16 to 64: 8000 gives 31 and 1024 gives 16.
  return std::clamp<std::uint32_t>(std::max(width, height) >> 8, 16, 64);
}

std::vector<std::uint8_t> build_refinement_zone(const std::vector<float>& mask, std::uint32_t w, std::uint32_t h,
                                                const BackgroundRemovalOptions& options, std::uint32_t radius) {
  const std::size_t n = std::size_t{w} * h;
  std::vector<std::uint8_t> marks(n, 0);
  if (w == 0 || h == 0 || mask.size() != n) return marks;
  // low stops at 0.998 so that low + 0.001 stays below 1 and the next clamp has a valid range. The
  // threshold then lies between the two.
  const float low = std::clamp(options.ai_soft_low, 0.0f, 0.998f);
  const float high = std::clamp(options.ai_soft_high, low + 0.001f, 1.0f);
  const float threshold = std::clamp(options.ai_threshold, low, high);
  const auto value = [&](std::size_t i) { return std::clamp(mask[i], 0.0f, 1.0f); };
  // Marks both neighbours if they lie on different sides of the threshold or one is in the soft
  // band, but only when they differ by at least 0.01. Flat areas stay unmarked, even soft ones.
  const auto pair = [&](std::size_t i, std::size_t j) {
    const float a = value(i), b = value(j);
    const bool differs = (a >= threshold) != (b >= threshold) || (low <= a && a <= high) || (low <= b && b <= high);
    if (differs && std::fabs(a - b) >= 0.01f) marks[i] = marks[j] = 1;
  };
  bool any = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      // Looking only right and down visits each neighbouring pair once.
      if (x + 1 < w) pair(i, i + 1);
      if (y + 1 < h) pair(i, i + w);
    }
  }
  for (const std::uint8_t m : marks) any = any || m != 0;
  if (!any) return marks;
  return dilate_mask_square(marks, w, h, radius);
}

// The weight rises across the overlap on sides that have a neighbouring tile and stays 1 at the
// image border. With ox 128 and x above 0, column 64 gets 0.5. The floor applies to the product of
// both axes.
float tile_pixel_weight(std::uint32_t u, std::uint32_t v, std::uint32_t x, std::uint32_t y, std::uint32_t tw,
                        std::uint32_t th, std::uint32_t w, std::uint32_t h, std::uint32_t ox, std::uint32_t oy) {
  float rx = 1.0f, ry = 1.0f;
  if (ox > 0) {
    if (x > 0) rx = std::min(rx, std::clamp(static_cast<float>(u) / static_cast<float>(ox), 0.0f, 1.0f));
    if (std::uint64_t{x} + tw < w) {
      rx = std::min(rx, std::clamp(static_cast<float>(tw - u - 1) / static_cast<float>(ox), 0.0f, 1.0f));
    }
  }
  if (oy > 0) {
    if (y > 0) ry = std::min(ry, std::clamp(static_cast<float>(v) / static_cast<float>(oy), 0.0f, 1.0f));
    if (std::uint64_t{y} + th < h) {
      ry = std::min(ry, std::clamp(static_cast<float>(th - v - 1) / static_cast<float>(oy), 0.0f, 1.0f));
    }
  }
  return std::max(rx * ry, kMinimumTileWeight);
}

void blend_tile(std::vector<float>& mask, std::vector<float>& weight, const std::vector<std::uint8_t>& zone,
                std::uint32_t w, std::uint32_t h, const std::vector<float>& tile_mask, std::uint32_t x,
                std::uint32_t y, std::uint32_t tw, std::uint32_t th, std::uint32_t ox, std::uint32_t oy) {
  for (std::uint32_t v = 0; v < th; ++v) {
    for (std::uint32_t u = 0; u < tw; ++u) {
      const std::size_t p = (std::size_t{y} + v) * w + x + u;
      if (!zone[p]) continue;
      const float wt = tile_pixel_weight(u, v, x, y, tw, th, w, h, ox, oy);
      const float t = std::clamp(tile_mask[std::size_t{v} * tw + u], 0.0f, 1.0f);
      // A running weighted mean, so the old weight must be used before it is raised. Mask 0.2 at
      // weight 0.5 and a tile value of 0.8 at weight 1 give 0.6, and the weight becomes 1.5.
      mask[p] = std::clamp((wt * t + weight[p] * mask[p]) / (wt + weight[p]), 0.0f, 1.0f);
      weight[p] += wt;
    }
  }
}

}  // namespace ryn
