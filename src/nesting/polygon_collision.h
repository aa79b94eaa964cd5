#pragma once

// Predicates that keep placed material apart: segment tests, the overlap of two rings (with a
// variant for callers that already know bounds and orientation), the overlap of two polygons with
// holes, the spacing of two rings against a gap, the validity of a polygon with holes and the
// collision of two placed copies.
//
// Overlap means that the interiors share area; rings that only touch along an edge or at a point
// do not overlap (keeping them apart is the spacing test's business). Every test answers true or
// false and never fails: degenerate input answers false.

#include <cstdint>

#include "nesting/contour_records.h"

namespace ryn {

bool segment_boxes_separated(NestPoint p1, NestPoint p2, NestPoint q1, NestPoint q2, double margin,
                             double tol);
// A proper crossing; an end on (or within tol of) the other segment's line never crosses.
bool segments_cross(NestPoint p1, NestPoint p2, NestPoint q1, NestPoint q2, double tol);
// Collinear overlap of positive length, measured along the first segment.
bool segments_overlap_collinear(NestPoint p1, NestPoint p2, NestPoint q1, NestPoint q2, double tol);

// The rings are used as passed; the caller supplies their bounds and orientation signs.
bool rings_overlap_prepared(const NestPolygon& a, const PolygonBounds& bounds_a, int sign_a,
                            const NestPolygon& b, const PolygonBounds& bounds_b, int sign_b,
                            double tol);
// The same test on cleaned rings with derived bounds and signs.
bool polygons_overlap(const NestPolygon& a, const NestPolygon& b, double tol);

NestPolygonSet make_ring_list(const NestPolygon& ring, const NestPolygonSet& set);
bool any_sample_point_inside(const NestPolygonSet& rings, const NestPolygon& outer,
                             const NestPolygonSet& holes);
// Material of two polygons with holes overlaps.
bool shapes_overlap(const NestPolygon& outer_a, const NestPolygonSet& holes_a,
                    const NestPolygon& outer_b, const NestPolygonSet& holes_b, double tol);

// The rings cross, touch or come closer than gap - 1e-9; always false for a gap of 1e-9 or less.
bool rings_closer_than(const NestPolygon& a, const NestPolygon& b, double gap);

bool is_valid_polygon_with_holes(const NestPolygon& outer, const NestPolygonSet& holes);

NestPolygonSet placement_collision_rings(const ContourPlacement& placement);
bool placements_collide(const ContourPlacement& a, const ContourPlacement& b, double gap);

}  // namespace ryn
