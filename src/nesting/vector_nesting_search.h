#pragma once

// The inner loops of deterministic vector nesting: the collision-free test of one orientation at
// one position on a sheet, and the search of one sheet for the best position over all
// orientations of a copy (a feature phase over coordinates derived from what lies on the sheet,
// then a grid phase over the free band). Positions are scored cheaply and collision-tested only
// when they would beat the best so far; every tie is broken by fixed rules.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nesting/vector_nesting.h"

namespace ryn {

// The candidate's rings moved to one evaluated position, computed at most once per position.
struct PositionRings {
  bool translated = false;
  NestPolygonSet outer_rings;
  NestPolygonSet preview_rings;
  NestPolygonSet holes;
  bool ring_bounds_ready = false;
  std::vector<PolygonBounds> ring_bounds;
};

struct PlacementCandidate {
  bool found = false;
  std::uint64_t sheet_index = 0;
  NestPolygon contour;
  NestPolygonSet outer_rings;
  NestPolygonSet preview_rings;
  NestPolygonSet holes;
  std::vector<PolygonBounds> ring_bounds;
  std::vector<std::int32_t> ring_signs;
  PolygonBounds bounds;
  double x = 0.0;
  double y = 0.0;
  double rotation = 0.0;
  double resulting_length = 0.0;
  double box_x = 0.0;
  double box_y = 0.0;
  double box_w = 0.0;
  double box_h = 0.0;
  double resulting_width = 0.0;
  double overlap = 0.0;  // area by which its ring bounds overlap placed ring bounds
  double contact = 0.0;  // ring-bounds edge length lying exactly one gap from placed ones
};

void translate_candidate_rings(const ShapeOrientation& orientation, double x, double y,
                               PositionRings& state, VectorNestingCounters& counters);
const std::vector<PolygonBounds>& candidate_ring_bounds(const ShapeOrientation& orientation,
                                                        double x, double y, PositionRings& state);

// a with its holes and b with its holes overlap, or (gap above 1e-9) come closer than the gap.
bool shapes_collide(const NestPolygon& a, const NestPolygonSet& holes_a, const NestPolygon& b,
                    const NestPolygonSet& holes_b, double gap);

bool is_collision_free(const PolygonBounds& candidate_bounds, const ShapeOrientation& orientation,
                       double x, double y, const ContourSheet& sheet,
                       const ContourNestSettings& settings, VectorNestingCounters& counters,
                       PositionRings& state);

bool placement_better_than(const PlacementCandidate& candidate, const PlacementCandidate& best);

// Rings and ring bounds of one placed copy, measured once per sheet search.
struct PlacedCacheEntry {
  NestPolygonSet rings;
  std::vector<PolygonBounds> ring_bounds;
};

double contact_length(const std::vector<PolygonBounds>& orientation_ring_bounds, double x, double y,
                      const std::vector<PlacedCacheEntry>& placed, double gap);

void add_candidate_coordinate(std::vector<double>& list, double value, double limit,
                              double tolerance);
void sort_unique_within(std::vector<double>& list, double tolerance);

PlacementCandidate search_sheet(const ShapeCopy& copy,
                                const std::vector<ShapeOrientation>& orientations,
                                const ContourSheet& sheet, std::size_t sheet_index,
                                const ContourNestSettings& settings,
                                VectorNestingCounters& counters);

}  // namespace ryn
