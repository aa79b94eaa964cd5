/*
 * Pins down when polygons count as overlapping, as closer than a gap, or as a valid outer ring
 * with holes, using small squares whose answers can be worked out by hand. The helpers build
 * rings, derive the bounds and winding signs that the prepared overlap test expects from its
 * caller, and wrap a ring as a placement. The same geometry is then asked about at several levels:
 * segments, rings, shapes with holes and placements. Mere contact along an edge or at a corner is
 * the case that most tables probe, with 1e-9 as the overlap tolerance.
 */
#include "nesting/polygon_collision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nesting/contour_records.h"

namespace ryn {
namespace {

// The corners run so that a positive size gives a positive signed area; square(0, 0, 2) has area
// 4. The first corner is not repeated, as the closing edge is implied.
NestPolygon square(double x, double y, double size) {
  return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

// Works on its own copy, so the caller's ring keeps its order. The outline is unchanged and only
// the sign of its area flips.
NestPolygon reversed(NestPolygon ring) { return {ring.rbegin(), ring.rend()}; }

// Bounds and sign are derived here from the very rings that are passed on, so the three arguments
// for one ring cannot disagree.
bool prepared(const NestPolygon& a, const NestPolygon& b) {
  return rings_overlap_prepared(a, polygon_bounds(a), orientation_sign(ring_signed_area(a)), b,
                                polygon_bounds(b), orientation_sign(ring_signed_area(b)), 1e-9);
}

struct OverlapCase {
  std::string name;
  NestPolygon a;
  NestPolygon b;
  bool overlap;
};

// Every ring overlap test must agree on these: touching is not overlapping.
TEST(PolygonCollision, OverlapTable) {
  const NestPolygon unit = square(0, 0, 1);
  // A diamond whose vertices are the midpoints of the unit square's sides: no edge crosses,
  // no vertex is strictly inside the other, yet the diamond lies in the square.
  const NestPolygon diamond = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
  // The last case needs more than crossing and vertex tests. The second square spans x 0.5 to 1.5,
  // so its top and bottom edges run along those of the unit square, no edges cross properly and no
  // vertex is strictly inside the other ring. Only the shared collinear stretches reveal the
  // overlap. The reversed cases check that winding does not change the answer.
  const std::vector<OverlapCase> cases = {
      {"side by side sharing an edge", unit, square(1, 0, 1), false},
      {"corner to corner", unit, square(1, 1, 1), false},
      {"apart", unit, square(3, 0, 1), false},
      {"identical", unit, unit, true},
      {"same square reversed", unit, reversed(unit), true},
      {"small inside big", square(0, 0, 4), square(1, 1, 1), true},
      {"crossing", unit, square(0.5, 0.5, 1), true},
      {"inscribed diamond", unit, diamond, true},
      {"inscribed diamond reversed", reversed(diamond), unit, true},
      {"half-overlapping along a shared line", unit, square(0.5, 0, 1), true},
  };
  for (const OverlapCase& c : cases) {
    // All three entry points get the same pair and tolerance. With empty hole sets, shapes_overlap
    // has to reduce to the plain ring answer.
    EXPECT_EQ(prepared(c.a, c.b), c.overlap) << "prepared: " << c.name;
    EXPECT_EQ(polygons_overlap(c.a, c.b, 1e-9), c.overlap) << "polygons: " << c.name;
    EXPECT_EQ(shapes_overlap(c.a, {}, c.b, {}, 1e-9), c.overlap) << "shapes: " << c.name;
  }
}

TEST(PolygonCollision, ZeroSignTurnsOffTheCollinearRule) {
  // Both rings lie on y = 0 and have zero area. They share the stretch from x 0.5 to 2, yet the
  // answer is false, because a ring without a winding has no interior side to compare along a
  // shared line.
  const NestPolygon flat_a = {{0, 0}, {1, 0}, {2, 0}};
  const NestPolygon flat_b = {{0.5, 0}, {1.5, 0}, {2.5, 0}};
  EXPECT_FALSE(prepared(flat_a, flat_b));
  // Identical flat rings: every vertex on the other's boundary and equal areas.
  EXPECT_TRUE(prepared(flat_a, flat_a));
  // Invalid bounds or too few points answer false.
  EXPECT_FALSE(rings_overlap_prepared(square(0, 0, 1), PolygonBounds{}, 1, square(0, 0, 1),
                                      polygon_bounds(square(0, 0, 1)), 1, 1e-9));
  // Two points enclose nothing, so the answer is false even though this segment is the square's
  // diagonal.
  EXPECT_FALSE(polygons_overlap({{0, 0}, {1, 1}}, square(0, 0, 1), 1e-9));
}

TEST(PolygonCollision, SegmentPredicates) {
  EXPECT_TRUE(segments_cross({0, 0}, {2, 2}, {0, 2}, {2, 0}, 1e-9));
  EXPECT_FALSE(segments_cross({0, 0}, {2, 2}, {1, 1}, {2, 0}, 1e-9));  // end on the other
  // The second segment meets the line of the first at x = 2, one unit past its end at x = 1.
  EXPECT_FALSE(segments_cross({0, 0}, {1, 0}, {2, -1}, {2, 1}, 1e-9));
  EXPECT_TRUE(segments_overlap_collinear({0, 0}, {2, 0}, {1, 0}, {3, 0}, 1e-9));
  EXPECT_FALSE(segments_overlap_collinear({0, 0}, {1, 0}, {1, 0}, {2, 0}, 1e-9));  // a point
  EXPECT_FALSE(segments_overlap_collinear({0, 0}, {2, 0}, {1, 1}, {3, 1}, 1e-9));
  // The boxes are 0.5 apart in x, from 1 to 1.5. That separates them for a margin of 0 but not for
  // 0.6.
  EXPECT_TRUE(segment_boxes_separated({0, 0}, {1, 0}, {1.5, 0}, {2, 0}, 0, 1e-9));
  EXPECT_FALSE(segment_boxes_separated({0, 0}, {1, 0}, {1.5, 0}, {2, 0}, 0.6, 1e-9));
}

TEST(PolygonCollision, SpacingAgainstTheGap) {
  struct Case {
    std::string name;
    NestPolygon b;
    double gap;
    bool closer;
  };
  // The gap comparison is strict: a distance of exactly 0.5 is not closer than 0.5. Crossing rings
  // count as closer for a gap of 0.1 but not for 1e-9, so this function cannot stand in for an
  // overlap test when the gap is practically zero.
  const NestPolygon a = square(0, 0, 1);
  const std::vector<Case> cases = {
      {"touching, gap 0.5", square(1, 0, 1), 0.5, true},
      {"touching, gap 0", square(1, 0, 1), 0.0, false},
      {"0.5 apart, gap 0.5", square(1.5, 0, 1), 0.5, false},
      {"0.4 apart, gap 0.5", square(1.4, 0, 1), 0.5, true},
      {"crossing, gap 1e-9", square(0.5, 0.5, 1), 1e-9, false},
      {"crossing, gap 0.1", square(0.5, 0.5, 1), 0.1, true},
      // Corner to corner: the distance is the diagonal offset times sqrt(2).
      {"corners 0.509 apart, gap 0.5", square(1.36, 1.36, 1), 0.5, false},
      {"corners 0.481 apart, gap 0.5", square(1.34, 1.34, 1), 0.5, true},
  };
  for (const Case& c : cases) EXPECT_EQ(rings_closer_than(a, c.b, c.gap), c.closer) << c.name;
  // An empty ring has no edges to measure from, so it is closer to nothing, whatever the gap.
  EXPECT_FALSE(rings_closer_than({}, a, 1.0));
}

TEST(PolygonCollision, HolesInShapesOverlap) {
  const NestPolygon frame = square(0, 0, 10);
  // The hole spans 2 to 8 on both axes, leaving a band of material 2 wide. A square from 3 to 5
  // therefore lies wholly in the hole, and swapping the arguments must not change that.
  const NestPolygonSet hole = {square(2, 2, 6)};
  EXPECT_FALSE(shapes_overlap(frame, hole, square(3, 3, 2), {}, 1e-9));
  EXPECT_FALSE(shapes_overlap(square(3, 3, 2), {}, frame, hole, 1e-9));
  EXPECT_TRUE(shapes_overlap(frame, hole, square(1, 3, 2), {}, 1e-9));      // crosses the hole edge
  EXPECT_TRUE(shapes_overlap(frame, hole, square(0.5, 0.5, 1), {}, 1e-9));  // in the material
  // Exactly filling the hole: every sample of the plug lies on the hole's boundary or inside it.
  EXPECT_FALSE(shapes_overlap(frame, hole, square(2, 2, 6), {}, 1e-9));
  EXPECT_FALSE(any_sample_point_inside({square(3, 3, 1)}, frame, hole));
  EXPECT_TRUE(any_sample_point_inside({square(0.2, 0.2, 1)}, frame, hole));
}

TEST(PolygonCollision, ValidPolygonWithHoles) {
  struct Case {
    std::string name;
    NestPolygonSet holes;
    bool valid;
  };
  const NestPolygon outer = square(0, 0, 10);
  // Contact is judged differently by partner: two holes may share the edge x = 4, but a hole with
  // a vertex on the outer ring is rejected. The hole poking out reaches 12 while the outer ring
  // ends at 10.
  const std::vector<Case> cases = {
      {"no holes", {}, true},
      {"one hole inside", {square(2, 2, 2)}, true},
      {"hole touching the outer ring at a vertex", {{{0, 0}, {3, 1}, {1, 3}}}, false},
      {"hole of two points", {{{1, 1}, {2, 2}}}, false},
      {"two overlapping holes", {square(2, 2, 3), square(3, 3, 3)}, false},
      {"two holes sharing an edge", {square(2, 2, 2), square(4, 2, 2)}, true},
      {"hole poking out", {square(8, 8, 4)}, false},
      {"self-crossing hole", {{{1, 1}, {3, 3}, {3, 1}, {1, 2}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_polygon_with_holes(outer, c.holes), c.valid) << c.name;
  }
  // The outer ring itself crosses here, which is enough to fail without holes.
  EXPECT_FALSE(is_valid_polygon_with_holes({{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {}));
}

ContourPlacement placement_of(NestPolygon ring) {
  ContourPlacement p;
  // The bounds must be taken before the ring is moved from on the next line.
  p.bounds = polygon_bounds(ring);
  p.contour = std::move(ring);
  return p;
}

TEST(PolygonCollision, PlacementsCollide) {
  const ContourPlacement a = placement_of(square(0, 0, 1));
  // Only the contour is set: the collision rings fall back to it.
  EXPECT_EQ(placement_collision_rings(a), NestPolygonSet{square(0, 0, 1)});
  EXPECT_TRUE(placements_collide(a, placement_of(square(0.5, 0, 1)), 0));
  EXPECT_FALSE(placements_collide(a, placement_of(square(1, 0, 1)), 0));
  EXPECT_TRUE(placements_collide(a, placement_of(square(1.4, 0, 1)), 0.5));
  EXPECT_FALSE(placements_collide(a, placement_of(square(1.6, 0, 1)), 0.5));

  // The rings still overlap from x 0.5 to 1, so the false answer comes from the invalid bounds
  // alone.
  ContourPlacement no_bounds = placement_of(square(0.5, 0, 1));
  no_bounds.bounds = {};
  EXPECT_FALSE(placements_collide(a, no_bounds, 0));

  ContourPlacement with_sets = placement_of(square(9, 9, 1));
  with_sets.outer_rings = {square(0.5, 0, 1)};
  // The bounds have to follow the rings in use; those of the contour at (9, 9) would lie far from
  // a.
  with_sets.bounds = polygon_bounds(with_sets.outer_rings[0]);
  EXPECT_TRUE(placements_collide(a, with_sets, 0));  // outer rings beat the contour
  // The overall bounds still cover x 0.5 to 1.5 and so overlap a. The false answer must therefore
  // come from the collision rings, whose bounds are kept in a parallel list.
  with_sets.collision_rings = {square(5, 5, 1)};
  with_sets.ring_bounds = {polygon_bounds(square(5, 5, 1))};
  EXPECT_FALSE(placements_collide(a, with_sets, 0));  // collision rings beat both
}

TEST(PolygonCollision, RingList) {
  // The outer ring comes first, so hole i is found at index i + 1. The empty hole keeps its slot,
  // which keeps that mapping intact.
  const NestPolygonSet list = make_ring_list(square(0, 0, 1), {square(5, 5, 1), {}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], square(5, 5, 1));
  EXPECT_TRUE(list[2].empty());
}

}  // namespace
}  // namespace ryn
