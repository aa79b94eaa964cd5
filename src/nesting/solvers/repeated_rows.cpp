/*
 * Groups placed parts into rows by the min_y of their footprints, scores candidate positions by
 * how well they fit those rows, and pulls the parts of shorter rows to the left. One clustering
 * routine serves both the compaction and the layout metrics, so they agree on what a row is.
 * Compaction groups the rows once, slides the parts one at a time with collision tests against the
 * rest of the sheet, and recomputes the sheet totals at the end.
 */
#include "nesting/solvers/repeated_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "nesting/polygon_collision.h"

namespace ryn {
namespace {

// Serves as slack for lengths and for areas, so that edges that merely touch are not taken as
// overlapping.
constexpr double kEps = 1e-9;

// Rows cluster footprints whose min_y lies within the tolerance of a row's key; the nearest row
// wins, and between rows at the same distance the later one.
template <typename Join, typename Start>
void cluster_rows(const SheetState& sheet, double spacing, Join join, Start start,
                  std::vector<double>& keys) {
  // A row's key stays the min_y of its first member, so the grouping depends on placement order.
  // With spacing 0.1 the tolerance is 0.15: values 0, 0.14, 0.28 give two rows, but 0.14, 0, 0.28
  // give one.
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    const PolygonBounds f = placed_footprint(sheet.placements[i]);
    if (!f.valid) continue;
    const double y = f.min_y;
    // The floor of 0.05 still lets nearly level parts share a row when spacing is zero. The
    // tolerance then shrinks to the distance of the best row found so far.
    double t = std::max(1.5 * spacing, 0.05);
    std::size_t chosen = keys.size();
    for (std::size_t r = 0; r < keys.size(); ++r) {
      const double d = std::abs(y - keys[r]);
      if (d <= t) {
        chosen = r;
        t = d;
      }
    }
    if (chosen < keys.size()) {
      join(chosen, i, f);
    } else {
      // The start callback must append exactly one row of its own, because the index passed to
      // join addresses the caller's list in the same order as the keys.
      keys.push_back(y);
      start(i, f);
    }
  }
}

// True only if the gap on some axis is larger than m; boxes exactly m apart go on to the finer
// tests.
bool bounds_apart(const PolygonBounds& a, const PolygonBounds& b, double m) {
  return b.min_x > a.max_x + m || a.min_x > b.max_x + m || b.min_y > a.max_y + m ||
         a.min_y > b.max_y + m;
}

}  // namespace

// Needs at least six parts, then either one name used three times or at least six parts that share
// a name with another. A,A,B,B,C,C qualifies with a sum of 6; A,A,B,B,C,D reaches only 4. Parts
// without a name are counted by id.
bool has_repeated_parts(const std::vector<PreparedPlacementPart>& parts) {
  if (parts.size() < 6) return false;
  std::map<std::string, std::uint64_t> counts;
  for (const PreparedPlacementPart& p : parts) ++counts[p.name.empty() ? p.id : p.name];
  std::uint64_t m = 0;
  std::uint64_t s = 0;
  for (const auto& [name, count] : counts) {
    m = std::max(m, count);
    if (count >= 2) s += count;
  }
  return m > 2 || s > 5;
}

PolygonBounds placed_footprint(const PlacedPart& placed) {
  if (placed.ignore_render_frame) return placed.polygon_bounds;
  return placed.frame_bounds.valid ? placed.frame_bounds : placed.polygon_bounds;
}

double bounds_overlap_area(const PolygonBounds& a, const PolygonBounds& b) {
  if (!a.valid || !b.valid) return 0.0;
  const double w = std::min(a.max_x, b.max_x) - std::max(a.min_x, b.min_x);
  const double h = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
  return w > kEps && h > kEps ? w * h : 0.0;
}

// Distance in y to the nearest row line, which is either the min_y of a placed part (same row) or
// its max_y plus spacing (next row). With a part spanning 0 to 10 and spacing 0.25, a candidate at
// 10.25 scores 0 and one at 4 scores 4.
double row_alignment_distance(const SheetState& sheet, const PolygonBounds& f, double spacing) {
  if (sheet.placements.empty() || !f.valid) return 0.0;
  double best = std::numeric_limits<double>::infinity();
  for (const PlacedPart& p : sheet.placements) {
    const PolygonBounds g = placed_footprint(p);
    for (double d : {std::abs(f.min_y - g.min_y), std::abs(f.min_y - (g.max_y + spacing))}) {
      if (std::isfinite(d)) best = std::min(best, d);
    }
  }
  return std::isfinite(best) ? best : 0.0;
}

// Tells how deep the candidate's min_y cuts into the y span of a placed part, measured to the
// nearer edge; the deepest cut counts and x is ignored. Against a span of 0 to 10, min_y 3 gives 3
// and the middle gives the maximum of 5.
double row_straddle_depth(const SheetState& sheet, const PolygonBounds& f) {
  if (sheet.placements.empty() || !f.valid) return 0.0;
  double depth = 0.0;
  for (const PlacedPart& p : sheet.placements) {
    const PolygonBounds g = placed_footprint(p);
    if (g.min_y + kEps < f.min_y && f.min_y < g.max_y - kEps) {
      depth = std::max(depth, std::min(g.max_y - f.min_y, f.min_y - g.min_y));
    }
  }
  return depth;
}

// Works on polygon bounds, not footprints: boxes of parts that do not touch can still overlap when
// the shapes interlock, and compact_score rewards that.
double placed_bounds_overlap(const SheetState& sheet, const PolygonBounds& a) {
  double total = 0.0;
  for (const PlacedPart& p : sheet.placements) {
    if (p.polygon_bounds.valid) total += bounds_overlap_area(p.polygon_bounds, a);
  }
  return total;
}

CompactScore compact_score(const SheetState& sheet, const PreparedPlacementPart& part,
                           const CompactScoreInputs& in) {
  CompactScore out;
  const double w = in.sheet_width;
  const double placed = sheet.placed_area + part.area;
  const double envelope = std::max(in.combined.max_y, 0.0) * w;
  out.alignment = row_alignment_distance(sheet, in.footprint, in.spacing);
  out.straddle = row_straddle_depth(sheet, in.footprint);
  out.overlap = placed_bounds_overlap(sheet, in.placed_bounds);
  // Smaller is better. Most length terms are multiplied by the sheet width so that they weigh in
  // as areas: at width 100, a misalignment of 0.1 costs 40 and a straddle of 0.1 costs 100. The
  // overlap term is the only one that lowers the score.
  out.score = 0.5 * std::max(in.placed_bounds.area() - placed, 0.0) +
              1.5 * std::max(envelope - placed, 0.0) + envelope + 4.0 * w * out.alignment +
              10.0 * w * out.straddle +
              0.05 * w * std::max(in.footprint.min_x - in.sheet_bounds.min_x, 0.0) +
              0.02 * w * std::max(in.footprint.min_y - in.sheet_bounds.min_y, 0.0) +
              0.01 * in.combined.width() - 0.25 * out.overlap;
  return out;
}

std::vector<PlacementRow> group_rows(const SheetState& sheet, double spacing) {
  std::vector<PlacementRow> rows;
  std::vector<double> keys;
  cluster_rows(
      sheet, spacing,
      [&](std::size_t r, std::size_t i, const PolygonBounds&) { rows[r].members.push_back(i); },
      [&](std::size_t i, const PolygonBounds& f) {
        rows.push_back({f.min_y, {i}});
      },
      keys);
  // Sorting has to wait until clustering is done, since join finds rows by their creation order.
  // Members are indices into sheet.placements and hold only while that vector keeps its order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PlacementRow& a, const PlacementRow& b) { return a.key < b.key; });
  return rows;
}

std::vector<RowExtent> row_extents(const SheetState& sheet, double spacing) {
  std::vector<RowExtent> extents;
  std::vector<double> keys;
  cluster_rows(
      sheet, spacing,
      [&](std::size_t r, std::size_t, const PolygonBounds& f) {
        extents[r].min_x = std::min(extents[r].min_x, f.min_x);
        extents[r].max_x = std::max(extents[r].max_x, f.max_x);
        ++extents[r].count;
      },
      [&](std::size_t, const PolygonBounds& f) {
        extents.push_back({f.min_y, f.min_x, f.max_x, 1});
      },
      keys);
  std::stable_sort(extents.begin(), extents.end(),
                   [](const RowExtent& a, const RowExtent& b) { return a.key < b.key; });
  return extents;
}

// Runs from cheap to costly: whole bounds, ring bounds, overlap, then distance. Invalid bounds
// count as no collision, so callers that need a usable position must check validity themselves.
bool placements_collide(const NestPolygonSet& rings_a, const PolygonBounds& bounds_a,
                        const NestPolygonSet& rings_b, const PolygonBounds& bounds_b,
                        double spacing) {
  if (!bounds_a.valid || !bounds_b.valid) return false;
  const double m = std::max(spacing, 0.0);
  if (bounds_apart(bounds_a, bounds_b, m)) return false;
  for (const NestPolygon& a : rings_a) {
    const PolygonBounds ba = polygon_bounds(a);
    if (!ba.valid) continue;
    for (const NestPolygon& b : rings_b) {
      const PolygonBounds bb = polygon_bounds(b);
      if (!bb.valid || bounds_apart(ba, bb, m)) continue;
      if (shapes_overlap(a, {}, b, {}, kEps)) return true;
      // Without spacing, parts may touch, so the distance test is skipped.
      if (spacing <= kEps) continue;
      const NestPolygon ca = clean_polygon(a);
      const NestPolygon cb = clean_polygon(b);
      if (ca.empty() || cb.empty()) continue;
      if (rings_closer_than(ca, cb, spacing)) return true;
    }
  }
  return false;
}

bool collides_with_others(const SheetState& sheet, const NestPolygonSet& rings,
                          const PolygonBounds& bounds, double spacing, std::size_t skip_index) {
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    // The part being moved is still on the sheet at its old position and would otherwise block
    // itself.
    if (i == skip_index) continue;
    const PlacedPart& p = sheet.placements[i];
    if (placements_collide(p.rings, p.polygon_bounds, rings, bounds, spacing)) return true;
  }
  return false;
}

// Scans from the left limit towards the part's present position and takes the first free spot,
// keeping y. The outputs are translations of the part, not footprint edges, and are written only
// when it returns true.
bool slide_placement_left(const SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                          std::size_t index, const PolygonBounds& sb, double spacing, double left,
                          double& out_x, double& out_y) {
  if (index >= sheet.placements.size()) return false;
  const PlacedPart& placed = sheet.placements[index];
  if (placed.part >= parts.size()) return false;
  const PreparedPlacementPart& part = parts[placed.part];
  const PolygonBounds cur = placed_footprint(placed);
  const PolygonBounds fp0 = part_footprint_at(part, 0, 0);
  if (!cur.valid || !render_frame_bounds(part, 0, 0).valid || !fp0.valid) return false;

  const double start = std::max(left, sb.min_x);
  // Capped at the current left edge, so a part never moves right.
  double limit = std::min(sb.max_x - fp0.width(), cur.min_x);
  if (start - kEps > limit) return false;
  limit += kEps;
  // One 48th of the longer side, held between 0.01 and 0.12: a side of 2.4 steps by 0.05, a side
  // of 12 by 0.12. Openings narrower than a step can be passed over.
  const double step = std::max(std::min(std::max(fp0.height(), fp0.width()) / 48.0, 0.12), 0.01);
  const double y = cur.min_y - fp0.min_y;

  // The frame's validity is reported separately, because only a position with a usable frame may
  // serve as the blocked end of the bisection below.
  const auto free_at = [&](double o, bool& frame_valid) {
    const double x = o - fp0.min_x;
    const PolygonBounds frame = render_frame_bounds(part, x, y);
    frame_valid = frame.valid;
    if (!frame.valid) return false;
    if (!bounds_inside(part_footprint_with_frame(part, x, y, frame), sb)) return false;
    const PolygonBounds pb = part_polygon_bounds_at(part, x, y);
    if (!pb.valid) return false;
    return !collides_with_others(sheet, translate_polygon_set(part.rotated_rings, x, y), pb,
                                 spacing, index);
  };

  bool have_bad = false;
  double bad = 0.0;
  for (std::uint64_t k = 0;; ++k) {
    // Computed from k instead of adding up steps, so rounding errors do not accumulate.
    double o = start + static_cast<double>(k) * step;
    if (!(o <= limit)) break;
    bool frame_valid = false;
    if (free_at(o, frame_valid)) {
      // Positions only increase, so once the first free one gains no more than 0.002 the later
      // ones cannot do better.
      if (cur.min_x - 0.002 <= o) return false;
      if (have_bad && o - bad > 0.002) {
        // Narrows the gap between the last blocked and the first free position. Ten halvings bring
        // a step of 0.12 down to about 0.0001, and o is only ever set to a position that tested
        // free.
        for (int i = 0; i < 10; ++i) {
          const double mid = 0.5 * (bad + o);
          bool fv = false;
          if (free_at(mid, fv)) {
            o = mid;
          } else {
            bad = mid;
          }
        }
      }
      out_x = o - fp0.min_x;
      out_y = y;
      return true;
    }
    if (frame_valid) {
      bad = o;
      have_bad = true;
    }
  }
  return false;
}

std::uint64_t compact_rows_left(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                                const PolygonBounds& sb, double spacing) {
  if (sheet.placements.size() < 2 || !sb.valid) return 0;
  // Grouping once is enough, because slides keep y and replace placements in their own slots.
  const std::vector<PlacementRow> rows = group_rows(sheet, spacing);
  std::size_t longest = 0;
  for (const PlacementRow& r : rows) longest = std::max(longest, r.members.size());
  std::uint64_t moves = 0;
  for (const PlacementRow& row : rows) {
    // The longest rows stay as they are: with rows of 8, 8 and 3 parts only the last is compacted,
    // and with equal rows none is.
    if (row.members.size() < 2 || row.members.size() >= longest) continue;
    std::vector<std::size_t> members = row.members;
    // Left to right, so that each part can use the room its left neighbour has just given up.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return placed_footprint(sheet.placements[a]).min_x <
             placed_footprint(sheet.placements[b]).min_x;
    });
    double left = sb.min_x;
    for (std::size_t m : members) {
      const PlacedPart& placed = sheet.placements[m];
      if (placed.part >= parts.size()) continue;
      double x = 0.0;
      double y = 0.0;
      if (slide_placement_left(sheet, parts, m, sb, spacing, left, x, y)) {
        // The reference points at the slot that is about to be overwritten, so the index is copied
        // first.
        const std::uint64_t part_index = placed.part;
        sheet.placements[m] = make_placed_part(parts[part_index], part_index, x, y);
        ++moves;
        const PolygonBounds f = placed_footprint(sheet.placements[m]);
        // The next scan starts at this part's left edge, not its right one, so interlocking shapes
        // may overlap in x while the order of left edges is kept.
        left = std::max(left, f.valid ? f.min_x : sheet.placements[m].frame_bounds.min_x);
      } else {
        const PolygonBounds f = placed_footprint(placed);
        if (f.valid) left = std::max(left, f.min_x);
      }
    }
  }
  // The sheet's totals are stale during the loop, which is harmless there because sliding reads
  // only the placements.
  if (moves > 0) recompute_sheet_state(sheet, parts);
  return moves;
}

SheetLayoutMetrics sheet_layout_metrics(const SheetState& sheet, const PolygonBounds& sb,
                                        double sheet_area, double w, double spacing) {
  SheetLayoutMetrics m;
  if (sheet_area <= kEps || w <= kEps || sheet.placements.empty()) return m;
  m.empty_strip = std::max(std::max(sheet.used_length, 0.0) * w - sheet.placed_area, 0.0);
  if (sheet.polygon_bounds.valid) {
    m.envelope_empty = std::max(sheet.polygon_bounds.area() - sheet.placed_area, 0.0);
  }
  const std::vector<RowExtent> extents = row_extents(sheet, spacing);
  if (sb.valid) {
    for (const RowExtent& e : extents) {
      if (std::isfinite(e.min_x)) m.row_left_gap += std::max(e.min_x - sb.min_x, 0.0);
    }
  }
  m.rows = extents.size();
  for (const RowExtent& e : extents) {
    if (std::isfinite(e.min_x) && std::isfinite(e.max_x)) {
      m.row_slack += std::max(w - std::max(e.max_x - e.min_x, 0.0), 0.0);
    }
  }
  // A lone row is not treated as a sparse last row. The extents are sorted by key, so the last one
  // has the largest min_y.
  if (extents.size() >= 2) {
    const RowExtent& last = extents.back();
    if (std::isfinite(last.min_x) && std::isfinite(last.max_x)) {
      m.sparse_last_row_slack = std::max(w - std::max(last.max_x - last.min_x, 0.0), 0.0);
    }
  }
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    for (std::size_t j = i + 1; j < sheet.placements.size(); ++j) {
      m.interlock += bounds_overlap_area(sheet.placements[i].polygon_bounds,
                                         sheet.placements[j].polygon_bounds);
    }
  }
  // Empty area and left gaps add to the adjustment, and interlock takes off at most 0.004, reached
  // at about 13% of the sheet area. For area 1000, envelope 100, strip 200, no gap and interlock
  // 50, it is 0.006 - 0.0015 = 0.0045. Row count and slack are reported but do not enter it.
  m.adjustment = (0.03 * m.envelope_empty + 0.015 * m.empty_strip) / sheet_area +
                 0.02 * w * m.row_left_gap / sheet_area -
                 std::min(0.03 * m.interlock / sheet_area, 0.004);
  return m;
}

}  // namespace ryn
