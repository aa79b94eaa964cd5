/*
 * Turns contour parts into the outlines and rotation lists the placement solver works on. The
 * request's rotations are normalised once; then each part is copied and its rings go one by one
 * through build_contour_shape and grow_solver_ring, and the grown rings through
 * merge_component_rings. Counters and diagnostics gather in a local report along the way,
 * including those for parts that end up rejected. In a prepared part the contour is the first of
 * its components, so the two must be set together.
 */
#include "nesting/solvers/solver_part_preparation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "nesting/solvers/clipper_ops.h"
#include "nesting/solvers/contour_proxy.h"
#include "nesting/solvers/solver_ring_growth.h"

namespace ryn {
namespace {

constexpr double kAngleEps = 1e-7;
constexpr double kRightAngles[] = {0.0, 90.0, 180.0, 270.0};

// Brings an angle to one turn and to steps of 1e-6, so that equal rotations written differently
// compare equal: -90 becomes 270 and 450 becomes 90. Non-finite input becomes 0.
double fold_and_round(double angle) {
  double a = 0.0;
  if (std::isfinite(angle)) {
    a = std::fmod(angle, 360.0);
    if (a < 0.0) a += 360.0;
    if (std::abs(a - 360.0) <= 1e-9) a = 0.0;
  }
  return std::round(a * 1e6) / 1e6;
}

double right_angle_distance(double angle) {
  const double a = normalize_rotation_degrees(angle);
  double best = 360.0;
  for (double r : kRightAngles) {
    const double d = std::abs(a - r);
    // 360 - d is the way round through 0, so 350 is 10 away from a right angle and not 80.
    best = std::min(best, std::min(d, 360.0 - d));
  }
  return best;
}

// Right angles win, then the angle nearer to one, then the smaller: 45, 80, 90, 0 sorts to 0, 90,
// 80, 45. This order decides which angles survive when the list is cut.
bool rotation_preferred(double a, double b) {
  const double da = right_angle_distance(a);
  const double db = right_angle_distance(b);
  const bool oa = da <= kAngleEps;
  const bool ob = db <= kAngleEps;
  if (oa != ob) return oa;
  if (std::abs(da - db) > kAngleEps) return da < db;
  return a < b;
}

bool covered(const NestPoint& p, const NestPolygonSet& rings) {
  return std::any_of(rings.begin(), rings.end(),
                     [&](const NestPolygon& r) { return point_in_polygon(r, p, 1); });
}

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

double half_gap(double gap) { return gap > 0.0 ? gap * 0.5 : 0.0; }

std::vector<double> normalize_rotation_list(const std::vector<double>& rotations,
                                            std::uint64_t count) {
  const std::vector<double> source = rotations.empty() ? std::vector<double>{0.0} : rotations;
  std::vector<double> kept;
  for (double angle : source) {
    const double a = fold_and_round(angle);
    const bool known = std::any_of(kept.begin(), kept.end(),
                                   [&](double k) { return std::abs(k - a) <= kAngleEps; });
    // Duplicates go before the limit is applied, so that 0 and 360 don't use up two of the allowed
    // places.
    if (!known) kept.push_back(a);
  }
  // The list is short; an insertion sort keeps the tolerant order well defined.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    for (std::size_t j = i; j > 0 && rotation_preferred(kept[j], kept[j - 1]); --j) {
      std::swap(kept[j], kept[j - 1]);
    }
  }
  const std::uint64_t n = count == 0 ? 1 : count;
  if (kept.size() <= n) return kept;

  std::vector<double> even;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The targets are rounded like the list. For 7 angles the second target is 51.428571, and the
    // unrounded 360 / 7 would miss a stored 51.428571 by more than the tolerance.
    const double target = fold_and_round(360.0 / static_cast<double>(n) * static_cast<double>(i));
    const auto found = std::find_if(kept.begin(), kept.end(),
                                    [&](double k) { return std::abs(k - target) <= kAngleEps; });
    if (found == kept.end()) break;
    even.push_back(*found);
  }
  // One missing target gives up the even set. From 0, 90, 180, 270, a limit of 2 gives 0 and 180,
  // while a limit of 3 looks for 120, fails and falls back to the first three, 0, 90 and 180.
  if (even.size() == n) return even;
  kept.resize(static_cast<std::size_t>(n));
  return kept;
}

NestPolygonSet merge_component_rings(const NestPolygonSet& rings) {
  if (rings.size() <= 1) return rings;
  NestPolygonSet u = clipper_union_rings(rings);
  if (u.empty()) return rings;
  for (NestPolygon& ring : u) {
    ring = make_clockwise(remove_collinear_vertices(ring));
    // A single degenerate or self-crossing ring rejects the whole union, and the part keeps its
    // separate rings.
    if (ring.size() < 3 || !is_simple_polygon(ring) ||
        std::abs(polygon_signed_area(ring)) <= 1e-8) {
      return rings;
    }
  }
  for (const NestPolygon& ring : rings) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      const NestPoint& a = ring[i];
      const NestPoint& b = ring[(i + 1) % n];
      // Coverage is sampled at the vertices and edge midpoints of the input rings. The midpoint
      // catches an edge whose two ends are covered while its middle lies outside the union.
      if (!covered(a, u) || !covered({(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}, u)) return rings;
    }
  }
  return u;
}

std::vector<ContourBackendPart> prepare_solver_parts(const std::vector<ContourBackendPart>& parts,
                                                     double gap,
                                                     const ContourPreparationSettings& settings,
                                                     const std::vector<double>& rotations,
                                                     ContourPreparationReport* report) {
  const auto start = std::chrono::steady_clock::now();
  ContourPreparationReport local;
  local.settings = settings;
  local.requested_rotations = rotations.empty() ? std::vector<double>{0.0} : rotations;
  local.rotations = normalize_rotation_list(rotations, settings.max_rotations);
  // This is the limit in force, not the length of the list, which may be shorter; 0 is read as 1,
  // as in normalize_rotation_list.
  local.rotation_count = settings.max_rotations == 0 ? 1 : settings.max_rotations;
  local.input_parts = parts.size();
  local.half_gap = half_gap(gap);

  std::vector<ContourBackendPart> out;
  out.reserve(parts.size());
  for (const ContourBackendPart& input : parts) {
    ContourBackendPart part = input;
    // A part that names its own rotations keeps them (normalised and limited alike); the others
    // take the request's list.
    part.shape_rotations = input.shape_rotations.empty()
                               ? local.rotations
                               : normalize_rotation_list(input.shape_rotations,
                                                         settings.max_rotations);
    const bool multi = !input.components.empty();
    // A part without components is handled as a set of one ring. When components are given, the
    // input contour is not read, and it is replaced further down.
    const NestPolygonSet components = multi ? input.components : NestPolygonSet{input.contour};
    const char* kind = multi ? "multi-component" : "single-component";

    NestPolygonSet grown;
    bool failed = false;
    for (const NestPolygon& ring : components) {
      ++local.component_count;
      const ContourShape shape = build_contour_shape(ring, settings);
      ContourComponentDiagnostic diag;
      diag.part_name = input.name;
      diag.proxy_mode_name = shape.proxy_mode_name;
      diag.concave = shape.concave;
      diag.fill_ratio = shape.fill_ratio;
      diag.input_vertices = shape.input_vertices;
      diag.simplified_vertices = shape.simplified_vertices;
      diag.grid_proxy_vertices = shape.grid_proxy_vertices;
      diag.proxy_vertices = shape.proxy_vertices;
      diag.half_gap = local.half_gap;

      // An unusable ring leaves a diagnostic and counts as a component, but adds nothing to the
      // vertex totals. The loop goes on so that the part's other rings are reported too.
      if (shape.proxy_ring.size() < 3) {
        diag.component_kind = "invalid-component";
        diag.prepared_vertices = shape.proxy_vertices;
        local.diagnostics.push_back(std::move(diag));
        failed = true;
        continue;
      }
      NestPolygon g = grow_solver_ring(shape.proxy_ring, local.half_gap);
      // Growth can hand back fewer than 3 vertices when cleaning collapses the ring; the proxy
      // ring, known to have at least 3, then stands in.
      if (g.size() < 3) g = shape.proxy_ring;
      local.input_vertices += shape.input_vertices;
      local.simplified_vertices += shape.simplified_vertices;
      local.grid_proxy_vertices += shape.grid_proxy_vertices;
      local.proxy_vertices += shape.proxy_vertices;
      // Counted before merging, so the total is that of the separate grown rings. It also includes
      // usable rings of parts that are rejected later.
      local.prepared_vertices += g.size();
      // The mode name is searched for both words independently, so one ring can count as
      // simplified and as a grid proxy.
      if (contains(shape.proxy_mode_name, "simplify")) ++local.simplified_components;
      if (contains(shape.proxy_mode_name, "grid-proxy")) {
        ++local.grid_proxy_components;
      } else if (settings.proxy_mode == kProxyGrid) {
        ++local.grid_proxy_fallbacks;
      }
      // Counts usable components by requested mode, not calls: one call with three usable rings
      // adds three.
      switch (settings.proxy_mode) {
        case kProxyOriginal:
          ++local.original_requests;
          break;
        case kProxySimplify:
          ++local.simplify_requests;
          break;
        case kProxyGrid:
          ++local.grid_proxy_requests;
          break;
        default:
          ++local.auto_requests;
          break;
      }
      diag.component_kind = kind;
      diag.prepared_vertices = g.size();
      local.diagnostics.push_back(std::move(diag));
      grown.push_back(std::move(g));
    }
    // One unusable ring drops the whole part, because placing the rest would ignore a piece of it.
    if (failed) {
      ++local.rejected_parts;
      continue;
    }
    part.components = merge_component_rings(grown);
    // The set can't be empty here: there was at least one component, none failed, and merging
    // returns either its input or a non-empty union.
    part.contour = part.components.front();
    out.push_back(std::move(part));
  }
  local.prepared_parts = out.size();
  // Whole milliseconds, rounded down: 1,999,999 ns gives 1.
  local.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count() /
      1000000);
  if (report) *report = std::move(local);
  return out;
}

}  // namespace ryn
