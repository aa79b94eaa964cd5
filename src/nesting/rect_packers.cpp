#include "nesting/rect_packers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

namespace ryn {
namespace {

constexpr float kFitTolerance = 0.01f;  // a box fitting a width or length
constexpr float kPruneTolerance = 0.0001f;
constexpr float kOrderTolerance = 0.000001f;
// Items whose vertical distance is the gap less this slack count as closer than the gap: rows
// laid exactly one gap apart (y + height + gap in float) must not count as touching.
constexpr float kGapSlack = 0.0001f;
constexpr float kMinSmallItemArea = 3.0f;  // square inches
constexpr int kMaxFillPasses = 3;
constexpr int kMaxRelaxPasses = 12;

float item_area(const WorkItem& item) { return item.width_in * item.height_in; }
// Placed items: SheetItem, or PackedItem while a candidate is packed.
template <typename Item>
float right_of(const Item& item) {
  return item.x_in + item.width_in;
}
template <typename Item>
float bottom_of(const Item& item) {
  return item.y_in + item.height_in;
}

// y-then-x order with nearly equal y values counted as one row. Not a strict weak ordering at
// the tolerance's edge, so it is only used with stable_sort (merge sort never runs off a range).
template <typename Item>
bool y_then_x(const Item& a, const Item& b) {
  if (std::fabs(a.y_in - b.y_in) > kOrderTolerance) return a.y_in < b.y_in;
  return a.x_in < b.x_in;
}

SheetItem make_sheet_item(const WorkItem& copy, float x, float y, float placed_w, float placed_h,
                          bool rotated) {
  SheetItem item;
  item.id = copy.id;
  item.source_id = copy.source_id;
  item.image_path = copy.image_path;
  item.x_in = x;
  item.y_in = y;
  item.width_in = placed_w;
  item.height_in = placed_h;
  item.content_width_in = copy.width_in;
  item.content_height_in = copy.height_in;
  item.rotated = rotated;
  item.page_index = copy.page_index;
  item.page_count = copy.page_count;
  item.crop = copy.crop;
  item.display_name = copy.display_name;
  return item;
}

SheetItem make_sheet_item(const WorkItem& copy, const PackedItem& placed) {
  return make_sheet_item(copy, placed.x_in, placed.y_in, placed.width_in, placed.height_in,
                         placed.rotated);
}

float used_length(const std::vector<PackedItem>& items) {
  float length = 0.0f;
  for (const PackedItem& item : items) length = std::max(length, bottom_of(item));
  return length;
}

std::int32_t packed_score(const std::vector<PackedSheet>& sheets) {
  float total_length = 0.0f;
  for (const PackedSheet& sheet : sheets) total_length += sheet.length_in;
  return layout_score(sheets.size(), total_length);
}

// A copy of the working list with its area: the sorts compare the areas only, so they arrange
// the entries as they would arrange the copies themselves.
struct WorkingEntry {
  float area;
  std::uint32_t copy;
  float width_in;  // the copy's size, kept here so that turning a copy away reads no WorkItem
  float height_in;
};

// The sheet being filled by the free-rectangle packer.
class SheetBin {
 public:
  SheetBin(float W, float L, int mode, float gap) : mode_(mode), gap_(gap) {
    free_rects_.push_back({0.0f, 0.0f, W, L});
  }

  bool try_place(const WorkingEntry& copy) {
    // The choice depends only on the free rectangles and the copy's size, and the rectangles
    // change only when a copy is placed: a size that found no rectangle since then finds none
    // now either. Copies of one source come in runs, so a full sheet turns them away quickly.
    const std::uint64_t size_key = size_bits(copy);
    if (size_key == last_failed_) return false;
    const auto failed = failed_since_.find(size_key);
    if (failed != failed_since_.end() && failed->second == placements_) {
      last_failed_ = size_key;
      return false;
    }
    const auto choice = choose_free_rectangle(free_rects_, copy.width_in, copy.height_in, mode_);
    if (!choice) {
      failed_since_[size_key] = placements_;
      last_failed_ = size_key;
      return false;
    }
    const FreeRect rect = free_rects_[choice->index];
    const float w = choice->turned ? copy.height_in : copy.width_in;
    const float h = choice->turned ? copy.width_in : copy.height_in;
    // A copy up to the fit tolerance larger than the rectangle is placed clipped to it.
    const float placed_w = std::min(rect.width, w);
    const float placed_h = std::min(rect.height, h);
    items_.push_back({copy.copy, rect.x, rect.y, placed_w, placed_h, choice->turned});
    split_free_rectangles(free_rects_, rect, placed_w, placed_h, gap_);
    ++placements_;
    last_failed_ = kNoSize;
    return true;
  }

  std::vector<PackedItem>& items() { return items_; }

 private:
  static constexpr std::uint64_t kNoSize = ~std::uint64_t{0};  // NaN bits: never a valid size

  static std::uint64_t size_bits(const WorkingEntry& copy) {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::memcpy(&w, &copy.width_in, sizeof w);
    std::memcpy(&h, &copy.height_in, sizeof h);
    return (std::uint64_t{w} << 32) | h;
  }

  int mode_;
  float gap_;
  std::vector<PackedItem> items_;  // placing order
  std::vector<FreeRect> free_rects_;
  std::uint64_t placements_ = 0;
  std::uint64_t last_failed_ = kNoSize;
  std::unordered_map<std::uint64_t, std::uint64_t> failed_since_;  // size -> placements then
};

// One pass over the working list; placed copies leave it, the others keep their order. Copies
// at or below `min_area` are passed over. Returns whether anything was placed.
bool place_pass(SheetBin& bin, std::vector<WorkingEntry>& working, float min_area) {
  bool placed_any = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < working.size(); ++i) {
    const WorkingEntry entry = working[i];
    if (entry.area <= min_area || !bin.try_place(entry)) {
      working[kept++] = entry;
    } else {
      placed_any = true;
    }
  }
  working.resize(kept);
  return placed_any;
}

template <typename Item>
void compact_items_up(std::vector<Item>& items, float gap) {
  const float g = std::max(gap, 0.0f);
  std::stable_sort(items.begin(), items.end(), y_then_x<Item>);
  for (std::size_t k = 0; k < items.size(); ++k) {
    Item& item = items[k];
    const float item_right = item.x_in + std::max(item.width_in, 0.0f);
    float limit = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
      const Item& above = items[i];
      const float above_right = above.x_in + std::max(above.width_in, 0.0f);
      const bool apart = item.x_in + kOrderTolerance >= above_right + g ||
                         above.x_in + kOrderTolerance >= item_right + g;
      if (!apart) limit = std::max(limit, bottom_of(above) + g);
    }
    item.y_in = std::max(std::min(item.y_in, limit), 0.0f);
  }
}

// Largest value over a fixed set of slots, with point updates; empty slots hold -infinity.
class MaxTree {
 public:
  explicit MaxTree(std::size_t n) : size_(n), node_(2 * n, -kInfinity) {}
  void set(std::size_t slot, float value) {
    std::size_t i = slot + size_;
    node_[i] = value;
    for (i /= 2; i >= 1; i /= 2) node_[i] = std::max(node_[2 * i], node_[2 * i + 1]);
  }
  // Largest value in slots [first, last).
  float max(std::size_t first, std::size_t last) const {
    float best = -kInfinity;
    for (first += size_, last += size_; first < last; first /= 2, last /= 2) {
      if (first & 1) best = std::max(best, node_[first++]);
      if (last & 1) best = std::max(best, node_[--last]);
    }
    return best;
  }

 private:
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();
  std::size_t size_;
  std::vector<float> node_;
};

// A placed item that shares no rows with any other item and stands taller than wide is laid
// flat at the left edge: it then uses less roll length.
//
// Items a and b share rows when min(bottom a, bottom b) + gap > max(top a, top b). Rounding is
// monotonic, so that is min(reach a, reach b) > max(top a, top b) with reach = bottom + gap: the
// half-open spans [top, reach) overlap. With the items sorted by top, the items that can share
// rows with k are a prefix (top below k's reach), and one of them does when the largest reach in
// it, k left out, is above k's top. Turning an item only changes its reach.
void turn_lonely_items(std::vector<PackedItem>& items, float W, float gap) {
  const std::size_t n = items.size();
  auto reach_of = [gap](const PackedItem& item) { return bottom_of(item) + gap; };
  std::vector<std::uint32_t> by_top(n);
  for (std::size_t k = 0; k < n; ++k) by_top[k] = static_cast<std::uint32_t>(k);
  std::stable_sort(by_top.begin(), by_top.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return items[a].y_in < items[b].y_in; });
  std::vector<std::uint32_t> slot_of(n);
  std::vector<float> tops(n);
  MaxTree reach(n);
  // An item whose span is empty shares rows with no item; its slot holds -infinity.
  auto stored_reach = [&](const PackedItem& item) {
    const float r = reach_of(item);
    return r > item.y_in ? r : -std::numeric_limits<float>::infinity();
  };
  for (std::size_t s = 0; s < n; ++s) {
    slot_of[by_top[s]] = static_cast<std::uint32_t>(s);
    tops[s] = items[by_top[s]].y_in;
    reach.set(s, stored_reach(items[by_top[s]]));
  }

  bool turned_any = false;
  for (std::size_t k = 0; k < n; ++k) {
    PackedItem& item = items[k];
    if (!(item.height_in > item.width_in) || !(W >= item.height_in)) continue;
    const float reach_k = reach_of(item);
    if (reach_k > item.y_in) {
      const std::size_t end = static_cast<std::size_t>(
          std::lower_bound(tops.begin(), tops.end(), reach_k) - tops.begin());
      const std::size_t own = slot_of[k];
      float others = reach.max(0, std::min(own, end));
      if (own + 1 < end) others = std::max(others, reach.max(own + 1, end));
      if (others > item.y_in) continue;  // shares rows with another item
    }
    item.rotated = !item.rotated;
    std::swap(item.width_in, item.height_in);
    item.x_in = 0.0f;
    reach.set(slot_of[k], stored_reach(item));
    turned_any = true;
  }
  if (turned_any) compact_items_up(items, gap);
}

float median_area(const std::vector<WorkingEntry>& working) {
  if (working.empty()) return 0.0f;
  std::vector<float> areas;
  areas.reserve(working.size());
  for (const WorkingEntry& entry : working) areas.push_back(entry.area);
  std::sort(areas.begin(), areas.end());
  return areas[areas.size() / 2];
}

struct Row {
  float top = 0.0f;
  float bottom = 0.0f;
  std::vector<std::size_t> members;
};

void centre_and_spread_row(std::vector<SheetItem>& items, std::vector<std::size_t>& row, float W,
                           float f) {
  std::stable_sort(row.begin(), row.end(),
                   [&](std::size_t a, std::size_t b) { return items[a].x_in < items[b].x_in; });
  float a = std::numeric_limits<float>::max();
  float b = std::numeric_limits<float>::lowest();
  for (std::size_t k : row) {
    a = std::min(a, items[k].x_in);
    b = std::max(b, right_of(items[k]));
  }
  float shift = (W - b - a) * 0.5f;
  shift = std::min(shift, W - b);
  shift = std::max(shift, -a);
  if (std::fabs(shift) > kOrderTolerance) {
    for (std::size_t k : row) items[k].x_in += shift;
  }
  if (row.size() < 2) return;

  float right = std::numeric_limits<float>::lowest();
  for (std::size_t k : row) right = std::max(right, right_of(items[k]));
  float spare = W - right - f;
  if (!(spare > kOrderTolerance)) return;
  const std::size_t n = row.size();
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const float step = spare / static_cast<float>(n - 1 - j);
    if (step <= kOrderTolerance) break;
    for (std::size_t k = j + 1; k < n; ++k) items[row[k]].x_in += step;
    spare -= step;
  }
}

// Moves each item a little towards the middle of the room its neighbours in the same rows leave;
// returns whether anything moved.
// Whether two items at `vertical_distance` (top of the lower less bottom of the upper; negative
// when they overlap) must keep the gap across the roll. Without a gap: when they overlap.
bool within_gap_vertically(float vertical_distance, float e) {
  return e > 0.0f ? vertical_distance < e - kGapSlack : vertical_distance < -kOrderTolerance;
}

float relax_bottom(const SheetItem& item) { return item.y_in + std::max(item.height_in, 0.0f); }

// For every item, the other items that must keep the gap across the roll from it (in no
// particular order: the relaxation only takes their largest and smallest bounds). Relaxation
// moves items only sideways, so these sets hold for all its passes.
//
// For two items with top(a) <= top(b) the vertical distance is
// top(b) - min(bottom a, bottom b) = max(top(b) - bottom(a), top(b) - bottom(b)) (rounding is
// monotonic), so both differences must pass the test. The first grows with top(b): with the
// items sorted by top, the partners of a that lie below it form a run that starts right after it.
std::vector<std::vector<std::uint32_t>> vertical_neighbours(const std::vector<SheetItem>& items,
                                                            float e) {
  const std::size_t n = items.size();
  std::vector<std::uint32_t> by_top(n);
  for (std::size_t k = 0; k < n; ++k) by_top[k] = static_cast<std::uint32_t>(k);
  std::stable_sort(by_top.begin(), by_top.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return items[a].y_in < items[b].y_in; });
  std::vector<std::vector<std::uint32_t>> neighbours(n);
  for (std::size_t p = 0; p < n; ++p) {
    const SheetItem& upper = items[by_top[p]];
    const float bottom_upper = relax_bottom(upper);
    for (std::size_t q = p + 1; q < n; ++q) {
      const SheetItem& lower = items[by_top[q]];
      if (!within_gap_vertically(lower.y_in - bottom_upper, e)) break;
      if (!within_gap_vertically(lower.y_in - relax_bottom(lower), e)) continue;
      neighbours[by_top[p]].push_back(by_top[q]);
      neighbours[by_top[q]].push_back(by_top[p]);
    }
  }
  return neighbours;
}

bool relax_pass(std::vector<SheetItem>& items,
                const std::vector<std::vector<std::uint32_t>>& neighbours, float W, float e) {
  bool moved = false;
  for (std::size_t k = 0; k < items.size(); ++k) {
    SheetItem& item = items[k];
    const float wk = item.width_in;
    if (wk <= kOrderTolerance || wk >= W - kOrderTolerance) {
      item.x_in = std::max(std::min(item.x_in, W - wk), 0.0f);
      continue;
    }
    const float xk = item.x_in;
    const float right_k = xk + wk;
    const float centre_k = xk + wk * 0.5f;
    float low = 0.0f;
    float high = W - wk;
    for (std::uint32_t i : neighbours[k]) {
      const SheetItem& other = items[i];
      const float right_i = right_of(other);
      const float centre_i = other.x_in + other.width_in * 0.5f;
      const bool left_neighbour = right_i <= xk + kOrderTolerance ||
                                  (other.x_in + kOrderTolerance < right_k && centre_i <= centre_k);
      if (left_neighbour) {
        low = std::max(low, right_i + e);
      } else {
        high = std::min(high, other.x_in - wk - e);
      }
    }
    if (!(high >= low + kOrderTolerance)) continue;
    float target = xk + 0.55f * ((low + high) * 0.5f - xk);
    target = std::min(target, high);
    target = std::max(target, low);
    if (std::fabs(target - xk) > 0.0001f) {
      item.x_in = target;
      moved = true;
    }
  }
  return moved;
}

}  // namespace

void spread_sheet_items(Sheet& sheet, float W, float gap, int relax_passes) {
  const float e = std::max(gap, 0.0f);
  const float f = std::max(gap, 0.0001f);
  std::vector<SheetItem>& items = sheet.items;
  std::stable_sort(items.begin(), items.end(), y_then_x<SheetItem>);

  std::vector<Row> rows;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const float top = items[k].y_in;
    const float bottom = bottom_of(items[k]);
    // A row also takes an item that starts less than the gap below it: rows move sideways
    // independently, which must not bring such items closer than the gap.
    if (!rows.empty() && (top <= rows.back().bottom + kOrderTolerance ||
                          within_gap_vertically(top - rows.back().bottom, e))) {
      Row& row = rows.back();
      row.top = std::min(row.top, top);
      row.bottom = std::max(row.bottom, bottom);
      row.members.push_back(k);
    } else {
      rows.push_back(Row{top, bottom, {k}});
    }
  }
  for (Row& row : rows) centre_and_spread_row(items, row.members, W, f);

  if (relax_passes > 0) {
    const auto neighbours = vertical_neighbours(items, e);
    for (int pass = 0; pass < relax_passes; ++pass) {
      if (!relax_pass(items, neighbours, W, e)) break;
    }
  }

  float length = 0.0f;
  for (const SheetItem& item : items) length = std::max(length, bottom_of(item));
  sheet.length_in = std::max(length, 0.0f);
}

std::optional<FreeRectChoice> choose_free_rectangle(const std::vector<FreeRect>& free_rects,
                                                    float width_in, float height_in, int mode) {
  std::optional<FreeRectChoice> best;
  std::array<float, 6> best_key{};
  for (std::size_t i = 0; i < free_rects.size(); ++i) {
    const FreeRect& r = free_rects[i];
    for (int turned = 0; turned < 2; ++turned) {
      const float w = turned ? height_in : width_in;
      const float h = turned ? width_in : height_in;
      if (!(w <= r.width + kFitTolerance && h <= r.height + kFitTolerance)) continue;
      const bool exact_width = !turned && std::fabs(width_in - r.width) <= kFitTolerance;
      const std::array<float, 6> key{
          r.y,
          r.x,
          exact_width ? 0.0f : 1.0f,
          mode == 1 ? h : w,
          std::min(std::max(r.height - h, 0.0f), std::max(r.width - w, 0.0f)),
          r.width * r.height - w * h,
      };
      if (!best || key < best_key) {
        best = FreeRectChoice{i, turned == 1};
        best_key = key;
      }
    }
  }
  return best;
}

void split_free_rectangles(std::vector<FreeRect>& free_rects, const FreeRect& chosen,
                           float placed_width, float placed_height, float gap) {
  const float g = std::max(gap, 0.0f);
  // The used rectangle is the item grown by the gap on every side. Within the chosen rectangle
  // (the item sits at its corner) only the gap to the right and below matters, exactly as if it
  // were cut off at that rectangle's edge; in the other free rectangles, which overlap the
  // chosen one, the whole margin must be claimed, or a later copy could be placed against the
  // item's edge there.
  const float ux = chosen.x - g;
  const float uy = chosen.y - g;
  const float ur = chosen.x + placed_width + g;
  const float ub = chosen.y + placed_height + g;

  std::vector<FreeRect> next;
  next.reserve(free_rects.size() + 4);
  for (const FreeRect& f : free_rects) {
    const float fr = f.x + f.width;
    const float fb = f.y + f.height;
    if (ux >= fr || ur <= f.x || uy >= fb || ub <= f.y) {
      next.push_back(f);
      continue;
    }
    if (uy > f.y && uy < fb) next.push_back({f.x, f.y, f.width, uy - f.y});
    if (fb > ub) next.push_back({f.x, ub, f.width, fb - ub});
    if (ux > f.x && ux < fr) next.push_back({f.x, f.y, ux - f.x, f.height});
    if (fr > ur) next.push_back({ur, f.y, fr - ur, f.height});
  }
  prune_free_rectangles(next);
  free_rects = std::move(next);
}

void prune_free_rectangles(std::vector<FreeRect>& free_rects) {
  const std::size_t n = free_rects.size();
  std::vector<bool> drop(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const FreeRect& a = free_rects[i];
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const FreeRect& b = free_rects[j];
      if (a.x >= b.x - kPruneTolerance && a.y >= b.y - kPruneTolerance &&
          a.x + a.width <= b.x + b.width + kPruneTolerance &&
          a.y + a.height <= b.y + b.height + kPruneTolerance) {
        drop[i] = true;
        break;
      }
    }
  }
  std::vector<FreeRect> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!drop[i]) kept.push_back(free_rects[i]);
  }
  free_rects = std::move(kept);
}

void compact_sheet_items_up(std::vector<SheetItem>& items, float gap) {
  compact_items_up(items, gap);
}

PackedLayout pack_free_rectangles(const NestingLayout& layout, const std::vector<WorkItem>& copies,
                                  const std::vector<std::uint32_t>& order, int mode) {
  const float W = layout.usable_width;
  const float L = layout.max_length;
  const float g = std::max(layout.gap, 0.0f);
  const std::int32_t M = layout.max_sheets;

  std::vector<WorkingEntry> working;
  working.reserve(order.size());
  for (std::uint32_t k : order) {
    const WorkItem& copy = copies[k];
    working.push_back({item_area(copy), k, copy.width_in, copy.height_in});
  }
  const float threshold = std::max(kMinSmallItemArea, 0.35f * median_area(working));

  PackedLayout result;
  while (!working.empty()) {
    if (static_cast<std::int64_t>(result.sheets.size()) >= M) break;
    SheetBin bin(W, L, mode, g);

    // Large copies first, then fill what is left with the small ones, smallest first.
    std::sort(working.begin(), working.end(),
              [](const WorkingEntry& a, const WorkingEntry& b) { return a.area > b.area; });
    place_pass(bin, working, threshold);
    std::sort(working.begin(), working.end(),
              [](const WorkingEntry& a, const WorkingEntry& b) { return a.area < b.area; });
    for (int pass = 0; pass < kMaxFillPasses; ++pass) {
      if (!place_pass(bin, working, -std::numeric_limits<float>::infinity())) break;
    }

    turn_lonely_items(bin.items(), W, g);
    if (bin.items().empty()) break;
    PackedSheet sheet;
    sheet.length_in = used_length(bin.items());
    sheet.items = std::move(bin.items());
    result.sheets.push_back(std::move(sheet));
  }

  result.stopped_at_limit =
      !working.empty() && static_cast<std::int64_t>(result.sheets.size()) >= M;
  result.score = packed_score(result.sheets);
  result.left.reserve(working.size());
  for (const WorkingEntry& entry : working) result.left.push_back(entry.copy);
  return result;
}

PackedLayout pack_shelves(const NestingLayout& layout, const std::vector<WorkItem>& copies,
                          const std::vector<std::uint32_t>& order) {
  const float W = layout.usable_width;
  const float L = layout.max_length;
  const float g = std::max(layout.gap, 0.0f);
  const std::int32_t M = layout.max_sheets;

  struct OrientedItem {
    std::uint32_t copy;
    float width;
    float height;
    bool rotated;
  };
  PackedLayout result;
  std::vector<OrientedItem> oriented;
  for (std::uint32_t k : order) {
    const WorkItem& copy = copies[k];
    if (copy.width_in <= W + kFitTolerance && copy.height_in <= L + kFitTolerance) {
      oriented.push_back({k, std::min(W, copy.width_in), std::min(L, copy.height_in), false});
    } else if (copy.height_in <= W + kFitTolerance && copy.width_in <= L + kFitTolerance) {
      oriented.push_back({k, std::min(W, copy.height_in), std::min(L, copy.width_in), true});
    } else {
      result.unfit.push_back(k);
    }
  }

  PackedSheet sheet;
  bool sheet_open = false;
  float x = 0.0f;
  float y = 0.0f;
  float row_height = 0.0f;
  auto open_next_shelf_sheet = [&]() {
    if (sheet_open && !sheet.items.empty()) result.sheets.push_back(std::move(sheet));
    sheet = PackedSheet{};
    x = y = row_height = 0.0f;
    sheet_open = true;
    return static_cast<std::int64_t>(result.sheets.size()) < M;
  };

  // Index of the first copy refused at the sheet limit; it and every later copy are left.
  std::size_t first_limited = oriented.size();
  if (!oriented.empty() && !open_next_shelf_sheet()) first_limited = 0;
  for (std::size_t k = 0; k < first_limited; ++k) {
    const OrientedItem& o = oriented[k];
    const bool row_used = x > 0.01f || row_height > 0.01f;
    if (row_used && x + g + o.width > W + kFitTolerance) {
      x = 0.0f;
      y = y + row_height + g;
      row_height = 0.0f;
    }
    if (y + o.height > L + kFitTolerance && !open_next_shelf_sheet()) {
      first_limited = k;
      break;
    }
    const float x0 = (x > 0.01f || row_height > 0.01f) ? x + g : 0.0f;
    sheet.items.push_back({o.copy, x0, y, o.width, o.height, o.rotated});
    x = x0 + o.width;
    row_height = std::max(row_height, o.height);
    sheet.length_in = std::max(sheet.length_in, y + o.height);
  }
  for (std::size_t k = first_limited; k < oriented.size(); ++k) {
    result.limited.push_back(oriented[k].copy);
  }
  if (sheet_open && !sheet.items.empty() && static_cast<std::int64_t>(result.sheets.size()) < M) {
    result.sheets.push_back(std::move(sheet));
  }
  result.score = packed_score(result.sheets);
  return result;
}

NestLayoutResult unpack_layout(const NestingLayout& layout, const std::vector<WorkItem>& copies,
                               const PackedLayout& packed) {
  NestLayoutResult result;
  result.sheets.reserve(packed.sheets.size());
  for (const PackedSheet& packed_sheet : packed.sheets) {
    Sheet sheet;
    sheet.items.reserve(packed_sheet.items.size());
    for (const PackedItem& placed : packed_sheet.items) {
      sheet.items.push_back(make_sheet_item(copies[placed.copy], placed));
    }
    sheet.length_in = packed_sheet.length_in;
    result.sheets.push_back(std::move(sheet));
  }
  result.score = packed.score;
  auto pick = [&copies](const std::vector<std::uint32_t>& indices) {
    std::vector<WorkItem> picked;
    picked.reserve(indices.size());
    for (std::uint32_t k : indices) picked.push_back(copies[k]);
    return picked;
  };
  append_unplaced_sheet_limit(result, pick(packed.limited), layout.max_sheets);
  append_unplaced_with_reasons(result, layout, pick(packed.unfit));
  append_unplaced_after_packing(result, layout, pick(packed.left), packed.stopped_at_limit,
                                layout.usable_width, layout.max_length, layout.max_sheets);
  return result;
}

namespace {

std::vector<std::uint32_t> in_given_order(std::size_t n) {
  std::vector<std::uint32_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
  return order;
}

}  // namespace

NestLayoutResult pack_free_rectangles(const NestingLayout& layout,
                                      const std::vector<WorkItem>& items, int mode) {
  return unpack_layout(layout, items,
                       pack_free_rectangles(layout, items, in_given_order(items.size()), mode));
}

NestLayoutResult pack_shelves(const NestingLayout& layout, const std::vector<WorkItem>& items) {
  return unpack_layout(layout, items, pack_shelves(layout, items, in_given_order(items.size())));
}

void spread_sheet_rows(const NestingLayout& layout, NestLayoutResult& result) {
  const float W = layout.usable_width;
  if (!(W > kOrderTolerance)) return;
  for (Sheet& sheet : result.sheets) {
    if (!sheet.items.empty()) spread_sheet_items(sheet, W, layout.gap, kMaxRelaxPasses);
  }
}

}  // namespace ryn
