// Laying group blocks out on sheets: the block solver over deterministic vector nesting, the
// sequential block fit, row compaction and the measuring and ranking of finished layouts.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "nesting/grouped_blocks.h"
#include "nesting/placement_transforms.h"
#include "nesting/polygon_collision.h"
#include "nesting/vector_nesting.h"

namespace ryn {
namespace {

// Whole milliseconds are truncated, not rounded, so 1,999,999 ns gives 1. A span that isn't
// positive gives 0, which keeps the unsigned cast from wrapping.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return ns > 0 ? static_cast<std::uint64_t>(ns / 1000000) : 0;
}

// Measured from the sheet's top edge at y = 0 down to the lowest content, so empty space above the
// first placement counts as height. Without valid content bounds the sheet's used length stands
// in.
double content_height(const ContourSheet& sheet) {
  const PolygonBounds b = sheet_content_bounds(sheet);
  return b.valid ? std::max(b.max_y, 0.0) : sheet_used_length(sheet);
}

// NaN and infinities are dropped here because the offsets are later sorted, and a NaN has no place
// in an ordering.
void add_finite(std::vector<double>& list, double value) {
  if (std::isfinite(value)) list.push_back(value);
}

// The four edge alignments of `moving` (flush and at the gap) against `fixed`, on one axis.
void add_alignments(std::vector<double>& list, double fixed_min, double fixed_max, double moving_min,
                    double moving_max, double gap) {
  // The order is min edge to min edge, after the fixed box, before it, then max edge to max edge.
  // With fixed 2..5, moving 0..1 and gap 0.5 the offsets are 2, 5.5, 0.5 and 4.
  add_finite(list, fixed_min - moving_min);
  add_finite(list, fixed_max + gap - moving_min);
  add_finite(list, fixed_min - gap - moving_max);
  add_finite(list, fixed_max - moving_max);
}

// The best way found so far to place one block. The sheet is a full copy of the open sheet with
// the block already on it, so accepting the candidate means replacing the open sheet; heights and
// widths describe that whole sheet, not the block.
struct BlockCandidate {
  bool present = false;
  bool fit = false;
  ContourSheet sheet;
  double height_plus_gap = 0.0;
  double height = 0.0;
  double width = 0.0;
  double rotation = 0.0;
  double rotation_offset = 0.0;
};

// Keeps the better of the chosen and the offered sheet: lower content first, then a fitted block
// over an appended one, narrower content, smaller rotation offset and smaller rotation. Near-equal
// lengths fall through to the next test, and a full tie keeps the earlier offer, so the order in
// which variants are offered matters.
void offer_block_candidate(double W, double Lmax, double gap, BlockCandidate& chosen,
                           ContourSheet candidate, bool fit, const BlockVariant& variant) {
  const double h = content_height(candidate);
  // The length limit is enforced here for every offer, which is why callers may offer a sheet
  // without measuring it first.
  if (h > Lmax + 1e-9) return;
  const PolygonBounds b = sheet_content_bounds(candidate);
  const double w = b.valid ? b.width() : W;
  bool replace = !chosen.present;
  if (!replace) {
    if (std::abs(h - chosen.height) > 1e-6) {
      replace = h < chosen.height;
    } else if (fit != chosen.fit) {
      replace = fit;
    } else if (std::abs(w - chosen.width) > 1e-6) {
      replace = w < chosen.width;
    } else if (std::abs(variant.rotation_offset - chosen.rotation_offset) > 1e-6) {
      replace = variant.rotation_offset < chosen.rotation_offset;
    } else {
      replace = variant.rotation < chosen.rotation;
    }
  }
  if (!replace) return;
  // The stored height plus gap becomes the next append position: content ending at 10 with a gap
  // of 0.25 puts the next block at 10.25.
  chosen = BlockCandidate{true, fit, std::move(candidate), h + gap, h, w, variant.rotation,
                          variant.rotation_offset};
}

// Moves the open sheet to the finished list and resets sheet and cursor together, since a cursor
// left over from the old sheet would push the first block of the new one down. An empty sheet is
// not recorded, so calling this twice adds nothing.
void close_open_sheet(ContourSheet& open, std::vector<ContourSheet>& finished, double& cursor) {
  if (open.placements.empty()) return;
  open.used_length = std::max(content_height(open), open.used_length);
  finished.push_back(open);
  open = ContourSheet{};
  cursor = 0.0;
}

// Searches for a free position for V among the placements already on S. It collects x and y
// offsets at which some edges line up, pairs them, ranks the pairs and takes the first without a
// collision. With onto false the block must stay within the present content height; with onto true
// it may reach down to M. S changes only on success, and its used length is left for the caller to
// update.
bool fit_variant(ContourSheet& S, const BlockVariant& V, double W, double M, double g,
                 bool onto) {
  // An empty sheet has nothing to align with; its first block goes through append_block_below
  // instead.
  if (S.placements.empty() || V.placements.empty()) return false;
  const ContourSheet vsheet{V.placements, V.used_length};
  // The stored bounds F supply the edges to align with neighbours, while the content bounds C
  // decide whether the block stays on the sheet. The two can differ, so both must have a real
  // extent.
  const PolygonBounds F = sheet_stored_bounds(vsheet);
  const PolygonBounds C = sheet_content_bounds(vsheet);
  if (!F.valid || F.width() <= 1e-9 || F.height() <= 1e-9) return false;
  if (!C.valid || C.width() <= 1e-9 || C.height() <= 1e-9) return false;
  const PolygonBounds sb = sheet_content_bounds(S);
  const double t = sb.valid ? sb.max_y : sheet_used_length(S);
  if (t <= 1e-9) return false;
  if (!onto && C.height() > t + 1e-9) return false;

  // The first offsets put the block's content against the sheet's left and right edges, the top,
  // and the bottom of the present content. Only the onto search adds a position one gap below that
  // content.
  std::vector<double> xs, ys;
  add_finite(xs, -C.min_x);
  add_finite(xs, W - C.max_x);
  add_finite(ys, -C.min_y);
  add_finite(ys, t - C.max_y);
  if (onto) add_finite(ys, t + g - C.min_y);
  const std::vector<PolygonBounds> fixed = placement_bounds_list(S.placements);
  const std::vector<PolygonBounds> moving = placement_bounds_list(V.placements);
  for (const PolygonBounds& R : fixed) {
    add_alignments(xs, R.min_x, R.max_x, F.min_x, F.max_x, g);
    add_alignments(ys, R.min_y, R.max_y, F.min_y, F.max_y, g);
  }
  // Aligning single members as well as the whole block lets an irregular block interlock with its
  // neighbours, where the outer box alone would offer only positions around it.
  for (const PolygonBounds& R : fixed) {
    for (const PolygonBounds& P : moving) {
      add_alignments(xs, R.min_x, R.max_x, P.min_x, P.max_x, g);
      add_alignments(ys, R.min_y, R.max_y, P.min_y, P.max_y, g);
    }
  }
  // Many placements share edges, and each repeated offset would multiply in the x by y product
  // below and use up the limited tries.
  sort_unique_offsets(xs);
  sort_unique_offsets(ys);

  struct FitPosition {
    double dx, dy, bottom, right;
    bool extends;
  };
  std::vector<FitPosition> positions;
  const double limit = onto ? M : t;
  for (double dx : xs) {
    for (double dy : ys) {
      if (dx + C.min_x < -1e-9 || dy + C.min_y < -1e-9 || dx + C.max_x > W + 1e-9 ||
          dy + C.max_y > limit + 1e-9) {
        continue;
      }
      const double bottom = dy + C.max_y;
      positions.push_back({dx, dy, bottom, dx + C.max_x, bottom > t + 1e-9});
    }
  }
  // The position that ends highest on the sheet comes first; ties go to one that does not lengthen
  // the content, then to the smaller dy, the smaller right edge and the smaller dx. Because the
  // first free position wins, this order decides the result.
  std::stable_sort(positions.begin(), positions.end(),
                   [onto](const FitPosition& a, const FitPosition& b) {
                     if (std::abs(a.bottom - b.bottom) > 1e-6) return a.bottom < b.bottom;
                     if (onto && a.extends != b.extends) return !a.extends;
                     if (std::abs(a.dy - b.dy) > 1e-6) return a.dy < b.dy;
                     if (std::abs(a.right - b.right) > 1e-6) return a.right < b.right;
                     return a.dx < b.dx;
                   });
  // Each try tests every member of the block against every placement on the sheet, so their number
  // is capped. A false result therefore means that no free position was found among the
  // best-ranked ones, not that none exists.
  const std::size_t tries = std::min<std::size_t>(positions.size(), onto ? 1200 : 900);
  for (std::size_t i = 0; i < tries; ++i) {
    if (block_fits_on_sheet(S, vsheet, W, M, positions[i].dx, positions[i].dy, g)) {
      add_translated_placements(S, V.placements, positions[i].dx, positions[i].dy);
      return true;
    }
  }
  return false;
}

}  // namespace

// Reverses the ids built from the prefix and a decimal number: the prefix followed by 12 gives
// {12, true}. A different prefix or any character other than a digit gives {0, false}, so callers
// must read the flag, as 0 is also a valid index.
std::pair<std::uint64_t, bool> parse_group_block_index(const std::string& id) {
  const std::string prefix = kGroupBlockPrefix;
  if (id.compare(0, prefix.size(), prefix) != 0 || id.size() < prefix.size()) return {0, false};
  std::uint64_t value = 0;
  for (std::size_t i = prefix.size(); i < id.size(); ++i) {
    const char c = id[i];
    if (c < '0' || c > '9') return {0, false};
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return {value, true};
}

// Tests B moved by (dx, dy): first its content against the W x L area with a tolerance of 1e-9,
// then each moved member against each placement of S at gap g. Members of B are not tested against
// one another, because they move together and keep their spacing. Neither sheet is changed.
bool block_fits_on_sheet(const ContourSheet& S, const ContourSheet& B, double W, double L,
                         double dx, double dy, double g) {
  const PolygonBounds c = sheet_content_bounds(B);
  if (!c.valid || c.min_x + dx < -1e-9 || c.min_y + dy < -1e-9 || c.max_x + dx > W + 1e-9 ||
      c.max_y + dy > L + 1e-9) {
    return false;
  }
  for (const ContourPlacement& p : B.placements) {
    ContourPlacement moved = p;
    translate_placement(moved, dx, dy);
    for (const ContourPlacement& q : S.placements) {
      if (placements_collide(moved, q, g)) return false;
    }
  }
  return true;
}

// Finds a free place for B close to the wanted offset (px, py), with the same edge alignments as
// the block fit but ranked by distance from that offset. The offsets in the result mean something
// only when the flag is true.
std::tuple<double, double, bool> find_nearest_free_block_position(const ContourSheet& S,
                                                                  const ContourSheet& B, double W,
                                                                  double L, double px, double py,
                                                                  double g) {
  const PolygonBounds s = sheet_stored_bounds(B);
  const PolygonBounds c = sheet_content_bounds(B);
  if (!s.valid || !c.valid || s.width() <= 1e-9 || s.height() <= 1e-9 || c.width() <= 1e-9 ||
      c.height() <= 1e-9) {
    return {0.0, 0.0, false};
  }
  std::vector<double> X, Y;
  // The wanted x and y join the lists, so a position can keep one of them exactly and move along
  // the other axis alone.
  add_finite(X, px);
  add_finite(X, -c.min_x);
  add_finite(X, W - c.max_x);
  add_finite(Y, py);
  add_finite(Y, -c.min_y);
  add_finite(Y, L - c.max_y);
  const std::vector<PolygonBounds> fixed = placement_bounds_list(S.placements);
  const std::vector<PolygonBounds> moving = placement_bounds_list(B.placements);
  for (const PolygonBounds& A : fixed) {
    add_alignments(X, A.min_x, A.max_x, s.min_x, s.max_x, g);
    add_alignments(Y, A.min_y, A.max_y, s.min_y, s.max_y, g);
  }
  for (const PolygonBounds& A : fixed) {
    for (const PolygonBounds& R : moving) {
      add_alignments(X, A.min_x, A.max_x, R.min_x, R.max_x, g);
      add_alignments(Y, A.min_y, A.max_y, R.min_y, R.max_y, g);
    }
  }
  sort_unique_offsets(X);
  sort_unique_offsets(Y);
  struct FreePosition {
    double dx, dy, distance, far_y;
  };
  std::vector<FreePosition> positions;
  for (double x : X) {
    for (double y : Y) {
      if (x + c.min_x < -1e-9 || y + c.min_y < -1e-9 || x + c.max_x > W + 1e-9 ||
          y + c.max_y > L + 1e-9) {
        continue;
      }
      // Distance is the sum of both axis shifts: being off by 3 in x and 4 in y counts as 7, not
      // 5.
      positions.push_back({x, y, std::abs(y - py) + std::abs(x - px), y + c.max_y});
    }
  }
  std::stable_sort(positions.begin(), positions.end(),
                   [](const FreePosition& a, const FreePosition& b) {
                     if (std::abs(a.distance - b.distance) > 1e-6) return a.distance < b.distance;
                     if (std::abs(a.far_y - b.far_y) > 1e-6) return a.far_y < b.far_y;
                     if (std::abs(a.dy - b.dy) > 1e-6) return a.dy < b.dy;
                     return a.dx < b.dx;
                   });
  const std::size_t tries = std::min<std::size_t>(positions.size(), 1600);
  for (std::size_t i = 0; i < tries; ++i) {
    if (block_fits_on_sheet(S, B, W, L, positions[i].dx, positions[i].dy, g)) {
      return {positions[i].dx, positions[i].dy, true};
    }
  }
  return {0.0, 0.0, false};
}

// Tells whether a whole row can move vertically by dy, staying on the sheet and clear of the
// settled placements. Members are not tested against each other, since all move by the same
// amount. Nothing is changed, so the bisection can call it repeatedly.
bool can_shift_row(const ContourSheet& S, const std::vector<std::size_t>& members,
                   const std::vector<std::size_t>& settled, double W, double L, double dy,
                   double g) {
  for (std::size_t m : members) {
    ContourPlacement moved = S.placements[m];
    translate_placement(moved, 0.0, dy);
    // The bounds come from the first source that yields a valid box, preview rings before outer
    // rings, then the placement box and the stored bounds. A member without any valid box blocks
    // the shift of its whole row.
    PolygonBounds b = polygon_set_bounds(moved.preview_rings);
    if (!b.valid) b = polygon_set_bounds(moved.outer_rings);
    if (!b.valid) b = placement_box_bounds(moved);
    if (!b.valid) b = placement_stored_bounds(moved);
    if (!b.valid) return false;
    if (b.min_x < -1e-9 || b.max_x > W + 1e-9 || b.min_y < -1e-9 || b.max_y > L + 1e-9) {
      return false;
    }
    for (std::size_t s : settled) {
      if (placements_collide(moved, S.placements[s], g)) return false;
    }
  }
  return true;
}

// Closes vertical slack by grouping placements into rows and sliding each row up as one piece,
// from the top row down. Relative positions inside a row and all x positions stay as they are.
// Returns the number of rows moved and renews the used length only when that is above 0.
std::uint64_t compact_sheet_rows(ContourSheet& S, double W, double L, double g) {
  const std::size_t n = S.placements.size();
  if (n < 2) return 0;
  std::vector<PolygonBounds> bounds(n);
  for (std::size_t i = 0; i < n; ++i) bounds[i] = placement_stored_bounds(S.placements[i]);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const PolygonBounds& a = bounds[i];
    const PolygonBounds& b = bounds[j];
    if (a.valid && b.valid) {
      if (std::abs(a.min_y - b.min_y) > 1e-6) return a.min_y < b.min_y;
      if (std::abs(a.min_x - b.min_x) > 1e-6) return a.min_x < b.min_x;
    }
    return i < j;
  });
  struct SheetRow {
    std::vector<std::size_t> members;
    PolygonBounds bounds;
  };
  std::vector<SheetRow> rows;
  for (std::size_t i : order) {
    const PolygonBounds& b = bounds[i];
    // Placements without a usable box join no row and so stay where they are.
    if (!b.valid || b.width() <= 1e-9 || b.height() <= 1e-9) continue;
    std::size_t best = rows.size();
    double best_overlap = 0.0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!same_row_bounds(rows[r].bounds, b)) continue;
      const double overlap =
          std::min(b.max_y, rows[r].bounds.max_y) - std::max(b.min_y, rows[r].bounds.min_y);
      // When several rows qualify, the one sharing the longest vertical stretch wins, and the
      // earlier row on a tie. The row's box grows with each member, which affects which later
      // placements match it.
      if (best == rows.size() || overlap > best_overlap) {
        best = r;
        best_overlap = overlap;
      }
    }
    if (best == rows.size()) {
      rows.push_back({{i}, b});
    } else {
      rows[best].members.push_back(i);
      rows[best].bounds = unite_bounds(rows[best].bounds, b);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const SheetRow& a, const SheetRow& b) {
    if (std::abs(a.bounds.min_y - b.bounds.min_y) > 1e-6) return a.bounds.min_y < b.bounds.min_y;
    return a.bounds.min_x < b.bounds.min_x;
  });

  const auto members_min_y = [&](const std::vector<std::size_t>& members) {
    PolygonBounds u;
    for (std::size_t m : members) u = unite_bounds(u, placement_stored_bounds(S.placements[m]));
    return u.min_y;
  };
  std::vector<std::size_t> settled;
  bool has_previous = false;
  double d = 0.0;
  std::uint64_t moved = 0;
  for (const SheetRow& row : rows) {
    double l = members_min_y(row.members);
    // The first target brings the row's top level with the top of the previous row, or to y = 0
    // for the first row. With the previous top at 3 and this one at 5 the shift is -2; collisions
    // then limit how much of it is possible.
    double o = has_previous && d > 0 ? d - l : -l;
    // Clamping to 0 ensures that a row is never pushed down.
    o = std::min(o, 0.0);
    if (o < -1e-9 && !can_shift_row(S, row.members, settled, W, L, o, g)) {
      // Bisects between no shift and the blocked full shift. The feasible end only takes values
      // that passed the test, so the result is usable even if free and blocked shifts alternate in
      // between. After 42 halvings a span of 100 inches is down to about 2e-11.
      double feasible = 0.0, infeasible = o;
      for (int i = 0; i < 42; ++i) {
        const double m = (feasible + infeasible) * 0.5;
        if (can_shift_row(S, row.members, settled, W, L, m, g)) {
          feasible = m;
        } else {
          infeasible = m;
        }
      }
      o = feasible;
    }
    // Shifts of 1e-5 or less are ignored, so rounding remnants of the bisection do not count as
    // moved rows.
    if (o < -1e-5) {
      for (std::size_t m : row.members) translate_placement(S.placements[m], 0.0, o);
      ++moved;
      l = members_min_y(row.members);
    }
    // A row joins the settled set only after its own move, so the rows below are tested against
    // its final position.
    settled.insert(settled.end(), row.members.begin(), row.members.end());
    d = l;
    has_previous = true;
  }
  if (moved > 0) S.used_length = content_height(S);
  return moved;
}

// Takes ownership of the finished sheets and turns them into a measured candidate. Both packing
// routes end here, so their results are compacted and measured alike. Without any sheet the
// candidate is not ok.
GroupedLayoutCandidate evaluate_layout_candidate(const GroupedBlockContext& context,
                                                 std::vector<ContourSheet> sheets,
                                                 std::vector<UnplacedContour> unplaced,
                                                 std::uint64_t rotated_blocks,
                                                 std::uint64_t placed_blocks) {
  GroupedLayoutCandidate c;
  c.ok = !sheets.empty();
  c.sheets = std::move(sheets);
  c.unplaced = std::move(unplaced);
  c.sheet_count = c.sheets.size();
  c.rotated_blocks = rotated_blocks;
  c.placed_blocks = placed_blocks;
  const double W = context.request.settings.sheet_w;
  const double L = context.request.settings.max_length;
  // Compaction has to come before measuring, because the ranking compares the heights it may
  // shorten.
  for (ContourSheet& sheet : c.sheets) compact_sheet_rows(sheet, W, L, context.gap);
  for (const ContourSheet& sheet : c.sheets) {
    c.placed += sheet.placements.size();
    const double h = content_height(sheet);
    c.longest_sheet = std::max(c.longest_sheet, h);
    c.total_length += h;
    const PolygonBounds b = sheet_content_bounds(sheet);
    if (b.valid) {
      c.widest_content = std::max(c.widest_content, b.width());
      // The area is content width times the height from the sheet's top edge, so space above the
      // content is included.
      c.content_area += b.width() * h;
    }
  }
  return c;
}

// Nests the blocks by simplified outlines, then puts the real placements of each block where its
// outline landed. It is all or nothing: an unusable outline, a block left over or one that cannot
// be placed for real returns the attempt without a candidate. The attempted flag stays false only
// when there are fewer than two blocks or no silhouette at all.
GroupedBlockSolverAttempt run_group_block_solver(const GroupedBlockContext& context,
                                                 const std::vector<GroupBlock>& blocks) {
  GroupedBlockSolverAttempt attempt;
  if (blocks.size() < 2) return attempt;
  if (std::none_of(blocks.begin(), blocks.end(),
                   [](const GroupBlock& b) { return b.silhouette.size() >= 3; })) {
    return attempt;
  }
  attempt.attempted = true;
  const auto started = std::chrono::steady_clock::now();
  const ContourNestSettings& request = context.request.settings;
  ContourNestSettings settings = request;
  settings.default_rotations = {0.0, 180.0, 90.0, 270.0};
  // The requested search effort is held within 3500 to 5000: a request for 1000 runs with 3500,
  // one for 8000 with 5000.
  settings.max_candidates = std::clamp<std::uint64_t>(request.max_candidates, 3500, 5000);
  settings.cancel = context.callbacks.cancel;

  std::vector<ContourPart> parts;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (context.cancel_requested()) {
      attempt.cancelled = true;
      return attempt;
    }
    if (blocks[i].silhouette.size() < 3) return attempt;
    NestPolygon ring = reduce_polygon_vertices(blocks[i].silhouette, 24);
    const PolygonBounds b = polygon_bounds(ring);
    if (ring.size() < 3 || !b.valid || b.width() <= 1e-9 || b.height() <= 1e-9) return attempt;
    ContourPart part;
    // The id carries the position in the blocks vector, not the block's own index field, because
    // it is used to look the block up again after solving.
    part.id = kGroupBlockPrefix + std::to_string(i);
    part.contour = ring;
    part.components = {ring};
    part.preview = {ring};
    part.render_w = b.width();
    part.render_h = b.height();
    part.qty = 1;
    part.shape_rotations = {0.0, 180.0, 90.0, 270.0};
    ++attempt.boundaries;
    attempt.boundary_vertices += ring.size();
    parts.push_back(std::move(part));
  }

  VectorNestingResult solved;
  solve_vector_nest(settings, solved, parts);
  attempt.elapsed_ms = whole_ms_since(started);
  attempt.solver_counters = solved.counters;
  if (context.cancel_requested() || solved.counters.cancelled) {
    attempt.cancelled = true;
    return attempt;
  }
  // A partial solution is discarded, since a candidate from here must hold every block.
  if (solved.sheets.empty() || !solved.unplaced.empty()) return attempt;

  const double W = request.sheet_w, L = request.max_length, g = context.gap;
  std::vector<ContourSheet> sheets;
  std::uint64_t placed_blocks = 0, rotated_blocks = 0;
  for (const ContourSheet& solved_sheet : solved.sheets) {
    if (context.cancel_requested()) {
      attempt.cancelled = true;
      return attempt;
    }
    ContourSheet T;
    for (const ContourPlacement& P : solved_sheet.placements) {
      const std::string& id = P.part_id.empty() ? P.copy_id : P.part_id;
      const auto [k, ok] = parse_group_block_index(id);
      if (!ok || k >= blocks.size()) return attempt;
      // The block is rebuilt from its original placements at the solved rotation, as the solver
      // only saw a reduced ring.
      const ContourSheet B =
          rotated_sheet_copy(blocks[k].placements, blocks[k].used_length, P.rotation);
      const PolygonBounds a = sheet_stored_bounds(B);
      const PolygonBounds q = placement_stored_bounds(P);
      if (!a.valid || !q.valid) return attempt;
      // Lines up the top-left corners of the two stored boxes: a solved corner at (4, 3) and a
      // block corner at (0.5, 0) give a shift of (3.5, 3).
      double dx = q.min_x - a.min_x, dy = q.min_y - a.min_y;
      // The reduced ring may differ from the real shapes, so the solved position is tested again
      // with the real placements and, if blocked, replaced by a free one nearby.
      if (!block_fits_on_sheet(T, B, W, L, dx, dy, g)) {
        const auto [fx, fy, found] = find_nearest_free_block_position(T, B, W, L, dx, dy, g);
        if (!found) return attempt;
        dx = fx;
        dy = fy;
      }
      add_translated_placements(T, B.placements, dx, dy);
      ++placed_blocks;
      const double r = normalize_rotation_degrees(P.rotation);
      // Taking the shorter way round the circle makes an angle just below 360 count as unrotated,
      // while 270 gives 90 and counts.
      if (std::min(360.0 - r, r) > 1e-6) ++rotated_blocks;
    }
    T.used_length = std::max(content_height(T), T.used_length);
    if (!T.placements.empty()) sheets.push_back(std::move(T));
  }
  if (sheets.empty()) return attempt;
  std::vector<UnplacedContour> unplaced = context.unplaced;
  unplaced.insert(unplaced.end(), solved.unplaced.begin(), solved.unplaced.end());
  attempt.candidate = evaluate_layout_candidate(context, std::move(sheets), std::move(unplaced),
                                                rotated_blocks, placed_blocks);
  return attempt;
}

// Places the block only if it leaves the content height as it is, within tolerance; a block taller
// than the present content is refused at once.
bool fit_block_within_length(ContourSheet& sheet, const BlockVariant& variant, double W, double M,
                             double gap) {
  return fit_variant(sheet, variant, W, M, gap, false);
}

// Also tries positions that lengthen the content, down to M, including one directly below it.
bool fit_block_on_sheet(ContourSheet& sheet, const BlockVariant& variant, double W, double M,
                        double gap) {
  return fit_variant(sheet, variant, W, M, gap, true);
}

// Returns a copy with the block's content starting at x = 0 and the given y. There is no collision
// or length test, so y must already lie below the existing content by the gap, and the caller has
// to check the height.
ContourSheet append_block_below(const ContourSheet& sheet, const BlockVariant& variant, double y) {
  ContourSheet copy = sheet;
  const PolygonBounds C = sheet_content_bounds(ContourSheet{variant.placements, variant.used_length});
  const double dx = C.valid ? -C.min_x : 0.0;
  const double dy = C.valid ? y - C.min_y : y;
  add_translated_placements(copy, variant.placements, dx, dy);
  copy.used_length = std::max(content_height(copy), copy.used_length);
  return copy;
}

// Packs the blocks in the given order, with one sheet open at a time. Each variant is tried within
// the content, on the sheet and below it, and the best resulting sheet becomes the open one.
// Earlier blocks are not moved while packing, so the order of the input shapes the result.
// Cancelling returns no candidate and sets the context's flag if it has one.
std::optional<GroupedLayoutCandidate> pack_group_blocks(const GroupedBlockContext& context,
                                                        const std::vector<GroupBlock>& blocks,
                                                        std::uint64_t* rotated_out,
                                                        std::uint64_t* hole_fits_out,
                                                        std::uint64_t* compact_overlaps_out,
                                                        std::uint64_t* appended_out) {
  const double W = context.request.settings.sheet_w;
  const double M = context.request.settings.max_length;
  const double Lmax = context.max_length;
  const double g = context.gap;
  const auto cancelled = [&]() -> std::optional<GroupedLayoutCandidate> {
    if (context.cancelled != nullptr) *context.cancelled = true;
    return std::nullopt;
  };
  ContourSheet open;
  double cursor = 0.0;
  std::vector<ContourSheet> finished;
  std::vector<UnplacedContour> unplaced = context.unplaced;
  std::uint64_t rotated = 0, hole_fits = 0, compact_overlaps = 0, appended = 0;

  for (const GroupBlock& block : blocks) {
    if (context.cancel_requested()) return cancelled();
    BlockCandidate chosen;
    for (const BlockVariant& variant : block.variants) {
      if (context.cancel_requested()) return cancelled();
      if (!open.placements.empty()) {
        ContourSheet copy = open;
        if (fit_block_within_length(copy, variant, W, M, g)) {
          offer_block_candidate(W, Lmax, g, chosen, std::move(copy), true, variant);
        }
        // The first copy may by now hold the block or have been moved into the candidate, so the
        // second search needs a new one.
        copy = open;
        if (fit_block_on_sheet(copy, variant, W, M, g)) {
          offer_block_candidate(W, Lmax, g, chosen, std::move(copy), true, variant);
        }
      }
      // With the cursor at 10.25, a variant of height 5 and a limit of 15, appending is skipped,
      // as it would end at 15.25. An empty sheet skips this test because the offer checks the
      // height itself.
      if (open.placements.empty() || cursor + variant.height <= Lmax + 1e-9) {
        offer_block_candidate(W, Lmax, g, chosen, append_block_below(open, variant, cursor), false,
                              variant);
      }
    }
    // A new sheet is started only when no variant went onto the open one. The closed sheet is
    // final: later, smaller blocks are not tried on it.
    if (!chosen.present && !open.placements.empty()) {
      close_open_sheet(open, finished, cursor);
      for (const BlockVariant& variant : block.variants) {
        offer_block_candidate(W, Lmax, g, chosen, append_block_below(open, variant, 0.0), false,
                              variant);
      }
    }
    if (!chosen.present) {
      unplaced.push_back(
          {kGroupBlockPrefix + std::to_string(block.index), "", kGroupBlockDoesNotFit});
      continue;
    }
    open = std::move(chosen.sheet);
    open.used_length = content_height(open);
    // The cursor follows the whole sheet's content, so even after a block was fitted into a hole
    // the next append starts one gap below the lowest content.
    cursor = chosen.height_plus_gap;
    if (chosen.fit) {
      ++hole_fits;
      // Compared after the cursor moved past the candidate's height, so it never counts; kept
      // for the statistics line.
      if (chosen.height > cursor + 1e-6) ++compact_overlaps;
    } else {
      ++appended;
    }
    if (chosen.rotation_offset > 1e-6) ++rotated;
  }
  // The last sheet is still open when the blocks run out and would be lost without this call.
  close_open_sheet(open, finished, cursor);
  if (context.cancel_requested() || (context.cancelled != nullptr && *context.cancelled)) {
    return cancelled();
  }
  // The counters are written only on success; after a cancel the caller's variables keep their
  // earlier values.
  if (rotated_out != nullptr) *rotated_out = rotated;
  if (hole_fits_out != nullptr) *hole_fits_out = hole_fits;
  if (compact_overlaps_out != nullptr) *compact_overlaps_out = compact_overlaps;
  if (appended_out != nullptr) *appended_out = appended;
  return evaluate_layout_candidate(context, std::move(finished), std::move(unplaced), rotated,
                                   appended + hole_fits);
}

// Large blocks go first so that smaller ones can fill the holes they leave. Areas within 1e-6 of
// each other are decided by height, then width, and finally by index, which keeps the order
// repeatable.
void sort_group_blocks(std::vector<GroupBlock>& blocks) {
  std::stable_sort(blocks.begin(), blocks.end(), [](const GroupBlock& a, const GroupBlock& b) {
    if (std::abs(a.area - b.area) > 1e-6) return a.area > b.area;
    if (std::abs(a.height - b.height) > 1e-6) return a.height > b.height;
    if (std::abs(a.width - b.width) > 1e-6) return a.width > b.width;
    return a.index < b.index;
  });
}

// True only when a is strictly better, so a tie leaves the current best in place. Unplaced and
// placed counts come before any length, so a layout cannot win by leaving parts out: 10 placed on
// 3 sheets beats 9 placed on 2 when the unplaced counts are equal.
bool is_better_layout_candidate(const GroupedLayoutCandidate& a, const GroupedLayoutCandidate& b) {
  if (!b.ok) return a.ok;
  if (!a.ok) return false;
  if (a.unplaced.size() != b.unplaced.size()) return a.unplaced.size() < b.unplaced.size();
  if (a.placed != b.placed) return a.placed > b.placed;
  if (a.sheet_count != b.sheet_count) return a.sheet_count < b.sheet_count;
  if (std::abs(a.longest_sheet - b.longest_sheet) > 1e-6) return a.longest_sheet < b.longest_sheet;
  if (std::abs(a.total_length - b.total_length) > 1e-6) return a.total_length < b.total_length;
  if (std::abs(a.content_area - b.content_area) > 1e-6) return a.content_area < b.content_area;
  if (std::abs(a.widest_content - b.widest_content) > 1e-6) {
    return a.widest_content < b.widest_content;
  }
  return false;
}

}  // namespace ryn
