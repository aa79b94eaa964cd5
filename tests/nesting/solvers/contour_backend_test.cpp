/*
 * Takes the contour backend from request to reported result: compiling a request into placement
 * settings, running it to a layout, stopping it through callbacks that cancel or throw, and
 * converting a solver result filled in by hand. The runs share one small request, and a solved
 * layout is measured against the request's own contours, not judged by the backend's ok flag
 * alone. Log lines are collected through the callbacks, so the wording of several of them, and
 * which one comes last, are fixed here too.
 */
#include "nesting/solvers/contour_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "nesting/contour_layout_check.h"

namespace ryn {
namespace {

ContourPart part(std::string id, NestPolygon contour, int qty) {
  ContourPart p;
  p.id = std::move(id);
  p.contour = std::move(contour);
  p.qty = qty;
  return p;
}

// Two part kinds with two copies each, so the tests expect 2 input parts but 4 placed copies;
// changing a quantity moves only the second number.
ExperimentalContourBackendRequest small_request() {
  ExperimentalContourBackendRequest r;
  r.settings.sheet_w = 10;
  r.settings.max_length = 30;
  r.settings.gap = 0.25;
  r.solver_time_budget_ms = 200;
  r.parts = {part("tri", {{0, 0}, {4, 0}, {0, 3}}, 2),
             part("ell", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, 2)};
  return r;
}

TEST(ContourBackend, CompilesTheDefaultRequest) {
  ExperimentalContourBackendRequest request;
  const ContourPlacementRequest c = compile_contour_placement_request(request);
  EXPECT_EQ(c.vector_settings.sheet_width, 23.0);
  EXPECT_EQ(c.vector_settings.max_length, 120.0);
  EXPECT_EQ(c.vector_settings.gap, 0.5);
  EXPECT_EQ(c.vector_settings.placement_step, 0.25);
  EXPECT_EQ(c.vector_settings.max_sheets, 40);
  EXPECT_EQ(c.vector_settings.max_candidates, 10000u);
  EXPECT_EQ(c.strategy, kSvgnestParity);
  EXPECT_TRUE(c.prepare_contours);
  EXPECT_EQ(c.requested_rotations, (std::vector<double>{0.0, 90.0}));
  EXPECT_EQ(c.preparation.max_vertices, 40u);
  EXPECT_EQ(c.preparation.max_grid_cells, 25000u);
  EXPECT_EQ(c.preparation.max_rotations, 8u);

  // An empty rotation list does not mean "unrotated": compiling replaces it with the four quarter
  // turns, while the untouched default above gives only 0 and 90.
  request.settings.default_rotations.clear();
  request.parts = {part("a", {{0, 0}, {1, 0}, {0, 1}}, 3)};
  const ContourPlacementRequest d = compile_contour_placement_request(request);
  EXPECT_EQ(d.requested_rotations, (std::vector<double>{0.0, 90.0, 180.0, 270.0}));
  ASSERT_EQ(d.parts.size(), 1u);
  // The part's id arrives as the compiled part's name, and the quantity stays on one entry instead
  // of becoming three parts.
  EXPECT_EQ(d.parts[0].name, "a");
  EXPECT_EQ(d.parts[0].qty, 3);
}

TEST(ContourBackend, CancelledBeforeTheRunLogsNothing) {
  std::vector<std::string> lines;
  ExperimentalContourBackendCallbacks callbacks;
  callbacks.log = [&](const std::string& line) { lines.push_back(line); };
  callbacks.cancel = [] { return true; };
  const ExperimentalContourBackendResult r =
      run_experimental_contour_backend(small_request(), callbacks);
  // A cancelled run is not ok but has no error text either, so a caller tells it from a failure by
  // the cancelled counter. The input parts are counted even though nothing was solved.
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.backend_summary, "cancelled=1");
  EXPECT_EQ(r.backend_name, "experimental-contour-native");
  EXPECT_TRUE(r.counters.cancelled);
  EXPECT_EQ(r.counters.input_parts, 2u);
  EXPECT_TRUE(lines.empty());
}

TEST(ContourBackend, SolvesAndReportsWithoutCollisions) {
  std::vector<std::string> lines;
  int progress = 0;
  ExperimentalContourBackendCallbacks callbacks;
  callbacks.log = [&](const std::string& line) { lines.push_back(line); };
  callbacks.progress = [&] { ++progress; };
  const ExperimentalContourBackendRequest request = small_request();
  const ExperimentalContourBackendResult r = run_experimental_contour_backend(request, callbacks);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.backend_name, "experimental-contour-native");
  EXPECT_TRUE(r.backend_summary.starts_with("strategy=svgnest-parity-placement, cancelled=0"))
      << r.backend_summary;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.front().starts_with("[INFO] Experimental contour native backend: "));
  EXPECT_EQ(lines.back(),
            "[INFO] Experimental contour native backend: native solver completed successfully.");
  // Progress must run as often as log does, so reporting one without the other breaks this count.
  EXPECT_EQ(progress, static_cast<int>(lines.size()));
  test::ContourLayoutLimits limits;
  limits.sheet_width = request.settings.sheet_w;
  limits.max_length = request.settings.max_length;
  limits.gap = request.settings.gap;
  limits.max_sheets = request.settings.max_sheets;
  const test::ContourLayoutReport check = test::check_contour_layout(
      r.sheets, r.unplaced, test::checked_parts(request.parts), limits);
  EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
  EXPECT_EQ(check.placed, 4u);
  EXPECT_TRUE(r.unplaced.empty());
}

TEST(ContourBackend, ExceptionsBecomeFailedResults) {
  std::vector<std::string> lines;
  ExperimentalContourBackendCallbacks callbacks;
  callbacks.log = [&](const std::string& line) {
    // Only lines containing "native solver:" throw. The backend's own lines say "native backend",
    // so its closing warning still gets through to the vector and can be compared below.
    if (line.find("native solver:") != std::string::npos) throw std::runtime_error("boom");
    lines.push_back(line);
  };
  ExperimentalContourBackendResult r = run_experimental_contour_backend(small_request(), callbacks);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "boom");
  EXPECT_EQ(r.backend_name, "experimental-contour-native");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[WARN] Experimental contour native backend threw: boom.");

  lines.clear();
  std::atomic<int> calls{0};
  callbacks.log = [&](const std::string& line) { lines.push_back(line); };
  callbacks.cancel = [&]() -> bool {
    // The first poll sees 0 and returns false, which lets the run get past the early cancel exit;
    // the next one throws. An int is not a std::exception and carries no message, so the fixed
    // text has to stand in for one.
    if (calls++ > 0) throw 42;
    return false;
  };
  r = run_experimental_contour_backend(small_request(), callbacks);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "unknown native backend exception");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[WARN] Experimental contour native backend threw an unknown exception.");
}

TEST(ContourBackend, ConvertsTheSolverResult) {
  ContourPlacementResult placement;
  placement.ok = false;
  placement.stats.elapsed_ms = 7;
  // A value that must not surface: the four timings are elapsed, first reserved, solver and second
  // reserved, here 7, 1, 2 and 3, and 99 is not among them.
  placement.stats.placement_ms = 99;
  placement.stats.reserved_ms_1 = 1;
  placement.stats.solver_ms = 2;
  placement.stats.reserved_ms_2 = 3;
  placement.stats.strategy = "svgnest-parity-placement";
  // The counters are read from the inner placement's stats, not from the outer stats that hold the
  // timings and the strategy name.
  placement.placement.stats.input_parts = 5;
  placement.placement.stats.cancelled = true;
  placement.placement.unplaced = {{"c", "p", "why"}};
  const ExperimentalContourBackendResult r = to_backend_result(placement);
  EXPECT_EQ(r.backend_name, "experimental-contour-native");
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.timings_ms, (std::array<std::uint64_t, 4>{7, 1, 2, 3}));
  EXPECT_EQ(r.counters.input_parts, 5u);
  EXPECT_TRUE(r.counters.cancelled);
  ASSERT_EQ(r.unplaced.size(), 1u);
  EXPECT_EQ(r.unplaced[0].reason, "why");
  EXPECT_EQ(r.backend_summary, format_contour_placement_summary(placement.stats));
  // The name follows the result's backend field; left alone, as above, that field already gives
  // the usual name.
  placement.backend = "other";
  EXPECT_EQ(to_backend_result(placement).backend_name, "other");
}

}  // namespace
}  // namespace ryn
