/*
 * Measures, shifts and turns contour placements and adds them to sheets. A placement holds its
 * geometry several times over, as rings, stored bounds, a box and a position, and the measuring
 * functions differ in which of these they read first. The transforms therefore have to change all
 * of them together, or two measurements of one placement would disagree. Adding placements to a
 * sheet copies them, shifts the copies and then measures the whole sheet again for its used
 * length.
 */
#include "nesting/placement_transforms.h"

#include <algorithm>
#include <cmath>

namespace ryn {
namespace {

constexpr double kPi = 3.141592653589793;

PolygonBounds make_bounds(double x0, double y0, double x1, double y1) {
  return {x0, y0, x1, y1, true};
}

// A sheet with nothing measurable but a used length of 12 gives a box from (0,0) to (0,12): no
// width, only an extent along the sheet. Without a used length the result is invalid.
PolygonBounds sheet_fallback(const ContourSheet& sheet, const PolygonBounds& united) {
  if (united.valid) return united;
  if (sheet.used_length > 0.0) return make_bounds(0.0, 0.0, 0.0, sheet.used_length);
  return {};
}

}  // namespace

// Reads only the recorded bounds, not the ring points, so it is right only as long as whoever
// changes the rings updates the bounds too.
PolygonBounds placement_stored_bounds(const ContourPlacement& placement) {
  PolygonBounds out = placement.bounds.valid ? placement.bounds : PolygonBounds{};
  for (const PolygonBounds& b : placement.ring_bounds) out = unite_bounds(out, b);
  return out;
}

PolygonBounds placement_box_bounds(const ContourPlacement& p) {
  if (p.box_w > 0.0 && p.box_h > 0.0 && std::isfinite(p.box_x) && std::isfinite(p.box_y) &&
      std::isfinite(p.box_w) && std::isfinite(p.box_h)) {
    return make_bounds(p.box_x, p.box_y, p.box_x + p.box_w, p.box_y + p.box_h);
  }
  return {};
}

// Prefers the full box, then a box built at (x, y), then the stored bounds. Sizes up to 1e-9 count
// as missing.
PolygonBounds placement_footprint_bounds(const ContourPlacement& p) {
  if (p.box_w > 1e-9 && p.box_h > 1e-9 && std::isfinite(p.box_x) && std::isfinite(p.box_y)) {
    return make_bounds(p.box_x, p.box_y, p.box_x + p.box_w, p.box_y + p.box_h);
  }
  const PolygonBounds stored = placement_stored_bounds(p);
  // Width and height fall back separately. With box_w 4, box_h 0, stored bounds of 5x6 and a
  // position of (1,2), the footprint runs from (1,2) to (5,8).
  const double w = p.box_w > 1e-9 ? p.box_w : (stored.valid ? stored.width() : 0.0);
  const double h = p.box_h > 1e-9 ? p.box_h : (stored.valid ? stored.height() : 0.0);
  if (w > 1e-9 && h > 1e-9 && std::isfinite(p.x) && std::isfinite(p.y)) {
    return make_bounds(p.x, p.y, p.x + w, p.y + h);
  }
  return stored;
}

// Each placement is measured by the first source that gives valid bounds, so one sheet can mix
// preview rings, outer rings, boxes and stored bounds.
PolygonBounds sheet_content_bounds(const ContourSheet& sheet) {
  PolygonBounds united;
  for (const ContourPlacement& p : sheet.placements) {
    PolygonBounds b = polygon_set_bounds(p.preview_rings);
    if (!b.valid) b = polygon_set_bounds(p.outer_rings);
    if (!b.valid) b = placement_box_bounds(p);
    if (!b.valid) b = placement_stored_bounds(p);
    united = unite_bounds(united, b);
  }
  return sheet_fallback(sheet, united);
}

PolygonBounds sheet_stored_bounds(const ContourSheet& sheet) {
  PolygonBounds united;
  for (const ContourPlacement& p : sheet.placements) {
    united = unite_bounds(united, placement_stored_bounds(p));
  }
  return sheet_fallback(sheet, united);
}

// Takes the largest max_y of the stored bounds. `any` tells "no bounds at all", which falls back
// to the recorded length, from bounds that end at or before 0, which give 0.
double sheet_used_length(const ContourSheet& sheet) {
  bool any = false;
  double length = 0.0;
  const auto take = [&](const PolygonBounds& b) {
    if (!b.valid) return;
    length = any ? std::max(length, b.max_y) : b.max_y;
    any = true;
  };
  for (const ContourPlacement& p : sheet.placements) {
    take(p.bounds);
    for (const PolygonBounds& b : p.ring_bounds) take(b);
  }
  if (any) return std::max(length, 0.0);
  return sheet.used_length > 0.0 ? sheet.used_length : 0.0;
}

// Each placement adds rings from one source only: collision rings, else outer rings, else its
// contour. Rings of fewer than three points enclose no area and are dropped.
NestPolygonSet sheet_collision_rings(const ContourSheet& sheet) {
  NestPolygonSet out;
  const auto add = [&](const NestPolygon& ring) {
    if (ring.size() >= 3) out.push_back(ring);
  };
  for (const ContourPlacement& p : sheet.placements) {
    if (!p.collision_rings.empty()) {
      for (const NestPolygon& r : p.collision_rings) add(r);
    } else if (!p.outer_rings.empty()) {
      for (const NestPolygon& r : p.outer_rings) add(r);
    } else if (!p.contour.empty()) {
      add(p.contour);
    }
  }
  return out;
}

// Everything that holds a position moves by the same step; box_w, box_h and the rotation do not
// depend on position and stay.
void translate_placement(ContourPlacement& p, double dx, double dy) {
  p.contour = translate_polygon(p.contour, dx, dy);
  p.outer_rings = translate_polygon_set(p.outer_rings, dx, dy);
  p.preview_rings = translate_polygon_set(p.preview_rings, dx, dy);
  p.collision_rings = translate_polygon_set(p.collision_rings, dx, dy);
  p.holes = translate_polygon_set(p.holes, dx, dy);
  p.ring_bounds = translate_bounds_list(p.ring_bounds, dx, dy);
  p.bounds = translate_bounds(p.bounds, dx, dy);
  p.x += dx;
  p.y += dy;
  p.box_x += dx;
  p.box_y += dy;
}

NestPolygonSet rotate_polygon_set(const NestPolygonSet& rings, double degrees) {
  NestPolygonSet out;
  out.reserve(rings.size());
  for (const NestPolygon& ring : rings) out.push_back(rotate_polygon(ring, degrees, {0.0, 0.0}));
  return out;
}

// Turns the four corners about the origin and encloses them. A 4x2 box at the origin turned by 90
// degrees spans (-2,0) to (0,4). At slanted angles the result is larger than the box: 2x2 at 45
// degrees becomes about 2.83x2.83, and a second such turn makes it 4x4.
PolygonBounds rotated_box_bounds(const ContourPlacement& placement, double degrees) {
  const PolygonBounds box = placement_box_bounds(placement);
  if (!box.valid) return {};
  const double r = degrees * kPi / 180.0;
  const double c = std::cos(r);
  const double s = std::sin(r);
  NestPolygon corners;
  for (const NestPoint& p : {NestPoint{box.min_x, box.min_y}, NestPoint{box.max_x, box.min_y},
                             NestPoint{box.max_x, box.max_y}, NestPoint{box.min_x, box.max_y}}) {
    corners.push_back({p.x * c - p.y * s, p.x * s + p.y * c});
  }
  return polygon_bounds(corners);
}

// The pivot is the origin, not the placement's centre, so a turned placement usually lands
// elsewhere and may need a translation afterwards.
void rotate_placement(ContourPlacement& p, double degrees) {
  if (std::abs(normalize_rotation_degrees(degrees)) <= 1e-9) return;
  const PolygonBounds box = rotated_box_bounds(p, degrees);
  p.contour = rotate_polygon(p.contour, degrees, {0.0, 0.0});
  p.outer_rings = rotate_polygon_set(p.outer_rings, degrees);
  p.preview_rings = rotate_polygon_set(p.preview_rings, degrees);
  p.collision_rings = rotate_polygon_set(p.collision_rings, degrees);
  p.holes = rotate_polygon_set(p.holes, degrees);

  // Measured from the turned rings, because turning the old bounds would give a looser box.
  PolygonBounds bounds = polygon_bounds(p.contour);
  bounds = unite_bounds(bounds, polygon_set_bounds(p.outer_rings));
  bounds = unite_bounds(bounds, polygon_set_bounds(p.preview_rings));
  bounds = unite_bounds(bounds, polygon_set_bounds(p.collision_rings));
  p.bounds = bounds;
  p.ring_bounds = ring_bounds_list(p.outer_rings.empty() ? p.collision_rings : p.outer_rings);

  // (x, y) is turned as a point, so it need not be a corner of the new bounds.
  const NestPolygon origin = rotate_polygon({{p.x, p.y}}, degrees, {0.0, 0.0});
  p.x = origin[0].x;
  p.y = origin[0].y;
  if (box.valid) {
    p.box_x = box.min_x;
    p.box_y = box.min_y;
    p.box_w = box.max_x - box.min_x;
    p.box_h = box.max_y - box.min_y;
  }
  p.rotation = normalize_rotation_degrees(degrees + p.rotation);
}

// Placements without valid bounds are skipped, so the list can be shorter than the input and its
// indices need not match.
std::vector<PolygonBounds> placement_bounds_list(const std::vector<ContourPlacement>& placements) {
  std::vector<PolygonBounds> out;
  for (const ContourPlacement& p : placements) {
    const PolygonBounds b = placement_stored_bounds(p);
    if (b.valid) out.push_back(b);
  }
  return out;
}

// `placements` must not be the sheet's own list, since push_back may move the elements being read.
void add_translated_placements(ContourSheet& sheet, const std::vector<ContourPlacement>& placements,
                               double dx, double dy) {
  for (const ContourPlacement& p : placements) {
    sheet.placements.push_back(p);
    translate_placement(sheet.placements.back(), dx, dy);
  }
  const PolygonBounds content = sheet_content_bounds(sheet);
  const double height = content.valid ? std::max(content.max_y, 0.0) : sheet_used_length(sheet);
  // The used length only grows here; a longer one already recorded is kept.
  sheet.used_length = std::max(height, sheet.used_length);
}

// Compares with the last value kept, not the last one seen, so close values cannot chain into one:
// 0, 0.002 and 0.004 leave 0 and 0.004. Sorting first puts near-equal values side by side, and the
// values must not be NaN.
void sort_unique_offsets(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  std::vector<double> kept;
  for (double v : values) {
    if (kept.empty() || std::abs(v - kept.back()) > 0.0025) kept.push_back(v);
  }
  values = std::move(kept);
}

}  // namespace ryn
