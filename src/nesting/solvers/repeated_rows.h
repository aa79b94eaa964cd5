#pragma once

// Compactness for inputs with many copies of one artwork: the switch that turns it on, the
// compactness score of a candidate position, the grouping of placed parts into rows, the
// collision test with spacing, the left compaction of short rows and the waste measures of a
// finished sheet (which add to the worker's fitness).

#include <cstdint>
#include <vector>

#include "nesting/solvers/placement_geometry.h"

namespace ryn {

struct PlacementRow {
  double key = 0.0;                  // footprint min_y of the first member
  std::vector<std::size_t> members;  // indices into the sheet's placements
};

struct RowExtent {
  double key = 0.0;
  double min_x = 0.0;
  double max_x = 0.0;
  std::uint64_t count = 0;
};

struct SheetLayoutMetrics {
  double adjustment = 0.0;
  double empty_strip = 0.0;
  double envelope_empty = 0.0;
  double row_left_gap = 0.0;
  std::uint64_t rows = 0;
  double row_slack = 0.0;
  double sparse_last_row_slack = 0.0;
  double interlock = 0.0;
};

// What the compactness score of one candidate position reads.
struct CompactScoreInputs {
  PolygonBounds footprint;      // F
  PolygonBounds placed_bounds;  // A: placed polygons with the candidate's contour
  PolygonBounds combined;       // C = A u F
  PolygonBounds sheet_bounds;   // B
  double sheet_width = 0.0;     // W
  double spacing = 0.0;
};

struct CompactScore {
  double score = 0.0;
  double alignment = 0.0;
  double straddle = 0.0;
  double overlap = 0.0;
};

bool has_repeated_parts(const std::vector<PreparedPlacementPart>& parts);
PolygonBounds placed_footprint(const PlacedPart& placed);

double row_alignment_distance(const SheetState& sheet, const PolygonBounds& footprint,
                              double spacing);
double row_straddle_depth(const SheetState& sheet, const PolygonBounds& footprint);
double placed_bounds_overlap(const SheetState& sheet, const PolygonBounds& placed_bounds);
CompactScore compact_score(const SheetState& sheet, const PreparedPlacementPart& part,
                           const CompactScoreInputs& in);

std::vector<PlacementRow> group_rows(const SheetState& sheet, double spacing);
std::vector<RowExtent> row_extents(const SheetState& sheet, double spacing);

bool placements_collide(const NestPolygonSet& rings_a, const PolygonBounds& bounds_a,
                        const NestPolygonSet& rings_b, const PolygonBounds& bounds_b,
                        double spacing);
bool collides_with_others(const SheetState& sheet, const NestPolygonSet& rings,
                          const PolygonBounds& bounds, double spacing, std::size_t skip_index);

std::uint64_t compact_rows_left(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                                const PolygonBounds& sheet_bounds, double spacing);
// The position (x, y) the placement at `index` slides to; false when it stays.
bool slide_placement_left(const SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                          std::size_t index, const PolygonBounds& sheet_bounds, double spacing,
                          double left, double& x, double& y);

SheetLayoutMetrics sheet_layout_metrics(const SheetState& sheet, const PolygonBounds& sheet_bounds,
                                        double sheet_area, double sheet_width, double spacing);

// Intersection area of two bounds when both its sides exceed 1e-9, else 0.
double bounds_overlap_area(const PolygonBounds& a, const PolygonBounds& b);

}  // namespace ryn
