#pragma once

// Mask operations shared by the classical and the AI background removal: the operator's hints,
// specks, holes, the largest object, the edge choke, a square dilation, and the AI matte clean-up
// that removes grey fringe connected to the removed area. A mask is width x height bytes,
// row-major, 255 set and 0 clear (any non-zero byte counts as set); a probability vector holds
// one float in 0..1 per pixel. All but dilate_mask_square work in place.

#include <cstdint>
#include <vector>

#include "ai/background_removal_options.h"

namespace ryn {

// Collects the 4-connected component of pixels whose byte equals `value` from `seed` (taken
// whatever its byte) into `pixels`, marking `visited`. Explicit stack, no recursion.
void flood_component(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                     std::uint64_t seed, std::uint8_t value, std::vector<std::uint8_t>& visited,
                     std::vector<std::uint64_t>& pixels);
// The same, also telling whether the component touches the image border.
void flood_component_touching_border(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                                     std::uint32_t height, std::uint64_t seed, std::uint8_t value,
                                     std::vector<std::uint8_t>& visited, std::vector<std::uint64_t>& pixels,
                                     bool& touches_border);

// Forces the hint mask in when it matches the image: keep sets 255 (and probability 1), remove
// clears (and probability 0). Returns how many mask bytes changed.
std::uint64_t apply_hints_to_mask(std::vector<std::uint8_t>& mask, std::vector<float>* probability,
                                  const BackgroundRemovalOptions& options, std::uint32_t width,
                                  std::uint32_t height);
// Keep sets 1.0, remove 0.0; returns how many values were not already exactly that.
std::uint64_t apply_hints_to_probability(std::vector<float>& probability, const BackgroundRemovalOptions& options,
                                         std::uint32_t width, std::uint32_t height);

void remove_mask_specks(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                        std::int32_t max_pixels);
void fill_mask_holes(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                     std::int32_t max_pixels);
void keep_largest_component(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height);
// A set pixel stays only when the whole disc of `radius` around it is inside and set.
void erode_mask_disc(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                     std::int32_t radius);
// Dilation by a (2 radius + 1) square, values 0 and 1; empty for an unusable mask.
std::vector<std::uint8_t> dilate_mask_square(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t radius);

// Marks in `out` (one byte per pixel, 1 or 0) every set pixel of `mask` for which some offset
// (dx, dy) with dx^2 + dy^2 <= radius^2 lands outside the image or on a clear pixel.
// Costs (2 radius + 1) per pixel. radius <= 0 marks nothing.
void mark_disc_edge_pixels(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                           std::int32_t radius, std::vector<std::uint8_t>& out);

// At least 64 border samples, 70 % of them neutral (channel range below 15).
bool is_neutral_border(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                       const BackgroundRemovalOptions& options);

// Removes low-confidence grey fringe close to a border colour that is connected to the removed
// area; returns the count of removed pixels.
std::uint64_t clean_ai_matte(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                             const BackgroundRemovalOptions& options, std::vector<std::uint8_t>& mask,
                             std::vector<float>& probability);

}  // namespace ryn
