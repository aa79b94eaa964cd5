#pragma once

// Geometry shared by the stages of the ordered placement worker: its part, placement and open
// sheet records, the render frame (the part's full image rectangle) and footprint, placing and
// moving a part, the final no-fit polygon of a part on a partly filled sheet (sheet polygon minus
// the union of the placed parts' no-fit polygons, over Clipper), fitting the render frame into
// the sheet, the point-in-polygon-set test and the feasibility test that combines them.
//
// A position (x, y) is the translation applied to the part's rotated contour; its reference point
// is the rotated contour's first vertex, the point no-fit polygons are made of.

#include <cstdint>
#include <string>
#include <vector>

#include "nesting/polygon_geometry.h"
#include "nesting/solvers/nfp_cache.h"
#include "nesting/solvers/placement_worker_stats.h"

namespace ryn {

// One input part of the worker.
struct PlacementWorkerPart {
  std::string id;
  std::string source_name;  // copies of one artwork share it
  std::string shape_key;    // canonical key of its no-fit-polygon shape
  NestPolygon outline;      // part coordinates, unrotated
  NestPolygonSet rings;     // component rings; may be empty
  double rotation = 0.0;    // degrees
  double width = 0.0;       // print size; not positive or not finite: the contour's bounds decide
  double height = 0.0;
  double frame_offset_x = 0.0;  // non-finite means 0
  double frame_offset_y = 0.0;
  bool ignore_render_frame = false;
};

struct PreparedPlacementPart {
  std::uint64_t input_index = 0;
  std::string id;
  std::string name;
  NestPolygon polygon;  // cleaned outline, unrotated
  NestPolygonSet rings;
  NestPolygon rotated_polygon;
  NestPolygonSet rotated_rings;
  NfpShape nfp_shape;
  double rotation_deg = 0.0;
  double area = 0.0;
  double width = 0.0;
  double height = 0.0;
  double frame_offset_x = 0.0;
  double frame_offset_y = 0.0;
  bool ignore_render_frame = false;
};

struct PlacedPart {
  std::uint64_t part = 0;  // index into the prepared part list
  double x = 0.0;
  double y = 0.0;
  double rotation_deg = 0.0;
  NestPolygon polygon;
  NestPolygonSet rings;
  PolygonBounds polygon_bounds;
  PolygonBounds frame_bounds;
  bool ignore_render_frame = false;
};

struct SheetState {
  std::vector<PlacedPart> placements;
  PolygonBounds polygon_bounds;
  PolygonBounds frame_bounds;  // placements that do not ignore their frame
  double used_length = 0.0;
  double placed_area = 0.0;
};

// The prepared record of a part (no validity checks; the worker checks the cleaned contour).
PreparedPlacementPart prepare_placement_part(const PlacementWorkerPart& part,
                                             std::uint64_t input_index);

PolygonBounds render_frame_bounds(const PreparedPlacementPart& part, double x, double y);
PolygonBounds part_polygon_bounds_at(const PreparedPlacementPart& part, double x, double y);
PolygonBounds part_footprint_at(const PreparedPlacementPart& part, double x, double y);
// The footprint with a frame already computed for the position.
PolygonBounds part_footprint_with_frame(const PreparedPlacementPart& part, double x, double y,
                                        const PolygonBounds& frame);
// A lies inside B within 1e-9; both valid.
bool bounds_inside(const PolygonBounds& a, const PolygonBounds& b);

PlacedPart make_placed_part(const PreparedPlacementPart& part, std::uint64_t part_index, double x,
                            double y);
void translate_placed_part(PlacedPart& placed, double dx, double dy);
void add_to_sheet(SheetState& sheet, const PlacedPart& placed, const PreparedPlacementPart& part);
double sheet_state_used_length(const SheetState& sheet);
void recompute_sheet_state(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts);

bool fit_render_frame_in_sheet(const PreparedPlacementPart& part, const PolygonBounds& sheet_bounds,
                               double& x, double& y, PolygonBounds& frame_out);
// Even-odd over all rings together, a point on any ring's edge counting as inside.
bool point_in_polygon_set(const NestPolygonSet& polygons, const PreparedPlacementPart& part,
                          double x, double y);
bool candidate_feasible(const NestPolygonSet& polygons, const PreparedPlacementPart& part,
                        const PolygonBounds& sheet_bounds, double& x, double& y,
                        PolygonBounds& frame_out, PlacementWorkerStats& stats);
NestPolygonSet compute_final_nfp(const NestPolygonSet& sheet_nfp, const NestPolygonSet& outer_nfps);

}  // namespace ryn
