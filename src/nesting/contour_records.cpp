/*
 * Lets callers read and write the run counters by index and derives per-ring lists from a ring
 * set. Both value overloads go through one list of member addresses, so reading and writing share
 * one order. The ring helpers return one entry per input entry in the same order, invalid ones
 * included, so an index stays valid across the lists.
 */
#include "nesting/contour_records.h"

#include <array>
#include <stdexcept>

namespace ryn {
namespace {

// A const object yields pointers to const members, which lets one list serve both overloads. Its
// length must equal kValueCount, and reordering it changes what an index means to callers;
// cancelled is no number and is left out.
template <typename Counters>
auto counter_fields(Counters& c) {
  return std::array{&c.input_parts,
                    &c.shape_copies,
                    &c.sheet_searches,
                    &c.orientations,
                    &c.orientations_rejected,
                    &c.orientations_pruned,
                    &c.feature_evaluations,
                    &c.grid_evaluations,
                    &c.positions_evaluated,
                    &c.positions_rejected,
                    &c.candidate_translations,
                    &c.pairs_skipped_by_bounds,
                    &c.ring_pair_tests,
                    &c.collisions,
                    &c.placed,
                    &c.width_early_stops,
                    &c.elapsed_ms};
}

}  // namespace

std::uint64_t VectorNestingCounters::value(std::size_t index) const {
  // Must come before the lookup, because operator[] of the array does no bounds check.
  if (index >= kValueCount)
    throw std::out_of_range("VectorNestingCounters: no value " + std::to_string(index));
  return *counter_fields(*this)[index];
}

std::uint64_t& VectorNestingCounters::value(std::size_t index) {
  if (index >= kValueCount)
    throw std::out_of_range("VectorNestingCounters: no value " + std::to_string(index));
  return *counter_fields(*this)[index];
}

std::vector<PolygonBounds> ring_bounds_list(const NestPolygonSet& rings) {
  std::vector<PolygonBounds> out;
  out.reserve(rings.size());
  for (const NestPolygon& ring : rings) out.push_back(polygon_bounds(ring));
  return out;
}

std::vector<std::int32_t> ring_orientation_signs(const NestPolygonSet& rings) {
  std::vector<std::int32_t> out;
  out.reserve(rings.size());
  for (const NestPolygon& ring : rings) out.push_back(orientation_sign(ring_signed_area(ring)));
  return out;
}

PolygonBounds translate_bounds(const PolygonBounds& bounds, double dx, double dy) {
  if (!bounds.valid) return {};
  return {bounds.min_x + dx, bounds.min_y + dy, bounds.max_x + dx, bounds.max_y + dy, true};
}

std::vector<PolygonBounds> translate_bounds_list(const std::vector<PolygonBounds>& list, double dx,
                                                 double dy) {
  std::vector<PolygonBounds> out;
  out.reserve(list.size());
  for (const PolygonBounds& b : list) out.push_back(translate_bounds(b, dx, dy));
  return out;
}

}  // namespace ryn
