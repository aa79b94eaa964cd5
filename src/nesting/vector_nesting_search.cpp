// The search of one sheet for the best position of one shape copy over all its orientations.

#include "nesting/vector_nesting_search.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ryn {
namespace {

// Lengths or widths that differ by no more than these two tolerances count as equal in
// placement_better_than, which then moves on to other criteria. kOrder only absorbs rounding in
// comparisons, and kEdge is the slack at the sheet borders.
constexpr double kLengthTolerance = 0.03;
constexpr double kWidthTolerance = 0.03;
constexpr double kOrder = 1e-7;
constexpr double kEdge = 1e-9;

// Spreads values from 0 to m, both ends included, for one grid axis. With m = 10, step 3 and n =
// 10 it gives 0, 3, 6, 9 and 10. With n = 4 those five are too many, so the step is stretched to
// 10/3 and gives 0, 3.33, 6.67, 10. A clearly negative m or a step that is not positive gives an
// empty list.
std::vector<double> grid_values(double m, double step, std::uint64_t n) {
  std::vector<double> out;
  if (m < -1e-9 || !(step > 0.0) || n == 0) return out;
  if (m <= 1e-9) return {0.0};
  const double k = std::floor(m / step);
  if (k + 2.0 > static_cast<double>(n)) step = m / static_cast<double>(n - 1);
  for (double v = 0.0; out.size() < n && v <= m + 1e-9; v += step) out.push_back(std::min(v, m));
  if (out.empty() || std::abs(out.back() - m) > 1e-7) out.push_back(m);
  return out;
}

double clamp_u64(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
  return static_cast<double>(std::min(std::max(v, lo), hi));
}

// One sheet search: the context that evaluate_position reads and the best candidate so far.
class SheetSearch {
 public:
  SheetSearch(const ContourSheet& sheet, std::size_t index, const ContourNestSettings& settings,
              VectorNestingCounters& counters)
      : sheet_(sheet), index_(index), settings_(settings), counters_(counters) {
    for (const ContourPlacement& p : sheet.placements) {
      PlacedCacheEntry entry;
      if (!p.outer_rings.empty()) {
        entry.rings = p.outer_rings;
      } else if (!p.contour.empty()) {
        entry.rings = {p.contour};
      }
      entry.ring_bounds = p.ring_bounds.empty() ? ring_bounds_list(entry.rings) : p.ring_bounds;
      // An entry is pushed even for a placement without rings, because build_coordinates pairs
      // placed_[pi] with placements[pi] by index.
      placed_.push_back(std::move(entry));
      if (p.bounds.valid) right_edge_ = std::max(right_edge_, p.bounds.max_x);
    }
  }

  std::optional<PlacementCandidate> run(const std::vector<ShapeOrientation>& orientations);

 private:
  bool cancelled() const { return vector_nest_cancel_requested(settings_); }
  // Returns 0 when best_ stays as it was, 1 when the position became the new best, and 2 when that
  // best also reaches length_floor_.
  int evaluate_position(const ShapeOrientation& o, double x, double y);
  // Returns false when cancelled.
  bool build_coordinates(const ShapeOrientation& o, double x_lim, double y_lim,
                         std::uint64_t list_cap, std::vector<double>& xs, std::vector<double>& ys);

  const ContourSheet& sheet_;
  std::size_t index_;
  const ContourNestSettings& settings_;
  VectorNestingCounters& counters_;
  std::vector<PlacedCacheEntry> placed_;
  double right_edge_ = 0.0;
  // Set by run() for each orientation before its first evaluate_position call, which compares
  // against it.
  double length_floor_ = 0.0;
  PlacementCandidate best_;
};

// Collects shifts that bring an edge or vertex of the orientation flush with, or one gap away
// from, something already placed. run() crosses the two lists, so each further value adds a whole
// row or column of positions. After a cancel the lists are partial and must not be used.
bool SheetSearch::build_coordinates(const ShapeOrientation& o, double x_lim, double y_lim,
                                    std::uint64_t list_cap, std::vector<double>& xs,
                                    std::vector<double>& ys) {
  const double g = settings_.gap;
  const double w_o = o.bounds.width();
  const double h_o = o.bounds.height();
  const auto add_x = [&](double v) { add_candidate_coordinate(xs, v, x_lim, kOrder); };
  const auto add_y = [&](double v) { add_candidate_coordinate(ys, v, y_lim, kOrder); };
  const auto room = [&](const std::vector<double>& list) { return list.size() < list_cap; };

  add_x(0.0);
  add_x(x_lim);
  add_y(0.0);
  add_y(y_lim);
  add_y(sheet_.used_length);
  add_y(g + sheet_.used_length);

  for (std::size_t pi = 0; pi < sheet_.placements.size(); ++pi) {
    const ContourPlacement& p = sheet_.placements[pi];
    // With a gap of 2, a placement spanning x 10 to 30 and an orientation 5 wide, this offers 32
    // (right of it) and 3 (left of it). Bounds and box values ignore list_cap; only the ring and
    // vertex values further down are held to it.
    add_x(g + p.bounds.max_x);
    add_x(p.bounds.min_x - w_o - g);
    add_y(g + p.bounds.max_y);
    add_y(p.bounds.min_y - h_o - g);
    if (p.box_w > 1e-9 && p.box_h > 1e-9 && o.box_width > 1e-9 && o.box_height > 1e-9) {
      // These are positions for the box, so box_offset is subtracted to get the shift of the
      // shape. The last two of each four align edges instead of leaving a gap.
      add_x(p.box_x + p.box_w + g - o.box_offset_x);
      add_x(p.box_x - o.box_width - g - o.box_offset_x);
      add_x(p.box_x - o.box_offset_x);
      add_x(p.box_x + p.box_w - o.box_width - o.box_offset_x);
      add_y(p.box_y + p.box_h + g - o.box_offset_y);
      add_y(p.box_y - o.box_height - g - o.box_offset_y);
      add_y(p.box_y - o.box_offset_y);
      add_y(p.box_y + p.box_h - o.box_height - o.box_offset_y);
    }
    const PlacedCacheEntry& cached = placed_[pi];
    for (const PolygonBounds& q : cached.ring_bounds) {
      if (cancelled()) return false;
      if (!q.valid) continue;
      for (const PolygonBounds& r : o.ring_bounds) {
        if (!r.valid) continue;
        for (double v :
             {g + q.max_x - r.min_x, q.min_x - g - r.max_x, q.min_x - r.min_x, q.max_x - r.max_x}) {
          if (room(xs)) add_x(v);
        }
        for (double v :
             {g + q.max_y - r.min_y, q.min_y - g - r.max_y, q.min_y - r.min_y, q.max_y - r.max_y}) {
          if (room(ys)) add_y(v);
        }
      }
    }
    for (const NestPolygon& ring : cached.rings) {
      if (cancelled()) return false;
      // Offering more vertex values is a no-op once both lists are full.
      if (!room(xs) && !room(ys)) continue;
      for (const NestPoint& v : ring) {
        for (const NestPolygon& outer : o.outer_rings) {
          for (const NestPoint& u : outer) {
            for (double c : {v.x - u.x, g + v.x - u.x, v.x - g - u.x}) {
              if (room(xs)) add_x(c);
            }
            for (double c : {v.y - u.y, g + v.y - u.y, v.y - g - u.y}) {
              if (room(ys)) add_y(c);
            }
          }
        }
      }
    }
  }
  sort_unique_within(xs, kOrder);
  sort_unique_within(ys, kOrder);
  return true;
}

// Scores one shift and adopts it if it wins. The steps run from cheap to costly: border checks, a
// score from bounds alone, then the collision test. x and y may be corrected on the way, so the
// stored position can differ from the one asked for.
int SheetSearch::evaluate_position(const ShapeOrientation& o, double x, double y) {
  if (cancelled()) return 0;
  ++counters_.positions_evaluated;
  const double sw = settings_.sheet_w;
  const double ml = settings_.max_length;
  const bool fixed_box = !o.box_exceeds;
  const auto reject = [&] {
    ++counters_.positions_rejected;
    return 0;
  };

  // Once the box is known to fit the sheet's size, it can stick out over at most one border per
  // axis, which is why the else-if below is enough.
  if (fixed_box && (o.box_width > sw + kEdge || o.box_height > ml + kEdge)) return reject();
  {
    const double bx = x + o.box_offset_x;
    const double by = y + o.box_offset_y;
    if (!std::isfinite(bx) || !std::isfinite(by) || !std::isfinite(bx + o.box_width) ||
        !std::isfinite(by + o.box_height)) {
      return reject();
    }
    // Pushes the box back inside instead of giving up the position: with box_offset_x = -3 and x =
    // 0 the box starts at -3, so x becomes 3. The shape moves along, hence the border checks that
    // follow.
    if (fixed_box) {
      if (bx < -kEdge) {
        x += -bx;
      } else if (bx + o.box_width > sw + kEdge) {
        x -= bx + o.box_width - sw;
      }
      if (by < -kEdge) {
        y += -by;
      } else if (by + o.box_height > ml + kEdge) {
        y -= by + o.box_height - ml;
      }
    }
  }

  const PolygonBounds moved = translate_bounds(o.bounds, x, y);
  if (!moved.valid || moved.min_x < -kEdge || moved.min_y < -kEdge || moved.max_x > sw + kEdge ||
      moved.max_y > ml + kEdge) {
    return reject();
  }
  const double bx = x + o.box_offset_x;
  const double by = y + o.box_offset_y;
  if (!std::isfinite(bx) || !std::isfinite(by) || !std::isfinite(o.box_width) ||
      !std::isfinite(o.box_height)) {
    return reject();
  }
  if (fixed_box && (bx < -kEdge || by < -kEdge || bx + o.box_width > sw + kEdge ||
                    by + o.box_height > ml + kEdge)) {
    return reject();
  }

  PlacementCandidate c;
  c.found = true;
  c.sheet_index = index_;
  c.bounds = moved;
  c.x = moved.min_x;
  c.y = moved.min_y;
  c.rotation = o.rotation;
  c.box_x = bx;
  c.box_y = by;
  c.box_w = o.box_width;
  c.box_h = o.box_height;
  c.resulting_length = std::max(sheet_.used_length, moved.max_y);
  c.resulting_width = std::max(right_edge_, moved.max_x);
  if (fixed_box) {
    c.resulting_length = std::max(c.resulting_length, by + o.box_height);
    c.resulting_width = std::max(c.resulting_width, bx + o.box_width);
  }
  for (const PlacedCacheEntry& entry : placed_) {
    for (const PolygonBounds& rb : o.ring_bounds) {
      if (!rb.valid) continue;
      const PolygonBounds r = translate_bounds(rb, x, y);
      for (const PolygonBounds& q : entry.ring_bounds) {
        if (!q.valid) continue;
        const double ox = std::min(r.max_x, q.max_x) - std::max(r.min_x, q.min_x);
        const double oy = std::min(r.max_y, q.max_y) - std::max(r.min_y, q.min_y);
        // Both extents must be positive before they are multiplied: rings that lie apart on both
        // axes give two negative extents, whose product would count as area.
        if (ox > 1e-9 && oy > 1e-9) c.overlap += ox * oy;
      }
    }
  }
  c.contact = contact_length(o.ring_bounds, x, y, placed_, settings_.gap);

  if (!placement_better_than(c, best_)) return 0;
  PositionRings state;
  // A position that scores well but collides leaves best_ untouched, so best_ holds nothing but
  // positions that passed this test.
  if (!is_collision_free(moved, o, x, y, sheet_, settings_, counters_, state)) return 0;

  c.ring_bounds = translate_bounds_list(o.ring_bounds, x, y);
  c.ring_signs = o.ring_signs;
  // The collision test may already have moved the rings into state. The moves below empty it, so
  // contour has to be taken from c.
  translate_candidate_rings(o, x, y, state, counters_);
  c.outer_rings = std::move(state.outer_rings);
  c.preview_rings = std::move(state.preview_rings);
  c.holes = std::move(state.holes);
  c.contour = c.outer_rings.empty() ? NestPolygon{} : c.outer_rings.front();
  best_ = std::move(c);
  return best_.resulting_length <= length_floor_ + kOrder ? 2 : 1;
}

// Returns nullopt when cancelled and a candidate with found = false when nothing fits. Each
// orientation is pruned if it cannot beat the best so far, then tried at feature positions, then
// on the grid unless the best is already short and narrow enough.
std::optional<PlacementCandidate> SheetSearch::run(
    const std::vector<ShapeOrientation>& orientations) {
  const std::uint64_t mc = settings_.max_candidates;
  // Sizes the axes so that the grids of all orientations together stay near max_candidates: 10000
  // candidates and 4 orientations give sqrt(2500) = 50 values per axis. The minimum of 2 also
  // keeps grid_values from dividing by n - 1 = 0.
  const std::uint64_t grid_size = std::max<std::uint64_t>(
      2, static_cast<std::uint64_t>(std::floor(
             std::sqrt(static_cast<double>(std::max<std::uint64_t>(mc, 1)) /
                       static_cast<double>(std::max<std::size_t>(orientations.size(), 1))))));
  const double g = settings_.gap;
  const double sw = settings_.sheet_w;
  const double used = sheet_.used_length;
  const bool sheet_empty = sheet_.placements.empty();

  for (const ShapeOrientation& o : orientations) {
    if (cancelled()) return std::nullopt;
    // A max_candidates of 100 gives a budget of 100 and a list cap of 100; 10000 gives 4096 and
    // 512. With 0 both phases stop before their first evaluation.
    const double feature_budget = mc == 0 ? 0.0 : clamp_u64(mc, 64, 4096);
    const std::uint64_t list_cap = mc == 0
                                       ? 0
                                       : static_cast<std::uint64_t>(clamp_u64(
                                             static_cast<std::uint64_t>(feature_budget), 64, 512));
    const double c_o = right_angle_closeness(o.rotation);
    const bool had_best = best_.found;
    const double c_b = had_best ? right_angle_closeness(best_.rotation) : 0.0;
    const double h_o = o.bounds.height();
    const double w_o = o.bounds.width();
    const double floor_len = std::max(h_o, used);
    length_floor_ = floor_len;

    double length_bound = 0.0;
    if (had_best) {
      length_bound = best_.resulting_length;
      // Smaller closeness values win ties, so an orientation with a larger one must shorten the
      // layout by more than the tolerance: a best of 100 leaves a bound just under 99.97.
      if (c_o > c_b + kOrder) length_bound = best_.resulting_length - kLengthTolerance - kOrder;
      // Three reasons to skip: the floor only ties the best length and the closeness is worse; the
      // floor is beyond the bound; or the sheet is empty, the best sits at the origin, and this
      // orientation is neither shorter nor smaller in rotation.
      if ((std::abs(floor_len - best_.resulting_length) <= kOrder && c_o > c_b + kOrder) ||
          floor_len - kOrder > length_bound ||
          (sheet_empty && floor_len + kOrder >= best_.resulting_length && best_.y <= kOrder &&
           best_.x <= kOrder && o.rotation + kOrder >= best_.rotation)) {
        ++counters_.orientations_pruned;
        continue;
      }
    }
    const double x_lim = sw - w_o;
    const double y_lim = settings_.max_length - h_o;
    // The last row whose far end stays within the bound: bound 100 and height 30 stop at y = 70.
    // Below zero, even y = 0 is too long. An orientation that is too wide passes here, but its
    // negative x_lim leaves xs and the grid columns empty.
    const double y_stop = had_best ? std::min(length_bound - h_o, y_lim) : y_lim;
    if (y_stop < -1e-9) {
      ++counters_.orientations_pruned;
      continue;
    }

    std::vector<double> xs;
    std::vector<double> ys;
    if (!build_coordinates(o, x_lim, y_lim, list_cap, xs, ys)) return std::nullopt;

    // A row can be skipped once its length cannot beat the best.
    const auto row_hopeless = [&](double l_y, bool grid, double y) {
      if (!best_.found) return false;
      const double bl = best_.resulting_length;
      if (c_b - kOrder <= c_o && bl + kOrder < l_y) return true;
      if (std::abs(l_y - bl) <= kOrder) {
        if (c_b + kOrder < c_o) return true;
        if (grid && std::abs(c_o - c_b) <= kOrder && best_.y + kOrder < y) return true;
      }
      return false;
    };

    double feature_count = 0.0;
    bool found_any = false;
    bool perfect = false;
    bool stop_features = false;
    for (double y : ys) {
      if (cancelled()) return std::nullopt;
      if (y > y_stop + 1e-9) break;
      // Breaking is enough because ys is sorted: the resulting length cannot fall again in later
      // rows.
      if (row_hopeless(std::max(h_o + y, used), false, y)) break;
      for (double x : xs) {
        if (cancelled()) return std::nullopt;
        feature_count += 1.0;
        if (feature_count > feature_budget) {
          stop_features = true;
          break;
        }
        ++counters_.feature_evaluations;
        const int r = evaluate_position(o, x, y);
        if (r != 0) found_any = true;
        if (r == 2) perfect = true;
      }
      if (stop_features) break;
    }

    double w_min = o.box_width;
    // Width expected with the box to the right of everything placed: right edge 100, box 20 and
    // gap 2 give 122, capped at the sheet width. A best within tol_w of that is narrow enough to
    // skip the grid.
    if (right_edge_ > 1e-9) w_min = std::max(o.box_width, right_edge_ + o.box_width + g);
    double tol_w = std::max(g, settings_.placement_step);
    if (tol_w <= 0.05) tol_w = 0.05;
    const auto narrow_enough = [&] { return best_.resulting_width <= tol_w + std::min(w_min, sw); };
    if (best_.found && best_.resulting_length <= floor_len + kOrder &&
        (perfect || best_.rotation <= o.rotation + kOrder) && narrow_enough()) {
      ++counters_.width_early_stops;
      continue;
    }

    // An empty sheet needs only the row y = 0. Otherwise rows end one gap past the used length, or
    // at the best row if this orientation improved the best.
    double row_max = 0.0;
    if (!sheet_empty) row_max = std::min(std::max(g + used, 0.0), y_lim);
    if (found_any && best_.y < row_max) row_max = best_.y;
    const std::vector<double> rows = grid_values(row_max, settings_.placement_step, grid_size);
    const std::vector<double> cols = grid_values(x_lim, settings_.placement_step, grid_size);

    std::uint64_t grid_count = 0;
    for (double y : rows) {
      if (cancelled()) return std::nullopt;
      if (y > y_stop + 1e-9) break;
      const double l_y = std::max(h_o + y, used);
      if (row_hopeless(l_y, true, y)) break;
      bool row_hit = false;
      for (double x : cols) {
        if (cancelled()) return std::nullopt;
        ++grid_count;
        if (grid_count > mc) break;
        if (best_.found && std::abs(l_y - best_.resulting_length) <= kOrder &&
            std::abs(c_o - c_b) <= kOrder && std::abs(y - best_.y) <= kOrder &&
            best_.x + kOrder < x) {
          break;
        }
        ++counters_.grid_evaluations;
        if (evaluate_position(o, x, y) != 0) row_hit = true;
      }
      if (grid_count > mc) break;
      if (row_hit && best_.found && best_.resulting_length <= floor_len + kOrder &&
          narrow_enough()) {
        break;
      }
    }
  }
  if (!best_.found) return PlacementCandidate{};
  return best_;
}

}  // namespace

bool placement_better_than(const PlacementCandidate& c, const PlacementCandidate& b) {
  if (!b.found) return true;
  const double dl = std::abs(c.resulting_length - b.resulting_length);
  if (dl > kLengthTolerance && dl > kOrder) return c.resulting_length < b.resulting_length;
  const double dw = std::abs(c.resulting_width - b.resulting_width);
  if (dw > kWidthTolerance && dw > kOrder) return c.resulting_width < b.resulting_width;
  // Overlap is measured on ring bounds, so more of it is no collision but a sign that outlines
  // reach into each other's recesses.
  if (std::abs(c.overlap - b.overlap) > kOrder) return c.overlap > b.overlap;
  if (std::abs(c.contact - b.contact) > kOrder) return c.contact > b.contact;
  const double cc = right_angle_closeness(c.rotation);
  const double bc = right_angle_closeness(b.rotation);
  if (std::abs(cc - bc) > kOrder) return cc < bc;
  if (dl > kOrder) return c.resulting_length < b.resulting_length;
  if (dw > kOrder) return c.resulting_width < b.resulting_width;
  if (std::abs(c.y - b.y) > kOrder) return c.y < b.y;
  if (std::abs(c.x - b.x) > kOrder) return c.x < b.x;
  return c.rotation < b.rotation;
}

// Sums the shared edge length of ring bounds that lie one gap apart. With gap 2, a placed ring
// over x 0..10, y 0..10 and a candidate over x 12..20, y 4..14 share y 4..10 and add 6. Pairs are
// summed separately, so one edge can count for several neighbours.
double contact_length(const std::vector<PolygonBounds>& orientation_ring_bounds, double x, double y,
                      const std::vector<PlacedCacheEntry>& placed, double gap) {
  double total = 0.0;
  for (const PlacedCacheEntry& entry : placed) {
    for (const PolygonBounds& rb : orientation_ring_bounds) {
      if (!rb.valid) continue;
      const PolygonBounds r = translate_bounds(rb, x, y);
      for (const PolygonBounds& q : entry.ring_bounds) {
        if (!q.valid) continue;
        const double oy = std::min(r.max_y, q.max_y) - std::max(r.min_y, q.min_y);
        const double ox = std::min(r.max_x, q.max_x) - std::max(r.min_x, q.min_x);
        if (oy > 1e-9 && (std::abs(r.min_x - (q.max_x + gap)) <= 1e-6 ||
                          std::abs(r.max_x + gap - q.min_x) <= 1e-6)) {
          total += oy;
        }
        if (ox > 1e-9 && (std::abs(r.min_y - (q.max_y + gap)) <= 1e-6 ||
                          std::abs(r.max_y + gap - q.min_y) <= 1e-6)) {
          total += ox;
        }
      }
    }
  }
  return total;
}

// Clamps out-of-range values instead of dropping them: with limit 50, a value of 73 becomes 50 and
// is lost only if 50 is already listed. A clearly negative limit means the orientation does not
// fit, and nothing is added.
void add_candidate_coordinate(std::vector<double>& list, double value, double limit,
                              double tolerance) {
  if (!std::isfinite(value) || !std::isfinite(limit) || limit < -1e-9) return;
  const double lim = limit <= tolerance ? 0.0 : limit;
  double v = std::min(std::max(value, 0.0), lim);
  if (std::abs(v) <= tolerance) {
    v = 0.0;
  } else if (std::abs(v - lim) <= tolerance) {
    v = lim;
  }
  for (double existing : list) {
    if (std::abs(existing - v) <= tolerance) return;
  }
  list.push_back(v);
}

// Each value is measured against the last one kept, not against its neighbour: with tolerance 1,
// the values 0, 0.6, 1.2 leave 0 and 1.2.
void sort_unique_within(std::vector<double>& list, double tolerance) {
  std::sort(list.begin(), list.end());
  std::vector<double> kept;
  kept.reserve(list.size());
  for (double v : list) {
    if (kept.empty() || v > kept.back() + tolerance) kept.push_back(v);
  }
  list = std::move(kept);
}

// A cancelled search and a sheet without room both come back as found = false, so a caller that
// must tell them apart has to check for the cancel itself. A best found before run() noticed the
// cancel is dropped.
PlacementCandidate search_sheet(const ShapeCopy& copy,
                                const std::vector<ShapeOrientation>& orientations,
                                const ContourSheet& sheet, std::size_t sheet_index,
                                const ContourNestSettings& settings,
                                VectorNestingCounters& counters) {
  (void)copy;  // the orientations carry everything the search reads of the copy
  if (vector_nest_cancel_requested(settings)) return {};
  ++counters.sheet_searches;
  SheetSearch search(sheet, sheet_index, settings, counters);
  std::optional<PlacementCandidate> best = search.run(orientations);
  return best ? std::move(*best) : PlacementCandidate{};
}

}  // namespace ryn
