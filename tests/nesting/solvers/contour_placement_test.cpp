/*
 * Runs contour placement below the backend layer and reads its stats, notes and log to see which
 * way a request went: either strategy, an early exit for cancel or no parts, an unknown strategy,
 * or a fast path of the genetic search. Layouts from the solving runs go through one shared check
 * that rebuilds the copies from the request, so the request must be kept unchanged until after the
 * run. The last test covers the helpers that expand parts into copies and write candidates as text
 * keys.
 */
#include "nesting/solvers/contour_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nesting/contour_layout_check.h"
#include "nesting/solvers/part_instances.h"

namespace ryn {
namespace {

NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

ContourBackendPart part(std::string name, NestPolygon contour, int qty = 1) {
  ContourBackendPart p;
  p.name = std::move(name);
  p.contour = std::move(contour);
  p.qty = qty;
  return p;
}

// Three shapes make four copies because the ell counts twice, which is why the summaries read
// input_shapes=3 but placed=4.
ContourPlacementRequest polygon_request(std::int32_t strategy) {
  ContourPlacementRequest r;
  r.strategy = strategy;
  r.prepare_contours = true;
  r.vector_settings.sheet_width = 10;
  r.vector_settings.max_length = 30;
  r.vector_settings.gap = 0.25;
  r.parts = {part("tri", {{0, 0}, {4, 0}, {0, 3}}),
             part("ell", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, 2),
             part("hex", {{1, 0}, {3, 0}, {4, 1.5}, {3, 3}, {1, 3}, {0, 1.5}})};
  return r;
}

// The independent check: copies rebuilt from the request's parts neither overlap nor come closer
// than the gap, stay on their sheets, and each copy is placed or unplaced once.
void expect_clean_layout(const ContourPlacementRequest& request, const ContourPlacementResult& r) {
  test::ContourLayoutLimits limits;
  limits.sheet_width = request.vector_settings.sheet_width;
  limits.max_length = request.vector_settings.max_length;
  limits.gap = request.vector_settings.gap;
  limits.max_sheets = request.vector_settings.max_sheets;
  // Only the parity strategy is checked as stacked; any other strategy value gets false here.
  limits.stacked = request.strategy == kSvgnestParity;
  const test::ContourLayoutReport check = test::check_contour_layout(
      r.placement.sheets, r.placement.unplaced, test::checked_parts(request.parts), limits);
  EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
}

TEST(ContourPlacement, ThreePolygonPartsBothStrategies) {
  for (std::int32_t strategy : {kSvgnestParity, kVectorNestingFallback}) {
    std::vector<std::string> log;
    ContourPlacementCallbacks callbacks;
    callbacks.log = [&log](const std::string& line) { log.push_back(line); };
    const ContourPlacementRequest request = polygon_request(strategy);
    const ContourPlacementResult r = run_nesting_placement(request, callbacks);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.backend, "experimental-contour-native");
    EXPECT_EQ(r.stats.placed, 4u) << strategy;
    EXPECT_EQ(r.stats.unplaced, 0u);
    EXPECT_EQ(r.stats.input_shapes, 3u);
    EXPECT_EQ(r.stats.solver_shapes, 3u);
    const std::string summary = format_contour_placement_summary(r.stats);
    const std::string prefix = strategy == kSvgnestParity
                                   ? "strategy=svgnest-parity-placement, cancelled=0, "
                                     "input_shapes=3, solver_shapes=3, sheets=1, placed=4, "
                                     "unplaced=0, prepare_ms="
                                   : "strategy=vector-nesting-fallback, cancelled=0, "
                                     "input_shapes=3, solver_shapes=3, sheets=1, placed=4, "
                                     "unplaced=0, prepare_ms=";
    // rfind with position 0 tests for a prefix. The comparison stops at "prepare_ms=" because the
    // timings after it change from run to run.
    EXPECT_EQ(summary.rfind(prefix, 0), 0u) << summary;
    EXPECT_NE(summary.find(", notes=["), std::string::npos);
    ASSERT_FALSE(log.empty());
    // The elapsed time after "[t+" varies, so the line is matched in two pieces around it.
    EXPECT_EQ(log[0].rfind("[INFO] Experimental contour native solver: [t+", 0), 0u);
    EXPECT_NE(log[0].find("starting compiled placement request for 3 shape(s)."),
              std::string::npos);
    // The grown proxies keep the gap, so the original outlines are at least the gap apart.
    expect_clean_layout(request, r);
  }
}

TEST(ContourPlacement, CancelAndEmptyRequests) {
  ContourPlacementCallbacks stop;
  stop.cancel = [] { return true; };
  const ContourPlacementResult c = run_nesting_placement(polygon_request(kSvgnestParity), stop);
  EXPECT_FALSE(c.ok);
  EXPECT_TRUE(c.stats.cancelled);
  // The cancel takes effect before any shape reaches the solver, so solver_shapes stays 0 while
  // the summary still reports the 3 input shapes.
  EXPECT_EQ(c.stats.solver_shapes, 0u);
  ASSERT_EQ(c.stats.notes.size(), 1u);
  EXPECT_EQ(c.stats.notes[0], "Native solver cancelled.");
  EXPECT_EQ(format_contour_placement_summary(c.stats).rfind(
                "strategy=svgnest-parity-placement, cancelled=1, input_shapes=3, solver_shapes=0, "
                "sheets=0, placed=0, unplaced=0, ",
                0),
            0u);

  // Having nothing to place counts as success, unlike a cancel. The skip message must also be the
  // last line logged, since only log.back() is searched.
  ContourPlacementRequest empty;
  empty.strategy = kSvgnestParity;
  std::vector<std::string> log;
  ContourPlacementCallbacks callbacks;
  callbacks.log = [&log](const std::string& line) { log.push_back(line); };
  const ContourPlacementResult e = run_nesting_placement(empty, callbacks);
  EXPECT_TRUE(e.ok);
  EXPECT_NE(log.back().find("SVGnest-parity placement skipped; no part instances."),
            std::string::npos);

  // The value 2 matches neither strategy constant. Such a run still ends ok, reports its strategy
  // as "unknown" and leaves no notes.
  ContourPlacementRequest unknown = polygon_request(2);
  unknown.prepare_contours = false;
  const ContourPlacementResult u = run_nesting_placement(unknown, {});
  EXPECT_TRUE(u.ok);
  EXPECT_EQ(u.stats.strategy, "unknown");
  EXPECT_TRUE(u.stats.notes.empty());
  EXPECT_EQ(u.stats.preprocess_ms, 0u);
  // With preparation switched off the report still counts all three parts as prepared, at zero
  // preprocessing time.
  EXPECT_EQ(u.stats.preparation_report.input_parts, 3u);
  EXPECT_EQ(u.stats.preparation_report.prepared_parts, 3u);
}

// Returns the first note of the genetic search, or an empty string if there is none. The callers
// expect to find text in it, so a missing note fails them instead of passing unnoticed.
std::string stats_note(const ContourPlacementResult& r) {
  for (const std::string& note : r.stats.notes) {
    if (note.rfind("Genetic search elapsed_ms=", 0) == 0) return note;
  }
  return {};
}

TEST(ContourPlacement, FastPaths) {
  // Six near-square copies with rotations 0 and 45: single-source fast path.
  ContourPlacementRequest square;
  square.strategy = kSvgnestParity;
  square.vector_settings.gap = 0;
  square.requested_rotations = {0, 45};
  square.parts = {part("sq", rect(0, 0, 1.1, 1.0), 6)};
  const ContourPlacementResult s = run_nesting_placement(square, {});
  ASSERT_TRUE(s.ok);
  // One generation alone does not identify the path, as the pair case below reports it too; the
  // single_source_fast flag tells them apart.
  EXPECT_NE(
      stats_note(s).find(", generations=1, parallel_fitness_threads=1, single_source_fast=1,"),
      std::string::npos)
      << stats_note(s);
  EXPECT_EQ(s.stats.placed, 6u);
  expect_clean_layout(square, s);

  // Six L-shaped copies with rotations 0 and 90: the alternating-pair fast path.
  ContourPlacementRequest ell = square;
  // The copied request keeps the parity strategy and the zero gap; only the rotations and the part
  // differ.
  ell.requested_rotations = {0, 90};
  ell.parts = {part("ell", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 6)};
  const ContourPlacementResult l = run_nesting_placement(ell, {});
  ASSERT_TRUE(l.ok);
  EXPECT_NE(stats_note(l).find(", generations=1, "), std::string::npos) << stats_note(l);
  EXPECT_NE(stats_note(l).find("single_source_fast=0,"), std::string::npos);
  expect_clean_layout(ell, l);
}

TEST(ContourPlacement, InstancesAndKeys) {
  ContourPlacementRequest r;
  ContourBackendPart moved = part("logo", rect(2, 3, 4, 3), 2);
  // Angles are brought into 0 to 360 and duplicates dropped: -90 becomes 270, the second 270
  // disappears, and 359.9999999995 is close enough to a full turn to become 0. The result {270, 0}
  // keeps the order of first appearance, not numeric order.
  moved.shape_rotations = {-90, 270, 359.9999999995};
  r.parts = {part("none", rect(0, 0, 1, 1), 0), moved};
  const std::vector<ContourPartInstance> inst =
      build_contour_part_instances(r.parts, r, r.vector_settings);
  ASSERT_EQ(inst.size(), 2u);
  EXPECT_EQ(inst[0].id, "logo#1");
  EXPECT_EQ(inst[1].id, "logo#2");
  // The logo is the second entry in r.parts yet has source index 0: a part with quantity 0 yields
  // no copies and uses up no index.
  EXPECT_EQ(inst[0].source_index, 0u);
  // The outline is moved so its bounds start at the origin, and the offset keeps the removed (2,
  // 3).
  EXPECT_EQ(inst[0].frame_offset_x, 2);
  EXPECT_EQ(inst[0].frame_offset_y, 3);
  EXPECT_EQ(inst[0].outline.front(), (NestPoint{0, 0}));
  EXPECT_EQ(inst[0].rotations, (std::vector<double>{270, 0}));

  ExperimentalContourGeneticCandidate c;
  c.order = {1, 0};
  // Rotations go with positions in the order, not with copy numbers: copy 1 comes first and takes
  // 90. Keys write angles in thousandths of a degree, hence 90000.
  c.rotations = {90, 0};
  EXPECT_EQ(candidate_order_key(c), "1:90000,0:0,");
  // The fitness key puts the source index in place of the copy number. Both copies come from
  // source 0, so candidates that merely swap identical copies share a key.
  EXPECT_EQ(candidate_fitness_key(c, inst), "0:90000,0:0,");
  // Turning the 4 by 2 frame by 90 degrees about the origin gives x from -2 to 0 and y from 0 to
  // 4; moving it by (10, 5) gives 8 to 10 and 5 to 9. The tolerance is needed because the cosine
  // of 90 degrees is not exactly zero in doubles.
  const PolygonBounds f = placed_frame_bounds(4, 2, 0, 0, 90, 10, 5);
  EXPECT_NEAR(f.min_x, 8, 1e-12);
  EXPECT_NEAR(f.max_x, 10, 1e-12);
  EXPECT_NEAR(f.min_y, 5, 1e-12);
  EXPECT_NEAR(f.max_y, 9, 1e-12);
}

}  // namespace
}  // namespace ryn
