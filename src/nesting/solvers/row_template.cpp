/*
 * Builds one-sheet layouts of repeated copies and decides whether the best of them replaces the
 * baseline. search_row_template tries layouts in turn; each is packed, compacted upwards, measured
 * and compared with one running best attempt that the search steps share. Packing goes through
 * part_fits_at, so a part is added only after passing the sheet and collision tests.
 * decide_row_template runs afterwards and needs the stats still holding the baseline's row
 * measures, because adopting the template overwrites them.
 */
#include "nesting/solvers/row_template.h"

#include <algorithm>
#include <cmath>

namespace ryn {
namespace {

// Tolerance for comparing lengths and fitness values, so that rounding alone does not decide a
// comparison.
constexpr double kEps = 1e-9;

// fmod keeps the sign of its argument, so -90 becomes 270 by the added turn. A tiny negative angle
// can round to 360 itself, which rotations_match treats as equal to 0.
double reduce_angle(double a) {
  double r = std::fmod(a, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}

// One 48th of the footprint's longer side, held between 0.01 and 0.12: a side of 2.4 gives 0.05, a
// side of 24 gives 0.12.
double scan_step(const PolygonBounds& fp0) {
  return std::max(std::min(std::max(fp0.height(), fp0.width()) / 48.0, 0.12), 0.01);
}

void place(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts, std::size_t i,
           double x, double y) {
  add_to_sheet(sheet, make_placed_part(parts[i], i, x, y), parts[i]);
}

// Plain shelf rows: each part goes leftmost into the current row; a part that does not fit closes
// a non-empty row (at most three row changes per part).
struct ShelfRows {
  // Top edge of the open row; the owner must set it before the first add. It only grows, so closed
  // rows are not revisited.
  double y = 0.0;
  std::uint64_t row_size = 0;
  double row_height = 0.0;
  std::uint64_t closed_rows = 0;
  std::uint64_t largest_closed = 0;

  // Returns false when the part does not fit even in an empty row. The row it closed on the way
  // stays closed, so later parts start at the new y.
  bool add(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts, std::size_t i,
           const PolygonBounds& sb, double s) {
    for (int changes = 0;; ++changes) {
      double x = 0.0;
      double y_at = 0.0;
      if (leftmost_fit_in_row(sheet, parts[i], sb, y, 0.0, x, y_at)) {
        place(sheet, parts, i, x, y_at);
        ++row_size;
        const PolygonBounds f = placed_footprint(sheet.placements.back());
        row_height = std::max(row_height, f.valid ? f.height() : parts[i].height);
        return true;
      }
      // After a row change the row is empty, so a second failure in a row ends here instead of
      // pushing y further down.
      if (row_size == 0 || changes == 3) return false;
      largest_closed = std::max(largest_closed, row_size);
      ++closed_rows;
      // Footprints in a row share their top edge y, so the tallest one sets the next top: heights
      // 2 and 3 with s = 0.25 move y by 3.25.
      y += std::max(row_height, 0.0) + s;
      row_size = 0;
      row_height = 0.0;
    }
  }
};

// Holds references to the parts and the sheet bounds, so both must outlive it. It keeps no results
// of its own: each layout method builds a fresh sheet and hands it to evaluate with the caller's
// best.
class TemplateSearch {
 public:
  TemplateSearch(const std::vector<PreparedPlacementPart>& parts, const PolygonBounds& sb,
                 double area, double w, double s)
      : parts_(parts), sb_(sb), area_(area), w_(w), s_(s) {}

  // Scores an attempt and moves it into best if it wins. Lower is better: height 30 on width 60,
  // adjustment 0.1 and two unplaced parts give 1 + 0.5 + 0.1 + 4 = 5.6. base_fitness leaves out
  // the unplaced share.
  void evaluate(RowTemplateAttempt attempt, RowTemplateAttempt& best) const {
    if (attempt.sheets.empty()) return;
    attempt.height = attempt.sheets.front().used_length;
    // Copied over because best is replaced as a whole; otherwise the baseline height would be lost
    // with the first winner.
    attempt.baseline_height = best.baseline_height;
    attempt.base_fitness = attempt.height > kEps ? 1.0 + attempt.height / w_ : 1.0;
    attempt.metrics = sheet_layout_metrics(attempt.sheets.front(), sb_, area_, w_, s_);
    attempt.base_fitness += attempt.metrics.adjustment;
    attempt.fitness = attempt.base_fitness + 2.0 * static_cast<double>(attempt.unplaced.size());
    attempt.valid = true;
    // Wins by lower fitness, by lower height at equal fitness, or by a clear height gain (over 1%
    // of the width and over 0.08) with no more unplaced parts and at most one extra row. The last
    // case may accept a worse fitness, so the order of attempts can affect the result.
    const bool better =
        !best.valid || best.fitness > attempt.fitness + kEps ||
        (std::abs(attempt.fitness - best.fitness) < kEps && best.height - kEps > attempt.height) ||
        (best.unplaced.size() >= attempt.unplaced.size() &&
         best.metrics.rows + 1 >= attempt.metrics.rows &&
         best.height > std::max(0.01 * w_, 0.08) + attempt.height);
    if (better) best = std::move(attempt);
  }

  // Finishes an attempt's single sheet: rows pushed up, used length measured.
  void finish(SheetState& sheet, RowTemplateAttempt& attempt) const {
    compact_rows_up(sheet, parts_, sb_, 0.0);
    // Measured after the compaction, since moved rows change the length that evaluate reads as the
    // attempt's height.
    sheet.used_length = sheet_state_used_length(sheet);
    attempt.sheets.push_back(std::move(sheet));
  }

  void shelf(RowTemplateAttempt& best) const {
    SheetState sheet;
    RowTemplateAttempt attempt;
    ShelfRows rows;
    rows.y = sb_.min_y;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (!rows.add(sheet, parts_, i, sb_, s_)) attempt.unplaced.push_back(i);
    }
    if (sheet.placements.empty()) return;
    // The row still open at the end was never counted as closed, so it is compared separately.
    attempt.capacity = std::max(rows.largest_closed, rows.row_size);
    attempt.rows = rows.closed_rows + (rows.row_size > 0 ? 1 : 0);
    finish(sheet, attempt);
    evaluate(std::move(attempt), best);
  }

  // Only the top row follows the template; the remaining copies are packed as shelf rows that
  // start one pitch below the sheet's top.
  void first_family(const RowTemplate& row, double pitch, RowTemplateAttempt& best) const {
    SheetState sheet;
    std::vector<bool> used(parts_.size(), false);
    std::size_t filled = 0;
    for (const RowTemplateSlot& slot : row.slots) {
      if (filled >= parts_.size()) break;
      if (fill_template_slot(sheet, parts_, used, slot, sb_.min_y, sb_, 0.0)) ++filled;
    }
    // A gap in the template row rejects the attempt, unless there are fewer parts than slots. With
    // 5 slots and 8 parts, 4 filled slots are not enough; with 7 slots and 6 parts, 2 are.
    if (filled < 2 || !(parts_.size() < row.slots.size() || filled == row.slots.size())) return;
    RowTemplateAttempt attempt;
    ShelfRows rows;
    rows.y = sb_.min_y + pitch;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (used[i]) continue;
      if (!rows.add(sheet, parts_, i, sb_, s_)) attempt.unplaced.push_back(i);
    }
    if (sheet.placements.empty()) return;
    attempt.capacity = row.slots.size();
    attempt.rows = 1 + rows.closed_rows + (rows.row_size > 0 ? 1 : 0);
    finish(sheet, attempt);
    evaluate(std::move(attempt), best);
  }

  // Repeats the template down the sheet, row d starting at d * pitch. With a mirrored template
  // given, odd rows use it. A slot that takes no part stays empty while the rest of the row is
  // still tried.
  void second_family(const RowTemplate& row, const RowTemplate* mirrored, double pitch,
                     RowTemplateAttempt& best) const {
    SheetState sheet;
    std::vector<bool> used(parts_.size(), false);
    std::size_t placed = 0;
    std::uint64_t rows_filled = 0;
    for (std::uint64_t d = 0; placed < parts_.size(); ++d) {
      const RowTemplate& slots = (mirrored && d % 2 == 1) ? *mirrored : row;
      std::size_t in_row = 0;
      for (const RowTemplateSlot& slot : slots.slots) {
        if (placed >= parts_.size()) break;
        if (fill_template_slot(sheet, parts_, used, slot,
                               sb_.min_y + static_cast<double>(d) * pitch, sb_, 0.0)) {
          ++placed;
          ++in_row;
        }
      }
      // A row without any part ends the layout. Every other pass places at least one part, so the
      // loop terminates.
      if (in_row == 0) break;
      ++rows_filled;
    }
    if (sheet.placements.empty()) return;
    RowTemplateAttempt attempt;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (!used[i]) attempt.unplaced.push_back(i);
    }
    attempt.capacity = row.slots.size();
    attempt.rows = rows_filled;
    finish(sheet, attempt);
    evaluate(std::move(attempt), best);
  }

 private:
  const std::vector<PreparedPlacementPart>& parts_;
  const PolygonBounds& sb_;
  double area_;
  double w_;
  double s_;
};

// Requires equal names and exactly equal vertices in the same order, with no tolerance. Rotation
// is not compared, so copies may differ in it. The list must not be empty; the caller checks the
// count first.
bool same_artwork(const std::vector<PreparedPlacementPart>& parts) {
  const PreparedPlacementPart& first = parts.front();
  for (const PreparedPlacementPart& p : parts) {
    if (p.name != first.name || p.polygon.size() != first.polygon.size()) return false;
    for (std::size_t i = 0; i < p.polygon.size(); ++i) {
      if (!(p.polygon[i].x == first.polygon[i].x) || !(p.polygon[i].y == first.polygon[i].y)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// The second test covers the wrap at a full turn: 359.995 and 0 differ by 359.995, which is within
// 0.01 of 360, so they match.
bool rotations_match(double a, double b) {
  const double d = std::abs(reduce_angle(a) - reduce_angle(b));
  return d < 0.01 || std::abs(d - 360.0) < 0.01;
}

// Here x and y are the translation of the part, not its corner. The footprint decides whether it
// lies on the sheet, while the polygon decides collisions; the bounds tests come first to avoid
// translating rings for a position that is already out.
bool part_fits_at(const SheetState& sheet, const PreparedPlacementPart& part,
                  const PolygonBounds& sb, double spacing, double x, double y) {
  if (!bounds_inside(part_footprint_at(part, x, y), sb)) return false;
  const PolygonBounds pb = part_polygon_bounds_at(part, x, y);
  if (!pb.valid) return false;
  const NestPolygonSet rings = translate_polygon_set(part.rotated_rings, x, y);
  for (const PlacedPart& p : sheet.placements) {
    if (placements_collide(p.rings, p.polygon_bounds, rings, pb, spacing)) return false;
  }
  return true;
}

// Scans from the left edge in fixed steps and refines the first fit. On success the outputs are
// translations that put the footprint's top at y; on failure they are left unchanged.
bool leftmost_fit_in_row(const SheetState& sheet, const PreparedPlacementPart& part,
                         const PolygonBounds& sb, double y, double spacing, double& x_out,
                         double& y_out) {
  const PolygonBounds fp0 = part_footprint_at(part, 0, 0);
  if (!render_frame_bounds(part, 0, 0).valid || !fp0.valid) return false;
  if (fp0.width() > sb.width() + kEps || fp0.height() > sb.height() + kEps ||
      sb.max_x - fp0.width() < sb.min_x - kEps) {
    return false;
  }
  const double step = scan_step(fp0);
  // The tolerance keeps the first position reachable for a part exactly as wide as the sheet.
  const double right = sb.max_x - fp0.width() + kEps;
  const double yy = y - fp0.min_y;
  bool have_failed = false;
  double failed = 0.0;
  for (std::uint64_t k = 0;; ++k) {
    // Computed from k rather than summed up, so rounding errors do not accumulate along the row.
    double a = sb.min_x + static_cast<double>(k) * step;
    if (!(a <= right)) break;
    if (!render_frame_bounds(part, a - fp0.min_x, yy).valid) continue;
    if (part_fits_at(sheet, part, sb, spacing, a - fp0.min_x, yy)) {
      // The true contact point lies between the last failed position and this one. Ten halvings
      // shrink a gap of 0.12 to about 0.0001, and a is replaced only by positions that passed the
      // test, so the result always fits.
      if (have_failed && a - failed > 0.002) {
        for (int i = 0; i < 10; ++i) {
          const double mid = 0.5 * (failed + a);
          if (part_fits_at(sheet, part, sb, spacing, mid - fp0.min_x, yy)) {
            a = mid;
          } else {
            failed = mid;
          }
        }
      }
      x_out = a - fp0.min_x;
      y_out = yy;
      return true;
    }
    failed = a;
    have_failed = true;
  }
  return false;
}

// Puts at most one unused part into the slot. Parts with the slot's rotation are tried first, then
// the others, each group in index order. On false, sheet and used are unchanged; used needs one
// entry per part.
bool fill_template_slot(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                        std::vector<bool>& used, const RowTemplateSlot& slot, double row_y,
                        const PolygonBounds& sb, double spacing) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!used[i] && rotations_match(parts[i].rotation_deg, slot.rotation_deg)) {
      candidates.push_back(i);
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!used[i] && !rotations_match(parts[i].rotation_deg, slot.rotation_deg)) {
      candidates.push_back(i);
    }
  }
  for (std::size_t i : candidates) {
    const PreparedPlacementPart& part = parts[i];
    const PolygonBounds fp0 = part_footprint_at(part, 0, 0);
    if (!render_frame_bounds(part, 0, 0).valid || !fp0.valid) continue;
    // Subtracting the footprint's own corner turns the wanted corner into a translation: sheet
    // edge 1, slot offset 3 and corner -0.5 give x = 4.5.
    const double x = slot.dx + sb.min_x - fp0.min_x;
    const double y = row_y + slot.dy - fp0.min_y;
    if (!render_frame_bounds(part, x, y).valid || !part_fits_at(sheet, part, sb, spacing, x, y)) {
      continue;
    }
    place(sheet, parts, i, x, y);
    used[i] = true;
    return true;
  }
  return false;
}

// Tests moving the whole row by dy without changing the sheet. Members are not tested against each
// other because they keep their relative positions, so earlier must not contain any of them.
bool row_shift_fits(const SheetState& sheet, const PlacementRow& row,
                    const std::vector<std::size_t>& earlier,
                    const std::vector<PreparedPlacementPart>& parts, const PolygonBounds& sb,
                    double spacing, double dy) {
  for (std::size_t m : row.members) {
    if (m >= sheet.placements.size() || sheet.placements[m].part >= parts.size()) return false;
    const PlacedPart& p = sheet.placements[m];
    const PolygonBounds f = placed_footprint(p);
    if (!f.valid || !bounds_inside({f.min_x, f.min_y + dy, f.max_x, f.max_y + dy, true}, sb)) {
      return false;
    }
    if (!p.polygon_bounds.valid) return false;
    const PolygonBounds& b = p.polygon_bounds;
    const PolygonBounds moved{b.min_x, b.min_y + dy, b.max_x, b.max_y + dy, true};
    const NestPolygonSet rings = translate_polygon_set(p.rings, 0.0, dy);
    for (std::size_t e : earlier) {
      if (e >= sheet.placements.size()) continue;
      const PlacedPart& other = sheet.placements[e];
      if (placements_collide(other.rings, other.polygon_bounds, rings, moved, spacing)) {
        return false;
      }
    }
  }
  return true;
}

// Moves each row after the first upwards as one block, in the order group_rows returns them, and
// returns how many rows moved. The grouping is done once, so row membership stays fixed while rows
// move.
std::uint64_t compact_rows_up(SheetState& sheet, const std::vector<PreparedPlacementPart>& parts,
                              const PolygonBounds& sb, double spacing) {
  if (sheet.placements.size() < 2 || !sb.valid) return 0;
  const std::vector<PlacementRow> rows = group_rows(sheet, spacing);
  if (rows.size() < 2) return 0;
  std::uint64_t moves = 0;
  // Members of the rows already handled, at their final positions; these are the obstacles for the
  // next row.
  std::vector<std::size_t> walked = rows.front().members;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const PlacementRow& row = rows[r];
    // Stays infinite if no member has a valid footprint; the finite check below then leaves the
    // row where it is.
    double top = std::numeric_limits<double>::infinity();
    for (std::size_t m : row.members) {
      if (m >= sheet.placements.size() || sheet.placements[m].part >= parts.size()) continue;
      const PolygonBounds f = placed_footprint(sheet.placements[m]);
      if (f.valid) top = std::min(top, f.min_y);
    }
    const double diff = sb.min_y - top;
    double shift = 0.0;
    if (std::isfinite(top) && diff < -0.002) {
      // Step of the upward search: 1/32 of the free distance, between 0.01 and 0.1. A distance of
      // 1.6 gives 0.05.
      const double b = std::max(std::min(-diff / 32.0, 0.1), 0.01);
      // Skips rows whose whole distance is shorter than one step: with 0.005 left, the step is
      // 0.01 and the row stays.
      if (!(-b < diff - kEps)) {
        bool have_good = false;
        double good = 0.0;
        for (std::uint64_t k = 1;; ++k) {
          const double f = std::max(diff, -static_cast<double>(k) * b);
          if (row_shift_fits(sheet, row, walked, parts, sb, spacing, f)) {
            good = f;
            have_good = true;
            // Ends at the sheet's top or when the next step would overshoot it. With 0.025 free
            // and steps of 0.01, the row moves 0.02.
            if (f <= diff + kEps || -static_cast<double>(k + 1) * b < diff - kEps) break;
            continue;
          }
          // The first failing step ends the search, so positions beyond an obstacle are not tried.
          // Halving between the last good and the failing shift then closes the gap; good only
          // takes shifts that passed.
          if (have_good && good < -0.002) {
            double bad = f;
            for (int i = 0; i < 16; ++i) {
              const double mid = 0.5 * (good + bad);
              if (row_shift_fits(sheet, row, walked, parts, sb, spacing, mid)) {
                good = mid;
              } else {
                bad = mid;
              }
            }
          } else {
            have_good = false;
          }
          break;
        }
        if (have_good) shift = good;
      }
    }
    if (shift < -0.002) {
      for (std::size_t m : row.members) translate_placed_part(sheet.placements[m], 0.0, shift);
      ++moves;
    }
    walked.insert(walked.end(), row.members.begin(), row.members.end());
  }
  // The placements were changed directly, so the state derived from them has to be rebuilt before
  // the sheet is used further.
  if (moves > 0) recompute_sheet_state(sheet, parts);
  return moves;
}

// Chooses the row with the most valid footprints over all sheets; on equal counts the narrower one
// wins, and on a full tie the earlier. Leaves out unchanged when no row has two.
bool pick_template_row(const std::vector<SheetState>& sheets, double spacing, RowTemplate& out) {
  const SheetState* chosen_sheet = nullptr;
  std::vector<std::size_t> chosen;
  PolygonBounds chosen_union;
  for (const SheetState& sheet : sheets) {
    for (const PlacementRow& row : group_rows(sheet, spacing)) {
      if (row.members.size() < 2) continue;
      std::vector<std::size_t> valid;
      PolygonBounds u;
      for (std::size_t m : row.members) {
        const PolygonBounds f = placed_footprint(sheet.placements[m]);
        if (!f.valid) continue;
        valid.push_back(m);
        u = unite_bounds(u, f);
      }
      if (valid.size() < 2) continue;
      if (valid.size() > chosen.size() ||
          (valid.size() == chosen.size() && u.width() < chosen_union.width() - kEps)) {
        chosen = std::move(valid);
        chosen_union = u;
        // Member indices count within one sheet, so the sheet must be remembered with them.
        chosen_sheet = &sheet;
      }
    }
  }
  if (!chosen_sheet || chosen.size() < 2 || !(chosen_union.height() > 0.0)) return false;
  // Slots must run from left to right, since mirror_row_template checks the alternating rotations
  // by slot index.
  std::stable_sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
    return placed_footprint(chosen_sheet->placements[a]).min_x <
           placed_footprint(chosen_sheet->placements[b]).min_x;
  });
  RowTemplate row;
  for (std::size_t m : chosen) {
    const PlacedPart& p = chosen_sheet->placements[m];
    const PolygonBounds g = placed_footprint(p);
    row.slots.push_back({g.min_x - chosen_union.min_x, g.min_y - chosen_union.min_y, g.width(),
                         g.height(), p.rotation_deg});
  }
  row.height = chosen_union.height();
  row.width = chosen_union.width();
  if (row.slots.size() < 2) return false;
  out = std::move(row);
  return true;
}

// Turns the whole row by 180 degrees, for use in every other row. Fails, leaving out unchanged,
// unless the row alternates between two opposite rotations and every turned slot has a part with
// that rotation.
bool mirror_row_template(const RowTemplate& row, const std::vector<PreparedPlacementPart>& parts,
                         RowTemplate& out) {
  const std::size_t n = row.slots.size();
  // An even alternating row repeats its own rotation sequence after a half turn; an odd one swaps
  // it, so 0, 180, 0 becomes 180, 0, 180.
  if (n < 3 || n % 2 == 0 || !(row.width > kEps) || !(row.height > kEps)) return false;
  const double a = reduce_angle(row.slots.front().rotation_deg);
  for (std::size_t i = 0; i < n; ++i) {
    const double want = reduce_angle(i % 2 == 1 ? a + 180.0 : a);
    if (!rotations_match(row.slots[i].rotation_deg, want)) return false;
  }
  RowTemplate mirrored = row;
  for (RowTemplateSlot& slot : mirrored.slots) {
    if (!(slot.width > kEps) || !(slot.height > kEps)) return false;
    const double r = reduce_angle(slot.rotation_deg + 180.0);
    // Parts are placed with the rotation they already have, so a turned slot needs a copy prepared
    // that way.
    const bool available = std::any_of(parts.begin(), parts.end(), [&](const auto& p) {
      return rotations_match(p.rotation_deg, r);
    });
    if (!available) return false;
    // The slot's far edge becomes its near edge: in a row of width 10, a slot at 0 with width 4
    // moves to 6.
    slot.dx = row.width - slot.dx - slot.width;
    slot.dy = row.height - slot.dy - slot.height;
    if (std::abs(slot.dx) <= kEps) slot.dx = 0.0;
    if (std::abs(slot.dy) <= kEps) slot.dy = 0.0;
    slot.rotation_deg = r;
  }
  // The half turn reverses the order, so the slots are sorted back to left to right.
  std::stable_sort(mirrored.slots.begin(), mirrored.slots.end(),
                   [](const RowTemplateSlot& x, const RowTemplateSlot& y) {
                     return x.dx < y.dx || (x.dx == y.dx && x.dy < y.dy);
                   });
  out = std::move(mirrored);
  return true;
}

// Returns an attempt with valid false when there are fewer than six parts, differing artwork or
// unusable dimensions. The shelf layout runs before a template is picked, so it can be the result
// even if no row qualifies.
RowTemplateAttempt search_row_template(const std::vector<PreparedPlacementPart>& parts,
                                       const std::vector<SheetState>& baseline_sheets,
                                       const PolygonBounds& sb, double sheet_area, double w,
                                       double spacing) {
  RowTemplateAttempt best;
  if (parts.size() < 6 || !same_artwork(parts)) return best;
  if (!sb.valid || !(sheet_area > kEps) || !(w > kEps)) return best;
  // Summed before the first attempt, because evaluate carries this value from best to each winner.
  for (const SheetState& sheet : baseline_sheets) best.baseline_height += sheet.used_length;
  const double s = std::max(spacing, 0.0);
  const TemplateSearch search(parts, sb, sheet_area, w, s);
  search.shelf(best);

  RowTemplate row;
  if (!pick_template_row(baseline_sheets, s, row)) return best;
  const double h = row.height;
  const double step = std::max(std::min(h / 24.0, 0.1), 0.01);
  const double m0 = h + s;
  // Pitches run from touching rows plus spacing up to 35% of the row height or three spacings
  // more. Height 2.4 and spacing 0.1 give 2.5 to 3.3 in steps of 0.1, nine pitches for each
  // family.
  const double m1 = m0 + std::max(0.35 * h, 3.0 * s) + 1e-9;
  RowTemplate mirrored;
  const bool has_mirror = mirror_row_template(row, parts, mirrored);
  for (std::uint64_t k = 0;; ++k) {
    const double pitch = m0 + static_cast<double>(k) * step;
    if (!(pitch <= m1)) break;
    search.first_family(row, pitch, best);
  }
  for (std::uint64_t k = 0;; ++k) {
    const double pitch = m0 + static_cast<double>(k) * step;
    if (!(pitch <= m1)) break;
    search.second_family(row, has_mirror ? &mirrored : nullptr, pitch, best);
  }
  return best;
}

// Any one of six preferences adopts the template, but none applies if it is invalid or leaves more
// parts unplaced than the baseline.
bool decide_row_template(const RowTemplateAttempt& t, const RowTemplateBaseline& base,
                         std::int64_t search_ms, PlacementWorkerStats& stats) {
  const bool v = t.valid;
  const double w = base.sheet_width;
  // Slack allowance that the preferences scale: 3.5% of the sheet width but at least 0.5, so a
  // width of 60 gives 2.1.
  const double c = std::max(0.035 * w, 0.5);
  const double q_t =
      0.18 * t.metrics.row_slack + t.metrics.row_left_gap + 0.45 * t.metrics.sparse_last_row_slack;
  // Read here, before the adoption branch replaces these fields with the template's values.
  const double q_b = 0.18 * stats.repeated_row_slack + stats.repeated_row_left_gap +
                     0.45 * stats.repeated_sparse_last_row_slack;
  const double r_t = static_cast<double>(t.metrics.rows);
  const double r_b = static_cast<double>(stats.repeated_rows);
  // Rows needed if each were full: 10 parts at capacity 4 give 3. Without a capacity the
  // template's own row count stands in, so the comparison with it cannot fail.
  const double e =
      t.capacity != 0
          ? std::ceil(static_cast<double>(base.part_count) / static_cast<double>(t.capacity))
          : r_t;
  const double n = static_cast<double>(base.part_count);
  const double f_b = base.fitness;
  const double u_b = static_cast<double>(base.unplaced_count);
  const bool no_worse = v && t.unplaced.size() <= base.unplaced_count;
  // True when the baseline's rows are the worse ones, by total slack or by the left gap alone.
  const bool rows_worse =
      v && (q_b > c + q_t || stats.repeated_row_left_gap > t.metrics.row_left_gap + 0.25);

  // A template never wins on fitness alone when it leaves a copy unplaced that the baseline
  // placed (on a further sheet): every preference requires no_worse.
  const bool fitness = no_worse && f_b > t.fitness + kEps;
  // Better rows may cost some fitness: 0.18, or 0.015 per part the baseline left unplaced if that
  // is more.
  const bool stable_row = no_worse && rows_worse && t.fitness <= f_b + std::max(0.015 * u_b, 0.18);
  const bool row_density = no_worse && r_t <= r_b + 1 && q_b > 0.55 * c + q_t;
  // A baseline row count of 0 gives nothing to compare with, so that condition is then waived.
  const bool dense = no_worse && t.capacity >= 2 && r_t <= e + 1 && (r_b == 0 || r_t <= r_b) &&
                     t.fitness <= f_b + std::max(0.01 * n, 0.3) && q_t <= 0.65 * c + q_b;
  // Accepts either at least two rows fewer than the baseline or a slack not much above it, with
  // height and fitness each allowed a small loss.
  const bool expected = no_worse && t.capacity >= 2 && r_t <= e + 1 &&
                        t.height <= t.baseline_height + std::max(0.025 * w, 0.25) &&
                        (r_t + 1 < r_b || q_t <= 0.85 * c + q_b) &&
                        t.fitness <= f_b + std::max(0.02 * n, 0.5);
  const bool height = no_worse && t.baseline_height > t.height + std::max(0.015 * w, 0.12);

  // The search is recorded whether or not the template wins; an invalid attempt is shown with
  // infinite fitness.
  stats.repeated_template_measured = v;
  stats.repeated_template_ms = search_ms;
  stats.repeated_baseline_fitness = f_b;
  stats.repeated_template_fitness = v ? t.fitness : std::numeric_limits<double>::infinity();
  stats.repeated_template_capacity = t.capacity;
  stats.repeated_template_rows = t.rows;
  stats.repeated_template_height = t.height;
  stats.repeated_baseline_height = t.baseline_height;

  if (fitness || stable_row || row_density || dense || expected || height) {
    stats.repeated_template_selected = true;
    stats.repeated_adjustment = t.metrics.adjustment;
    stats.repeated_empty_strip = t.metrics.empty_strip;
    stats.repeated_envelope_empty = t.metrics.envelope_empty;
    stats.repeated_row_left_gap = t.metrics.row_left_gap;
    stats.repeated_rows = t.metrics.rows;
    stats.repeated_row_slack = t.metrics.row_slack;
    stats.repeated_sparse_last_row_slack = t.metrics.sparse_last_row_slack;
    stats.repeated_interlock = t.metrics.interlock;
    // The note names the first preference that holds in this order, so height is named only when
    // no other applies.
    if (!fitness) {
      const char* note = stable_row    ? "Repeated row-template selected by stable-row preference."
                         : row_density ? "Repeated row-template selected by row-density preference."
                         : dense
                             ? "Repeated row-template selected by dense repeated-row preference."
                         : expected ? "Repeated row-template selected by expected-row capacity."
                                    : "Repeated row-template selected by height improvement.";
      add_capped_note(stats, note);
    }
    stats.notes.push_back("Repeated row-template placement selected.");
    return true;
  }
  if (v) stats.notes.push_back("Repeated row-template placement measured but baseline selected.");
  return false;
}

}  // namespace ryn
