#pragma once

// Preparation of contour parts for the placement solver: every part gets the normalised rotation
// list of the request, or its own list normalised when it names one; every component ring is replaced by its proxy ring grown by half the gap, and
// the grown rings of a part are merged where a union is safe. A part with any unusable
// component is dropped. The report records settings, counters, vertex totals, timing and one
// diagnostic per component; it is built locally and copied out at the end.

#include <cstdint>
#include <string>
#include <vector>

#include "nesting/solvers/contour_backend_request.h"

namespace ryn {

struct ContourComponentDiagnostic {
  std::string part_name;
  std::string proxy_mode_name;
  std::string component_kind;  // "single-component", "multi-component" or "invalid-component"
  bool concave = false;
  double fill_ratio = 0.0;
  std::uint64_t input_vertices = 0;
  std::uint64_t simplified_vertices = 0;
  std::uint64_t grid_proxy_vertices = 0;
  std::uint64_t proxy_vertices = 0;
  std::uint64_t prepared_vertices = 0;
  double half_gap = 0.0;
};

struct ContourPreparationReport {
  ContourPreparationSettings settings;
  std::vector<double> requested_rotations;
  std::vector<double> rotations;
  std::uint64_t rotation_count = 0;
  std::uint64_t input_parts = 0;
  std::uint64_t prepared_parts = 0;
  std::uint64_t rejected_parts = 0;
  std::uint64_t component_count = 0;
  std::uint64_t simplified_components = 0;
  std::uint64_t grid_proxy_components = 0;
  std::uint64_t grid_proxy_fallbacks = 0;
  std::uint64_t input_vertices = 0;
  std::uint64_t simplified_vertices = 0;
  std::uint64_t grid_proxy_vertices = 0;
  std::uint64_t proxy_vertices = 0;
  std::uint64_t prepared_vertices = 0;
  double half_gap = 0.0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t auto_requests = 0;
  std::uint64_t original_requests = 0;
  std::uint64_t simplify_requests = 0;
  std::uint64_t grid_proxy_requests = 0;
  std::vector<ContourComponentDiagnostic> diagnostics;
};

// The prepared parts in input order, rejected parts left out; fills `report` when given.
std::vector<ContourBackendPart> prepare_solver_parts(const std::vector<ContourBackendPart>& parts,
                                                     double gap,
                                                     const ContourPreparationSettings& settings,
                                                     const std::vector<double>& rotations,
                                                     ContourPreparationReport* report);

// Folded, rounded to micro-degrees, de-duplicated, sorted right angles first, then cut to
// `count` (0 counts as 1), preferring evenly spaced angles when all of them are present.
std::vector<double> normalize_rotation_list(const std::vector<double>& rotations,
                                            std::uint64_t count);

// max(gap, 0) / 2; a NaN gap counts as 0.
double half_gap(double gap);

// The union of a part's grown rings when it is usable and covers every input ring; otherwise a
// copy of the rings.
NestPolygonSet merge_component_rings(const NestPolygonSet& rings);

}  // namespace ryn
