/*
 * Prepares parts, clips no-fit polygons to the region of possible positions, tests points against
 * that region and keeps the totals of a sheet. An outline goes through prepare_placement_part,
 * becomes a placed part at some x and y, and is then added to a SheetState that tracks bounds,
 * area and used length. Frame fitting writes back into the x and y it is given, so the tests set x
 * again before a new candidate. The last two tests cover the text side: the counter line, the
 * timed log lines and the capped notes.
 */
#include "nesting/solvers/placement_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ryn {
namespace {

NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// With no print size given, the frame takes the size of the outline, so prepared(1, 1) has a 1 x 1
// frame. Passing print_w and print_h makes frame and outline differ.
PreparedPlacementPart prepared(double w, double h, double print_w = 0, double print_h = 0,
                               bool ignore_frame = false) {
  PlacementWorkerPart part;
  part.id = "p";
  part.outline = rect(0, 0, w, h);
  part.width = print_w;
  part.height = print_h;
  part.ignore_render_frame = ignore_frame;
  return prepare_placement_part(part, 0);
}

// Minimum x and y, maximum x and y, then the valid flag: a sheet 10 wide and 20 long.
const PolygonBounds kSheet{0, 0, 10, 20, true};

// Areas are signed, so a hole wound against its outer ring is subtracted and the sum is the net
// area. Callers take the absolute value, which leaves open which way the outer rings run.
double total_area(const NestPolygonSet& rings) {
  double a = 0;
  for (const NestPolygon& r : rings) a += polygon_signed_area(r);
  return a;
}

TEST(PlacementGeometry, PreparedPartDefaults) {
  PlacementWorkerPart part;
  // The closing point repeats the first and is dropped, leaving the 4 vertices expected below.
  part.outline = {{0, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0}};
  part.rotation = -90;
  part.frame_offset_x = std::numeric_limits<double>::quiet_NaN();
  // The index is zero-based and the made-up name is one-based: index 4 gives "part#5".
  const PreparedPlacementPart p = prepare_placement_part(part, 4);
  EXPECT_EQ(p.id, "part#5");
  EXPECT_EQ(p.name, "part#5");
  EXPECT_EQ(p.polygon.size(), 4u);
  EXPECT_EQ(p.rings, NestPolygonSet{p.polygon});
  EXPECT_EQ(p.rotation_deg, 270);
  EXPECT_NEAR(p.area, 2, 1e-12);
  // The missing size falls back to the outline's extents. They stay 2 by 1 although the rotation
  // is 270 degrees, so the outline is taken as already turned.
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(p.frame_offset_x, 0);
  EXPECT_EQ(p.nfp_shape.points, p.polygon);
}

TEST(PlacementGeometry, RenderFrameFitting) {
  PlacementWorkerStats stats;
  // The frame sticks out 0.3 inch on the left: it is moved right.
  const PreparedPlacementPart part = prepared(1, 1);
  double x = -0.3;
  double y = 2;
  PolygonBounds frame;
  // The frame spans -0.3 to 0.7, so x is raised by 0.3. Both x and the frame are written back, and
  // the caller must go on with the moved values.
  EXPECT_TRUE(fit_render_frame_in_sheet(part, kSheet, x, y, frame));
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(frame.min_x, 0, 1e-12);
  // Exactly as wide as the sheet fits; 2e-9 wider does not.
  x = 0;
  EXPECT_TRUE(fit_render_frame_in_sheet(prepared(10, 1), kSheet, x, y, frame));
  x = 0;
  EXPECT_FALSE(fit_render_frame_in_sheet(prepared(10 + 2e-9, 1), kSheet, x, y, frame));
  // No print size: no frame, so every candidate is a render-frame rejection...
  const PreparedPlacementPart flat = prepared(1, 0);
  // This outline has no height, so the fallback cannot supply a frame size either.
  x = 1;
  EXPECT_FALSE(candidate_feasible({rect(0, 0, 10, 20)}, flat, kSheet, x, y, frame, stats));
  EXPECT_EQ(stats.render_frame_rejects, 1u);
  // ...unless the frame is ignored.
  const PreparedPlacementPart ignoring = prepared(1, 1, 0, 0, true);
  x = 1;
  // The first argument is the region of possible positions, the sheet bounds come separately.
  // Success leaves the reject counter at 1, which the final count of 2 relies on.
  EXPECT_TRUE(candidate_feasible({rect(0, 0, 10, 20)}, ignoring, kSheet, x, y, frame, stats));
  // The moved reference point must still lie in the polygons.
  x = -0.3;
  // Fitting moves x from -0.3 to 0, but the region starts at 0.5. The position is tested after the
  // move, and this failure counts as a render-frame reject as well.
  EXPECT_FALSE(candidate_feasible({rect(0.5, 0, 9, 20)}, part, kSheet, x, y, frame, stats));
  EXPECT_EQ(stats.render_frame_rejects, 2u);
}

TEST(PlacementGeometry, PointInPolygonSet) {
  const PreparedPlacementPart part = prepared(1, 1);
  const NestPolygon outer = rect(0, 0, 10, 10);
  // Listed in the opposite direction to rect(), which marks it as a hole in the outer ring.
  const NestPolygon hole = {{3, 3}, {3, 7}, {7, 7}, {7, 3}};
  EXPECT_TRUE(point_in_polygon_set({outer}, part, 10, 5));        // on an edge
  EXPECT_TRUE(point_in_polygon_set({outer, hole}, part, 1, 1));   // in the region
  EXPECT_FALSE(point_in_polygon_set({outer, hole}, part, 5, 5));  // in the hole
  // The hole's edge counts as a possible position: there the part touches its neighbour without
  // overlapping it.
  EXPECT_TRUE(point_in_polygon_set({outer, hole}, part, 3, 5));   // on the hole's edge
  EXPECT_TRUE(point_in_polygon_set({outer, rect(20, 0, 5, 5)}, part, 22, 2));
  EXPECT_FALSE(point_in_polygon_set({outer}, part, 11, 5));
  // A default part has no polygon, so even a point well inside the region is refused.
  EXPECT_FALSE(point_in_polygon_set({outer}, PreparedPlacementPart{}, 5, 5));
}

TEST(PlacementGeometry, FinalNfp) {
  // Positions of a 0.15 inch square on a 10 x 20 sheet: 10 - 0.15 by 20 - 0.15.
  const NestPolygonSet sheet_nfp = {rect(0, 0, 9.85, 19.85)};
  // Two 0.15-inch squares: the outer no-fit polygon of one around the other is a 0.3 square of
  // 0.09 square inch. It must still be subtracted.
  const NestPolygonSet outer = {rect(-0.15, -0.15, 0.3, 0.3)};
  const NestPolygonSet final_nfp = compute_final_nfp(sheet_nfp, outer);
  ASSERT_FALSE(final_nfp.empty());
  // The 0.3 square is centred on the sheet's corner, so just a quarter of it, 0.15 x 0.15, is
  // taken out of the region.
  EXPECT_NEAR(std::abs(total_area(final_nfp)), 9.85 * 19.85 - 0.15 * 0.15, 1e-6);
  PlacementWorkerPart small;
  small.outline = rect(0, 0, 0.15, 0.15);
  const PreparedPlacementPart p = prepare_placement_part(small, 0);
  // At (0.05, 0.05) the two squares would overlap. At (0.15, 0) they share an edge, which is
  // allowed.
  EXPECT_FALSE(point_in_polygon_set(final_nfp, p, 0.05, 0.05));
  EXPECT_TRUE(point_in_polygon_set(final_nfp, p, 0.15, 0));

  // Only zero-area outer rings are dropped; with nothing left the sheet NFP comes back as is.
  EXPECT_EQ(compute_final_nfp(sheet_nfp, {{{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {1, 1}}}), sheet_nfp);
  // Without a sheet NFP there is no position to start from, whatever is subtracted.
  EXPECT_TRUE(compute_final_nfp({}, outer).empty());
  // A final region of exactly 0.1 square inch survives; a smaller one is dropped.
  const NestPolygonSet strip = compute_final_nfp({rect(0, 0, 1, 1)}, {rect(-1, 0.1, 3, 2)});
  // The subtracted rectangle starts at y = 0.1, leaving a strip of 1 x 0.1. Starting at 0.099
  // leaves less than the limit.
  ASSERT_EQ(strip.size(), 1u);
  EXPECT_NEAR(std::abs(total_area(strip)), 0.1, 1e-12);
  EXPECT_TRUE(compute_final_nfp({rect(0, 0, 1, 1)}, {rect(-1, 0.099, 3, 2)}).empty());
  // A region enclosed by placed parts keeps its hole ring; the hole is not a position.
  const NestPolygonSet ring_around =
      compute_final_nfp({rect(0, 0, 10, 10)},
                        {rect(2, 2, 6, 1), rect(2, 7, 6, 1), rect(2, 2, 1, 6), rect(7, 2, 1, 6)});
  // Four 6 x 1 bars cover 24 less 4 shared corners, so 20. In rings that is 100, minus a 6 x 6
  // hole, plus the 4 x 4 island in its middle: 80.
  EXPECT_NEAR(std::abs(total_area(ring_around)), 100 - 20, 1e-6);
  // This point lies in the left bar, which spans x from 2 to 3; the next one lies on the island
  // between the bars.
  EXPECT_FALSE(point_in_polygon_set(ring_around, p, 2.5, 5));
  EXPECT_TRUE(point_in_polygon_set(ring_around, p, 5, 5));
}

TEST(PlacementGeometry, PlacedPartsAndSheets) {
  // A 2 x 1 outline with a 3 x 2 print size, so a mix-up of polygon bounds and frame bounds shows
  // in the numbers.
  const PreparedPlacementPart part = prepared(2, 1, 3, 2);
  PlacedPart placed = make_placed_part(part, 0, 1, 1);
  EXPECT_EQ(placed.polygon_bounds, (PolygonBounds{1, 1, 3, 2, true}));
  EXPECT_EQ(placed.frame_bounds, (PolygonBounds{1, 1, 4, 3, true}));
  const PlacedPart before = placed;
  // A shift this small is skipped altogether, so the coordinates can be compared exactly.
  translate_placed_part(placed, 5e-10, 0);
  EXPECT_EQ(placed.x, before.x);
  EXPECT_EQ(placed.polygon, before.polygon);
  translate_placed_part(placed, 1, 0);
  EXPECT_EQ(placed.frame_bounds, (PolygonBounds{2, 1, 5, 3, true}));

  SheetState sheet;
  add_to_sheet(sheet, placed, part);
  // Used length is the frame's far edge measured from y = 0, here 1 + 2 = 3, not the extent of the
  // placed part. The area is that of the outline, 2 x 1, not of the frame.
  EXPECT_EQ(sheet_state_used_length(sheet), 3);
  EXPECT_EQ(sheet.placed_area, 2);

  // All placements ignore their frames: the frame bounds stay invalid.
  const PreparedPlacementPart ignoring = prepared(2, 1, 3, 2, true);
  SheetState plain;
  add_to_sheet(plain, make_placed_part(ignoring, 0, 0, 4), ignoring);
  EXPECT_FALSE(plain.frame_bounds.valid);
  // With no valid frame the polygon bounds decide: placed at y = 4 and 1 high gives 5.
  EXPECT_EQ(sheet_state_used_length(plain), 5);
  plain.placements.push_back(make_placed_part(ignoring, 7, 0, 8));  // index out of range
  // The placement was pushed directly, so the totals are stale until recomputed. Its polygon still
  // counts for the length, 8 + 1 = 9, but index 7 matches no part and adds no area.
  recompute_sheet_state(plain, {ignoring});
  EXPECT_EQ(plain.used_length, 9);
  EXPECT_EQ(plain.placed_area, 2);
}

TEST(PlacementWorkerStats, CountersLine) {
  PlacementWorkerStats stats;
  EXPECT_EQ(format_placement_worker_stats(stats),
            "input_parts=0, cancelled=0, valid_parts=0, invalid_parts=0, sheets=0, placed=0, "
            "unplaced=0, placement_passes=0, attempts=0, first_vertices=0, candidate_vertices=0, "
            "render_frame_rejects=0, bin_nfp_missing=0, pair_nfp_missing=0, final_nfp_empty=0, "
            "nfp_requested=0, nfp_unique=0, nfp_generated=0, nfp_cache_hits=0, "
            "nfp_canonical_hits=0, nfp_canonicalized=0, nfp_cache_size=0, nfp_ms=0, "
            "placement_ms=0, materialize_ms=0, elapsed_ms=0");
  // A value in this one field is enough to bring out the repeated_template group. The row
  // compaction and adjustment groups stay hidden until they have something of their own to show.
  stats.repeated_template_fitness = std::numeric_limits<double>::infinity();
  stats.notes = {"first", "second", "third"};
  stats.cancelled = true;
  const std::string line = format_placement_worker_stats(stats);
  EXPECT_NE(line.find(", cancelled=1,"), std::string::npos);
  EXPECT_NE(line.find(", repeated_template=measured, repeated_template_ms=0, "
                      "repeated_template_fitness=inf, repeated_baseline_fitness=0"),
            std::string::npos);
  EXPECT_EQ(line.find("repeated_row_compaction"), std::string::npos);
  EXPECT_EQ(line.find("repeated_adjustment"), std::string::npos);
  // Three notes are stored but the line ends with the first; ", note=first" is 12 characters long.
  EXPECT_EQ(line.substr(line.size() - 12), ", note=first");
  stats.repeated_row_slack = 0.5;
  EXPECT_NE(format_placement_worker_stats(stats).find(", repeated_row_slack=0.5,"),
            std::string::npos);
}

TEST(PlacementWorkerStats, LogLines) {
  std::vector<std::string> lines;
  int pings = 0;
  ContourPlacementCallbacks callbacks;
  // The callbacks hold references to lines and pings, so both must outlive the timer that uses
  // them.
  callbacks.log = [&](const std::string& line) { lines.push_back(line); };
  callbacks.ping = [&] { ++pings; };
  PlacementWorkerLogTimer timer(callbacks);
  log_placement_worker_line(timer, "starting.");
  log_placement_worker_line(timer, "done.");
  ASSERT_EQ(lines.size(), 2u);
  // Each logged line also sends one ping.
  EXPECT_EQ(pings, 2);
  // "[INFO] Experimental contour placement worker: [t+<total>ms | +<delta>ms] starting."
  const std::string prefix = "[INFO] Experimental contour placement worker: [t+";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  const std::size_t total_end = lines[0].find("ms | +");
  const std::size_t delta_end = lines[0].find("ms] starting.");
  ASSERT_NE(total_end, std::string::npos);
  ASSERT_NE(delta_end, std::string::npos);
  EXPECT_EQ(lines[0].size(), delta_end + std::string("ms] starting.").size());
  const std::string total = lines[0].substr(prefix.size(), total_end - prefix.size());
  // The separator "ms | +" is 6 characters long, so the delta starts 6 after total_end.
  const std::string delta = lines[0].substr(total_end + 6, delta_end - total_end - 6);
  EXPECT_FALSE(total.empty());
  // Before the first line nothing has been logged, so the time since the last line equals the time
  // since the start.
  EXPECT_EQ(total, delta);
  // Neither callback is set here, and logging must cope with that.
  ContourPlacementCallbacks none;
  PlacementWorkerLogTimer quiet(none);
  log_placement_worker_line(quiet, "nobody listens");
  PlacementWorkerStats stats;
  for (int i = 0; i < 10; ++i) add_capped_note(stats, "n");
  // Ten notes go in, so this holds while the cap is at most 10; a larger cap needs a longer loop.
  EXPECT_EQ(stats.notes.size(), kPlacementWorkerNoteCap);
}

}  // namespace
}  // namespace ryn
