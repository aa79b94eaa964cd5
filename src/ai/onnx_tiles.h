#pragma once

// Tiled edge refinement of the BEN2 run: the tile plan, the tile origins along one side, the
// refinement zone along the uncertain edge of the global mask, and the blending of one tile's
// probabilities into the mask. Pure functions.

#include <cstdint>
#include <vector>

#include "ai/background_removal_options.h"

namespace ryn {

inline constexpr float kGlobalContextWeight = 2.0f;
inline constexpr float kMinimumTileWeight = 0.02f;

struct OnnxTilePlan {
  bool enabled = false;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint32_t overlap_x = 0;
  std::uint32_t overlap_y = 0;
  std::vector<std::uint32_t> origins_x;
  std::vector<std::uint32_t> origins_y;
};

OnnxTilePlan plan_ai_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t model_width,
                           std::uint32_t model_height);
std::vector<std::uint32_t> tile_origins(std::uint32_t total, std::uint32_t tile, std::uint32_t overlap);
// Overlap of a tile side: t / 8 within 96..256 from 128 on, max(t / 4, 1) below, at most t - 1.
std::uint32_t tile_overlap(std::uint32_t tile);
// max(width, height) >> 8 within 16..64.
std::uint32_t refinement_radius(std::uint32_t width, std::uint32_t height);
// 1 within `radius` (square) of a neighbour pair that crosses the threshold or lies in the soft
// band with a difference of at least 0.01; all 0 when there is none or the mask is unusable.
std::vector<std::uint8_t> build_refinement_zone(const std::vector<float>& mask, std::uint32_t width,
                                                std::uint32_t height, const BackgroundRemovalOptions& options,
                                                std::uint32_t radius);
// The blending weight of tile pixel (u, v) of a tile at (x, y).
float tile_pixel_weight(std::uint32_t u, std::uint32_t v, std::uint32_t x, std::uint32_t y, std::uint32_t tile_width,
                        std::uint32_t tile_height, std::uint32_t width, std::uint32_t height,
                        std::uint32_t overlap_x, std::uint32_t overlap_y);
// Blends a tile's probabilities into `mask` at the zone's pixels, accumulating `weight`.
void blend_tile(std::vector<float>& mask, std::vector<float>& weight, const std::vector<std::uint8_t>& zone,
                std::uint32_t width, std::uint32_t height, const std::vector<float>& tile_mask, std::uint32_t x,
                std::uint32_t y, std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t overlap_x,
                std::uint32_t overlap_y);

}  // namespace ryn
