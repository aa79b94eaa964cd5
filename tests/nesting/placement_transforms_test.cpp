/*
 * Checks how a placed contour copy is rotated and moved, and how bounds and lengths are read from
 * placements and sheets. A placement stores the same position several times, as rings, bounds,
 * render box and origin, so a transform has to change them all together. Most cases start from
 * sample_placement(), whose render box is larger than its contour, so a result shows which of the
 * two was used.
 */
#include "nesting/placement_transforms.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ryn {
namespace {

// The corners start at (x, y) and run round in a fixed order. Ring comparisons below are point by
// point, so the same rectangle from another starting corner would not be equal.
NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// A placed 2 x 1 copy at (3, 4) with a render box half an inch larger on each axis.
ContourPlacement sample_placement() {
  // The contour covers 3 to 5 by 4 to 5, the render box 3 to 5.5 by 4 to 5.5. The rotation starts
  // at 30, so adding an angle can be told from setting it.
  ContourPlacement p;
  p.copy_id = "a#1";
  p.part_id = "a";
  p.contour = rect(3, 4, 2, 1);
  p.outer_rings = {p.contour};
  p.preview_rings = {p.contour};
  p.collision_rings = {p.contour};
  p.holes = {rect(3.5, 4.25, 0.5, 0.5)};
  p.ring_signs = {1};
  p.bounds = polygon_bounds(p.contour);
  p.x = 3;
  p.y = 4;
  p.rotation = 30;
  p.box_x = 3;
  p.box_y = 4;
  p.box_w = 2.5;
  p.box_h = 1.5;
  p.ring_bounds = {p.bounds};
  return p;
}

// Compares exactly on purpose of the callers: a turn worked out through sine and cosine would
// leave small rounding errors, so equality shows the placement was not recomputed.
void expect_same(const ContourPlacement& a, const ContourPlacement& b) {
  EXPECT_EQ(a.contour, b.contour);
  EXPECT_EQ(a.outer_rings, b.outer_rings);
  EXPECT_EQ(a.preview_rings, b.preview_rings);
  EXPECT_EQ(a.collision_rings, b.collision_rings);
  EXPECT_EQ(a.holes, b.holes);
  EXPECT_EQ(a.bounds, b.bounds);
  EXPECT_EQ(a.ring_bounds, b.ring_bounds);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.rotation, b.rotation);
  EXPECT_EQ(a.box_x, b.box_x);
  EXPECT_EQ(a.box_y, b.box_y);
  EXPECT_EQ(a.box_w, b.box_w);
  EXPECT_EQ(a.box_h, b.box_h);
}

// Full turns must not add up in the stored angle either: it stays 30 and does not become 390.
TEST(PlacementTransforms, FullTurnsAndTinyAnglesLeaveThePlacementUntouched) {
  for (double degrees : {360.0, -720.0, 1e-10, 0.0}) {
    ContourPlacement p = sample_placement();
    rotate_placement(p, degrees);
    SCOPED_TRACE(degrees);
    expect_same(p, sample_placement());
  }
}

TEST(PlacementTransforms, QuarterTurnsSwapTheBox) {
  ContourPlacement p = sample_placement();
  // The turn is about the sheet origin, not the copy's centre: (x, y) goes to (-y, x). The new
  // lower corner of the box therefore comes from its old corner (3, 5.5), which lands on (-5.5,
  // 3).
  rotate_placement(p, 90);
  EXPECT_DOUBLE_EQ(p.rotation, 120);
  EXPECT_NEAR(p.box_w, 1.5, 1e-12);
  EXPECT_NEAR(p.box_h, 2.5, 1e-12);
  // (3, 4) turns to (-4, 3); the box (3..5.5, 4..5.5) to (-5.5..-4, 3..5.5).
  EXPECT_NEAR(p.x, -4, 1e-12);
  EXPECT_NEAR(p.y, 3, 1e-12);
  EXPECT_NEAR(p.box_x, -5.5, 1e-12);
  EXPECT_NEAR(p.box_y, 3, 1e-12);
  EXPECT_NEAR(p.bounds.min_x, -5, 1e-12);
  EXPECT_NEAR(p.bounds.max_y, 5, 1e-12);
  ASSERT_EQ(p.ring_bounds.size(), 1u);
  EXPECT_NEAR(p.ring_bounds[0].max_x, -4, 1e-12);
  rotate_placement(p, 90);
  EXPECT_DOUBLE_EQ(p.rotation, 210);
  EXPECT_NEAR(p.box_w, 2.5, 1e-12);
  EXPECT_NEAR(p.box_h, 1.5, 1e-12);
  ContourPlacement q = sample_placement();
  q.rotation = 0;
  rotate_placement(q, 90);
  rotate_placement(q, 90);
  EXPECT_DOUBLE_EQ(q.rotation, 180);
}

TEST(PlacementTransforms, Bounds) {
  ContourPlacement p = sample_placement();
  EXPECT_EQ(placement_box_bounds(p), (PolygonBounds{3, 4, 5.5, 5.5, true}));
  EXPECT_EQ(placement_footprint_bounds(p), (PolygonBounds{3, 4, 5.5, 5.5, true}));

  // A render box of 1e-10 counts as a box but not as a footprint.
  p.box_w = 1e-10;
  EXPECT_TRUE(placement_box_bounds(p).valid);
  // The width falls back to the contour's 2 in while the height still comes from the box, giving 5
  // by 5.5: each axis is decided separately.
  EXPECT_EQ(placement_footprint_bounds(p), (PolygonBounds{3, 4, 5, 5.5, true}));

  p.box_w = 0;
  p.box_h = 0;
  EXPECT_FALSE(placement_box_bounds(p).valid);
  EXPECT_EQ(placement_footprint_bounds(p), (PolygonBounds{3, 4, 5, 5, true}));
  p.x = std::numeric_limits<double>::quiet_NaN();
  p.ring_bounds.push_back({0, 0, 1, 9, true});
  // A NaN origin must not spread into the result. What remains is the union of the stored bounds,
  // 3 to 5 by 4 to 5 and 0 to 1 by 0 to 9.
  EXPECT_EQ(placement_footprint_bounds(p), (PolygonBounds{0, 0, 5, 9, true}));

  ContourPlacement bare;
  bare.ring_bounds = {{}, {1, 1, 2, 2, true}};
  // The invalid first entry is skipped; counting its zeros would pull the lower corner to (0, 0).
  EXPECT_EQ(placement_stored_bounds(bare), (PolygonBounds{1, 1, 2, 2, true}));
}

TEST(PlacementTransforms, TranslateKeepsInvalidBoundsInvalid) {
  ContourPlacement p;
  p.box_x = 1;
  p.ring_bounds = {{}, {0, 0, 1, 1, true}};
  translate_placement(p, 2, 3);
  EXPECT_EQ(p.bounds, PolygonBounds{});
  // Invalid bounds must stay equal to the default, so their coordinates may not be shifted either.
  EXPECT_EQ(p.ring_bounds[0], PolygonBounds{});
  EXPECT_EQ(p.ring_bounds[1], (PolygonBounds{2, 3, 3, 4, true}));
  EXPECT_EQ(p.box_x, 3);
  EXPECT_EQ(p.x, 2);
}

TEST(PlacementTransforms, SheetMeasures) {
  ContourSheet empty;
  empty.used_length = 2.5;
  // Without placements the used length alone gives valid bounds of zero width; at length 0 they
  // turn invalid.
  EXPECT_EQ(sheet_content_bounds(empty), (PolygonBounds{0, 0, 0, 2.5, true}));
  EXPECT_EQ(sheet_stored_bounds(empty), (PolygonBounds{0, 0, 0, 2.5, true}));
  EXPECT_DOUBLE_EQ(sheet_used_length(empty), 2.5);
  empty.used_length = 0;
  EXPECT_FALSE(sheet_content_bounds(empty).valid);
  EXPECT_DOUBLE_EQ(sheet_used_length(empty), 0);

  ContourSheet sheet;
  ContourPlacement a = sample_placement();
  ContourPlacement b;
  b.contour = {{0, 0}, {1, 1}};  // two points: dropped from the collision rings
  ContourPlacement c;
  c.outer_rings = {rect(10, 0, 1, 1)};
  sheet.placements = {a, b, c};
  const NestPolygonSet rings = sheet_collision_rings(sheet);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0], a.contour);
  EXPECT_EQ(rings[1], rect(10, 0, 1, 1));
  // The length follows the contour, which ends at 5, and not the render box, which reaches 5.5.
  EXPECT_DOUBLE_EQ(sheet_used_length(sheet), 5);

  ContourSheet target;
  target.used_length = 1;
  add_translated_placements(target, {a}, 0, 10);
  ASSERT_EQ(target.placements.size(), 1u);
  EXPECT_DOUBLE_EQ(target.placements[0].y, 14);
  // The larger of the old length and the moved contour's end counts: max(1, 5 + 10) = 15.
  EXPECT_DOUBLE_EQ(target.used_length, 15);
  EXPECT_EQ(placement_bounds_list({a, ContourPlacement{}}).size(), 1u);
}

TEST(PlacementTransforms, SortUniqueOffsets) {
  std::vector<double> values = {3, 1, 1.002, 1.003, 2, 1.005};
  sort_unique_offsets(values);
  // Each value is compared with the last one kept, not with its neighbour: 1.002 is dropped as too
  // close to 1, 1.003 stays, and 1.005 is dropped as too close to 1.003.
  EXPECT_EQ(values, (std::vector<double>{1, 1.003, 2, 3}));
}

}  // namespace
}  // namespace ryn
