#include "nesting/solvers/clipper_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nesting/solvers/solver_ring_growth.h"

namespace ryn {
namespace {

NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// Same ring up to the starting vertex, within a tolerance.
bool same_ring(const NestPolygon& a, const NestPolygon& b, double tol = 1e-9) {
  if (a.size() != b.size()) return false;
  for (std::size_t shift = 0; shift < a.size(); ++shift) {
    bool all = true;
    for (std::size_t i = 0; i < a.size() && all; ++i) {
      const NestPoint& p = a[(i + shift) % a.size()];
      all = std::abs(p.x - b[i].x) <= tol && std::abs(p.y - b[i].y) <= tol;
    }
    if (all) return true;
  }
  return false;
}

TEST(ClipperOps, CoordinateConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {1.0, 1000},
      {0.0005, 1},
      {0.00049, 0},
      {-0.0005, 0},
      {-0.0015, -1},
      {nan, 0},
      {inf, 0},
      {-inf, 0},
      {23.0, 23000},
      // Halves go up, also when the product lands a rounding error away from the half.
      {0.0035, 4},
      {-2.0004, -2000}};
  for (const auto& [in, out] : cases) EXPECT_EQ(to_clipper_coordinate(in), out) << in;

  EXPECT_EQ(to_clipper_path({{0, 0}, {1, 0}, {1, 1}, {0, 0}}),
            (ClipperPath{{0, 0}, {1000, 0}, {1000, 1000}}));
  EXPECT_EQ(to_clipper_path({{0, 0}, {nan, 0}, {1, 1}}), (ClipperPath{{0, 0}, {1000, 1000}}));
  // Other duplicates stay.
  EXPECT_EQ(to_clipper_path({{0, 0}, {0, 0}, {1, 1}}).size(), 3u);
  EXPECT_EQ(from_clipper_path({{0, 0}, {0, 0}, {1500, 250}}), (NestPolygon{{0, 0}, {1.5, 0.25}}));
}

TEST(ClipperOps, OffsetRing) {
  // Rectilinear: mitre joins keep the corners sharp.
  const NestPolygon grown = clipper_offset_ring(rect(0, 0, 1, 1), 0.25);
  EXPECT_TRUE(same_ring(grown, rect(-0.25, -0.25, 1.5, 1.5)));
  EXPECT_GT(polygon_signed_area(grown), 0);
  // The clockwise input comes back counter-clockwise as well.
  const NestPolygon cw = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  EXPECT_TRUE(same_ring(clipper_offset_ring(cw, 0.25), rect(-0.25, -0.25, 1.5, 1.5)));
  // Other rings use square joins: the corners are cut.
  const NestPolygon tri = {{0, 0}, {2, 0}, {0, 2}};
  const NestPolygon grown_tri = clipper_offset_ring(tri, 0.25);
  EXPECT_GT(grown_tri.size(), 3u);
  EXPECT_GT(polygon_signed_area(grown_tri), polygon_signed_area(tri));
  // Tiny distances and degenerate rings return the cleaned input.
  EXPECT_EQ(clipper_offset_ring(rect(0, 0, 1, 1), 1e-10), rect(0, 0, 1, 1));
  EXPECT_EQ(clipper_offset_ring({{0, 0}, {1, 1}}, 0.5), (NestPolygon{{0, 0}, {1, 1}}));
  // Shrinking works too.
  EXPECT_TRUE(same_ring(clipper_offset_ring(rect(0, 0, 2, 2), -0.5), rect(0.5, 0.5, 1, 1)));
}

TEST(ClipperOps, Union) {
  EXPECT_EQ(clipper_union_rings({rect(0, 0, 2, 2), rect(1, 1, 2, 2)}).size(), 1u);
  const NestPolygonSet two = clipper_union_rings({rect(0, 0, 1, 1), rect(3, 0, 1, 1)});
  ASSERT_EQ(two.size(), 2u);
  for (const NestPolygon& r : two) EXPECT_NEAR(std::abs(polygon_signed_area(r)), 1.0, 1e-9);
  EXPECT_TRUE(clipper_union_rings({{{0, 0}, {1, 1}}, {{0, 0}, {0.0001, 0}, {0, 0.0001}}}).empty());
  // A frame with a hole keeps the hole, clockwise.
  const NestPolygonSet frame =
      clipper_union_rings({rect(0, 0, 4, 1), rect(0, 3, 4, 1), rect(0, 0, 1, 4), rect(3, 0, 1, 4)});
  ASSERT_EQ(frame.size(), 2u);
  int holes = 0;
  for (const NestPolygon& r : frame) holes += polygon_signed_area(r) < 0 ? 1 : 0;
  EXPECT_EQ(holes, 1);
}

TEST(ClipperOps, OutsideNfp) {
  const NestPolygonSet nfp = outside_nfp_by_minkowski(rect(0, 0, 1, 1), rect(0, 0, 1, 1));
  ASSERT_EQ(nfp.size(), 1u);
  EXPECT_TRUE(same_ring(orient_polygon_ccw(nfp[0]), rect(-1, -1, 2, 2)));
  // The reference point is b's first vertex as given.
  const NestPolygonSet moved = outside_nfp_by_minkowski(rect(0, 0, 1, 1), rect(5, 5, 1, 1));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(same_ring(orient_polygon_ccw(moved[0]), rect(-1, -1, 2, 2)));
  const NestPolygonSet from_corner =
      outside_nfp_by_minkowski(rect(0, 0, 1, 1), {{1, 1}, {1, 0}, {0, 0}, {0, 1}});
  ASSERT_EQ(from_corner.size(), 1u);
  EXPECT_TRUE(same_ring(orient_polygon_ccw(from_corner[0]), rect(0, 0, 2, 2)));
  EXPECT_TRUE(outside_nfp_by_minkowski(rect(0, 0, 1, 1), {{0, 0}, {1, 1}}).empty());
}

TEST(RingGrowth, Table) {
  // Squares grow to sharp 1.5 x 1.5 squares, clockwise, whichever way they ran.
  for (const NestPolygon& square :
       {rect(0, 0, 1, 1), NestPolygon{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}) {
    const NestPolygon g = grow_solver_ring(square, 0.25);
    EXPECT_TRUE(same_ring(NestPolygon(g.rbegin(), g.rend()), rect(-0.25, -0.25, 1.5, 1.5)));
    EXPECT_LT(polygon_signed_area(g), 0);
  }
  // A triangle gets squared-off corners: 6 vertices, within 2 x 3 + 4.
  const NestPolygon tri = {{0, 0}, {2, 0}, {0, 2}};
  const NestPolygon gt = grow_solver_ring(tri, 0.1);
  EXPECT_EQ(gt.size(), 6u);
  EXPECT_LT(polygon_signed_area(gt), 0);
  // Distances at or below 1e-8 leave the collinear-cleaned ring, orientation unchanged.
  const NestPolygon with_mid = {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(grow_solver_ring(with_mid, 0), rect(0, 0, 1, 1));
  EXPECT_EQ(grow_solver_ring(with_mid, 1e-9), rect(0, 0, 1, 1));
  // A bow-tie and a zero-area ring stay ungrown.
  const NestPolygon bow = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
  EXPECT_NEAR(std::abs(polygon_signed_area(grow_solver_ring(bow, 0.1))),
              std::abs(polygon_signed_area(bow)), 1e-12);
  const NestPolygon thin = {{0, 0}, {1, 0}, {1, 5e-9}, {0, 5e-9}};
  EXPECT_NEAR(std::abs(polygon_signed_area(grow_solver_ring(thin, 0.1))), 5e-9, 1e-15);
}

TEST(RingGrowth, LShapeBelowTheClipperGridGrowsByMitre) {
  // Vertices on the 0.001-inch grid; 0.0004 inch is below it, so Clipper comes back unchanged.
  const NestPolygon l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  EXPECT_TRUE(grow_ring_with_clipper(l, 0.0004).empty());
  const NestPolygon mitre = grow_rectilinear_ring(l, 0.0004);
  const double d = 0.0004;
  const NestPolygon expected = {{-d, -d},       {2 + d, -d},    {2 + d, 1 + d},
                                {1 + d, 1 + d}, {1 + d, 2 + d}, {-d, 2 + d}};
  EXPECT_TRUE(same_ring(mitre, expected, 1e-12));
  EXPECT_GT(polygon_signed_area(mitre), 0);  // keeps the input's orientation
  const NestPolygon grown = grow_solver_ring(l, d);
  EXPECT_TRUE(same_ring(NestPolygon(grown.rbegin(), grown.rend()), expected, 1e-12));
  // Not rectilinear: the mitre path does not apply.
  const NestPolygon tri = {{0, 0}, {2, 0}, {0, 2}};
  EXPECT_EQ(grow_rectilinear_ring(tri, 0.1), tri);
}

}  // namespace
}  // namespace ryn
