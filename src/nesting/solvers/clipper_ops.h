#pragma once

// The polygon operations of the contour solvers that need robust clipping: growing a ring, the
// union of rings, the Minkowski sum behind the outside no-fit polygon, and the difference behind
// the placement worker's free regions. They run on Clipper's integer coordinates at 1000 units
// per inch (0.001-inch grid). The integer paths here are our own thin records, so callers never
// include the Clipper header; exceptions thrown by Clipper itself (for instance for coordinates
// outside its range) pass to the caller.

#include <cstdint>
#include <vector>

#include "nesting/polygon_geometry.h"

namespace ryn {

inline constexpr double kClipperUnitsPerInch = 1000.0;

struct ClipperPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;

  bool operator==(const ClipperPoint&) const = default;
};
using ClipperPath = std::vector<ClipperPoint>;
using ClipperPaths = std::vector<ClipperPath>;

// Rounds half up with a small relative allowance; a non-finite value gives 0.
std::int64_t to_clipper_coordinate(double v);
// Finite points only; a last point equal to the first is dropped.
ClipperPath to_clipper_path(const NestPolygon& ring);
// Back to inches, cleaned.
NestPolygon from_clipper_path(const ClipperPath& path);

// A ring with at least 3 points and negative area comes back reversed.
NestPolygon orient_polygon_ccw(const NestPolygon& ring);

// The ring grown (distance > 0) or shrunk by `distance` inches, counter-clockwise; the cleaned
// input when nothing usable results.
NestPolygon clipper_offset_ring(const NestPolygon& ring, double distance);
// The non-zero union; outer boundaries counter-clockwise, holes clockwise; empty when nothing
// results.
NestPolygonSet clipper_union_rings(const NestPolygonSet& rings);
// Positions of b's first vertex at which b touches a from outside: the outer boundary of the sum
// (counter-clockwise), then one clockwise ring per pocket of a in which b fits whole; empty when
// nothing results. Never a path that joins the outer boundary and a hole.
NestPolygonSet outside_nfp_by_minkowski(const NestPolygon& a, const NestPolygon& b);

// Every ring moved inwards by `distance` inches (mitred corners) on a grid of a millionth of an
// inch, counter-clockwise; a ring that would vanish is kept as it is. The placement worker tests
// a candidate with these rings, so that contact within the solver's grid is not a collision.
NestPolygonSet inset_rings_finely(const NestPolygonSet& rings, double distance);

// Clipper's polygon cleaning and area on our paths (used by the placement worker's geometry).
void clipper_clean_paths(ClipperPaths& paths, double distance);
double clipper_path_area(const ClipperPath& path);
// Non-zero union of closed subject paths; false when Clipper reports failure.
bool clipper_union_paths(const ClipperPaths& subjects, ClipperPaths& out);
// Non-zero difference subjects - clips; false when Clipper reports failure.
bool clipper_difference_paths(const ClipperPaths& subjects, const ClipperPaths& clips,
                              ClipperPaths& out);

}  // namespace ryn
