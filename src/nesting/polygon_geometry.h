#pragma once

// Planar geometry under every contour road of nesting: points, open rings, ring sets and bounds,
// and pure functions that clean, measure, test, transform and simplify rings. Lengths are inches;
// x runs across the sheet, y along the roll. A ring is open (the closing edge is implied) and may
// run either way; the sign of polygon_signed_area tells which (positive: counter-clockwise with
// x right and y up).
//
// Tolerances are part of the contract because the placement solvers depend on them: 1e-9 for
// coincident coordinates and zero area; cross products of the boundary and simplicity tests are
// compared with 1e-9 as they are, never divided by an edge length (so that tolerance is in square
// inches); a segment of squared length 1e-18 or less is a single point.

#include <vector>

namespace ryn {

struct NestPoint {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const NestPoint&) const = default;
};

using NestPolygon = std::vector<NestPoint>;
using NestPolygonSet = std::vector<NestPolygon>;

// Bounds of finite points only; with no finite point it is invalid and all zero.
struct PolygonBounds {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  bool valid = false;

  double width() const { return valid ? max_x - min_x : 0.0; }
  double height() const { return valid ? max_y - min_y : 0.0; }
  double area() const { return valid ? (max_x - min_x) * (max_y - min_y) : 0.0; }

  bool operator==(const PolygonBounds&) const = default;
};

inline constexpr double kGeometryEpsilon = 1e-9;

// Drops non-finite points and points within 1e-9 of the last kept point, then a closing point
// equal to the first.
NestPolygon clean_polygon(const NestPolygon& ring);
// The cleaned rings that keep at least 3 points, in input order.
NestPolygonSet clean_polygon_set(const NestPolygonSet& rings);

// Shoelace area of the cleaned ring; 0 below 3 points.
double polygon_signed_area(const NestPolygon& ring);
// Shoelace area of the ring as given; 0 below 3 points, non-finite with a non-finite point.
double ring_signed_area(const NestPolygon& ring);
// +1 above 1e-9, -1 below -1e-9, otherwise 0.
int orientation_sign(double signed_area);

PolygonBounds polygon_bounds(const NestPolygon& ring);
PolygonBounds polygon_set_bounds(const NestPolygonSet& rings);
// The smallest bounds holding both; an invalid side is ignored.
PolygonBounds unite_bounds(const PolygonBounds& a, const PolygonBounds& b);

double point_segment_distance_squared(NestPoint p, NestPoint a, NestPoint b);
bool point_on_segment(NestPoint p, NestPoint a, NestPoint b, double tolerance);

// Boundary mode 1 counts the boundary as inside; any other mode as outside.
bool point_in_polygon(const NestPolygon& ring, NestPoint point, int boundary_mode);
bool point_in_ring(const NestPolygon& ring, NestPoint point, int boundary_mode);

bool is_simple_polygon(const NestPolygon& ring);
// The crossing-or-touching rule of is_simple_polygon for one edge pair p-s, q-r.
bool edges_cross_or_touch(NestPoint p, NestPoint s, NestPoint q, NestPoint r);

NestPolygon make_rectangle_polygon(double width, double height);
double normalize_rotation_degrees(double angle);

NestPolygon rotate_polygon(const NestPolygon& ring, double angle_degrees, NestPoint pivot);
NestPolygonSet rotate_translate_polygon_set(const NestPolygonSet& rings, double angle_degrees,
                                            double dx, double dy);
NestPolygon translate_polygon(const NestPolygon& ring, double dx, double dy);
NestPolygonSet translate_polygon_set(const NestPolygonSet& rings, double dx, double dy);

// Douglas-Peucker over the ring as an open polyline; both ends always survive.
NestPolygon simplify_polyline(const NestPolygon& ring, double tolerance);
// Closed rings are simplified in two chains split at the point farthest from the first; a result
// that is not simple or loses its area falls back to the cleaned input.
NestPolygon simplify_polygon(const NestPolygon& ring, double tolerance, bool closed);

}  // namespace ryn
