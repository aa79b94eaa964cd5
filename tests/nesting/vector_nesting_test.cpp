/*
 * Runs the vector nesting solver and its search helpers on small hand-computed layouts, then on
 * three reference instances. Solver tests build settings and parts with the helpers below and go
 * through nest(), which solves and then has a separate checker judge every run that was not
 * cancelled, so even a test that looks at one counter also vouches for the whole layout. Tests of
 * the search helpers skip the solver and fill orientations, placements and candidates by hand.
 * Expected numbers are mostly compared exactly; a small tolerance appears where rotation or
 * spacing arithmetic can round.
 */
#include "nesting/vector_nesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "clipper_check.h"
#include "contour_layout_check.h"
#include "irregular_instances.h"
#include "nesting/vector_nesting_search.h"

namespace ryn {
namespace {

// The corners run from (x, y) along x first and then up y, so positive w and h give a ring of
// positive signed area: rect(0, 0, 2, 1) has area +2.
NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// These values are accepted by the solver as they stand, so a test can change one field and know
// that this field caused the outcome.
ContourNestSettings settings(double width, double length, double gap = 0) {
  ContourNestSettings s;
  s.sheet_w = width;
  s.max_length = length;
  s.gap = gap;
  s.placement_step = 0.25;
  s.max_sheets = 10;
  s.max_candidates = 4096;
  return s;
}

// An empty rotations list leaves the choice to the settings' default rotations, and to 0 degrees
// alone if those are empty too. An empty contour is passed when the caller fills components
// afterwards.
ContourPart part(std::string id, NestPolygon contour, int qty, std::vector<double> rotations = {}) {
  ContourPart p;
  p.id = std::move(id);
  p.contour = std::move(contour);
  p.qty = qty;
  p.shape_rotations = std::move(rotations);
  return p;
}

// Every finished run also passes the independent layout check (copies rebuilt from the parts).
VectorNestingResult nest(const ContourNestSettings& s, const std::vector<ContourPart>& parts) {
  VectorNestingResult result;
  solve_vector_nest(s, result, parts);
  if (!result.counters.cancelled) {
    // The checker gets cleaned limits because refused settings pass through here too: a gap of -1
    // or NaN becomes 0 and a negative sheet count becomes 0. The solver itself still receives the
    // raw values.
    test::ContourLayoutLimits limits;
    limits.sheet_width = s.sheet_w;
    limits.max_length = s.max_length;
    limits.gap = std::isfinite(s.gap) ? std::max(s.gap, 0.0) : 0.0;
    limits.max_sheets = std::max(s.max_sheets, 0);
    limits.stacked = false;
    const test::ContourLayoutReport check = test::check_contour_layout(
        result.sheets, result.unplaced, test::checked_parts(parts), limits);
    EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
  }
  return result;
}

// Ids come out sheet by sheet in the order the placements are stored, so comparing the list also
// checks the placing order.
std::vector<std::string> placed_ids(const VectorNestingResult& r) {
  std::vector<std::string> ids;
  for (const ContourSheet& sheet : r.sheets) {
    for (const ContourPlacement& p : sheet.placements) ids.push_back(p.copy_id);
  }
  return ids;
}

TEST(VectorNesting, CopyIdsAndQuantities) {
  const VectorNestingResult r =
      nest(settings(10, 100), {part("one", rect(0, 0, 1, 1), 1), part("none", rect(0, 0, 1, 1), 0),
                               part("tri", rect(0, 0, 2, 1), 3)});
  // The part with quantity 0 still counts as an input part but yields no copy: 1 + 0 + 3 = 4
  // copies. A part with a single copy keeps its plain id, while several copies get #1, #2 and so
  // on.
  EXPECT_EQ(r.counters.input_parts, 3u);
  EXPECT_EQ(r.counters.shape_copies, 4u);
  EXPECT_EQ(r.counters.placed, 4u);
  EXPECT_TRUE(r.unplaced.empty());
  // Larger copies first; equal copies in input order.
  EXPECT_EQ(placed_ids(r), (std::vector<std::string>{"tri#1", "tri#2", "tri#3", "one"}));
  // The widths add up to 2 + 2 + 2 + 1 = 7, which fits in 10, so one row on one sheet is enough.
  ASSERT_EQ(r.sheets.size(), 1u);
  const ContourPlacement& first = r.sheets[0].placements[0];
  EXPECT_EQ(first.part_id, "tri");
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 0);
  // Without holes, the rings used for collision and preview are just the outer ring, with the
  // single sign 1.
  EXPECT_EQ(first.collision_rings, first.outer_rings);
  EXPECT_EQ(first.preview_rings, first.outer_rings);
  EXPECT_EQ(first.ring_signs, std::vector<std::int32_t>{1});
  EXPECT_EQ(r.sheets[0].used_length, 1);  // 2 x 1 copies side by side in a 10-inch width
}

TEST(VectorNesting, UnplacedReasons) {
  struct Case {
    std::string name;
    ContourNestSettings settings;
    std::vector<ContourPart> parts;
    std::vector<std::string> reasons;
    std::size_t sheets;
  };
  ContourNestSettings zero_step = settings(10, 10);
  zero_step.placement_step = 0;
  ContourNestSettings zero_sheets = settings(10, 10);
  zero_sheets.max_sheets = 0;
  ContourNestSettings one_sheet = settings(10, 10);
  one_sheet.max_sheets = 1;
  ContourNestSettings no_budget = settings(10, 10);
  no_budget.max_candidates = 0;

  // Four contours that must be refused: edges that cross at (1, 1), two components sharing the
  // square from (1, 1) to (2, 2), a hole in a part with two components, and three points on one
  // line, which enclose no area.
  ContourPart crossed = part("x", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 1);
  ContourPart overlapping = part("o", {}, 1);
  overlapping.components = {rect(0, 0, 2, 2), rect(1, 1, 2, 2)};
  ContourPart two_rings_hole = part("h", {}, 1);
  two_rings_hole.components = {rect(0, 0, 2, 2), rect(3, 0, 2, 2)};
  two_rings_hole.holes = {rect(0.5, 0.5, 0.5, 0.5)};
  ContourPart flat = part("f", {{0, 0}, {1, 0}, {2, 0}}, 1);

  const std::string invalid = kUnplacedInvalidSettings;
  const std::string bad = kUnplacedInvalidContour;
  // Reasons are listed per copy, not per part, so two copies under invalid settings give two
  // entries. In the sheet limit case two 10 x 6 copies need a length of 12 on a sheet of 10, so
  // the second would need another sheet. With no candidate budget even a part that fits is
  // reported as having no position, and no empty sheet is left behind.
  const std::vector<Case> cases = {
      {"placement step 0", zero_step, {part("a", rect(0, 0, 1, 1), 2)}, {invalid, invalid}, 0},
      {"max sheets 0", zero_sheets, {part("a", rect(0, 0, 1, 1), 1)}, {invalid}, 0},
      {"negative gap", settings(10, 10, -1), {part("a", rect(0, 0, 1, 1), 1)}, {invalid}, 0},
      {"bad contours",
       settings(10, 10),
       {crossed, overlapping, two_rings_hole, flat},
       {bad, bad, bad, bad},
       0},
      {"too large",
       settings(20, 100),
       {part("w", rect(0, 0, 30, 10), 1, {0})},
       {kUnplacedTooLarge},
       0},
      {"sheet limit", one_sheet, {part("big", rect(0, 0, 10, 6), 2)}, {kUnplacedSheetLimit}, 1},
      {"no budget", no_budget, {part("a", rect(0, 0, 1, 1), 1)}, {kUnplacedNoPosition}, 0},
  };
  for (const Case& c : cases) {
    const VectorNestingResult r = nest(c.settings, c.parts);
    std::vector<std::string> reasons;
    for (const UnplacedContour& u : r.unplaced) reasons.push_back(u.reason);
    EXPECT_EQ(reasons, c.reasons) << c.name;
    EXPECT_EQ(r.sheets.size(), c.sheets) << c.name;
    EXPECT_FALSE(r.counters.cancelled) << c.name;
  }
}

// At 0 degrees the part is 30 wide on a sheet of 20, so that orientation is rejected; at 90
// degrees it is 10 wide and uses a length of 30.
TEST(VectorNesting, TurnsACopyThatOnlyFitsTurned) {
  const VectorNestingResult r =
      nest(settings(20, 100), {part("w", rect(0, 0, 30, 10), 1, {0, 90})});
  ASSERT_EQ(r.counters.placed, 1u);
  const ContourPlacement& p = r.sheets[0].placements[0];
  EXPECT_EQ(p.rotation, 90);
  EXPECT_NEAR(p.bounds.width(), 10, 1e-9);
  EXPECT_NEAR(r.sheets[0].used_length, 30, 1e-9);
  EXPECT_EQ(r.counters.orientations_rejected, 1u);
}

TEST(VectorNesting, ResolveRotations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ContourNestSettings s = settings(10, 10);
  ContourPart p;
  EXPECT_EQ(resolve_shape_rotations(p, s), std::vector<double>{0});
  // Angles are brought into the range from 0 up to 360, near-equal ones are merged, and first-seen
  // order is kept: 360 repeats 0, -90 becomes 270, and 90.00000005 merges with 90.
  p.shape_rotations = {0, 360, -90, 90, 90.00000005};
  EXPECT_EQ(resolve_shape_rotations(p, s), (std::vector<double>{0, 270, 90}));
  // A list holding only NaN ends up like an empty one, so the copy still has one orientation to
  // try.
  p.shape_rotations = {nan};
  EXPECT_EQ(resolve_shape_rotations(p, s), std::vector<double>{0});
  p.shape_rotations.clear();
  s.default_rotations = {180, -180};
  EXPECT_EQ(resolve_shape_rotations(p, s), std::vector<double>{180});
}

TEST(VectorNesting, EmptySheetPrefersTheLowOrientationAndSkipsTheGrid) {
  ContourNestSettings s = settings(20, 100);
  VectorNestingCounters counters;
  ShapeCopy copy;
  std::vector<ShapeOrientation> orientations;
  for (double rotation : {0.0, 90.0}) {
    ShapeOrientation o;
    o.rotation = rotation;
    // The two boxes are 4 x 2 at 0 degrees and 2 x 4 at 90 degrees, so both fit the width but
    // differ in the length they need.
    const double w = rotation == 0 ? 4 : 2;
    o.outer_rings = {rect(0, 0, w, 6 - w)};
    o.ring_bounds = ring_bounds_list(o.outer_rings);
    o.ring_signs = {1};
    o.bounds = polygon_set_bounds(o.outer_rings);
    o.box_width = w;
    o.box_height = 6 - w;
    orientations.push_back(o);
  }
  // The first orientation reaches length 2 at the origin. The second needs at least 4, so it is
  // pruned without a search, and the grid is never evaluated.
  const PlacementCandidate c = search_sheet(copy, orientations, ContourSheet{}, 0, s, counters);
  ASSERT_TRUE(c.found);
  EXPECT_EQ(c.rotation, 0);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.resulting_length, 2);
  EXPECT_EQ(counters.orientations_pruned, 1u);
  EXPECT_EQ(counters.width_early_stops, 1u);
  EXPECT_EQ(counters.grid_evaluations, 0u);
}

TEST(VectorNesting, CandidateCoordinates) {
  std::vector<double> list;
  // The arguments after the list are value, upper limit and tolerance. 1.00000005 lies 4e-8 from
  // the first entry and is dropped, -3 is clamped to 0, 12 is clamped to 10, and 9.99999995 is
  // then too close to 10. Infinity adds no entry.
  add_candidate_coordinate(list, 1.00000001, 10, 1e-7);
  add_candidate_coordinate(list, 1.00000005, 10, 1e-7);
  add_candidate_coordinate(list, -3, 10, 1e-7);
  add_candidate_coordinate(list, 12, 10, 1e-7);
  add_candidate_coordinate(list, 9.99999995, 10, 1e-7);
  add_candidate_coordinate(list, std::numeric_limits<double>::infinity(), 10, 1e-7);
  EXPECT_EQ(list, (std::vector<double>{1.00000001, 0, 10}));
  // When the limit is smaller than the tolerance, the list holds exactly 0 rather than 5e-8, and
  // the later calls with negative limits add no second entry.
  std::vector<double> tiny;
  add_candidate_coordinate(tiny, 3, 5e-8, 1e-7);
  add_candidate_coordinate(tiny, 3, -1e-8, 1e-7);
  add_candidate_coordinate(tiny, 3, -1, 1e-7);
  EXPECT_EQ(tiny, std::vector<double>{0});
  // Of two values within the tolerance the lower survives, so 1 stays and 1 + 5e-8 goes.
  std::vector<double> sorted = {3, 1, 1 + 5e-8, 2};
  sort_unique_within(sorted, 1e-7);
  EXPECT_EQ(sorted, (std::vector<double>{1, 2, 3}));
}

TEST(VectorNesting, BetterThanOrder) {
  PlacementCandidate best;
  best.found = true;
  best.resulting_length = 10;
  best.resulting_width = 10;
  PlacementCandidate c = best;
  // Within the 0.03 tolerances, overlap decides before length and width.
  c.resulting_length = 9.98;
  // Both sizes are 0.02 smaller than the best, inside the tolerance, so the lower overlap score
  // loses in spite of them.
  c.resulting_width = 9.98;
  c.overlap = -1;
  EXPECT_FALSE(placement_better_than(c, best));
  c.overlap = 0;
  EXPECT_TRUE(placement_better_than(c, best));
  // With overlap tied, the lower contact score loses although the candidate is still 0.02 shorter
  // and narrower, so contact also ranks ahead of differences within the tolerance.
  c.contact = -1;
  EXPECT_FALSE(placement_better_than(c, best));
  c = best;
  c.resulting_length = 10.05;
  c.overlap = 5;
  EXPECT_FALSE(placement_better_than(c, best));  // 0.05 longer: length decides
  c = best;
  c.rotation = 45;
  c.y = -1;
  EXPECT_FALSE(placement_better_than(c, best));  // right-angle closeness before position
  c = best;
  EXPECT_FALSE(placement_better_than(c, best));  // an exact tie keeps the best
  EXPECT_TRUE(placement_better_than(c, PlacementCandidate{}));
}

TEST(VectorNesting, CollisionFreeAgainstTheGap) {
  ContourSheet sheet;
  // This placement does not come from the solver, so its bounds, ring bounds and signs must be
  // filled to match outer_rings, with one entry per ring.
  ContourPlacement placed;
  placed.outer_rings = {rect(0, 0, 1, 1)};
  placed.contour = placed.outer_rings[0];
  placed.bounds = polygon_bounds(placed.contour);
  placed.ring_bounds = {placed.bounds};
  placed.ring_signs = {1};
  sheet.placements.push_back(placed);

  ShapeOrientation o;
  o.outer_rings = {rect(0, 0, 1, 1)};
  o.ring_bounds = ring_bounds_list(o.outer_rings);
  o.ring_signs = {1};
  o.bounds = polygon_set_bounds(o.outer_rings);

  struct Case {
    double x;
    double gap;
    bool free;
  };
  // The placed square ends at x = 1, so the clearance is x - 1. Touching is free at gap 0 and a
  // clearance equal to the gap is free (1.5 at gap 0.5), while 0.4 at gap 0.5 is not.
  for (const Case& c : {Case{1, 0, true}, Case{1.5, 0.5, true}, Case{1.4, 0.5, false},
                        Case{1.6, 0.5, true}, Case{0.5, 0, false}, Case{3, 0.5, true}}) {
    ContourNestSettings s = settings(10, 10, c.gap);
    VectorNestingCounters counters;
    PositionRings state;
    const PolygonBounds k = translate_bounds(o.bounds, c.x, 0);
    EXPECT_EQ(is_collision_free(k, o, c.x, 0, sheet, s, counters, state), c.free) << c.x;
    // At x = 3 the clearance of 2 is far above the gap, so the bounds alone settle the pair
    // without comparing rings.
    if (c.x == 3) {
      EXPECT_EQ(counters.pairs_skipped_by_bounds, 1u);
    }
  }
  // Outside the sheet is never free.
  ContourNestSettings s = settings(10, 10);
  // The copy would span 9.5 to 10.5 on a sheet 10 wide, so even an empty sheet has to refuse it.
  VectorNestingCounters counters;
  PositionRings state;
  EXPECT_FALSE(is_collision_free(translate_bounds(o.bounds, 9.5, 0), o, 9.5, 0, ContourSheet{}, s,
                                 counters, state));
}

TEST(VectorNesting, CopyInsideAHole) {
  // The frame fills the whole 10 x 10 sheet and only one sheet is allowed, so the hole is the
  // plug's only place. Less the gap, the hole spans 2.5 to 7.5, which leaves 5 x 5 for a 3 x 3
  // plug. The frame fits at all because the gap is not kept from the sheet's edges.
  ContourPart frame = part("frame", rect(0, 0, 10, 10), 1, {0});
  frame.holes = {rect(2, 2, 6, 6)};
  ContourPart plug = part("plug", rect(0, 0, 3, 3), 1, {0});
  ContourNestSettings s = settings(10, 10, 0.5);
  s.max_sheets = 1;
  const VectorNestingResult r = nest(s, {frame, plug});
  ASSERT_EQ(r.counters.placed, 2u);
  // Larger copies are placed first, so index 0 is the frame and index 1 the plug.
  const ContourPlacement& p = r.sheets[0].placements[1];
  // The plug sits in the hole, at least the gap from its edge.
  EXPECT_GE(p.bounds.min_x, 2.5 - 1e-9);
  EXPECT_GE(p.bounds.min_y, 2.5 - 1e-9);
  EXPECT_LE(p.bounds.max_x, 7.5 + 1e-9);
  EXPECT_LE(p.bounds.max_y, 7.5 + 1e-9);
}

TEST(VectorNesting, CancelStopsTheRun) {
  ContourNestSettings s = settings(10, 10);
  s.cancel = [] { return true; };
  const VectorNestingResult r = nest(s, {part("a", rect(0, 0, 1, 1), 3)});
  EXPECT_TRUE(r.counters.cancelled);
  EXPECT_TRUE(r.sheets.empty());
  EXPECT_EQ(r.counters.placed, 0u);

  int calls = 0;
  // The callback turns true on its 201st call, which stops the run after work has begun; the 30
  // copies give it enough to do to get that far. Sheets kept from such a run must each hold at
  // least one placement.
  s.cancel = [&calls] { return ++calls > 200; };
  const VectorNestingResult later = nest(s, {part("a", rect(0, 0, 1, 1), 30)});
  EXPECT_TRUE(later.counters.cancelled);
  for (const ContourSheet& sheet : later.sheets) EXPECT_FALSE(sheet.placements.empty());
}

// Coordinates are compared exactly, since two runs on the same input must agree to the last bit.
// The sizes are asserted before indexing; a failed ASSERT leaves only this helper, and the calling
// test carries on.
void expect_identical(const VectorNestingResult& a, const VectorNestingResult& b) {
  ASSERT_EQ(a.sheets.size(), b.sheets.size());
  for (std::size_t s = 0; s < a.sheets.size(); ++s) {
    ASSERT_EQ(a.sheets[s].placements.size(), b.sheets[s].placements.size());
    EXPECT_EQ(a.sheets[s].used_length, b.sheets[s].used_length);
    for (std::size_t i = 0; i < a.sheets[s].placements.size(); ++i) {
      const ContourPlacement& p = a.sheets[s].placements[i];
      const ContourPlacement& q = b.sheets[s].placements[i];
      EXPECT_EQ(p.copy_id, q.copy_id);
      EXPECT_EQ(p.outer_rings, q.outer_rings);
      EXPECT_EQ(p.x, q.x);
      EXPECT_EQ(p.y, q.y);
      EXPECT_EQ(p.rotation, q.rotation);
    }
  }
  ASSERT_EQ(a.unplaced.size(), b.unplaced.size());
  VectorNestingCounters ca = a.counters;
  VectorNestingCounters cb = b.counters;
  // Elapsed time differs from run to run, so it is zeroed in both copies before the counters are
  // compared.
  ca.elapsed_ms = cb.elapsed_ms = 0;
  for (std::size_t i = 0; i < VectorNestingCounters::kValueCount; ++i) {
    EXPECT_EQ(ca.value(i), cb.value(i)) << "counter " << i;
  }
}

// The reference instances, scaled to a 23-inch strip, with a gap: two runs agree, and Clipper
// finds no overlap and no pair closer than the gap.
class IrregularInstances : public ::testing::TestWithParam<const char*> {};

TEST_P(IrregularInstances, DeterministicAndCollisionFree) {
  test::IrregularInstance instance;
  ASSERT_TRUE(test::load_irregular_instance(GetParam(), instance))
      << "missing reference instance " << test::irregular_instance_path(GetParam());
  // A single, very long sheet turns the instance into a strip problem: every copy has to land on
  // it, and only the used length is left open.
  ContourNestSettings s = settings(test::kIrregularStripWidthIn, 1000, 0.125);
  s.max_sheets = 1;
  s.max_candidates = 1024;
  const VectorNestingResult first = nest(s, instance.parts);
  const VectorNestingResult second = nest(s, instance.parts);
  expect_identical(first, second);
  EXPECT_TRUE(first.unplaced.empty());
  EXPECT_EQ(first.counters.placed, static_cast<std::uint64_t>(instance.copies));
  ASSERT_EQ(first.sheets.size(), 1u);
  // This second check measures areas, so it allows tiny overlaps from rounding and names the worst
  // pair if one exceeds the limit.
  const test::LayoutCheck check = test::check_layout(first.sheets[0], s.gap);
  EXPECT_LT(check.worst_overlap_sq_in, 1e-4) << check.worst_pair;
  EXPECT_LT(check.worst_spacing_overlap_sq_in, 1e-6) << check.worst_pair;
  for (const ContourPlacement& p : first.sheets[0].placements) {
    EXPECT_GE(p.bounds.min_x, -1e-9);
    EXPECT_LE(p.bounds.max_x, s.sheet_w + 1e-9);
    // The used length must reach the far edge of every placement, not just the last one placed.
    EXPECT_LE(p.bounds.max_y, first.sheets[0].used_length + 1e-9);
  }
}

// Each name is loaded as its own test, so a missing or failing instance does not hide the results
// of the others.
INSTANTIATE_TEST_SUITE_P(Reference, IrregularInstances,
                         ::testing::Values("albano", "shirts", "trousers"));

}  // namespace
}  // namespace ryn
