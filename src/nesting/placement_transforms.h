#pragma once

// Measuring and moving placed copies and whole contour sheets as rigid bodies: which box stands
// for a placement, how a placement moves and turns with all its rings, bounds, position and
// render box, which rings stand for a sheet's material and how long a sheet's content is.

#include <vector>

#include "nesting/contour_records.h"

namespace ryn {

// The stored bounds united with every valid ring bound.
PolygonBounds placement_stored_bounds(const ContourPlacement& placement);
// The render box, valid when its size is positive and all four values finite.
PolygonBounds placement_box_bounds(const ContourPlacement& placement);
// The rectangle that stands for the copy when blocks are cut into rows.
PolygonBounds placement_footprint_bounds(const ContourPlacement& placement);

PolygonBounds sheet_content_bounds(const ContourSheet& sheet);
PolygonBounds sheet_stored_bounds(const ContourSheet& sheet);
double sheet_used_length(const ContourSheet& sheet);
NestPolygonSet sheet_collision_rings(const ContourSheet& sheet);

void translate_placement(ContourPlacement& placement, double dx, double dy);
NestPolygonSet rotate_polygon_set(const NestPolygonSet& rings, double degrees);
PolygonBounds rotated_box_bounds(const ContourPlacement& placement, double degrees);
// Turns the placement about (0, 0); it is not moved back to the origin.
void rotate_placement(ContourPlacement& placement, double degrees);

std::vector<PolygonBounds> placement_bounds_list(const std::vector<ContourPlacement>& placements);
void add_translated_placements(ContourSheet& sheet, const std::vector<ContourPlacement>& placements,
                               double dx, double dy);
// Sorts ascending and drops values within 0.0025 of the last value kept.
void sort_unique_offsets(std::vector<double>& values);

}  // namespace ryn
