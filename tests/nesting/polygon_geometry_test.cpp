/*
 * Fixes the numeric rules of the polygon helpers: cleaning, area, bounds, point and segment tests,
 * simplicity, rotation and simplification. Many of the inputs sit just on one side of a tolerance,
 * so a changed comparison or order of steps shows up as a failure. The functions differ in whether
 * they clean their input first, and several tests run the cleaning and the raw variant on the same
 * points to hold that difference in place. NaN and infinite coordinates run through the tests,
 * since each helper has its own way of treating them.
 */
#include "nesting/polygon_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ryn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const NestPolygon kUnitSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

struct CleanCase {
  std::string name;
  NestPolygon input;
  NestPolygon expected;
};

// Points are compared exactly, so the survivors must be unchanged copies of input points. In the
// first case (1, 5e-10) is within 1e-9 of the kept (1, 0) and goes. In the last case (-0.9e-9, 0)
// is 1.8e-9 from its predecessor and survives the pass, then goes for being 0.9e-9 from the first
// point. That leaves (0.9e-9, 0) at the end, just as near to the first point, and it stays.
TEST(PolygonGeometry, CleanPolygonTable) {
  const std::vector<CleanCase> cases = {
      {"near duplicate and closing point go",
       {{0, 0}, {1, 0}, {1, 0.0000000005}, {1, 1}, {0, 1}, {0, 0}},
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"non-finite points dropped",
       {{0, 0}, {kNaN, 1}, {1, 0}, {1, kInf}, {1, 1}},
       {{0, 0}, {1, 0}, {1, 1}}},
      {"two distinct points stay", {{0, 0}, {1, 0}}, {{0, 0}, {1, 0}}},
      // Each step is below the tolerance of the last kept point only for the first one: the
      // drift is measured from the kept point, so 0.6e-9 + 0.6e-9 is kept.
      {"drift measured from last kept point",
       {{0, 0}, {0.6e-9, 0}, {1.2e-9, 0}, {5, 0}, {5, 5}},
       {{0, 0}, {1.2e-9, 0}, {5, 0}, {5, 5}}},
      // The new last point after the closing rule is not compared with the first again.
      {"closing rule applies once",
       {{0, 0}, {1, 0}, {1, 1}, {0.9e-9, 0}, {-0.9e-9, 0}},
       {{0, 0}, {1, 0}, {1, 1}, {0.9e-9, 0}}},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(clean_polygon(c.input), c.expected) << c.name;
  }
  // Cleaning a set also drops rings left with fewer than three points, although clean_polygon
  // itself returns two points happily. The third ring loses its closing point and stays with
  // three.
  const NestPolygonSet set = {kUnitSquare, {{0, 0}, {1, 1}}, {{2, 2}, {3, 2}, {3, 3}, {2, 2}}};
  const NestPolygonSet cleaned = clean_polygon_set(set);
  ASSERT_EQ(cleaned.size(), 2u);
  EXPECT_EQ(cleaned[1].size(), 3u);
}

TEST(PolygonGeometry, AreaAndBounds) {
  const NestPolygon rect = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  const NestPolygon reversed(rect.rbegin(), rect.rend());
  EXPECT_DOUBLE_EQ(polygon_signed_area(rect), 2.0);
  EXPECT_DOUBLE_EQ(polygon_signed_area(reversed), -2.0);
  // (1, 1e-10) is a near-duplicate of (1, 0) and goes in cleaning; the raw ring keeps it.
  EXPECT_DOUBLE_EQ(polygon_signed_area({{0, 0}, {1, 0}, {1, 1e-10}}), 0.0);
  // The raw triangle has base 1 and height 1e-10, hence half of 1e-10. The cleaning variant above
  // is left with two points and reports 0.
  EXPECT_DOUBLE_EQ(ring_signed_area({{0, 0}, {1, 0}, {1, 1e-10}}), 0.5e-10);
  EXPECT_DOUBLE_EQ(polygon_signed_area({{0, 0}, {1, 0}, {0, 0}}), 0.0);
  EXPECT_DOUBLE_EQ(ring_signed_area({{0, 0}, {2, 0}}), 0.0);
  // Without cleaning, the NaN vertex carries through to the result, so callers of the raw function
  // have to cope with a non-finite area.
  EXPECT_FALSE(std::isfinite(ring_signed_area({{0, 0}, {2, 0}, {kNaN, 1}})));

  // A point counts only when both coordinates are finite: the 2 in (2, inf) does not make the
  // bounds valid. Invalid bounds equal the default ones and report zero area.
  const PolygonBounds none = polygon_bounds({{kNaN, 1}, {2, kInf}});
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none, PolygonBounds{});
  EXPECT_DOUBLE_EQ(none.area(), 0.0);

  const NestPolygon box = make_rectangle_polygon(3, 2);
  EXPECT_DOUBLE_EQ(polygon_signed_area(box), 6.0);
  EXPECT_EQ(polygon_bounds(box), (PolygonBounds{0, 0, 3, 2, true}));
  // The ring holding only a NaN point adds nothing, and (-1, 5) widens the box to x -1 and y 5.
  // The 9 in (inf, 9) is ignored with its point, so the result is 4 wide and 5 high.
  const PolygonBounds set = polygon_set_bounds({{{kNaN, 0}}, box, {{-1, 5}, {kInf, 9}}});
  EXPECT_EQ(set, (PolygonBounds{-1, 0, 3, 5, true}));
  EXPECT_DOUBLE_EQ(set.width(), 4.0);
  EXPECT_DOUBLE_EQ(set.height(), 5.0);
  EXPECT_DOUBLE_EQ(set.area(), 20.0);
}

// The expected answers differ only for points taken to be on the boundary: mode 1 counts those as
// inside and mode 0 does not.
struct InsideCase {
  std::string name;
  NestPolygon ring;
  NestPoint point;
  bool mode1;
  bool mode0;
};

TEST(PolygonGeometry, PointInPolygonBoundaryModes) {
  // The cross product grows with edge length, so the same tolerance means different distances. For
  // the 10-long edge it is 10 * 2e-10 = 2e-9, above 1e-9, so the point is plainly inside in both
  // modes. For the tiny edge it is 0.001 * 5e-7 = 5e-10, so a point much farther away still counts
  // as on the boundary.
  const std::vector<InsideCase> cases = {
      {"on an edge", kUnitSquare, {1, 0.5}, true, false},
      {"at a vertex", kUnitSquare, {0, 0}, true, false},
      {"inside", kUnitSquare, {0.5, 0.5}, true, true},
      {"outside", kUnitSquare, {1.5, 0.5}, false, false},
      {"NaN point", kUnitSquare, {kNaN, 0.5}, false, false},
      {"degenerate ring", {{0, 0}, {1, 1}}, {0.5, 0.5}, false, false},
      // The boundary tolerance applies to the raw cross product.
      {"2e-10 off a long edge", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {5, 2e-10}, true, true},
      {"3.5e-7 off a tiny edge",
       {{0, 0}, {0.001, 0.001}, {0, 0.002}, {-0.001, 0.001}},
       {0.0005, 0.0005005},
       true,
       false},
  };
  for (const InsideCase& c : cases) {
    EXPECT_EQ(point_in_polygon(c.ring, c.point, 1), c.mode1) << c.name;
    EXPECT_EQ(point_in_polygon(c.ring, c.point, 0), c.mode0) << c.name;
    EXPECT_EQ(point_in_ring(c.ring, c.point, 1), c.mode1) << c.name;
  }
  EXPECT_TRUE(point_on_segment({0.0005, 0.0005005}, {0, 0}, {0.001, 0.001}, 1e-9));
  EXPECT_FALSE(point_on_segment({5, 2e-10}, {0, 0}, {10, 0}, 1e-9));
  // point_in_ring does not clean: a NaN vertex poisons the crossing pass but not the call.
  EXPECT_FALSE(point_in_ring({{0, 0}, {1, 0}}, {0.5, 0}, 1));
}

TEST(PolygonGeometry, SegmentDistance) {
  // The first foot falls within the segment. The next two are clamped to an end: (3, 0) is 2 from
  // (1, 0), and (-4, 4) is 3 and 4 from (-1, 0), giving 25. The last segment is almost a point,
  // and the distance must still come out as 3 squared.
  EXPECT_DOUBLE_EQ(point_segment_distance_squared({0, 1}, {-1, 0}, {1, 0}), 1.0);
  EXPECT_DOUBLE_EQ(point_segment_distance_squared({3, 0}, {-1, 0}, {1, 0}), 4.0);
  EXPECT_DOUBLE_EQ(point_segment_distance_squared({-4, 4}, {-1, 0}, {1, 0}), 25.0);
  EXPECT_DOUBLE_EQ(point_segment_distance_squared({0, 3}, {0, 0}, {1e-10, 0}), 9.0);
}

TEST(PolygonGeometry, SimplicityTable) {
  struct Case {
    std::string name;
    NestPolygon ring;
    bool simple;
  };
  // Simple means more than free of crossings. The fourth ring fails because its vertex (2, 0)
  // rests on the first edge, and the thin rectangle fails for its tiny area alone.
  const std::vector<Case> cases = {
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}, true},
      {"square", kUnitSquare, true},
      {"crossed ring", {{0, 0}, {2, 2}, {2, 0}, {0, 1}}, false},
      {"non-adjacent edges meet at a point", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}, false},
      {"area 1e-10", {{0, 0}, {1, 0}, {1, 1e-10}, {0, 1e-10}}, false},
      {"two points", {{0, 0}, {1, 0}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_simple_polygon(c.ring), c.simple) << c.name;
  // A crossed ring can still have a sizeable signed area: the cross products add up to -4 + 2 =
  // -2, half of which is -1. Area alone therefore cannot expose the crossing.
  EXPECT_DOUBLE_EQ(polygon_signed_area({{0, 0}, {2, 2}, {2, 0}, {0, 1}}), -1.0);
}

TEST(PolygonGeometry, RotationNormalisationAndRotate) {
  // Results lie from 0 up to but not including 360. Snapping to 0 happens just below a full turn,
  // so -1e-12 becomes 0 while 1e-12 is kept as it is. Non-finite angles become 0.
  const std::vector<std::pair<double, double>> cases = {
      {-90, 270}, {360, 0},  {720, 0}, {-1e-12, 0},    {359.9999999995, 0},
      {kNaN, 0},  {kInf, 0}, {45, 45}, {1e-12, 1e-12}, {-450, 270}};
  for (const auto& [in, out] : cases) {
    EXPECT_DOUBLE_EQ(normalize_rotation_degrees(in), out) << in;
  }
  // A non-finite point stays in its slot, so indices still match the input.
  const NestPolygon r = rotate_polygon({{1, 0}, {kNaN, 0}}, 90, {0, 0});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[0].x, 0.0, 1e-15);
  EXPECT_NEAR(r[0].y, 1.0, 1e-15);
  EXPECT_FALSE(std::isfinite(r[1].x));
  const NestPolygon about = rotate_polygon({{2, 1}}, 180, {1, 1});
  EXPECT_NEAR(about[0].x, 0.0, 1e-15);
  EXPECT_NEAR(about[0].y, 1.0, 1e-15);

  // Transforms keep empty rings and order.
  const NestPolygonSet moved = rotate_translate_polygon_set({{}, kUnitSquare}, 90, 5, 0);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_TRUE(moved[0].empty());
  EXPECT_NEAR(moved[1][1].x, 5.0, 1e-15);
  EXPECT_NEAR(moved[1][1].y, 1.0, 1e-15);
  EXPECT_EQ(translate_polygon_set({{}, {{1, 1}}}, 1, 2), (NestPolygonSet{{}, {{2, 3}}}));
}

TEST(PolygonGeometry, Simplification) {
  // A noisy square: mid-edge points off by at most 0.01.
  const NestPolygon noisy = {{0, 0}, {1, 0.01}, {2, 0}, {2.01, 1},
                             {2, 2}, {1, 1.99}, {0, 2}, {-0.01, 1}};
  // A zero tolerance means cleaning only. At 0.05 the mid-edge points, 0.01 off, go and the
  // corners remain; at 0.005 they are too far off to drop.
  EXPECT_EQ(simplify_polygon(noisy, 0, true), clean_polygon(noisy));
  EXPECT_EQ(simplify_polygon(noisy, 0.05, true), (NestPolygon{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  EXPECT_EQ(simplify_polygon(noisy, 0.005, true), noisy);

  // Open mode keeps both ends of the implied closing edge.
  const NestPolygon line = {{0, 0}, {1, 0.01}, {2, 0}, {3, 5}};
  EXPECT_EQ(simplify_polyline(line, 0.1), (NestPolygon{{0, 0}, {2, 0}, {3, 5}}));
  EXPECT_EQ(simplify_polygon(line, 0.1, false), (NestPolygon{{0, 0}, {2, 0}, {3, 5}}));

  // A thin sliver whose simplification would lose all its area falls back to the input.
  const NestPolygon sliver = {{0, 0}, {5, 0.001}, {10, 0}, {5, 0.002}};
  EXPECT_EQ(simplify_polygon(sliver, 0.1, true), sliver);
  // Triangles stay as they are.
  const NestPolygon tri = {{0, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(simplify_polygon(tri, 10, true), tri);
}

}  // namespace
}  // namespace ryn
