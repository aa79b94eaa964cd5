#pragma once

// Growing solver rings by half the gap, so that two grown rings that touch leave the whole gap
// between the outlines they came from. The Clipper offset is tried first; rings whose edges are
// all axis-parallel fall back to an exact mitre offset in doubles (which also works below
// Clipper's 0.001-inch grid). A result must pass strict acceptance tests; otherwise the ring is
// used ungrown rather than distorted.

#include "nesting/polygon_geometry.h"

namespace ryn {

// The grown ring, clockwise; the ungrown ring (clockwise) when no growth is acceptable; the
// collinear-cleaned input unchanged for a distance of 1e-8 or less or fewer than 3 vertices.
NestPolygon grow_solver_ring(const NestPolygon& ring, double distance);
// The accepted Clipper offset, clockwise, or an empty ring.
NestPolygon grow_ring_with_clipper(const NestPolygon& ring, double distance);
// The accepted mitre offset with the input's orientation, or the collinear-cleaned input.
NestPolygon grow_rectilinear_ring(const NestPolygon& ring, double distance);

// Every edge, the closing one included, axis-parallel with non-zero length (1e-8).
bool is_rectilinear_ring(const NestPolygon& ring);

}  // namespace ryn
