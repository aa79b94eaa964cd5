// The driver of deterministic vector nesting: input checks, expansion of parts into shape
// copies, placing order, orientations, the sheet loop and unplaced reasons.

#include "nesting/vector_nesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "nesting/polygon_collision.h"
#include "nesting/vector_nesting_search.h"

namespace ryn {
namespace {

// Turns parts into filled sheets with a greedy, one-pass method. solve_vector_nest clears the
// result, then expand measures each part once, makes its copies and sorts them, and place_all puts
// them down in that order. For a copy, place builds the allowed orientations, lets search_sheet
// try the sheets already open and opens another one if none of them takes it. Sheets, unplaced
// entries and counters go straight into the caller's result, so a cancelled run leaves there what
// it had done so far. A false return from a step means cancelled; a copy that finds no place is an
// unplaced entry and the run goes on.
constexpr double kOrder = 1e-7;

// Infinity would pass the plain greater-than-zero tests, hence the isfinite calls. A gap of 0 is
// allowed, a placement step of 0 is not.
bool settings_valid(const ContourNestSettings& s) {
  return std::isfinite(s.sheet_w) && s.sheet_w > 0.0 && std::isfinite(s.max_length) &&
         s.max_length > 0.0 && std::isfinite(s.gap) && s.gap >= 0.0 &&
         std::isfinite(s.placement_step) && s.placement_step > 0.0 && s.max_sheets > 0;
}

// A render size that is zero, negative or not finite counts as not given, and prepare_part then
// uses the measured bounds.
bool declared(double v) { return std::isfinite(v) && v > 0.0; }

// Everything a part's copies share, measured once per part.
struct PreparedPart {
  NestPolygonSet outer;
  NestPolygonSet preview;
  NestPolygonSet holes;
  // Net area, the first key of the placing order: a 10 x 10 ring with a 2 x 2 hole gives 96.
  double area = 0.0;
  PolygonBounds bounds;
  bool usable = false;
  // The box is measured from the part's origin, not from the left edge of its outline.
  double box_w = 0.0;
  double box_h = 0.0;
  bool declared_size = false;
};

PreparedPart prepare_part(const ContourPart& part) {
  PreparedPart out;
  out.outer = part_outer_rings(part);
  out.preview = clean_polygon_set(part.preview);
  // Without a usable preview outline the cut outline is shown instead.
  if (out.preview.empty()) out.preview = out.outer;
  out.holes = clean_polygon_set(part.holes);

  bool valid = !out.outer.empty();
  // One bad ring makes the whole part unusable; the part is never nested with the ring left out.
  for (const NestPolygon& ring : out.outer) {
    const double a = std::abs(polygon_signed_area(ring));
    if (!is_simple_polygon(ring) || a <= kGeometryEpsilon) valid = false;
    out.area += a;
  }
  // Holes are accepted only with a single outer ring. The collision test relies on this: it
  // attaches a shape's holes to ring 0.
  if (out.outer.size() == 1) {
    if (!is_valid_polygon_with_holes(out.outer[0], part.holes)) valid = false;
    for (const NestPolygon& hole : out.holes) out.area -= std::abs(polygon_signed_area(hole));
  } else if (out.outer.size() > 1) {
    if (!out.holes.empty()) valid = false;
    // Separate outer rings must not overlap each other, or their summed area would count the
    // shared region twice. The valid flag in the condition ends the outer loop after the first
    // overlap.
    for (std::size_t i = 0; valid && i < out.outer.size(); ++i) {
      for (std::size_t j = i + 1; j < out.outer.size(); ++j) {
        if (polygons_overlap(out.outer[i], out.outer[j], kGeometryEpsilon)) {
          valid = false;
          break;
        }
      }
    }
  }
  out.bounds = polygon_set_bounds(out.outer);
  out.usable = valid && out.area > kGeometryEpsilon && out.bounds.valid;

  const double w = declared(part.render_w) ? part.render_w : out.bounds.width();
  const double h = declared(part.render_h) ? part.render_h : out.bounds.height();
  out.declared_size = declared(part.render_w) && declared(part.render_h);
  // With an outline from x = 2 to x = 12 and no render width, w is 10 but the box is 12 wide, so
  // that it still reaches the outline's right edge. A render width of 15 would make it 15.
  out.box_w = std::max(out.bounds.max_x, w);
  out.box_h = std::max(out.bounds.max_y, h);
  return out;
}

// Larger copies go first, by net area and then by bounding-box area. Differences up to kOrder
// count as equal, so rounding noise does not decide the order. The sequence differs for every
// accepted copy and settles the remaining ties by input order.
bool copy_before(const ShapeCopy& a, const ShapeCopy& b) {
  if (a.area - b.area > kOrder) return true;
  if (b.area - a.area > kOrder) return false;
  const double ba = a.bounds.area();
  const double bb = b.bounds.area();
  if (ba - bb > kOrder) return true;
  if (bb - ba > kOrder) return false;
  if (a.sequence != b.sequence) return a.sequence < b.sequence;
  return a.copy_id < b.copy_id;
}

// Orientations nearest to a right angle come first, then the lower and then the narrower ones. A
// 20 x 10 rectangle at 0 and 90 degrees ties on closeness, so 0 wins with height 10 against 20; 45
// degrees comes after both.
bool orientation_before(const ShapeOrientation& a, const ShapeOrientation& b) {
  const double ca = right_angle_closeness(a.rotation);
  const double cb = right_angle_closeness(b.rotation);
  if (std::abs(ca - cb) > kOrder) return ca < cb;
  const double ha = a.bounds.height();
  const double hb = b.bounds.height();
  if (std::abs(ha - hb) > kOrder) return ha < hb;
  const double wa = a.bounds.width();
  const double wb = b.bounds.width();
  if (std::abs(wa - wb) > kOrder) return wa < wb;
  return a.rotation < b.rotation;
}

// Serves one run: expand appends to copies_, and place_all needs them complete and sorted. The
// settings and the result are held by reference and must outlive the object; counters_ is the
// counter block inside that same result.
class VectorNestRun {
 public:
  VectorNestRun(const ContourNestSettings& settings, VectorNestingResult& result)
      : settings_(settings), result_(result), counters_(result.counters) {}

  // Returns false when cancelled.
  bool expand(const std::vector<ContourPart>& parts);
  bool place_all();

 private:
  bool cancelled() const { return vector_nest_cancel_requested(settings_); }
  bool build_orientations(const ShapeCopy& copy, std::vector<ShapeOrientation>& out);
  // Returns false only when cancelled. A copy that fits nowhere is recorded as unplaced and still
  // returns true.
  bool place(const ShapeCopy& copy);
  void unplace(const std::string& copy_id, const std::string& part_id, const char* reason) {
    result_.unplaced.push_back({copy_id, part_id, reason});
  }

  const ContourNestSettings& settings_;
  VectorNestingResult& result_;
  VectorNestingCounters& counters_;
  std::vector<ShapeCopy> copies_;
};

bool VectorNestRun::expand(const std::vector<ContourPart>& parts) {
  const bool valid_settings = settings_valid(settings_);
  for (const ContourPart& part : parts) {
    if (cancelled()) return false;
    // A quantity of zero or less leaves no trace, not even an unplaced entry.
    if (part.qty <= 0) continue;
    const PreparedPart prepared = prepare_part(part);
    const std::vector<double> rotations = resolve_shape_rotations(part, settings_);
    for (std::int32_t n = 1; n <= part.qty; ++n) {
      if (cancelled()) return false;
      // Part "A" with quantity 3 gives "A#1", "A#2" and "A#3"; with quantity 1 the copy is simply
      // "A".
      const std::string copy_id = part.qty == 1 ? part.id : part.id + "#" + std::to_string(n);
      // Bad settings are reported per copy, and ahead of a bad contour, so each requested copy
      // still ends up with an entry.
      if (!valid_settings) {
        unplace(copy_id, part.id, kUnplacedInvalidSettings);
      } else if (!prepared.usable) {
        unplace(copy_id, part.id, kUnplacedInvalidContour);
      } else {
        ShapeCopy copy;
        copy.copy_id = copy_id;
        copy.part_id = part.id;
        copy.outer_rings = prepared.outer;
        copy.preview_rings = prepared.preview;
        copy.holes = prepared.holes;
        copy.rotations = rotations;
        copy.area = prepared.area;
        copy.bounds = prepared.bounds;
        copy.box_width = prepared.box_w;
        copy.box_height = prepared.box_h;
        copy.declared_size = prepared.declared_size;
        // Taken before the push, so the numbers run 0, 1, 2 without holes; rejected copies use
        // none.
        copy.sequence = copies_.size();
        copies_.push_back(std::move(copy));
        ++counters_.shape_copies;
      }
    }
  }
  std::sort(copies_.begin(), copies_.end(), copy_before);
  return true;
}

bool VectorNestRun::build_orientations(const ShapeCopy& copy, std::vector<ShapeOrientation>& out) {
  for (double a : copy.rotations) {
    if (cancelled()) return false;
    // This first rotation has no shift and serves to find the new minimum corner. Outline, preview
    // and holes are then all moved by that one corner, which keeps them aligned with each other.
    const NestPolygonSet rotated = rotate_translate_polygon_set(copy.outer_rings, a, 0.0, 0.0);
    const PolygonBounds rb = polygon_set_bounds(rotated);
    if (!rb.valid) {
      ++counters_.orientations_rejected;
      continue;
    }
    ShapeOrientation o;
    o.outer_rings = translate_polygon_set(rotated, -rb.min_x, -rb.min_y);
    o.preview_rings = rotate_translate_polygon_set(copy.preview_rings, a, -rb.min_x, -rb.min_y);
    o.holes = rotate_translate_polygon_set(copy.holes, a, -rb.min_x, -rb.min_y);
    o.ring_bounds = ring_bounds_list(o.outer_rings);
    o.ring_signs = ring_orientation_signs(o.outer_rings);
    o.bounds = polygon_set_bounds(o.outer_rings);
    // The 1e-9 slack lets a shape exactly as wide as the sheet pass despite rounding in the
    // rotation.
    if (!o.bounds.valid || o.bounds.width() > settings_.sheet_w + 1e-9 ||
        o.bounds.height() > settings_.max_length + 1e-9) {
      ++counters_.orientations_rejected;
      continue;
    }
    const PolygonBounds box = polygon_bounds(
        rotate_polygon(make_rectangle_polygon(copy.box_width, copy.box_height), a, {0.0, 0.0}));
    if (!box.valid) {
      ++counters_.orientations_rejected;
      continue;
    }
    // The offset ties the box to the shifted outline: with the box starting at 0 and the outline
    // at 2, it is -2, so the box begins 2 to the left of the outline.
    o.box_offset_x = box.min_x - rb.min_x;
    o.box_offset_y = box.min_y - rb.min_y;
    o.box_width = box.width();
    o.box_height = box.height();
    // Set only when both render sizes were given; a box derived from the measured outline never
    // raises it.
    o.box_exceeds = copy.declared_size &&
                    (o.box_width > rb.width() + 1e-9 || o.box_height > rb.height() + 1e-9 ||
                     std::abs(o.box_offset_x) > 1e-9 || std::abs(o.box_offset_y) > 1e-9);
    o.rotation = normalize_rotation_degrees(a);
    out.push_back(std::move(o));
  }
  counters_.orientations += out.size();
  std::stable_sort(out.begin(), out.end(), orientation_before);
  return true;
}

bool VectorNestRun::place(const ShapeCopy& copy) {
  if (cancelled()) return false;
  std::vector<ShapeOrientation> orientations;
  if (!build_orientations(copy, orientations)) return false;

  std::vector<ContourSheet>& sheets = result_.sheets;
  PlacementCandidate best;
  // All open sheets are searched, not just the first that has room, and the best candidate wins.
  // An earlier sheet keeps the copy unless a later one is judged better.
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    if (cancelled()) return false;
    PlacementCandidate c = search_sheet(copy, orientations, sheets[k], k, settings_, counters_);
    // A search interrupted by cancellation may not have seen every position, so its candidate is
    // dropped.
    if (cancelled()) return false;
    if (c.found && (!best.found || placement_better_than(c, best))) best = std::move(c);
  }
  // The cast cannot wrap: copies exist only when settings_valid has found max_sheets above 0.
  if (!best.found && sheets.size() < static_cast<std::size_t>(settings_.max_sheets)) {
    sheets.push_back({});
    const std::size_t k = sheets.size() - 1;
    if (cancelled()) {
      sheets.pop_back();
      return false;
    }
    PlacementCandidate c = search_sheet(copy, orientations, sheets[k], k, settings_, counters_);
    if (cancelled()) {
      sheets.pop_back();
      return false;
    }
    if (c.found) best = std::move(c);
    // The trial sheet is removed again if the copy does not fit it, so no empty sheet stays in the
    // result.
    if (!best.found && sheets.back().placements.empty()) sheets.pop_back();
  }

  if (!best.found) {
    const char* reason = kUnplacedTooLarge;
    // No orientation left means none fitted the sheet. Otherwise the sheet count decides: with
    // max_sheets 2, two sheets in use give the limit reason, while one sheet and a removed trial
    // sheet give the no-position reason.
    if (!orientations.empty()) {
      reason = sheets.size() >= static_cast<std::size_t>(settings_.max_sheets)
                   ? kUnplacedSheetLimit
                   : kUnplacedNoPosition;
    }
    unplace(copy.copy_id, copy.part_id, reason);
    return true;
  }

  ContourSheet& sheet = sheets[best.sheet_index];
  sheet.used_length = std::max(sheet.used_length, best.resulting_length);
  ContourPlacement p;
  p.copy_id = copy.copy_id;
  p.part_id = copy.part_id;
  p.contour = best.contour;
  // Copied rather than moved, because the same rings are needed again below for the preview
  // fallback and the collision rings.
  p.outer_rings = best.outer_rings;
  p.preview_rings = best.preview_rings.empty() ? best.outer_rings : best.preview_rings;
  p.collision_rings = best.outer_rings;
  p.holes = std::move(best.holes);
  p.ring_signs = std::move(best.ring_signs);
  p.bounds = best.bounds;
  p.x = best.bounds.min_x;
  p.y = best.bounds.min_y;
  p.rotation = best.rotation;
  p.box_x = best.box_x;
  p.box_y = best.box_y;
  p.box_w = best.box_w;
  p.box_h = best.box_h;
  p.ring_bounds = std::move(best.ring_bounds);
  sheet.placements.push_back(std::move(p));
  return true;
}

bool VectorNestRun::place_all() {
  for (const ShapeCopy& copy : copies_) {
    if (!place(copy)) return false;
  }
  return true;
}

}  // namespace

// Measures the distance to the nearest multiple of 90 degrees: 90 gives 0, 100 gives 10, and 350
// leaves 80 and so also gives 10.
double right_angle_closeness(double rotation) {
  const double r = std::fmod(normalize_rotation_degrees(rotation), 90.0);
  return std::min(r, 90.0 - r);
}

// Without a callback the run cannot be cancelled.
bool vector_nest_cancel_requested(const ContourNestSettings& settings) {
  return settings.cancel && settings.cancel();
}

// Components, when present, replace the contour; the two are not combined.
NestPolygonSet part_outer_rings(const ContourPart& part) {
  if (!part.components.empty()) return clean_polygon_set(part.components);
  return clean_polygon_set(NestPolygonSet{part.contour});
}

// The part's own angles replace the defaults entirely. The first of equal angles is kept, so 0,
// 360, -90 and 270 become 0 and 270. An angle that is not finite counts as 0, and an empty list
// gives the single angle 0.
std::vector<double> resolve_shape_rotations(const ContourPart& part,
                                            const ContourNestSettings& settings) {
  const std::vector<double>& source =
      !part.shape_rotations.empty() ? part.shape_rotations : settings.default_rotations;
  std::vector<double> out;
  for (double angle : source) {
    double a = 0.0;
    if (std::isfinite(angle)) {
      a = std::fmod(angle, 360.0);
      if (a < 0.0) a += 360.0;
      // A tiny negative angle such as -1e-12 lands next to 360 after the addition and has to
      // become 0, or it would pass as a second angle beside 0.
      if (std::abs(a - 360.0) <= 1e-9) a = 0.0;
    }
    const bool known = std::any_of(out.begin(), out.end(),
                                   [&](double kept) { return std::abs(kept - a) <= 1e-7; });
    if (!known) out.push_back(a);
  }
  if (out.empty()) out.push_back(0.0);
  return out;
}

VectorNestingResult& solve_vector_nest(const ContourNestSettings& settings,
                                       VectorNestingResult& result,
                                       const std::vector<ContourPart>& parts) {
  const auto start = std::chrono::steady_clock::now();
  result = VectorNestingResult{};
  result.counters.input_parts = parts.size();
  const auto finish = [&](bool cancelled) -> VectorNestingResult& {
    // After a cancel the placed counter is not filled in, even if the sheets already hold
    // placements.
    if (!cancelled) {
      std::uint64_t placed = 0;
      for (const ContourSheet& sheet : result.sheets) placed += sheet.placements.size();
      result.counters.placed = placed;
    }
    result.counters.cancelled = cancelled;
    result.counters.elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    return result;
  };
  if (vector_nest_cancel_requested(settings)) return finish(true);

  VectorNestRun run(settings, result);
  if (!run.expand(parts)) return finish(true);
  if (!run.place_all()) return finish(true);
  return finish(false);
}

}  // namespace ryn
