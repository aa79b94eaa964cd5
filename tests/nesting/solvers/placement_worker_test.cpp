/*
 * Runs the placement worker from request to result on rectangular parts, and checks positions,
 * fitness, counters, log lines and the reasons given for parts left out. Requests go through
 * run(), or straight to run_placement_worker when a test needs its own cancel callback. Full
 * layouts are also handed to a separate checker, so an overlap is caught even where the counters
 * look right. The later tests call the helpers for repeated parts directly: detection of copies,
 * collision with spacing, and the choice between a row template and the baseline.
 */
#include "nesting/solvers/placement_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nesting/solvers/repeated_rows.h"
#include "nesting/solvers/row_template.h"
#include "nesting/solvers/worker_layout.h"

namespace ryn {
namespace {

NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// Parts with the same source name are what the repeat tests treat as copies; the ids may differ.
PlacementWorkerPart rect_part(std::string id, double w, double h, std::string name = "") {
  PlacementWorkerPart p;
  p.id = std::move(id);
  p.source_name = std::move(name);
  p.outline = rect(0, 0, w, h);
  return p;
}

PlacementWorkerRequest request(std::vector<PlacementWorkerPart> parts, double w = 10,
                               double l = 20) {
  PlacementWorkerRequest r;
  r.bin_polygon = rect(0, 0, w, l);
  r.parts = std::move(parts);
  return r;
}

// The cache is new for each run, so the NFP counters never depend on an earlier run. The log
// pointer is used just while the worker is running.
PlacementWorkerResult run(const PlacementWorkerRequest& r,
                          std::vector<std::string>* log = nullptr) {
  NfpCache cache;
  ContourPlacementCallbacks callbacks;
  if (log) callbacks.log = [log](const std::string& line) { log->push_back(line); };
  return run_placement_worker(r, cache, callbacks);
}

// The independent check finds no overlap, nothing outside the sheet and every part once.
void expect_no_overlap(const PlacementWorkerRequest& request, const PlacementWorkerResult& r) {
  const test::ContourLayoutReport check = test::check_worker_layout(request, r);
  EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
}

TEST(PlacementWorker, RectangleFixture) {
  std::vector<std::string> log;
  const PlacementWorkerRequest req =
      request({rect_part("a", 4, 2), rect_part("b", 3, 2), rect_part("c", 2, 2)});
  const PlacementWorkerResult r = run(req, &log);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.placements.size(), 3u);
  // The widths 4 + 3 + 2 = 9 fit in one row of the 10 wide sheet, so each x is the sum of the
  // widths before it.
  const std::vector<std::pair<double, double>> positions = {{0, 0}, {4, 0}, {7, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(r.placements[i].x, positions[i].first, 1e-9) << i;
    EXPECT_NEAR(r.placements[i].y, positions[i].second, 1e-9) << i;
  }
  // Three requests of a part in the sheet plus the three pairs ab, ac and bc.
  EXPECT_EQ(r.stats.nfp_requested, 6u);
  EXPECT_NE(log[1].find("requesting 6 placement NFP pair(s)."), std::string::npos);
  // One sheet gives 1, and the rest is 2.0, equal to the stacked length, over the sheet area 10 x
  // 20 = 200.
  EXPECT_DOUBLE_EQ(r.fitness, 1 + 2.0 / 200);
  EXPECT_EQ(r.stats.placement_passes, 1u);
  EXPECT_EQ(r.sheets.size(), 1u);
  EXPECT_DOUBLE_EQ(r.stacked_length, 2);
  EXPECT_NE(log.back().find("placement finished: sheets=1, placed=3, unplaced=0, "
                            "fitness=1.010000."),
            std::string::npos);
  expect_no_overlap(req, r);
}

TEST(PlacementWorker, EdgeCases) {
  const PlacementWorkerResult empty = run(request({}));
  // Nothing to place is a success with no placement pass, not an error.
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.stats.placement_passes, 0u);
  EXPECT_EQ(empty.fitness, 0);

  // Larger than the sheet: no sheet NFP, an empty first sheet ends the run.
  PlacementWorkerPart big = rect_part("big", 15, 2);  // about 12 inches wide at 45 degrees
  // Turned by 45 degrees the width is (15 + 2) x 0.7071, about 12.02, more than the sheet's 10.
  big.rotation = 45;
  const PlacementWorkerResult too_big = run(request({big}));
  // A part that fits nowhere does not fail the run; it is reported in unplaced.
  EXPECT_TRUE(too_big.ok);
  EXPECT_TRUE(too_big.sheets.empty());
  ASSERT_EQ(too_big.unplaced.size(), 1u);
  EXPECT_EQ(too_big.unplaced[0].reason, "not placed by SVGnest placement worker");
  EXPECT_EQ(too_big.stats.bin_nfp_missing, 1u);
  // The 0.0145 is the rotation penalty for 45 degrees, so a part adds it even when it is not
  // placed.
  EXPECT_NEAR(too_big.fitness, 3 + 0.0145, 1e-12);

  PlacementWorkerPart flat = rect_part("", 1, 1);
  // Two points make no polygon. The part is set aside with a name made from its position, index 0
  // giving "part#1", and the valid part is still placed.
  flat.outline = {{0, 0}, {1, 1}};
  const PlacementWorkerResult invalid = run(request({flat, rect_part("ok", 1, 1)}));
  ASSERT_EQ(invalid.unplaced.size(), 1u);
  EXPECT_EQ(invalid.unplaced[0].id, "part#1");
  EXPECT_EQ(invalid.unplaced[0].reason, "invalid placement worker part polygon");
  EXPECT_EQ(invalid.stats.invalid_parts, 1u);
  EXPECT_EQ(invalid.placements.size(), 1u);

  PlacementWorkerRequest bad_bin = request({rect_part("a", 1, 1)});
  bad_bin.bin_polygon = {{0, 0}, {1, 1}};
  const PlacementWorkerResult bad = run(bad_bin);
  // Unlike a bad part, a bad bin fails the whole run, and the part is listed as unplaced with the
  // same text as the error.
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "invalid placement worker bin polygon");
  EXPECT_EQ(bad.unplaced[0].reason, bad.error);

  // A cancel right after the batch keeps the counters and no sheets.
  int calls = 0;
  ContourPlacementCallbacks cancel_late;
  const PlacementWorkerRequest two = request({rect_part("a", 1, 1), rect_part("b", 1, 1)});
  // Checks: start, 2 parts, 3 requests, before the batch; the eighth follows the batch.
  cancel_late.cancel = [&calls] { return ++calls > 7; };
  NfpCache cache;
  const PlacementWorkerResult cancelled = run_placement_worker(two, cache, cancel_late);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.stats.cancelled);
  EXPECT_TRUE(cancelled.error.empty());
  // Two requests against the sheet and one for the pair: the batch had finished, so its counters
  // are kept.
  EXPECT_EQ(cancelled.stats.nfp_requested, 3u);
  EXPECT_TRUE(cancelled.sheets.empty());
}

TEST(PlacementWorker, RotationPenalty) {
  // The penalty is 0.0001 per degree from the nearest quarter turn plus a flat 0.01: 45 x 0.0001 +
  // 0.01 = 0.0145. For 100 degrees the distance is 10, measured from 90.
  EXPECT_NEAR(placement_rotation_penalty(45), 0.0145, 1e-15);
  // Being 4e-7 degrees off a quarter turn counts as no rotation; otherwise rounding would cost the
  // flat 0.01.
  EXPECT_EQ(placement_rotation_penalty(90.0000004), 0);
  EXPECT_EQ(placement_rotation_penalty(359.9999999999), 0);
  EXPECT_EQ(placement_rotation_penalty(-90), 0);
  EXPECT_NEAR(placement_rotation_penalty(100), 10 * 0.0001 + 0.01, 1e-15);
}

TEST(PlacementWorker, RepeatedCopiesSwitchCompactness) {
  // Five and six copies lie on either side of the point where compactness scoring switches on.
  for (int copies : {5, 6}) {
    std::vector<PlacementWorkerPart> parts;
    for (int i = 0; i < copies; ++i)
      parts.push_back(rect_part("c" + std::to_string(i), 3, 2, "art"));
    PlacementWorkerRequest r = request(parts);
    r.row_template_enabled = true;
    const PlacementWorkerResult result = run(r);
    ASSERT_TRUE(result.ok);
    // The notes are tested for being empty first, since reading notes[0] of an empty list is
    // undefined.
    const bool on = !result.stats.notes.empty() &&
                    result.stats.notes[0] == "Repeated placement compactness scoring enabled.";
    EXPECT_EQ(on, copies == 6) << copies;
    // The scoring may change where copies go, but not how many are placed.
    EXPECT_EQ(result.placements.size(), static_cast<std::size_t>(copies));
    expect_no_overlap(r, result);
  }
  // Six parts under three names, two each: switched on too.
  std::vector<PreparedPlacementPart> pairs;
  for (int i = 0; i < 6; ++i) {
    // Integer division names the parts n0, n0, n1, n1, n2, n2.
    pairs.push_back(prepare_placement_part(rect_part("p", 1, 1, "n" + std::to_string(i / 2)), i));
  }
  EXPECT_TRUE(has_repeated_parts(pairs));
  // Five parts remain and two names still occur twice, so repeated names alone are not enough.
  pairs.pop_back();
  EXPECT_FALSE(has_repeated_parts(pairs));
}

TEST(RepeatedRows, CollisionWithSpacing) {
  const NestPolygonSet a = {rect(0, 0, 1, 1)};
  const NestPolygonSet b = {rect(1, 0, 1, 1)};
  const NestPolygonSet near = {rect(1.2, 0, 1, 1)};
  // With spacing 0, squares that share the edge x = 1 do not collide.
  EXPECT_FALSE(placements_collide(a, polygon_bounds(a[0]), b, polygon_bounds(b[0]), 0));
  EXPECT_TRUE(placements_collide(a, polygon_bounds(a[0]), near, polygon_bounds(near[0]), 0.25));
  // The gap equals the spacing and is accepted. In doubles 1.2 - 1 is slightly below 0.2, so a
  // strict comparison without tolerance would report a collision.
  EXPECT_FALSE(placements_collide(a, polygon_bounds(a[0]), near, polygon_bounds(near[0]), 0.2));
}

TEST(RowTemplate, DecisionNeedsNoWorseForFitness) {
  // A template with a better fitness that leaves a copy unplaced which the baseline placed.
  RowTemplateAttempt t;
  t.valid = true;
  // Lower fitness is better: 1.0 here against the baseline's 5.0.
  t.fitness = 1.0;
  t.unplaced = {3};
  t.capacity = 3;
  PlacementWorkerStats stats;
  EXPECT_FALSE(decide_row_template(t, {5.0, 0, 6, 10}, 0, stats));
  EXPECT_EQ(stats.notes.back(), "Repeated row-template placement measured but baseline selected.");
  // Nothing else in the attempt changes, so the unplaced copy alone decided the first refusal.
  t.unplaced.clear();
  // Fresh counters, so that the note from the refused attempt does not enter the count below.
  PlacementWorkerStats ok;
  EXPECT_TRUE(decide_row_template(t, {5.0, 0, 6, 10}, 0, ok));
  ASSERT_EQ(ok.notes.size(), 1u);  // the fitness preference adds no preference note
  EXPECT_EQ(ok.notes[0], "Repeated row-template placement selected.");
  EXPECT_TRUE(ok.repeated_template_selected);
  // The comparison goes round the full turn: -0.005 is 359.995, which is 0.004 from 359.999. A
  // difference of 0.02 is already too much.
  EXPECT_TRUE(rotations_match(-0.005, 359.999));
  EXPECT_FALSE(rotations_match(0, 0.02));
}

}  // namespace
}  // namespace ryn
