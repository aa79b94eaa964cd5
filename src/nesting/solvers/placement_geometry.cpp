/*
 * Turns raw parts into cleaned, rotated records, places and moves them on open sheets, and works
 * out where another part may still go. A position is a translation of the already rotated contour,
 * so functions taking x and y never rotate the contour again; only the render frame is rebuilt
 * from its unrotated rectangle. The sheet record carries running bounds and area, which adding a
 * part extends and a full recompute rebuilds after parts have moved. For a new part, the free
 * region comes from Clipper, and each proposed position then passes through the feasibility test,
 * which may shift it before checking it against that region.
 */
#include "nesting/solvers/placement_geometry.h"

#include <algorithm>
#include <cmath>

#include "nesting/placement_transforms.h"
#include "nesting/solvers/clipper_ops.h"

namespace ryn {
namespace {

// Absorbs rounding in coordinate comparisons. The edge test in point_in_polygon_set also applies
// it to a cross product, which grows with edge length and is not a plain distance.
constexpr double kEps = 1e-9;
// Final no-fit regions below 0.1 square inch (in Clipper units squared) are dropped.
constexpr double kMinFinalRegionArea = 100000.0;

// NaN and infinity fail as well as zero and negatives, so callers can use the value as a size
// without further checks.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

// Invalid bounds come back untouched, because shifting them would mark meaningless coordinates as
// valid.
PolygonBounds shifted(const PolygonBounds& b, double dx, double dy) {
  if (!b.valid) return b;
  return {b.min_x + dx, b.min_y + dy, b.max_x + dx, b.max_y + dy, true};
}

}  // namespace

// The order matters: the name falls back to the id just chosen, and the rotated shapes are made
// from the cleaned ones. An empty id at index 0 becomes "part#1".
PreparedPlacementPart prepare_placement_part(const PlacementWorkerPart& part,
                                             std::uint64_t input_index) {
  PreparedPlacementPart p;
  p.input_index = input_index;
  p.id = part.id.empty() ? "part#" + std::to_string(input_index + 1) : part.id;
  p.name = part.source_name.empty() ? p.id : part.source_name;
  p.polygon = clean_polygon(part.outline);
  p.rings = clean_polygon_set(part.rings);
  // Later stages work on rings, so a part without usable ones is represented by its outline alone.
  if (p.rings.empty()) p.rings = {p.polygon};
  p.rotation_deg = normalize_rotation_degrees(part.rotation);
  p.rotated_polygon = rotate_polygon(p.polygon, p.rotation_deg, {0.0, 0.0});
  p.rotated_rings = rotate_polygon_set(p.rings, p.rotation_deg);
  // Measured on the outline only, so holes in the rings are not subtracted from the placed area.
  p.area = std::abs(polygon_signed_area(p.rotated_polygon));
  const PolygonBounds b = polygon_bounds(p.polygon);
  // The fallback size is taken before rotation, because render_frame_bounds rotates the frame
  // itself.
  p.width = positive(part.width) ? part.width : b.width();
  p.height = positive(part.height) ? part.height : b.height();
  p.frame_offset_x = std::isfinite(part.frame_offset_x) ? part.frame_offset_x : 0.0;
  p.frame_offset_y = std::isfinite(part.frame_offset_y) ? part.frame_offset_y : 0.0;
  p.ignore_render_frame = part.ignore_render_frame;
  // Holds the unrotated polygon; the rotation travels separately in each no-fit polygon request.
  p.nfp_shape = {p.id, p.name, part.shape_key, p.polygon};
  return p;
}

// Moves the print rectangle back by the frame offset so that it lines up with the contour, then
// gives it the same rotation and translation. The result is the axis-aligned box around the turned
// rectangle, or invalid bounds when the part has no usable size.
PolygonBounds render_frame_bounds(const PreparedPlacementPart& part, double x, double y) {
  if (!positive(part.width) || !positive(part.height)) return {};
  const NestPolygon frame = translate_polygon(make_rectangle_polygon(part.width, part.height),
                                              -part.frame_offset_x, -part.frame_offset_y);
  return polygon_set_bounds(rotate_translate_polygon_set({frame}, part.rotation_deg, x, y));
}

PolygonBounds part_polygon_bounds_at(const PreparedPlacementPart& part, double x, double y) {
  return polygon_bounds(translate_polygon(part.rotated_polygon, x, y));
}

// Falls back to the contour's bounds when the part ignores its frame or the frame is invalid.
// Passing in a frame already computed avoids rotating the rectangle again for each candidate.
PolygonBounds part_footprint_with_frame(const PreparedPlacementPart& part, double x, double y,
                                        const PolygonBounds& frame) {
  if (!part.ignore_render_frame && frame.valid) return frame;
  return part_polygon_bounds_at(part, x, y);
}

PolygonBounds part_footprint_at(const PreparedPlacementPart& part, double x, double y) {
  return part_footprint_with_frame(part, x, y, render_frame_bounds(part, x, y));
}

bool bounds_inside(const PolygonBounds& a, const PolygonBounds& b) {
  return a.valid && b.valid && a.min_x >= b.min_x - kEps && a.min_y >= b.min_y - kEps &&
         a.max_x <= b.max_x + kEps && a.max_y <= b.max_y + kEps;
}

// The part index refers to the prepared list, not to the request; the two differ once invalid
// parts have been left out.
PlacedPart make_placed_part(const PreparedPlacementPart& part, std::uint64_t part_index, double x,
                            double y) {
  PlacedPart placed;
  placed.part = part_index;
  placed.x = x;
  placed.y = y;
  placed.rotation_deg = part.rotation_deg;
  placed.polygon = translate_polygon(part.rotated_polygon, x, y);
  placed.rings = translate_polygon_set(part.rotated_rings, x, y);
  placed.polygon_bounds = polygon_bounds(placed.polygon);
  placed.frame_bounds = render_frame_bounds(part, x, y);
  placed.ignore_render_frame = part.ignore_render_frame;
  return placed;
}

// Moves every stored copy of the position together, since contour, rings and both bounds must
// agree with x and y. The sheet's own bounds are not touched, so recompute_sheet_state has to
// follow once the moves are done.
void translate_placed_part(PlacedPart& placed, double dx, double dy) {
  if (std::abs(dx) <= kEps && std::abs(dy) <= kEps) return;
  placed.x += dx;
  placed.y += dy;
  placed.polygon = translate_polygon(placed.polygon, dx, dy);
  placed.rings = translate_polygon_set(placed.rings, dx, dy);
  placed.polygon_bounds = shifted(placed.polygon_bounds, dx, dy);
  placed.frame_bounds = shifted(placed.frame_bounds, dx, dy);
}

// Extends the bounds and area but leaves used_length alone; the caller sets that when the sheet is
// full.
void add_to_sheet(SheetState& sheet, const PlacedPart& placed, const PreparedPlacementPart& part) {
  sheet.polygon_bounds = unite_bounds(sheet.polygon_bounds, placed.polygon_bounds);
  if (!placed.ignore_render_frame) {
    sheet.frame_bounds = unite_bounds(sheet.frame_bounds, placed.frame_bounds);
  }
  sheet.placements.push_back(placed);
  sheet.placed_area += part.area;
}

// Measured from y = 0, not from the lowest part: contours reaching y = 10 with frames reaching y =
// 12 give 12, even if nothing lies below y = 3.
double sheet_state_used_length(const SheetState& sheet) {
  if (!sheet.polygon_bounds.valid) return 0.0;
  double length = std::max(sheet.polygon_bounds.max_y, 0.0);
  if (sheet.frame_bounds.valid) length = std::max(length, std::max(sheet.frame_bounds.max_y, 0.0));
  return length;
}

// Starts from nothing because uniting can only grow bounds, so a part moved inwards would
// otherwise leave the old extent behind.
void recompute_sheet_state(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts) {
  sheet.polygon_bounds = {};
  sheet.frame_bounds = {};
  sheet.placed_area = 0.0;
  for (const PlacedPart& placed : sheet.placements) {
    sheet.polygon_bounds = unite_bounds(sheet.polygon_bounds, placed.polygon_bounds);
    if (!placed.ignore_render_frame) {
      sheet.frame_bounds = unite_bounds(sheet.frame_bounds, placed.frame_bounds);
    }
    if (placed.part < parts.size()) sheet.placed_area += parts[placed.part].area;
  }
  sheet.used_length = sheet_state_used_length(sheet);
}

// Slides the position by the least amount that brings the frame inside the sheet, changing x and y
// for the caller. With a sheet starting at x = 0 and a frame starting at -0.5, x grows by 0.5. A
// frame larger than the sheet fails first, since no shift could help it.
bool fit_render_frame_in_sheet(const PreparedPlacementPart& part, const PolygonBounds& sheet,
                               double& x, double& y, PolygonBounds& frame_out) {
  frame_out = render_frame_bounds(part, x, y);
  if (!frame_out.valid) return false;
  if (frame_out.width() > sheet.width() + kEps || frame_out.height() > sheet.height() + kEps) {
    return false;
  }
  double dx = 0.0;
  double dy = 0.0;
  if (frame_out.min_x < sheet.min_x - kEps) {
    dx = sheet.min_x - frame_out.min_x;
  } else if (frame_out.max_x > sheet.max_x + kEps) {
    dx = sheet.max_x - frame_out.max_x;
  }
  if (frame_out.min_y < sheet.min_y - kEps) {
    dy = sheet.min_y - frame_out.min_y;
  } else if (frame_out.max_y > sheet.max_y + kEps) {
    dy = sheet.max_y - frame_out.max_y;
  }
  if (std::abs(dx) > kEps || std::abs(dy) > kEps) {
    x += dx;
    y += dy;
    frame_out = render_frame_bounds(part, x, y);
  }
  return bounds_inside(frame_out, sheet);
}

// Tests one point, the part's first rotated vertex moved to the position, because no-fit regions
// describe where that reference point may lie. An empty part or a non-finite position is outside.
bool point_in_polygon_set(const NestPolygonSet& polygons, const PreparedPlacementPart& part,
                          double x, double y) {
  if (part.rotated_polygon.empty()) return false;
  const NestPoint p{part.rotated_polygon.front().x + x, part.rotated_polygon.front().y + y};
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  for (const NestPolygon& ring : polygons) {
    const std::size_t n = ring.size();
    if (n < 3) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const NestPoint& a = ring[i];
      const NestPoint& b = ring[(i + 1) % n];
      const double c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
      // Edges are checked before the crossing count because candidates are usually vertices of
      // these very rings, where the count could fall either way through rounding.
      if (std::abs(c) <= kEps && p.x >= std::min(a.x, b.x) - kEps &&
          p.x <= std::max(a.x, b.x) + kEps && p.y >= std::min(a.y, b.y) - kEps &&
          p.y <= std::max(a.y, b.y) + kEps) {
        return true;
      }
    }
  }
  // Even-odd over all rings together: a point inside a hole ring of a region is outside it.
  bool inside = false;
  for (const NestPolygon& ring : polygons) {
    const std::size_t n = ring.size();
    if (n < 3) continue;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const NestPoint& pi = ring[i];
      const NestPoint& pj = ring[j];
      // Comparing with a strict "above" on both ends counts a vertex shared by two edges once and
      // skips horizontal edges, which also keeps the divisor from being zero.
      if ((pi.y > p.y) != (pj.y > p.y) &&
          p.x < (pj.x - pi.x) * (p.y - pi.y) / (pj.y - pi.y) + pi.x) {
        inside = !inside;
      }
    }
  }
  return inside;
}

// Runs the region test after the frame has been fitted, so it judges the shifted position. x and y
// may have changed even when the answer is false; callers should pass fresh copies for each
// candidate.
bool candidate_feasible(const NestPolygonSet& polygons, const PreparedPlacementPart& part,
                        const PolygonBounds& sheet_bounds, double& x, double& y,
                        PolygonBounds& frame_out, PlacementWorkerStats& stats) {
  if (part.ignore_render_frame) {
    frame_out = render_frame_bounds(part, x, y);
    if (bounds_inside(part_polygon_bounds_at(part, x, y), sheet_bounds) &&
        point_in_polygon_set(polygons, part, x, y)) {
      return true;
    }
  } else if (fit_render_frame_in_sheet(part, sheet_bounds, x, y, frame_out) &&
             point_in_polygon_set(polygons, part, x, y)) {
    return true;
  }
  // Counts a failure of either test, the one against the sheet or the one against the region.
  ++stats.render_frame_rejects;
  return false;
}

NestPolygonSet compute_final_nfp(const NestPolygonSet& sheet_nfp,
                                 const NestPolygonSet& outer_nfps) {
  ClipperPaths sheet_paths;
  for (const NestPolygon& ring : sheet_nfp) {
    ClipperPath p = to_clipper_path(ring);
    if (p.size() >= 3) sheet_paths.push_back(std::move(p));
  }
  if (sheet_paths.empty()) return {};

  // Every outer no-fit polygon of non-zero area is kept, however small: dropping a small one
  // would let two small parts be placed on top of each other.
  ClipperPaths outer_paths;
  for (const NestPolygon& ring : outer_nfps) {
    ClipperPaths one{to_clipper_path(ring)};
    if (one[0].size() < 3) continue;
    clipper_clean_paths(one, 0.1);
    if (one.empty() || one[0].size() < 3 || std::abs(clipper_path_area(one[0])) <= 0.0) continue;
    outer_paths.push_back(std::move(one[0]));
  }
  // With nothing to subtract, the sheet region is returned as it is, without the minimum area
  // filter below.
  if (outer_paths.empty()) return sheet_nfp;

  ClipperPaths united;
  // A failed Clipper operation gives an empty set, which the worker reads as no room on this
  // sheet, so the part waits for the next one.
  if (!clipper_union_paths(outer_paths, united)) return {};
  ClipperPaths difference;
  if (!clipper_difference_paths(sheet_paths, united, difference)) return {};
  clipper_clean_paths(difference, 0.1);

  NestPolygonSet out;
  for (const ClipperPath& path : difference) {
    // The area is taken without its sign, so hole rings and outer rings face the same limit.
    if (path.size() < 3 || std::abs(clipper_path_area(path)) < kMinFinalRegionArea) continue;
    NestPolygon ring = from_clipper_path(path);
    if (ring.size() >= 3) out.push_back(std::move(ring));
  }
  return out;
}

}  // namespace ryn
