/*
 * Draws small coverage grids as text, rectangles, discs or random blobs and runs them through
 * extract_coverage_contour and the grid helpers beneath it. Most extraction tests hand their
 * result to expect_safe_contour, which checks that the contour is one simple ring around the cells
 * as they were read, whatever margin or simplification went into it. Expected boxes are stated in
 * cells and scaled to inches by cell_box. The helpers for tracing, hulls, components, morphology
 * and the cover test are checked directly, partly by hand-worked grids and partly against
 * brute-force loops over seeded random grids.
 */
#include "nesting/coverage_contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ryn {
namespace {

// A grid drawn as text: '#' is a covered cell, anything else empty.
struct TextGrid {
  // Row by row, one byte per cell, with cols * rows entries expected. One fallback case breaks
  // that size on purpose.
  CoverageGrid cells;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};

// The width comes from the first line, so the lines must have equal length; otherwise the number
// of cells no longer equals cols * rows. An empty list gives a 0 x 0 grid.
TextGrid grid_of(const std::vector<std::string>& lines) {
  TextGrid g;
  g.rows = static_cast<std::uint32_t>(lines.size());
  g.cols = static_cast<std::uint32_t>(lines.empty() ? 0 : lines[0].size());
  for (const std::string& line : lines) {
    for (char ch : line) g.cells.push_back(ch == '#' ? 1 : 0);
  }
  return g;
}

TextGrid empty_grid(std::uint32_t cols, std::uint32_t rows) {
  return {CoverageGrid(static_cast<std::size_t>(cols) * rows, 0), cols, rows};
}

// There is no range check: an x at or beyond cols marks a cell in a later row, and a y beyond the
// grid writes outside the vector.
void set_cell(TextGrid& g, std::uint32_t x, std::uint32_t y) { g.cells[y * g.cols + x] = 1; }

CoverageContour extract(const TextGrid& g, double pw, double ph,
                        const CoverageContourOptions& options = {}) {
  // Starts from a blank record, so whatever the tests find in the result was filled in by the
  // extraction and not by a reader.
  return extract_coverage_contour(g.cells, g.cols, g.rows, pw, ph, options, CoverageContour{});
}

// The rectangle of cells [x0, x1) x [y0, y1) in inches, as the bounds of a ring.
PolygonBounds cell_box(const TextGrid& g, double pw, double ph, double x0, double y0, double x1,
                       double y1) {
  return {x0 * pw / g.cols, y0 * ph / g.rows, x1 * pw / g.cols, y1 * ph / g.rows, true};
}

void expect_bounds_near(const PolygonBounds& got, const PolygonBounds& want) {
  ASSERT_TRUE(got.valid);
  EXPECT_NEAR(got.min_x, want.min_x, 1e-12);
  EXPECT_NEAR(got.min_y, want.min_y, 1e-12);
  EXPECT_NEAR(got.max_x, want.max_x, 1e-12);
  EXPECT_NEAR(got.max_y, want.max_y, 1e-12);
}

// The contract every extracted contour keeps: a simple ring covering every cell as read.
void expect_safe_contour(const CoverageContour& c, const TextGrid& g, double pw, double ph) {
  ASSERT_FALSE(c.fallback) << c.message;
  EXPECT_EQ(c.failure_reason, ContourFailureReason::none);
  EXPECT_TRUE(is_simple_polygon(c.contour));
  // Tested against g itself, not against a cleaned or widened grid, so a cell dropped during
  // processing still has to lie inside the ring.
  EXPECT_TRUE(polygon_covers_grid_cells(c.contour, g.cells, g.cols, g.rows, pw, ph));
  // The size is asserted before element 0 is touched, because an empty list would otherwise be
  // read out of range.
  ASSERT_EQ(c.contour_rings.size(), 1u);
  EXPECT_EQ(c.contour_rings[0], c.contour);
  EXPECT_EQ(c.contour_points, c.contour.size());
  ASSERT_EQ(c.preview_rings.size(), 1u);
  EXPECT_EQ(c.preview_rings[0], c.preview_outline);
}

struct SingleCellCase {
  std::uint32_t cols, rows, x, y;
  double pw, ph;
  // Expected contour box in cells: the 3 x 3 dilation clipped at the border, or the cell itself
  // on grids too small for morphology.
  double x0, y0, x1, y1;
};

class SingleCell : public ::testing::TestWithParam<SingleCellCase> {};

// Uses one covered cell, where the contour must be exactly the dilated square and can be given by
// hand. The preview stays at the bare cell, so the two outlines also show which one carries the
// margin.
TEST_P(SingleCell, GivesTheSquareOfItsSafetyMargin) {
  const SingleCellCase& k = GetParam();
  TextGrid g = empty_grid(k.cols, k.rows);
  set_cell(g, k.x, k.y);
  const CoverageContour c = extract(g, k.pw, k.ph);
  expect_safe_contour(c, g, k.pw, k.ph);
  EXPECT_EQ(c.message, "alpha proxy contour extracted");
  EXPECT_EQ(c.contour.size(), 4u);
  EXPECT_EQ(c.hull_points, 4u);
  EXPECT_EQ(c.covered_cells, 1u);
  EXPECT_EQ(c.grid_columns, k.cols);
  EXPECT_EQ(c.grid_rows, k.rows);
  EXPECT_EQ(c.print_width, k.pw);
  EXPECT_EQ(c.print_height, k.ph);
  expect_bounds_near(polygon_bounds(c.contour), cell_box(g, k.pw, k.ph, k.x0, k.y0, k.x1, k.y1));
  // The preview shows the coverage as read: the cell alone, without margin.
  EXPECT_EQ(c.preview_outline.size(), 4u);
  expect_bounds_near(polygon_bounds(c.preview_outline),
                     cell_box(g, k.pw, k.ph, k.x, k.y, k.x + 1.0, k.y + 1.0));
}

// In an 8 x 8 grid, cell (3, 4) grows to cells 2 to 4 by 3 to 5, hence the box 2, 3, 5, 6. Cells
// in a corner lose the part of the margin beyond the border. The 4 x 4 and 64 x 7 grids get no
// margin at all; in the second, seven rows are already too few despite 64 columns.
INSTANTIATE_TEST_SUITE_P(Cases, SingleCell,
                         ::testing::Values(SingleCellCase{8, 8, 3, 4, 8.0, 8.0, 2, 3, 5, 6},
                                           SingleCellCase{8, 8, 0, 0, 4.0, 2.0, 0, 0, 2, 2},
                                           SingleCellCase{10, 8, 9, 7, 3.3, 7.1, 8, 6, 10, 8},
                                           SingleCellCase{4, 4, 1, 2, 4.0, 4.0, 1, 2, 2, 3},
                                           SingleCellCase{64, 7, 20, 3, 6.4, 0.7, 20, 3, 21, 4}));

struct FallbackCase {
  const char* name;
  TextGrid grid;
  double pw, ph;
  ContourFailureReason reason;
  const char* message;
  bool rectangle;  // the print rectangle stands in; false: no polygon at all
};

TEST(CoverageContourFallback, GivesTheReasonAndTheRectangle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Holds 63 cells where 64 are announced. A cell is set so that the mismatch, and not empty
  // coverage, has to be the reported reason.
  TextGrid short_grid = empty_grid(8, 8);
  short_grid.cells.pop_back();
  set_cell(short_grid, 2, 2);
  // Zero cells do match 0 x 8, so this case passes the size comparison and has to be refused for
  // its missing columns.
  TextGrid no_columns = empty_grid(0, 8);
  // As long as the print size is usable, a fallback still carries a rectangle to nest with, even
  // when the grid itself is malformed. Zero and NaN dimensions are the cases that give no polygon.
  const FallbackCase cases[] = {
      {"empty grid", empty_grid(8, 8), 5.0, 3.0, ContourFailureReason::empty_coverage,
       "empty coverage: no covered cells above threshold", true},
      {"zero width", grid_of({"#"}), 0.0, 3.0, ContourFailureReason::invalid_input,
       "invalid input: invalid contour grid geometry", false},
      {"NaN height", grid_of({"#"}), 2.0, nan, ContourFailureReason::invalid_input,
       "invalid input: invalid contour grid geometry", false},
      {"grid size mismatch", short_grid, 2.0, 3.0, ContourFailureReason::invalid_input,
       "invalid input: invalid contour grid geometry", true},
      {"no columns", no_columns, 2.0, 3.0, ContourFailureReason::invalid_input,
       "invalid input: invalid contour grid geometry", true},
      {"smaller than min_size", grid_of({"#"}), 1e-5, 1e-5, ContourFailureReason::contour_too_small,
       "contour too small: proxy outer hull is too small for safe nesting", true},
  };
  for (const FallbackCase& k : cases) {
    SCOPED_TRACE(k.name);
    const CoverageContour c = extract(k.grid, k.pw, k.ph);
    EXPECT_TRUE(c.fallback);
    EXPECT_EQ(c.failure_reason, k.reason);
    EXPECT_EQ(c.message, k.message);
    // The grid size is recorded before the checks can fail, so it is present for refused grids
    // too.
    EXPECT_EQ(c.grid_columns, k.grid.cols);
    if (k.rectangle) {
      EXPECT_EQ(c.contour, make_rectangle_polygon(k.pw, k.ph));
      EXPECT_EQ(c.contour_rings, NestPolygonSet{c.contour});
      EXPECT_EQ(c.preview_outline, c.contour);
      EXPECT_EQ(c.contour_points, 4u);
    } else {
      EXPECT_TRUE(c.contour.empty());
      EXPECT_TRUE(c.contour_rings.empty());
      EXPECT_TRUE(c.preview_rings.empty());
    }
  }
}

TEST(CoverageContourFallback, KeepsWhatTheReaderFilledAndNamesEveryReason) {
  CoverageContour record;
  record.crop = {1, 2, 3, 4};
  record.read_calls = 7;
  record.used_spot_white = true;
  // An empty detail leaves the bare reason name. With a detail, the message is the name, a colon
  // and the detail, as the messages in the table above show.
  const CoverageContour c =
      make_contour_fallback(record, 2.0, 1.0, ContourFailureReason::scan_too_large, "");
  EXPECT_EQ(c.message, "scan too large");
  EXPECT_EQ(c.crop, (PixelCrop{1, 2, 3, 4}));
  EXPECT_EQ(c.read_calls, 7u);
  EXPECT_TRUE(c.used_spot_white);

  // The numbers are written out so that reordering the enumerators fails the test. 12 lies past
  // the last named reason and must give "unknown" and not read beyond a table.
  const std::pair<std::uint32_t, const char*> names[] = {
      {0, "none"},
      {1, "invalid input"},
      {2, "PDF source"},
      {3, "unsupported source"},
      {4, "no alpha/coverage channel"},
      {5, "scan too large"},
      {6, "coverage read failed"},
      {7, "empty coverage"},
      {8, "multiple coverage components"},
      {9, "invalid contour"},
      {10, "vertex cap"},
      {11, "contour too small"},
      {12, "unknown"},
  };
  for (const auto& [value, name] : names) {
    EXPECT_EQ(contour_failure_reason_name(static_cast<ContourFailureReason>(value)), name);
  }
}

// With the margin the blobs take cells 0 to 4 and 13 to 17 on both axes and remain apart, so no
// single traced outline holds both and the hull around them is used.
TEST(CoverageContour, SeparateBlobsGetTheConvexHullOfTheMarginGrid) {
  TextGrid g = empty_grid(20, 20);
  for (std::uint32_t y = 1; y <= 3; ++y) {
    for (std::uint32_t x = 1; x <= 3; ++x) {
      set_cell(g, x, y);
      // The second blob is the first one moved by 13 cells both ways, so the two have equal areas
      // and only their order decides the preview.
      set_cell(g, x + 13, y + 13);
    }
  }
  const CoverageContour c = extract(g, 10.0, 10.0);
  expect_safe_contour(c, g, 10.0, 10.0);
  const CoverageGrid margin = dilate_coverage_grid(g.cells, 20, 20, 1);
  EXPECT_EQ(c.contour, convex_hull_of_grid_cells(margin, 20, 20, 10.0, 10.0));
  // The preview outline is the first of the two equal blobs as read.
  expect_bounds_near(polygon_bounds(c.preview_outline), cell_box(g, 10.0, 10.0, 1, 1, 4, 4));
}

TEST(CoverageContour, IsolatedCellsAreDroppedFromTheWorkingGridButStillCovered) {
  // A speck in the notch of a U lies inside the hull of the rest: the traced U misses it, so the
  // convex hull stands in and covers it.
  TextGrid notch = empty_grid(30, 30);
  for (std::uint32_t y = 4; y < 24; ++y) {
    for (std::uint32_t x = 4; x < 24; ++x) {
      // Leaves columns 8 to 19 open above row 20, which makes the U; the speck at (14, 10) sits in
      // that opening, away from both arms.
      if (x < 8 || x >= 20 || y >= 20) set_cell(notch, x, y);
    }
  }
  set_cell(notch, 14, 10);
  expect_safe_contour(extract(notch, 3.0, 3.0), notch, 3.0, 3.0);

  // A speck far outside every candidate: no safe proxy exists.
  TextGrid far = empty_grid(30, 30);
  for (std::uint32_t y = 2; y < 12; ++y) {
    for (std::uint32_t x = 2; x < 12; ++x) set_cell(far, x, y);
  }
  set_cell(far, 25, 25);
  const CoverageContour c = extract(far, 3.0, 3.0);
  EXPECT_TRUE(c.fallback);
  EXPECT_EQ(c.failure_reason, ContourFailureReason::vertex_cap);
  EXPECT_EQ(c.message,
            "vertex cap: proxy outer hull exceeds vertex budget after safe simplification");
  // 100 cells in the block and the distant speck: the count is that of the grid as read, including
  // a cell the working grid has dropped.
  EXPECT_EQ(c.covered_cells, 101u);

  // Only specks: removal would leave nothing, so all of them stay.
  TextGrid specks = empty_grid(16, 16);
  set_cell(specks, 2, 2);
  set_cell(specks, 10, 3);
  set_cell(specks, 5, 12);
  expect_safe_contour(extract(specks, 1.6, 1.6), specks, 1.6, 1.6);
}

// Eight blobs on a circle: the traced outline of one misses the others, so the proxy hull is the
// convex hull of the margin grid. Every vertex of that hull is a corner of a covered cell, so no
// simplification of it covers the grid: the hull itself is the only valid candidate, kept as the
// reserve when its vertex count lies above the budget and within max(b, min(b + 256, 2b)).
TEST(CoverageContour, AHullAboveTheBudgetIsKeptWithinTheReserve) {
  TextGrid g = empty_grid(40, 40);
  // Each pair is the top left cell of a 3 x 3 blob. Spreading them round a circle makes the blobs
  // add corners to the hull, which gives it enough vertices to set budgets below.
  const std::uint32_t corners[8][2] = {{34, 20}, {30, 30}, {20, 34}, {10, 30},
                                       {5, 20},  {10, 10}, {20, 5},  {30, 10}};
  for (const auto& c : corners) {
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 3; ++x) set_cell(g, c[0] + x, c[1] + y);
    }
  }
  const CoverageGrid margin = dilate_coverage_grid(g.cells, 40, 40, 1);
  const NestPolygon hull = convex_hull_of_grid_cells(margin, 40, 40, 4.0, 4.0);
  const std::uint64_t n = hull.size();
  // The budgets below are derived from n and need it to be large enough to stay distinct and well
  // above a rectangle's four points. Eight square blobs give at most 32 hull corners, so 2b is
  // always the smaller term of the reserve here.
  ASSERT_GE(n, 12u);

  struct Case {
    std::uint64_t budget;
    bool hull_kept;  // else the nearly rectangular hull gives its bounding rectangle
  };
  // For n = 16 the last two budgets are 9 and 7. Their reserves reach 18 and 14, one above and one
  // below the 16 points of the hull, and rounding keeps this true for odd n as well.
  const Case cases[] = {
      {n, true},             // within the budget
      {n - 1, true},         // one above: the reserve (cap 2n - 2)
      {n / 2 + 1, true},     // cap 2b >= n
      {(n - 1) / 2, false},  // cap 2b < n: no reserve
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget) + " of " + std::to_string(n));
    CoverageContourOptions options;
    options.vertex_budget = c.budget;
    options.base_tolerance = 1e-6;  // the finest step keeps every vertex
    const CoverageContour contour = extract(g, 4.0, 4.0, options);
    expect_safe_contour(contour, g, 4.0, 4.0);
    EXPECT_EQ(contour.hull_points, n);
    if (c.hull_kept) {
      EXPECT_EQ(contour.contour, hull);
      EXPECT_EQ(contour.contour_points, n);
    } else {
      EXPECT_EQ(contour.contour.size(), 4u);
      expect_bounds_near(polygon_bounds(contour.contour), polygon_bounds(hull));
    }
  }
}

TEST(CoverageContour, VertexBudgetOfFourTakesTheBoundingRectangle) {
  TextGrid disc = empty_grid(60, 60);
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      // Measures from cell centres to (30, 30), so along the middle row cells 5 to 54 lie within
      // the radius of 25.
      const double dx = x + 0.5 - 30.0, dy = y + 0.5 - 30.0;
      if (dx * dx + dy * dy <= 25.0 * 25.0) set_cell(disc, x, y);
    }
  }
  CoverageContourOptions four;
  four.vertex_budget = 4;
  const CoverageContour c = extract(disc, 6.0, 6.0, four);
  expect_safe_contour(c, disc, 6.0, 6.0);
  EXPECT_EQ(c.contour.size(), 4u);
  // hull_points counts the hull before it is simplified, so it stays above four although the
  // contour has become a rectangle.
  EXPECT_GT(c.hull_points, 4u);
  // The disc spans cells 5..54; the margin adds one cell on every side.
  expect_bounds_near(polygon_bounds(c.contour), cell_box(disc, 6.0, 6.0, 4, 4, 56, 56));

  // The same disc with default options must keep more than four points, which shows that the
  // budget and not the shape forced the rectangle.
  const CoverageContour full = extract(disc, 6.0, 6.0);
  expect_safe_contour(full, disc, 6.0, 6.0);
  EXPECT_GT(full.contour.size(), 4u);
  EXPECT_LE(full.contour.size(), 512u);
}

// Fixes the tracing rules that the outline code relies on: cells meeting at a corner are separate
// loops, outer loops and holes run in opposite directions, and the loop with the largest area
// becomes the outline.
TEST(CoverageGridTracing, LoopsFollowTheCellBoundaries) {
  std::vector<GridLoop> loops;
  // Both cells share lattice point (1, 1), where a tracer could turn either way. Each loop must
  // close round its own cell instead of joining into one ring that touches itself.
  const TextGrid corner = grid_of({"#.", ".#"});
  ASSERT_TRUE(trace_grid_boundary_loops(corner.cells, 2, 2, loops));
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0], (GridLoop{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(loops[1], (GridLoop{{1, 1}, {2, 1}, {2, 2}, {1, 2}}));
  // Equal areas: the outline is the first loop.
  EXPECT_EQ(trace_grid_outline(corner.cells, 2, 2, 4.0, 2.0),
            (NestPolygon{{0, 0}, {2, 0}, {2, 1}, {0, 1}}));

  const TextGrid anti = grid_of({".#", "#."});
  // The same vector is passed again without clearing; the count of two shows that a call replaces
  // earlier loops instead of adding to them.
  ASSERT_TRUE(trace_grid_boundary_loops(anti.cells, 2, 2, loops));
  EXPECT_EQ(loops.size(), 2u);

  const TextGrid frame = grid_of({"####", "#..#", "####"});
  ASSERT_TRUE(trace_grid_boundary_loops(frame.cells, 4, 3, loops));
  ASSERT_EQ(loops.size(), 2u);
  const auto area = [](const GridLoop& l) {
    double s = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
      const GridLatticePoint& a = l[i];
      const GridLatticePoint& b = l[(i + 1) % l.size()];
      // The shoelace sum, whose sign gives the direction of travel. The 4 x 3 frame encloses 12
      // cells, and its 2 x 1 opening, walked the other way, gives -2.
      s += double(a.x) * b.y - double(b.x) * a.y;
    }
    return s / 2;
  };
  EXPECT_EQ(area(loops[0]), 12.0);  // outer boundary: positive
  EXPECT_EQ(area(loops[1]), -2.0);  // hole: negative
  // The hole is left out, so a frame's outline covers its empty middle too.
  EXPECT_EQ(trace_grid_outline(frame.cells, 4, 3, 4.0, 3.0),
            (NestPolygon{{0, 0}, {4, 0}, {4, 3}, {0, 3}}));

  EXPECT_FALSE(trace_grid_boundary_loops(empty_grid(3, 3).cells, 3, 3, loops));
  // Five cells cannot fill a 3 x 2 grid, so the call is refused just like a grid without covered
  // cells.
  EXPECT_FALSE(trace_grid_boundary_loops(CoverageGrid(5, 1), 3, 2, loops));
}

TEST(CoverageGridTracing, ConvexHullKeepsOnlyCorners) {
  // The hull cuts straight from (1, 0) to (3, 2) across the empty cells. Lattice points along the
  // sides, such as (0, 1) or (2, 3), are not listed because they are not corners.
  const TextGrid l_shape = grid_of({"#..", "#..", "###"});
  EXPECT_EQ(convex_hull_of_grid_cells(l_shape.cells, 3, 3, 3.0, 3.0),
            (NestPolygon{{0, 0}, {1, 0}, {3, 2}, {3, 3}, {0, 3}}));
  EXPECT_TRUE(convex_hull_of_grid_cells(empty_grid(3, 3).cells, 3, 3, 3.0, 3.0).empty());
}

TEST(CoverageGridTracing, DropCollinearPointsCleansTheRing) {
  const double inf = std::numeric_limits<double>::infinity();
  // Holds one example of each thing to remove: midpoints of edges, the repeated (2, 0), a point
  // that is not finite, and a last point equal to the first. The infinite point has to go before
  // (2, 1) can be seen to lie on the line from (2, 0) to (2, 2).
  const NestPolygon ring = {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 1}, {inf, 1},
                            {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};
  EXPECT_EQ(drop_collinear_points(ring, 1e-10), (NestPolygon{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  // A point on its neighbours' line but outside their box is the tip of a spike: it stays.
  EXPECT_EQ(drop_collinear_points({{0, 0}, {3, 0}, {1, 0}, {1, 1}}, 1e-10),
            (NestPolygon{{0, 0}, {3, 0}, {1, 0}, {1, 1}}));
}

TEST(CoverageGridMorphology, ComponentsAreLabelledInDiscoveryOrder) {
  const TextGrid g = grid_of({"##..#", "#...#", "..#..", "....#"});
  std::vector<std::uint32_t> labels;
  std::vector<CoverageComponent> components;
  std::uint64_t covered = 0;
  ASSERT_TRUE(label_coverage_components(g.cells, g.cols, g.rows, labels, components, covered));
  EXPECT_EQ(covered, 7u);
  ASSERT_EQ(components.size(), 4u);
  EXPECT_EQ(components[0].cell_count, 3u);
  EXPECT_EQ(components[1].cell_count, 2u);
  EXPECT_EQ(components[2].cell_count, 1u);
  EXPECT_EQ(components[3].cell_count, 1u);
  // Labels start at 1, so the component at index 2 carries label 3. Discovery runs row by row from
  // the top left.
  EXPECT_EQ(labels[2 * 5 + 2], 3u);
  EXPECT_EQ(labels[3 * 5 + 4], 4u);
  // Twenty cells do not match 4 x 4, and the mismatch is refused.
  EXPECT_FALSE(label_coverage_components(g.cells, 4, 4, labels, components, covered));

  // The size given is the largest that is removed: with 1 the pair at the right stays. With 3 all
  // four components would go, so the grid comes back unchanged.
  EXPECT_EQ(remove_small_components(g.cells, g.cols, g.rows, 1),
            grid_of({"##..#", "#...#", ".....", "....."}).cells);
  EXPECT_EQ(remove_small_components(g.cells, g.cols, g.rows, 3), g.cells);  // nothing left
  EXPECT_EQ(remove_small_components(g.cells, g.cols, g.rows, 0), g.cells);
}

// Square-window morphology against a direct evaluation of its definition.
TEST(CoverageGridMorphology, DilationAndErosionMatchTheirDefinition) {
  // A fixed seed makes mt19937 produce the same grids on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  // Includes grids smaller than the window: at radius 3 it spans seven cells, more than the 1 x 1
  // grid, the five rows of the second or the three columns of the last.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {7, 5}, {16, 9}, {3, 12}};
  for (const auto& [cols, rows] : sizes) {
    for (int density : {20, 60, 90}) {
      TextGrid g = empty_grid(cols, rows);
      for (auto& v : g.cells) v = static_cast<int>(rng() % 100) < density ? 1 : 0;
      for (std::uint32_t r = 0; r <= 3; ++r) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows) + " r=" + std::to_string(r) +
                     " density=" + std::to_string(density));
        CoverageGrid dilated(g.cells.size()), eroded(g.cells.size());
        // Signed 64-bit coordinates let y - r and x - r go below zero near the border, where
        // unsigned ones would wrap.
        for (std::int64_t y = 0; y < rows; ++y) {
          for (std::int64_t x = 0; x < cols; ++x) {
            bool any = false, all = true;
            for (std::int64_t wy = y - r; wy <= y + std::int64_t(r); ++wy) {
              for (std::int64_t wx = x - r; wx <= x + std::int64_t(r); ++wx) {
                const bool inside = wx >= 0 && wy >= 0 && wx < cols && wy < rows;
                // Cells outside the grid count as empty. For dilation that just clips the window,
                // but erosion then clears a band of r cells along the border even when the grid is
                // full.
                const bool cov = inside && g.cells[wy * cols + wx] != 0;
                any = any || cov;
                all = all && cov;
              }
            }
            dilated[y * cols + x] = any;
            eroded[y * cols + x] = all;
          }
        }
        // Radius 0 must hand the grid back as it is.
        if (r == 0) dilated = eroded = g.cells;
        EXPECT_EQ(dilate_coverage_grid(g.cells, cols, rows, r), dilated);
        EXPECT_EQ(erode_coverage_grid(g.cells, cols, rows, r), eroded);
      }
    }
  }
}

// Draws ellipses with radii from 1 up to a third of the grid plus 1, then three single cells that
// may land on a blob or stand alone. With one blob or more the result is never empty, since each
// centre is itself a cell and lies inside its ellipse.
TextGrid random_blobs(std::mt19937& rng, std::uint32_t cols, std::uint32_t rows, int blobs) {
  TextGrid g = empty_grid(cols, rows);
  for (int b = 0; b < blobs; ++b) {
    const double cx = rng() % cols, cy = rng() % rows;
    const double rx = 1 + rng() % (cols / 3 + 1), ry = 1 + rng() % (rows / 3 + 1);
    for (std::uint32_t y = 0; y < rows; ++y) {
      for (std::uint32_t x = 0; x < cols; ++x) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        if (dx * dx + dy * dy <= 1.0) set_cell(g, x, y);
      }
    }
  }
  for (int speck = 0; speck < 3; ++speck) {
    // Drawn in two statements because the order in which function arguments are evaluated is
    // unspecified; two rng() calls inside set_cell could give different grids with another
    // compiler.
    const std::uint32_t x = rng() % cols;
    const std::uint32_t y = rng() % rows;
    set_cell(g, x, y);
  }
  return g;
}

// The cover test checks many points against one ring; it must answer exactly as testing every
// corner and centre with point_in_polygon would, including points on the ring's edges.
TEST(CoverageGridCover, AgreesWithPointInPolygonOnEveryCell) {
  std::mt19937 rng(5);
  int compared = 0, covering = 0;
  for (int round = 0; round < 40; ++round) {
    // Sizes run from 8 to 47 cells a side, and print sizes from 0.5 to 10.4 inches, so cells are
    // seldom square.
    const std::uint32_t cols = 8 + rng() % 40, rows = 8 + rng() % 40;
    const double pw = 0.5 + (rng() % 100) / 10.0, ph = 0.5 + (rng() % 100) / 10.0;
    const TextGrid shape = random_blobs(rng, cols, rows, 1 + round % 4);
    const TextGrid test_grid = random_blobs(rng, cols, rows, 2);
    std::vector<NestPolygon> rings = {
        trace_grid_outline(shape.cells, cols, rows, pw, ph),
        convex_hull_of_grid_cells(shape.cells, cols, rows, pw, ph),
    };
    // Simplifying the traced outline with growing tolerances gives rings that may cut off cells,
    // which are the close calls the cover test has to get right.
    for (double t : {0.01, 0.05, 0.2}) rings.push_back(simplify_polygon(rings[0], t * pw, true));
    for (const NestPolygon& ring : rings) {
      for (const TextGrid* grid : {&shape, &test_grid}) {
        // want first records that a covered cell was met and becomes the expected answer below.
        // Without it, a grid with no covered cells would count as covered.
        bool want = false;
        bool all = true;
        for (std::uint32_t y = 0; y < rows && all; ++y) {
          for (std::uint32_t x = 0; x < cols && all; ++x) {
            if (grid->cells[y * cols + x] == 0) continue;
            want = true;
            const double x0 = x * pw / cols, x1 = (x + 1.0) * pw / cols;
            const double y0 = y * ph / rows, y1 = (y + 1.0) * ph / rows;
            for (NestPoint p : {NestPoint{x0, y0}, NestPoint{x1, y0}, NestPoint{x1, y1},
                                NestPoint{x0, y1}, NestPoint{(x0 + x1) / 2, (y0 + y1) / 2}}) {
              all = all && point_in_polygon(ring, p, 1);
            }
          }
        }
        // A ring with fewer than three points encloses nothing, so the expected answer is no
        // whatever the point tests said.
        want = want && all && ring.size() >= 3;
        EXPECT_EQ(polygon_covers_grid_cells(ring, grid->cells, cols, rows, pw, ph), want)
            << "round " << round;
        ++compared;
        covering += want;
      }
    }
  }
  // Both answers must have been exercised.
  EXPECT_GT(covering, 20);
  EXPECT_LT(covering, compared - 20);
}

TEST(CoverageContour, RandomShapesAlwaysGiveASafeContour) {
  std::mt19937 rng(23);
  for (int round = 0; round < 30; ++round) {
    // Sides run from 1 to 90 cells, so grids too small for morphology occur as well as large ones.
    const std::uint32_t cols = 1 + rng() % 90, rows = 1 + rng() % 90;
    const double pw = 0.3 + (rng() % 200) / 10.0, ph = 0.3 + (rng() % 200) / 10.0;
    const TextGrid g = random_blobs(rng, cols, rows, 1 + round % 5);
    CoverageContourOptions options;
    // Every third round uses a budget of 8 to 27 points, small enough to force simplification on
    // the larger shapes.
    if (round % 3 == 0) options.vertex_budget = 8 + rng() % 20;
    const CoverageContour c = extract(g, pw, ph, options);
    // Set up after the extraction so that the trace can include its message.
    SCOPED_TRACE("round " + std::to_string(round) + ": " + c.message);
    if (c.fallback) {
      // Only a speck outside every candidate may defeat the fitting.
      EXPECT_EQ(c.failure_reason, ContourFailureReason::vertex_cap);
      continue;
    }
    expect_safe_contour(c, g, pw, ph);
    const std::uint64_t b = options.vertex_budget;
    // The same reserve as in the budget test: a budget of 8 allows 16 points. Above 256 the fixed
    // allowance is the smaller one, so 300 allows 556 and not 600.
    EXPECT_LE(c.contour.size(), std::max(b, std::min(b + 256, 2 * b)));
  }
}

}  // namespace
}  // namespace ryn
