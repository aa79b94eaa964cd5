#pragma once

// The rules by which a choke context changes a channel's device plane before screening (bulk forms
// in place, fused forms per pixel inside the screening loop), shared by the whole-plane and strip
// entry points.

#include <cstdint>
#include <vector>

#include "rip/engine/choke_context.h"

namespace ryn {
namespace choke_rules {

// Value and the plane index whose threshold screens it (-1: the pixel's own; -2: threshold 0).
struct FusedFloat {
  float value;
  std::int64_t at;
};
struct FusedFixed {
  std::uint32_t value;
  std::int64_t at;
};

inline constexpr std::int64_t kOwn = -1;
inline constexpr std::int64_t kZeroThreshold = -2;

// Device-domain choke rule (production or adaptive context) for the pixel (x, y) of the call, with
// `plane` the plane's rows from `row0` on (its first element is pixel (0, row0)); it must hold
// every row the rule reads for the pixel. The returned position is in the whole plane.
// `empty` is the channel's value where the art asks 0 of it (its linearisation table's entry 0):
// a pixel the rule takes colour from keeps no more than that (no less than the pixel has, where
// the pixel lies partly or wholly on empty film), and a pixel out of the colour's reach is not
// grown from the entry-0 values of its neighbours.
FusedFloat device_fused(const ChokeContext& c, const float* plane, std::uint32_t row0,
                        std::uint32_t x, std::uint32_t y, float empty = 0.0f);
FusedFixed device_fused(const ChokeContext& c, const std::uint32_t* plane, std::uint32_t row0,
                        std::uint32_t x, std::uint32_t y, std::uint32_t empty = 0);
// Bulk form over a width x height float plane, in place.
void device_bulk(const ChokeContext& c, std::vector<float>& plane);

// Hybrid erosion from a copy of the plane (parallel over rows); float and 8.8.
void hybrid_erosion(const ChokeContext& c, float* plane, std::uint32_t threads);
void hybrid_erosion(const ChokeContext& c, std::uint32_t* plane, std::uint32_t threads);
// The hybrid white choke of columns [first, end) of row y (the erosion, then the keep mask), into
// out[0, end - first), with `plane` the unchoked plane's rows from `row0` on (its first element is
// pixel (0, row0)); it must hold every row of the plane that the ring reaches from row y. A whole
// row is worked at a time, offset by offset, so that the loops run as vector code; the values are
// those of the rule pixel by pixel. `end` is at most the context's width.
void hybrid_white_row(const ChokeContext& c, const float* plane, std::uint32_t row0, std::uint32_t y,
                      std::uint32_t first, std::uint32_t end, float* out);
void hybrid_white_row(const ChokeContext& c, const std::uint32_t* plane, std::uint32_t row0,
                      std::uint32_t y, std::uint32_t first, std::uint32_t end, std::uint32_t* out);
// The rows above and below a row that the ring of `c` reaches.
std::uint32_t ring_reach_rows(const ChokeContext& c);
// Keep mask: 0 wherever white_keep is 0.
template <class T>
void apply_keep_mask(const ChokeContext& c, T* plane) {
  const std::size_t n = std::size_t{c.width} * c.height;
  if (c.white_keep.size() != n) return;
  for (std::size_t i = 0; i < n; ++i)
    if (c.white_keep[i] == 0) plane[i] = 0;
}

}  // namespace choke_rules
}  // namespace ryn
