// Contour nesting checked from outside: no-fit polygons against a brute-force overlap oracle, the
// placement worker and the program's contour backend against the independent layout check
// (copies rebuilt from their input polygons), the sheet limit and each part's own rotations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nesting/contour_layout_check.h"
#include "nesting/irregular_instances.h"
#include "nesting/solvers/clipper_ops.h"
#include "nesting/solvers/contour_backend.h"
#include "nesting/solvers/contour_proxy.h"
#include "nesting/solvers/placement_worker.h"
#include "nesting/solvers/solver_part_preparation.h"
#include "nesting/solvers/worker_layout.h"

namespace ryn {
namespace {

namespace d = test::layout_check_detail;

// The rotation angles of a mixed vector nest.
const std::vector<double> kEightAngles = {0, 45, 90, 135, 180, 225, 270, 315};

NestPolygon turned(const NestPolygon& ring, double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  NestPolygon out;
  for (const NestPoint& p : ring) {
    out.push_back({p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a)});
  }
  return out;
}

// The outline as the solver places it: clockwise, its bounds starting at the origin.
NestPolygon solver_outline(const NestPolygon& contour) {
  NestPolygon r = make_clockwise(contour);
  const PolygonBounds b = polygon_bounds(r);
  return translate_polygon(r, -b.min_x, -b.min_y);
}

// Even-odd test of a point against the NFP: inside the outer ring and in none of its pockets.
bool inside_ring(const NestPolygon& ring, NestPoint p) {
  bool in = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    if ((ring[i].y > p.y) != (ring[j].y > p.y) &&
        p.x < (ring[j].x - ring[i].x) * (p.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x) {
      in = !in;
    }
  }
  return in;
}

bool inside_nfp(const NestPolygonSet& nfp, NestPoint p) {
  if (nfp.empty() || !inside_ring(nfp[0], p)) return false;
  for (std::size_t i = 1; i < nfp.size(); ++i) {
    if (inside_ring(nfp[i], p)) return false;
  }
  return true;
}

struct NfpCase {
  const char* instance;
  double scale;  // inches per unit; 0: strip on the 23-inch roll
  int a;
  double a_rotation;
  int b;
  double b_rotation;
};

class OutsideNfp : public ::testing::TestWithParam<NfpCase> {};

// Every position of b's reference vertex at which b overlaps a lies inside the no-fit polygon;
// these pairs used to come back as one path that ran round the outer boundary and a false hole.
TEST_P(OutsideNfp, HoldsEveryPositionWhereThePartsOverlap) {
  const NfpCase c = GetParam();
  test::IrregularInstance instance;
  ASSERT_TRUE(test::load_irregular_instance(c.instance, instance, c.scale))
      << "missing reference instance " << test::irregular_instance_path(c.instance);
  const NestPolygon a = turned(solver_outline(instance.parts[c.a].contour), c.a_rotation);
  const NestPolygon b = turned(solver_outline(instance.parts[c.b].contour), c.b_rotation);
  const NestPolygonSet nfp = outside_nfp_by_minkowski(a, b);
  ASSERT_FALSE(nfp.empty());
  EXPECT_GT(polygon_signed_area(nfp[0]), 0.0);
  const ClipperLib::Paths pa{d::to_path(a)};
  const PolygonBounds box = polygon_bounds(nfp[0]);
  const int steps = 40;
  int overlapping = 0;
  for (int i = 0; i <= steps; ++i) {
    for (int j = 0; j <= steps; ++j) {
      const NestPoint p{box.min_x + box.width() * i / steps, box.min_y + box.height() * j / steps};
      const ClipperLib::Paths pb{
          d::to_path(translate_polygon(b, p.x - b.front().x, p.y - b.front().y))};
      if (d::intersection_sq_in(pa, pb) < 0.01) continue;
      ++overlapping;
      EXPECT_TRUE(inside_nfp(nfp, p)) << "b overlaps a at (" << p.x << ", " << p.y << ")";
    }
  }
  EXPECT_GT(overlapping, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FalseHoles, OutsideNfp,
    ::testing::Values(NfpCase{"shirts", 1.5, 3, 0, 6, 0}, NfpCase{"shirts", 1.5, 6, 270, 0, 270},
                      NfpCase{"shirts", 1.5, 6, 180, 2, 180},
                      NfpCase{"trousers", 0.0, 0, 90, 9, 270}));

// Two unit squares: the sum is the square from (-1, -1) to (1, 1) moved by b's first vertex.
TEST(OutsideNfpShape, SquaresAndAPocket) {
  const NestPolygonSet squares =
      outside_nfp_by_minkowski({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  ASSERT_EQ(squares.size(), 1u);
  EXPECT_NEAR(polygon_signed_area(squares[0]), 4.0, 1e-9);
  EXPECT_EQ(polygon_bounds(squares[0]).min_x, -1.0);

  // A closed ring (a square frame drawn as one polygon with a slit) holds a small square in its
  // middle: that pocket stays a clockwise hole of the no-fit polygon.
  const NestPolygon frame = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5.01}, {2, 5.01},
                             {2, 8},  {8, 8},  {8, 2},   {2, 2}, {2, 4.99}, {0, 4.99}};
  const NestPolygonSet pocket = outside_nfp_by_minkowski(frame, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  ASSERT_EQ(pocket.size(), 2u);
  EXPECT_GT(polygon_signed_area(pocket[0]), 0.0);
  EXPECT_LT(polygon_signed_area(pocket[1]), 0.0);
  EXPECT_TRUE(inside_nfp(pocket, {1, 1}));    // b on the frame
  EXPECT_FALSE(inside_nfp(pocket, {4, 4}));   // b inside the pocket, clear of the frame
  EXPECT_FALSE(inside_nfp(pocket, {20, 20}));  // b far away
}

PlacementWorkerRequest pair_request(const char* instance, double scale, int a, double ra, int b,
                                    double rb) {
  test::IrregularInstance inst;
  EXPECT_TRUE(test::load_irregular_instance(instance, inst, scale))
      << "missing reference instance " << test::irregular_instance_path(instance);
  PlacementWorkerRequest r;
  r.bin_polygon = {{0, 0}, {23, 0}, {23, 120}, {0, 120}};
  int n = 0;
  for (const auto& [index, rotation] : {std::pair{a, ra}, std::pair{b, rb}}) {
    // at(): an instance that did not load fails the test instead of ending the program.
    const ContourPart& part = inst.parts.at(static_cast<std::size_t>(index));
    PlacementWorkerPart p;
    p.id = "p" + std::to_string(n++);
    p.source_name = part.id;
    p.outline = solver_outline(part.contour);
    p.rotation = rotation;
    r.parts.push_back(p);
  }
  return r;
}

// The second part of each pair fitted the first's false hole and was placed inside it.
TEST(PlacementWorkerSoundness, PairsOfTheFalseHolesStayApart) {
  for (const NfpCase& c : {NfpCase{"shirts", 1.5, 3, 0, 6, 0}, NfpCase{"shirts", 1.5, 6, 270, 0, 270},
                           NfpCase{"trousers", 0.0, 0, 90, 9, 270}}) {
    const PlacementWorkerRequest request =
        pair_request(c.instance, c.scale, c.a, c.a_rotation, c.b, c.b_rotation);
    NfpCache cache;
    const PlacementWorkerResult r = run_placement_worker(request, cache, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.placements.size(), 2u);
    const test::ContourLayoutReport check = test::check_worker_layout(request, r);
    EXPECT_TRUE(check.problems.empty()) << c.instance << ": " << test::layout_problems(check);
  }
}

// A no-fit polygon that claims the parts never meet (as any future fault might) still cannot
// put one part on another: the worker tests the part itself before it takes a position.
TEST(PlacementWorkerSoundness, WrongNoFitPolygonsCannotStackParts) {
  PlacementWorkerRequest request;
  request.bin_polygon = {{0, 0}, {10, 0}, {10, 20}, {0, 20}};
  for (const char* id : {"a", "b", "c"}) {
    PlacementWorkerPart p;
    p.id = id;
    p.outline = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    request.parts.push_back(p);
  }
  NfpCache cache;
  ASSERT_TRUE(run_placement_worker(request, cache, {}).ok);
  // Every outside no-fit polygon becomes a sliver far off the sheet.
  for (auto& [key, entries] : cache.entries) {
    for (NfpCacheEntry& e : entries) {
      if (!e.inside) e.polygons = {{{100, 100}, {100.1, 100}, {100.1, 100.1}}};
    }
  }
  const PlacementWorkerResult r = run_placement_worker(request, cache, {});
  ASSERT_TRUE(r.ok);
  const test::ContourLayoutReport check = test::check_worker_layout(request, r);
  EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
  EXPECT_GT(r.stats.overlap_rejects, 0u);
}

// The program's contour backend with the settings of a mixed vector nest.
ExperimentalContourBackendRequest mixed_request(std::vector<ContourPart> parts, double gap) {
  ExperimentalContourBackendRequest r;
  r.parts = std::move(parts);
  r.settings.sheet_w = 23.0;
  r.settings.max_length = 120.0;
  r.settings.gap = gap;
  r.settings.placement_step = std::max(gap * 0.5, 0.05);
  r.settings.max_sheets = 40;
  r.settings.default_rotations = kEightAngles;
  r.solver_time_budget_ms = 300;
  return r;
}

std::vector<ContourPart> instance_parts(const char* name, double scale, bool own_rotations) {
  test::IrregularInstance instance;
  EXPECT_TRUE(test::load_irregular_instance(name, instance, scale))
      << "missing reference instance " << test::irregular_instance_path(name);
  if (!own_rotations) {
    for (ContourPart& p : instance.parts) p.shape_rotations.clear();
  }
  return instance.parts;
}

test::ContourLayoutReport check_backend(const ExperimentalContourBackendRequest& request,
                                        const ExperimentalContourBackendResult& result) {
  test::ContourLayoutLimits limits;
  limits.sheet_width = request.settings.sheet_w;
  limits.max_length = request.settings.max_length;
  limits.gap = request.settings.gap;
  limits.max_sheets = request.settings.max_sheets;
  return test::check_contour_layout(result.sheets, result.unplaced,
                                    test::checked_parts(request.parts), limits);
}

struct ProgramCase {
  const char* instance;
  double scale;
  bool own_rotations;  // false: every part takes the eight angles of a mixed nest
  double gap;
};

class ContourBackendLayouts : public ::testing::TestWithParam<ProgramCase> {};

// Shirts pieces at production size with gap 0 came back with whole copies lying inside others;
// trousers at the instance's own scale with eight angles likewise. The public instances at gap 0
// and at the default gap, each part with its own rotations, pass the same check.
TEST_P(ContourBackendLayouts, PassTheIndependentCheck) {
  const ProgramCase c = GetParam();
  const ExperimentalContourBackendRequest request =
      mixed_request(instance_parts(c.instance, c.scale, c.own_rotations), c.gap);
  const ExperimentalContourBackendResult result = run_experimental_contour_backend(request, {});
  ASSERT_TRUE(result.ok) << result.error;
  const test::ContourLayoutReport check = check_backend(request, result);
  EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
  EXPECT_GT(check.placed, 0u);
  if (c.own_rotations) {
    for (const ContourSheet& sheet : result.sheets) {
      for (const ContourPlacement& p : sheet.placements) {
        EXPECT_TRUE(std::abs(p.rotation) < 1e-6 || std::abs(p.rotation - 180) < 1e-6)
            << p.copy_id << " at " << p.rotation;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Instances, ContourBackendLayouts,
    ::testing::Values(ProgramCase{"shirts", 1.5, false, 0.0},
                      ProgramCase{"trousers", 0.0, false, 0.0},
                      ProgramCase{"albano", test::production_scale("albano"), true, 0.0},
                      ProgramCase{"shirts", 1.5, true, 0.0},
                      ProgramCase{"trousers", test::production_scale("trousers"), true, 0.0},
                      ProgramCase{"albano", test::production_scale("albano"), true, 0.5},
                      ProgramCase{"shirts", 1.5, true, 0.5},
                      ProgramCase{"trousers", test::production_scale("trousers"), true, 0.5}),
    [](const auto& info) {
      return std::string(info.param.instance) + (info.param.own_rotations ? "Own" : "Eight") +
             "Gap" + (info.param.gap > 0 ? "Default" : "Zero");
    });

// Copies that do not fit within the sheet limit are unplaced with the vector nesting's reason;
// the layout keeps at most the allowed sheets and still counts as a layout.
TEST(ContourBackendSoundness, SheetLimitLeavesCopiesUnplaced) {
  // Two copies of each shirts piece at production size need two 23 x 30 inch sheets.
  std::vector<ContourPart> parts = instance_parts("shirts", 1.5, true);
  for (ContourPart& p : parts) p.qty = 2;
  ExperimentalContourBackendRequest request = mixed_request(parts, 0.5);
  request.settings.max_length = 30;
  request.settings.max_sheets = 1;
  const ExperimentalContourBackendResult result = run_experimental_contour_backend(request, {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.sheets.size(), 1u);
  ASSERT_FALSE(result.unplaced.empty());
  for (const UnplacedContour& u : result.unplaced) {
    EXPECT_EQ(u.reason, "sheet count limit reached") << u.copy_id;
  }
  const test::ContourLayoutReport check = check_backend(request, result);
  EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
}

// A part that allows only 0 and 180 degrees keeps that list through preparation, and a bar too
// long for the sheet at those angles stays unplaced instead of being turned.
TEST(ContourBackendSoundness, PartsKeepTheirOwnRotations) {
  ContourBackendPart own;
  own.name = "own";
  own.contour = {{0, 0}, {4, 0}, {4, 1}, {0, 1}};
  own.shape_rotations = {180, 0};
  ContourBackendPart plain = own;
  plain.name = "plain";
  plain.shape_rotations.clear();
  const std::vector<ContourBackendPart> prepared =
      prepare_solver_parts({own, plain}, 0.0, {}, kEightAngles, nullptr);
  ASSERT_EQ(prepared.size(), 2u);
  EXPECT_EQ(prepared[0].shape_rotations, (std::vector<double>{0, 180}));
  EXPECT_EQ(prepared[1].shape_rotations,
            (std::vector<double>{0, 90, 180, 270, 45, 135, 225, 315}));

  ContourPart bar;
  bar.id = "bar";
  bar.contour = {{0, 0}, {12, 0}, {12, 1}, {0, 1}};
  bar.qty = 1;
  bar.shape_rotations = {0, 180};
  ContourPart tile;
  tile.id = "tile";
  tile.contour = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  tile.qty = 3;
  ExperimentalContourBackendRequest request = mixed_request({bar, tile}, 0.25);
  request.settings.sheet_w = 10;
  request.settings.max_length = 30;
  const ExperimentalContourBackendResult result = run_experimental_contour_backend(request, {});
  ASSERT_TRUE(result.ok) << result.error;
  for (const ContourSheet& sheet : result.sheets) {
    for (const ContourPlacement& p : sheet.placements) EXPECT_NE(p.part_id, "bar") << p.rotation;
  }
  ASSERT_EQ(result.unplaced.size(), 1u) << result.backend_summary;
  EXPECT_EQ(result.unplaced[0].part_id, "bar");
  const test::ContourLayoutReport check = check_backend(request, result);
  EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
}

}  // namespace
}  // namespace ryn
