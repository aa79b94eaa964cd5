// Group blocks: normalising a block and cutting a group sheet into row, compound and chunk
// blocks.

#include "nesting/grouped_blocks.h"

#include <algorithm>
#include <cmath>

#include "nesting/placement_transforms.h"

namespace ryn {
namespace {

struct Entry {
  ContourPlacement placement;
  PolygonBounds bounds;
};

struct Row {
  std::vector<ContourPlacement> placements;
  double used_length = 0.0;
  PolygonBounds bounds;
};

// The result is negative when the spans lie apart: 0 to 2 against 3 to 5 gives 2 - 3 = -1, the
// size of the space between them.
double vertical_overlap(const PolygonBounds& a, const PolygonBounds& b) {
  return std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
}

double used_length_of(const std::vector<ContourPlacement>& placements) {
  ContourSheet probe{placements, 0.0};
  const PolygonBounds b = sheet_content_bounds(probe);
  // Without valid sheet bounds the length falls back to the largest max_y stored in the placements
  // and their rings, or 0 when none is valid.
  if (b.valid) return std::max(b.max_y, 0.0);
  double length = 0.0;
  for (const ContourPlacement& p : placements) {
    if (p.bounds.valid) length = std::max(length, p.bounds.max_y);
    for (const PolygonBounds& r : p.ring_bounds) {
      if (r.valid) length = std::max(length, r.max_y);
    }
  }
  return std::max(length, 0.0);
}

void sort_row(Row& row) {
  std::stable_sort(row.placements.begin(), row.placements.end(),
                   [](const ContourPlacement& a, const ContourPlacement& b) {
                     const PolygonBounds fa = placement_footprint_bounds(a);
                     const PolygonBounds fb = placement_footprint_bounds(b);
                     // Left edges within 1e-6 of each other count as equal, so copy_id settles the
                     // order instead of rounding noise.
                     if (fa.valid && fb.valid && std::abs(fa.min_x - fb.min_x) > 1e-6) {
                       return fa.min_x < fb.min_x;
                     }
                     return a.copy_id < b.copy_id;
                   });
}

// Joins rows `first` to `last`, both included, into one rigid block that keeps their row order.
void merge_rows_into_compound_block(std::vector<Row>& rows, std::size_t first, std::size_t last,
                                    std::uint64_t* compound_blocks,
                                    std::vector<ContourSheet>& blocks) {
  std::size_t total = 0;
  for (std::size_t i = first; i <= last; ++i) total += rows[i].placements.size();
  std::vector<ContourPlacement> merged;
  merged.reserve(total);
  for (std::size_t i = first; i <= last; ++i) {
    for (ContourPlacement& p : rows[i].placements) merged.push_back(std::move(p));
    // Emptying the row makes the later single-row pass of split_group_into_blocks skip it;
    // otherwise its placements would be emitted twice.
    rows[i].placements.clear();
  }
  if (compound_blocks != nullptr) ++*compound_blocks;
  push_placement_block(blocks, std::move(merged));
}

// The chunk grows with the row: 48 placements give six chunks of 8, while 50 give five chunks of
// 10.
std::size_t chunk_size_full(std::size_t n) { return n <= 48 ? 8 : n <= 80 ? 10 : 12; }
std::size_t chunk_size_partial(std::size_t n) { return n <= 6 ? 1 : n <= 12 ? 2 : 3; }

// The last chunk takes the remainder, so 7 placements in chunks of 3 become 3, 3 and 1. `chunk`
// must be above 0 or the loop would not advance.
void push_chunks(std::vector<ContourSheet>& blocks, const std::vector<ContourPlacement>& list,
                 std::size_t chunk) {
  for (std::size_t i = 0; i < list.size(); i += chunk) {
    const std::size_t end = std::min(list.size(), i + chunk);
    push_placement_block(blocks, std::vector<ContourPlacement>(list.begin() + i, list.begin() + end));
  }
}

}  // namespace

// Shifts the placements so that the content starts at (0, 0). The bounds are measured again
// afterwards because used_length must describe the shifted content; without valid bounds nothing
// moves.
ContourSheet normalize_block(ContourSheet sheet) {
  PolygonBounds b = sheet_content_bounds(sheet);
  if (b.valid) {
    for (ContourPlacement& p : sheet.placements) translate_placement(p, -b.min_x, -b.min_y);
  }
  b = sheet_content_bounds(sheet);
  sheet.used_length = b.valid ? std::max(b.max_y, 0.0) : sheet_used_length(sheet);
  return sheet;
}

// Two spans share a row when they overlap by a quarter of the smaller height: 0 to 4 and 3.5 to
// 5.5 give t = 0.5 and overlap 0.5, a match. Otherwise close centres suffice, and the 0.05 floor
// lets very thin pieces match without overlapping.
bool same_row_bounds(const PolygonBounds& row, const PolygonBounds& e) {
  if (!row.valid || !e.valid) return false;
  const double rh = row.max_y - row.min_y;
  const double eh = e.max_y - e.min_y;
  // Written as negated comparisons so that NaN heights are rejected along with flat ones.
  if (!(rh > 1e-9) || !(eh > 1e-9)) return false;
  const double t = 0.25 * std::min(rh, eh);
  if (vertical_overlap(row, e) >= t) return true;
  const double centre_distance =
      std::abs((row.max_y + row.min_y) / 2.0 - (e.max_y + e.min_y) / 2.0);
  return centre_distance <= std::max(t, 0.05);
}

void push_placement_block(std::vector<ContourSheet>& blocks,
                          std::vector<ContourPlacement> placements) {
  if (placements.empty()) return;
  const double used = used_length_of(placements);
  blocks.push_back(normalize_block(ContourSheet{std::move(placements), used}));
}

// Estimates the row count from the sheet height and the mean footprint height, then cuts the
// placements in their stored order. With 20 placements of mean height 2, gap 0.5 and height 10, r
// is 10 / 2.5 = 4 and each of four chunks gets 5. On false the contents of `blocks` are not a
// usable result.
bool split_group_into_ordered_chunks(const ContourSheet& group, double gap,
                                     std::vector<ContourSheet>& blocks,
                                     std::uint64_t* ordered_chunk_blocks) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const ContourPlacement& p : group.placements) {
    const PolygonBounds f = placement_footprint_bounds(p);
    if (f.valid && f.height() > 1e-9) {
      sum += f.height();
      ++count;
    }
  }
  const double a = count > 0 ? sum / double(count) : 0.0;
  const PolygonBounds stored = sheet_stored_bounds(group);
  const double H = stored.valid ? stored.height() : sheet_used_length(group);
  if (a <= 1e-9) return false;
  const double r = std::round(H / (a + gap));
  if (!(r >= 2.0)) return false;
  const std::size_t n = group.placements.size();
  // Demands an average of at least two placements per estimated row.
  if (double(n) < 2.0 * r) return false;
  blocks.clear();
  const std::size_t k = std::min<std::size_t>({static_cast<std::size_t>(r), n / 2, 32});
  // Rounding up keeps the number of chunks at or below k, though it can be lower: n = 9 and k = 4
  // give c = 3 and three chunks.
  const std::size_t c = (n + k - 1) / k;
  push_chunks(blocks, group.placements, c);
  if (blocks.size() < 2) return false;
  if (ordered_chunk_blocks != nullptr) *ordered_chunk_blocks += blocks.size();
  return true;
}

// Tries three cuts in turn: detected rows, then ordered chunks, then the whole group as one block.
// A cut is accepted only when it yields at least two blocks.
std::vector<ContourSheet> split_group_into_blocks(const ContourSheet& group, double gap,
                                                  std::uint64_t* compound_blocks,
                                                  std::uint64_t* ordered_chunk_blocks) {
  const auto whole = [&] { return std::vector<ContourSheet>{normalize_block(group)}; };
  if (group.placements.size() < 4) return whole();

  std::vector<Entry> entries;
  for (const ContourPlacement& p : group.placements) {
    // Entries hold copies, so moving placements out of rows later leaves `group` intact for the
    // two fallbacks.
    const PolygonBounds f = placement_footprint_bounds(p);
    if (f.valid && f.width() > 1e-9 && f.height() > 1e-9) entries.push_back({p, f});
  }
  if (entries.size() < 4) return whole();
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (std::abs(a.bounds.min_y - b.bounds.min_y) > 1e-6) return a.bounds.min_y < b.bounds.min_y;
    return a.bounds.min_x < b.bounds.min_x;
  });

  std::vector<Row> rows;
  for (Entry& e : entries) {
    // The value rows.size() means that no row matched yet. It is needed because a match by centre
    // distance can have a negative overlap, which would never beat 0.
    std::size_t best = rows.size();
    double best_overlap = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!same_row_bounds(rows[i].bounds, e.bounds)) continue;
      const double overlap = vertical_overlap(rows[i].bounds, e.bounds);
      if (best == rows.size() || overlap > best_overlap) {
        best = i;
        best_overlap = overlap;
      }
    }
    if (best == rows.size()) {
      rows.push_back(Row{{std::move(e.placement)}, 0.0, e.bounds});
    } else {
      rows[best].placements.push_back(std::move(e.placement));
      // The row's span grows with each member, so later entries are compared with the whole row
      // and not with its first piece.
      rows[best].bounds = unite_bounds(rows[best].bounds, e.bounds);
    }
  }

  std::vector<ContourSheet> blocks;
  if (rows.size() >= 2 && rows.size() <= 32) {
    const PolygonBounds gb = sheet_stored_bounds(group);
    const double W = gb.valid ? gb.width() : 0.0;
    std::size_t v = 0;
    for (Row& row : rows) {
      v = std::max(v, row.placements.size());
      sort_row(row);
    }
    // Here v is the largest row count. From v = 6 on, a row one short still counts as full: 5 of 6
    // is full, but 4 of 5 is not.
    const auto full = [&](std::size_t n) { return n >= v || (v >= 6 && n + 1 >= v); };

    if (v >= 5) {
      for (std::size_t i = 0; i + 1 < rows.size();) {
        const std::size_t a = rows[i].placements.size();
        const std::size_t b = rows[i + 1].placements.size();
        bool merge = false;
        if (a > 0 && b > 0) {
          const std::size_t hi = std::max(a, b), lo = std::min(a, b);
          const double wa = rows[i].bounds.width(), wb = rows[i + 1].bounds.width();
          const double larger = std::max(wa, wb);
          const double ratio = larger > 1e-9 ? std::min(wa, wb) / larger : 1.0;
          // Pairs a full row with a clearly shorter, narrower neighbour. With v = 8, counts 8 and
          // 4 and widths 20 and 10, the ratio is 0.5 and the rows merge.
          merge = (full(a) != full(b)) && hi >= 5 && lo >= 2 && lo + 1 < hi && ratio >= 0.2 &&
                  ratio <= 0.88;
        }
        if (merge) {
          merge_rows_into_compound_block(rows, i, i + 1, compound_blocks, blocks);
          // Both rows are used up, so a row joins at most one compound block.
          i += 2;
        } else {
          i += 1;
        }
      }
    }

    for (Row& row : rows) {
      const std::size_t n = row.placements.size();
      if (n == 0) continue;
      if (full(n)) {
        const double row_width = row.bounds.width();
        // Only long rows that also span much of the group are chunked: 40 placements over 14 of W
        // = 20 pass, since 14 is above 11, and give five blocks of 8.
        if (n >= 32 && W > 1e-9 && row_width >= 0.55 * W) {
          push_chunks(blocks, row.placements, chunk_size_full(n));
        } else {
          push_placement_block(blocks, std::move(row.placements));
        }
      } else if (v < 4 || n <= 1) {
        push_placement_block(blocks, std::move(row.placements));
      } else {
        // Partly filled rows are cut finely: with v = 8, a row of 5 becomes five single blocks.
        push_chunks(blocks, row.placements, chunk_size_partial(n));
      }
    }
    // A single block falls through to the ordered cut, which clears `blocks` before it fills them.
    if (blocks.size() >= 2) return blocks;
  }
  if (split_group_into_ordered_chunks(group, gap, blocks, ordered_chunk_blocks)) return blocks;
  return whole();
}

}  // namespace ryn
