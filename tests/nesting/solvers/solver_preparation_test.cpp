/*
 * Checks how raw outlines become the polygons the solvers place. The ring helpers are tested
 * first, since the proxy builders rest on the vertex order and orientation they give.
 * build_contour_shape is then run over a table of rings and settings to pin which proxy is chosen,
 * and prepare_solver_parts is run over whole parts to pin the gap growth, the merging of
 * components, the rejection of parts and the totals of the report. Rings are compared vertex by
 * vertex, so the starting vertex and the winding matter in the expected values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nesting/solvers/contour_proxy.h"
#include "nesting/solvers/solver_part_preparation.h"

namespace ryn {
namespace {

constexpr double kPi = 3.141592653589793;

NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// A regular polygon (star when inner < outer) of `points` tips, counter-clockwise.
NestPolygon star(int points, double outer, double inner) {
  // The centre sits at (outer, outer), so the ring stays in the non-negative quadrant. With two
  // radii the even indices are tips and the odd ones notches: star(15, 1.0, 0.4) has 30 vertices,
  // while star(16, 1, 1) is a plain 16-gon.
  NestPolygon ring;
  const int n = inner == outer ? points : 2 * points;
  for (int i = 0; i < n; ++i) {
    const double r = (inner == outer || i % 2 == 0) ? outer : inner;
    const double a = 2 * kPi * i / n;
    ring.push_back({outer + r * std::cos(a), outer + r * std::sin(a)});
  }
  return ring;
}

ContourPreparationSettings prep(std::int32_t mode = kProxyAuto) {
  ContourPreparationSettings s;
  s.proxy_mode = mode;
  return s;
}

TEST(ContourProxy, RingHelpers) {
  // The midpoint (0.5, 0) goes and the other four vertices keep their order and start, which is
  // what makes the comparison with rect hold.
  EXPECT_EQ(remove_collinear_vertices({{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}),
            rect(0, 0, 1, 1));
  const NestPolygon hull = convex_hull({{0, 0}, {1, 0}, {2, 0}, {0, 2}});
  EXPECT_EQ(hull, (NestPolygon{{0, 0}, {2, 0}, {0, 2}}));
  // The input is unordered and has an interior point; a positive area shows that the hull comes
  // out counter-clockwise, the opposite of the proxies below.
  EXPECT_GT(polygon_signed_area(convex_hull({{1, 1}, {0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}})), 0);
  // Turning a ring clockwise reverses its list, so the former last vertex (0, 1) comes first.
  EXPECT_EQ(make_clockwise(rect(0, 0, 1, 1)), (NestPolygon{{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  // Samples on the boundary count as inside, so a ring lies inside itself. Lowering the container
  // to 0.9 leaves the top edge out, and a ring without vertices has no sample that could fail.
  EXPECT_TRUE(ring_samples_inside(rect(0, 0, 1, 1), rect(0, 0, 1, 1)));
  EXPECT_FALSE(ring_samples_inside(rect(0, 0, 1, 1), rect(0, 0, 1, 0.9)));
  EXPECT_TRUE(ring_samples_inside({}, rect(0, 0, 1, 1)));
  // A ring within the budget only loses its collinear vertices.
  EXPECT_EQ(simplify_to_vertex_budget({{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}, 8, 0.01),
            rect(0, 0, 1, 1));
}

TEST(ContourProxy, GridCellTouchedAtAVertexIsOccupied) {
  // The collinear vertex (1, 1) only touches the cell [0, 1] x [1, 2] at its corner; that cell
  // still counts, so the envelope is the whole 2 x 2 square.
  const NestPolygon ring = {{0, 0}, {2, 0}, {2, 2}, {1, 1}};
  const NestPolygon proxy = build_grid_proxy(ring, 1.0, 100);
  // The ring itself covers only 2 square units; the envelope covers 4, and the minus sign says
  // that it is clockwise.
  EXPECT_DOUBLE_EQ(polygon_signed_area(proxy), -4.0);
  EXPECT_TRUE(build_grid_proxy(ring, 1.0, 3).empty());  // 4 cells needed
  // A cell size of zero gives no proxy, just like a cell budget that is too small.
  EXPECT_TRUE(build_grid_proxy(ring, 0.0, 100).empty());
}

TEST(ContourProxy, ModeTable) {
  // The suffix "-auto" marks a choice made by the automatic mode. A mode asked for by name has no
  // suffix, and a grid request that falls back reports the mode it fell back to. An unknown mode
  // number is treated as automatic.
  struct Case {
    std::string name;
    NestPolygon ring;
    ContourPreparationSettings settings;
    std::string mode_name;
  };
  // 100 cells are too few for the 30-vertex star, so the automatic choice passes from the grid to
  // simplification.
  ContourPreparationSettings few_cells = prep();
  few_cells.max_grid_cells = 100;
  ContourPreparationSettings no_cells = prep(kProxyGrid);
  no_cells.max_grid_cells = 0;
  const NestPolygon star30 = star(15, 1.0, 0.4);  // concave, 30 vertices
  const NestPolygon star66 = star(33, 1.0, 0.4);  // concave, 66 vertices
  const std::vector<Case> cases = {
      {"two points", {{0, 0}, {1, 0}}, prep(), "invalid"},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, prep(), "invalid"},
      {"square", rect(0, 0, 1, 1), prep(), "original-auto"},
      {"16-gon", star(16, 1, 1), prep(), "original-auto"},
      {"17-gon", star(17, 1, 1), prep(), "simplify-auto"},
      {"concave 30", star30, prep(), "grid-proxy-auto"},
      {"concave 66", star66, prep(), "simplify-auto"},
      {"concave 30, grid over budget", star30, few_cells, "simplify-auto"},
      {"original", star30, prep(kProxyOriginal), "original"},
      {"simplify", rect(0, 0, 1, 1), prep(kProxySimplify), "simplify"},
      {"grid-proxy", star30, prep(kProxyGrid), "grid-proxy"},
      {"grid-proxy without cells", star30, no_cells, "simplify"},
      {"unknown mode", rect(0, 0, 1, 1), prep(7), "original-auto"},
  };
  for (const Case& c : cases) {
    const ContourShape shape = build_contour_shape(c.ring, c.settings);
    EXPECT_EQ(shape.proxy_mode_name, c.mode_name) << c.name;
    if (c.mode_name == "invalid") {
      EXPECT_TRUE(shape.proxy_ring.empty()) << c.name;
      // The count is taken after cleaning: three collinear points come in, yet fewer than three
      // are reported.
      EXPECT_LT(shape.input_vertices, 3u) << c.name;
    } else {
      EXPECT_LT(polygon_signed_area(shape.proxy_ring), 0) << c.name;  // clockwise
      EXPECT_EQ(shape.proxy_vertices, shape.proxy_ring.size()) << c.name;
    }
  }
  EXPECT_LE(build_contour_shape(star30, prep()).fill_ratio, 0.72);
  EXPECT_TRUE(build_contour_shape(star30, prep()).concave);

  const ContourShape square = build_contour_shape(rect(0, 0, 1, 1), prep());
  EXPECT_EQ(square.proxy_ring, (NestPolygon{{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  EXPECT_DOUBLE_EQ(square.fill_ratio, 1.0);
  EXPECT_FALSE(square.concave);
  // A ring kept as it is has no simplified or grid candidate built for it, so both counts stay at
  // zero.
  EXPECT_EQ(square.simplified_vertices, 0u);
  EXPECT_EQ(square.grid_proxy_vertices, 0u);
  // The 17-gon's simplified candidate is the ring itself.
  EXPECT_EQ(build_contour_shape(star(17, 1, 1), prep()).proxy_vertices, 17u);
}

TEST(ContourProxy, VertexBudgetIsClamped) {
  // A zigzag circle of 400 vertices: its teeth are far above the first tolerance.
  NestPolygon zigzag;
  // The radius alternates between 10.0 and 9.9, so no vertex is collinear with its neighbours and
  // the ring must really be reduced to meet the budget.
  for (int i = 0; i < 400; ++i) {
    const double r = i % 2 ? 9.9 : 10.0;
    zigzag.push_back({10 + r * std::cos(2 * kPi * i / 400), 10 + r * std::sin(2 * kPi * i / 400)});
  }
  const auto proxy_with = [&](std::uint64_t budget) {
    ContourPreparationSettings s = prep(kProxySimplify);
    s.max_vertices = budget;
    return build_contour_shape(zigzag, s).proxy_ring;
  };
  // Budgets below 8 act as 8 and budgets above 256 act as 256, so each pair gives the same ring.
  EXPECT_EQ(proxy_with(0), proxy_with(8));
  EXPECT_EQ(proxy_with(5), proxy_with(8));
  EXPECT_LE(proxy_with(8).size(), 8u);
  EXPECT_EQ(proxy_with(1000), proxy_with(256));
  EXPECT_LE(proxy_with(1000).size(), 256u);
}

TEST(SolverPreparation, NormalizeRotationList) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> in;
    std::uint64_t count;
    std::vector<double> out;
  };
  // Angles are brought into [0, 360), rounded and stripped of repeats: 450 becomes 90 and drops
  // out, -90 becomes 270. Those nearest to a right angle come first, so a short list keeps them:
  // 0, 30, 60, 90 cut to two leaves 0 and 90. A count of 0 still keeps one angle, NaN turns into
  // 0, and an empty list gives 0.
  const std::vector<Case> cases = {
      {{}, 8, {0}},
      {{90, 0, 45, 450, -90}, 8, {0, 90, 270, 45}},
      {{0, 45, 90, 135, 180, 225, 270, 315}, 4, {0, 90, 180, 270}},
      {{0, 45, 90, 135, 180, 225, 270, 315}, 8, {0, 90, 180, 270, 45, 135, 225, 315}},
      {{0, 30, 60, 90}, 2, {0, 90}},
      {{10, 20}, 0, {10}},
      {{nan, 10.0000004}, 8, {0, 10}},
      {{80, 10}, 8, {10, 80}},  // equally far from a right angle: the smaller first
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_rotation_list(c.in, c.count), c.out);
  // A negative or NaN gap counts as no gap instead of shrinking or spoiling the contours.
  EXPECT_EQ(half_gap(-1), 0);
  EXPECT_EQ(half_gap(nan), 0);
  EXPECT_EQ(half_gap(0.5), 0.25);
}

ContourBackendPart part(std::string name, NestPolygon contour, NestPolygonSet components = {}) {
  ContourBackendPart p;
  p.name = std::move(name);
  p.contour = std::move(contour);
  p.components = std::move(components);
  // The quantity 2 and the width 3 are markers: they do not follow from the contours used here, so
  // finding them in the output shows that they were carried over.
  p.qty = 2;
  p.render_w = 3;
  return p;
}

TEST(SolverPreparation, SingleAndMultiComponentParts) {
  ContourPreparationReport report;
  // One part per path: a single contour, two overlapping rings, two separate rings, and a part
  // with one good ring and one of two points. The last is dropped as a whole, so three parts come
  // out of four.
  const std::vector<ContourBackendPart> out = prepare_solver_parts(
      {part("square", rect(0, 0, 1, 1)), part("overlap", {}, {rect(0, 0, 2, 2), rect(1, 1, 2, 2)}),
       part("apart", {}, {rect(0, 0, 1, 1), rect(3, 0, 1, 1)}),
       part("broken", {}, {rect(0, 0, 1, 1), {{0, 0}, {1, 1}}})},
      0.5, prep(), {90, 0}, &report);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].components.size(), 1u);
  EXPECT_EQ(out[0].contour, out[0].components[0]);
  // Half the gap is added on each side, so the unit square becomes 1.5 x 1.5 = 2.25, with its
  // corners kept square.
  EXPECT_NEAR(std::abs(polygon_signed_area(out[0].contour)), 2.25, 1e-9);  // grown by 0.25
  EXPECT_LT(polygon_signed_area(out[0].contour), 0);
  // The angles are put in order for the solver, while the report below keeps them as they were
  // requested.
  EXPECT_EQ(out[0].shape_rotations, (std::vector<double>{0, 90}));
  EXPECT_EQ(out[0].qty, 2);
  EXPECT_EQ(out[0].render_w, 3);
  EXPECT_EQ(out[1].components.size(), 1u);  // merged
  // The squares are 2 apart and still 1.5 apart after growing, so there is nothing to merge.
  EXPECT_EQ(out[2].components.size(), 2u);  // disjoint stays two

  EXPECT_EQ(report.input_parts, 4u);
  EXPECT_EQ(report.prepared_parts, 3u);
  EXPECT_EQ(report.rejected_parts, 1u);
  // 1 + 2 + 2 + 2 rings, counting those of the rejected part. The two-point ring is not among the
  // 6 automatic requests.
  EXPECT_EQ(report.component_count, 7u);
  EXPECT_EQ(report.auto_requests, 6u);
  EXPECT_EQ(report.half_gap, 0.25);
  EXPECT_EQ(report.requested_rotations, (std::vector<double>{90, 0}));
  EXPECT_EQ(report.rotation_count, 8u);
  // One entry per input ring, in part order: 0 is the square, 1 and 2 the overlapping pair, 3 and
  // 4 the separate pair, 5 and 6 the broken part. Entry 5 is therefore a good ring of a part that
  // is rejected because of entry 6.
  ASSERT_EQ(report.diagnostics.size(), 7u);
  EXPECT_EQ(report.diagnostics[0].component_kind, "single-component");
  EXPECT_EQ(report.diagnostics[0].prepared_vertices, 4u);
  EXPECT_EQ(report.diagnostics[5].component_kind, "multi-component");
  EXPECT_EQ(report.diagnostics[6].component_kind, "invalid-component");
  EXPECT_EQ(report.diagnostics[6].proxy_mode_name, "invalid");
  EXPECT_EQ(report.diagnostics[6].part_name, "broken");
  EXPECT_EQ(report.input_vertices, 24u);  // six usable squares
}

TEST(SolverPreparation, GapZeroAndGridFallbacks) {
  ContourPreparationSettings grid = prep(kProxyGrid);
  // Without cells each grid request has to fall back to simplification, so requests, fallbacks and
  // simplified components all come to 2.
  grid.max_grid_cells = 0;
  ContourPreparationReport report;
  const std::vector<ContourBackendPart> out = prepare_solver_parts(
      {part("star", star(15, 1.0, 0.4)), part("square", rect(0, 0, 1, 1))}, 0, grid, {}, &report);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(report.grid_proxy_requests, 2u);
  EXPECT_EQ(report.grid_proxy_fallbacks, 2u);
  EXPECT_EQ(report.simplified_components, 2u);
  EXPECT_EQ(report.grid_proxy_components, 0u);
  // With no gap there is no growth that could change the vertex count between proxy and prepared
  // ring.
  EXPECT_EQ(report.prepared_vertices, report.proxy_vertices);
  // An empty rotation list is reported as the single angle 0, both as requested and as used.
  EXPECT_EQ(report.rotations, std::vector<double>{0});
  EXPECT_EQ(report.requested_rotations, std::vector<double>{0});

  ContourPreparationReport empty_report;
  EXPECT_TRUE(prepare_solver_parts({}, 1, prep(), {}, &empty_report).empty());
  EXPECT_EQ(empty_report.input_parts, 0u);
  EXPECT_TRUE(empty_report.diagnostics.empty());
}

TEST(SolverPreparation, MergeKeepsRingsWhenTheUnionIsUnusable) {
  // Rings that clean to nothing give no union: the input comes back.
  const NestPolygonSet degenerate = {{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}}};
  EXPECT_EQ(merge_component_rings(degenerate), degenerate);
  // A single ring has nothing to merge with and comes back unchanged.
  const NestPolygonSet one = {rect(0, 0, 1, 1)};
  EXPECT_EQ(merge_component_rings(one), one);
}

}  // namespace
}  // namespace ryn
