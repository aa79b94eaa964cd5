/*
 * Turns nest sources into single copies, packs those of usable size in several ways and returns
 * the best layout, with a reason for each copy left off. Both compute_nesting_layout forms run
 * compute_layout and differ only in where the random orders come from. The candidates share one
 * list of copies and work on index orders into it; only the winner is unpacked into sheets and has
 * its rows spread. The process-wide engine is the one mutable state that runs share, and its mutex
 * is held for a whole shuffle.
 */
#include "nesting/nesting_layout.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>

#include "nesting/rect_packers.h"

namespace ryn {
namespace {

// Tolerance for a box fitting a width or a length.
constexpr float kFitTolerance = 0.01f;

// The texts were once built with fixed-size printf buffers; the cut keeps long numbers giving the
// same (truncated) text.
constexpr std::size_t kDetailBufferBytes = 96;
constexpr std::size_t kLimitBufferBytes = 80;

void append_fixed2(std::string& out, float value) {
  char buf[64];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 2);
  if (r.ec == std::errc()) {
    out.append(buf, r.ptr);
  } else {
    out += "(huge)";  // unreachable for floats: FLT_MAX has 39 digits
  }
}

// A printf buffer spends one byte on the terminator, so 96 bytes leave at most 95 characters.
// buffer_bytes must be at least 1, or the subtraction wraps.
void cut_to_buffer(std::string& text, std::size_t buffer_bytes) {
  if (text.size() > buffer_bytes - 1) text.resize(buffer_bytes - 1);
}

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

// Tries the item upright, then turned by a quarter. A 30x10 item on a 22x100 sheet fails upright,
// as 30 > 22.01, but passes turned, 10 across and 30 along.
bool fits_one_orientation(float w, float h, float W, float L) {
  return (w <= W + kFitTolerance && h <= L + kFitTolerance) ||
         (h <= W + kFitTolerance && w <= L + kFitTolerance);
}

UnplacedItem make_unplaced(const WorkItem& item, std::string reason) {
  UnplacedItem u;
  u.id = item.id;
  u.source_id = item.source_id;
  u.image_path = item.image_path;
  u.width_in = item.width_in;
  u.height_in = item.height_in;
  u.reason = std::move(reason);
  u.page_index = item.page_index;
  u.page_count = item.page_count;
  u.crop = item.crop;
  u.display_name = item.display_name;
  return u;
}

// One engine per process, drawn from under a lock; seeded at first use (thread-safe static).
struct SharedEngine {
  std::mutex mutex;
  // Every draw changes the engine's state, so it may be used only while the mutex is held.
  std::mt19937 engine{std::random_device{}()};
};

SharedEngine& shared_engine() {
  static SharedEngine instance;
  return instance;
}

// For i from the last index down to 1, swap entry i with one drawn uniformly from 0..i.
template <typename T>
void fisher_yates(std::vector<T>& items, std::mt19937& rng) {
  // Also keeps size() - 1 from wrapping round on an empty list.
  if (items.size() < 2) return;
  for (std::size_t i = items.size() - 1; i >= 1; --i) {
    std::uniform_int_distribution<std::size_t> pick(0, i);
    const std::size_t j = pick(rng);
    if (j != i) std::swap(items[i], items[j]);
  }
}

using Order = bool (*)(const WorkItem&, const WorkItem&);
// Ties between candidates go to the earlier one, so the sequence of this table can decide which
// layout wins.
constexpr Order kOrders[] = {larger_area_first, longer_side_first, taller_first, wider_first,
                             higher_aspect_first};

// Candidate layouts drawing their random orders through `shuffle`. Every candidate takes the
// valid copies by index: sorting or shuffling an index list gives the arrangement that sorting or
// shuffling the copies themselves would, without copying them.
template <typename Shuffle>
NestLayoutResult run_candidates(const NestingLayout& layout, const std::vector<WorkItem>& valid,
                                Shuffle&& shuffle) {
  std::vector<std::uint32_t> expansion_order(valid.size());
  for (std::size_t k = 0; k < valid.size(); ++k) {
    expansion_order[k] = static_cast<std::uint32_t>(k);
  }
  // Sorted once and reused by three of the packing passes. std::sort promises no particular order
  // for copies with equal keys.
  std::vector<std::vector<std::uint32_t>> sorted;
  sorted.reserve(std::size(kOrders));
  for (Order order : kOrders) {
    std::vector<std::uint32_t> items = expansion_order;
    std::sort(items.begin(), items.end(),
              [&](std::uint32_t a, std::uint32_t b) { return order(valid[a], valid[b]); });
    sorted.push_back(std::move(items));
  }

  bool have_best = false;
  PackedLayout best;
  // Unplaced copies count before the score: no copies left off at score 2000150 beats one left off
  // at 1000090. The comparisons are strict, so on a full tie the earlier candidate stays.
  auto consider = [&](PackedLayout candidate) {
    if (!have_best || candidate.unplaced_count() < best.unplaced_count() ||
        (candidate.unplaced_count() == best.unplaced_count() && candidate.score < best.score)) {
      best = std::move(candidate);
      have_best = true;
    }
  };
  // Each call shuffles a fresh copy of the expansion order, so a random order never builds on the
  // one before it.
  auto random_order = [&] {
    std::vector<std::uint32_t> items = expansion_order;
    shuffle(items);
    return items;
  };

  // 5 sorted and 4 random orders in tie-break mode 0, the same numbers in mode 1, then 5 sorted
  // orders on shelves: 23 candidates. Mode 1 draws four new random orders instead of repeating the
  // first four. Moving a pass changes which candidate wins a tie, and moving a random one also
  // changes what a seeded run draws for it.
  for (const auto& items : sorted) consider(pack_free_rectangles(layout, valid, items, 0));
  for (int i = 0; i < 4; ++i) consider(pack_free_rectangles(layout, valid, random_order(), 0));
  for (const auto& items : sorted) consider(pack_free_rectangles(layout, valid, items, 1));
  for (int i = 0; i < 4; ++i) consider(pack_free_rectangles(layout, valid, random_order(), 1));
  for (const auto& items : sorted) consider(pack_shelves(layout, valid, items));
  return unpack_layout(layout, valid, best);
}

template <typename Shuffle>
NestLayoutResult compute_layout(const NestingLayout& layout, const std::vector<NestItem>& items,
                                Shuffle&& shuffle) {
  std::vector<WorkItem> valid;
  std::vector<WorkItem> invalid;
  for (WorkItem& copy : expand_nest_items(items)) {
    // Unusable sizes must stay out of the sorted list: a NaN would break the ordering std::sort
    // relies on, and higher_aspect_first divides by the width.
    if (positive_finite(copy.width_in) && positive_finite(copy.height_in)) {
      valid.push_back(std::move(copy));
    } else {
      invalid.push_back(std::move(copy));
    }
  }

  NestLayoutResult result;
  append_unplaced_with_reasons(result, layout, invalid);
  // With constraints that no sheet can meet nothing is packed. Copies of unusable size are listed
  // first and keep their own reason, because check_item_fits_sheet tests the size before the
  // sheet.
  if (!positive_finite(layout.usable_width) || !positive_finite(layout.max_length) ||
      layout.max_sheets < 1) {
    append_unplaced_with_reasons(result, layout, valid);
    return result;
  }
  if (valid.empty()) return result;

  // This is a new result without the entries appended to `result` above, so the invalid copies are
  // appended again below, after those the packing left off.
  NestLayoutResult best = run_candidates(layout, valid, shuffle);
  spread_sheet_rows(layout, best);
  append_unplaced_with_reasons(best, layout, invalid);
  return best;
}

}  // namespace

std::vector<WorkItem> expand_nest_items(const std::vector<NestItem>& items) {
  std::vector<WorkItem> copies;
  for (const NestItem& source : items) {
    // A quantity of zero or less gives no copies, so such a source shows up neither on a sheet nor
    // among the unplaced.
    for (std::int32_t k = 0; k < source.quantity; ++k) {
      WorkItem copy;
      copy.id =
          source.quantity == 1 ? source.source_id : source.source_id + "_" + std::to_string(k);
      copy.source_id = source.source_id;
      copy.image_path = source.image_path;
      copy.page_index = source.page_index;
      copy.page_count = source.page_count;
      copy.crop = source.crop;
      copy.width_in = source.width_in;
      copy.height_in = source.height_in;
      copy.display_name = source.display_name;
      copies.push_back(std::move(copy));
    }
  }
  return copies;
}

// Returns a reason even for an item that would fit, so it is no yes/no test. The checks run from
// the item's size through the sheet's limits to the fit, and the first that applies gives the
// text.
std::string NestingLayout::check_item_fits_sheet(const WorkItem& item) const {
  const float w = item.width_in;
  const float h = item.height_in;
  const float W = usable_width;
  const float L = max_length;
  if (!positive_finite(w) || !positive_finite(h)) {
    return "invalid size (width/height must be positive)";
  }
  if (!positive_finite(W) || !positive_finite(L)) {
    return "invalid sheet constraints (width/max length must be positive)";
  }
  if (max_sheets <= 0) return "invalid sheet constraints (max_sheets must be positive)";
  // The item would fit an empty sheet, so what it lacked was free room in the packing.
  if (fits_one_orientation(w, h, W, L)) {
    return "no free rectangle available within sheet constraints";
  }

  std::string detail = "(item ";
  append_fixed2(detail, w);
  detail += 'x';
  append_fixed2(detail, h);
  detail += " in, sheet ";
  append_fixed2(detail, W);
  detail += 'x';
  append_fixed2(detail, L);
  detail += " in)";
  cut_to_buffer(detail, kDetailBufferBytes);

  // Both sides exceed the width, so turning cannot help: 30x40 on a sheet 22 wide.
  if (w > W + kFitTolerance && h > W + kFitTolerance) {
    return "too wide for sheet width in both orientations " + detail;
  }
  if (h > L + kFitTolerance && w > L + kFitTolerance) {
    return "too high for max sheet length in both orientations " + detail;
  }
  // Each orientation fails on a different limit. A 10x120 item on a 22x100 sheet is too long
  // upright and too wide when turned, so neither test above holds.
  return "does not fit sheet constraints in any orientation " + detail;
}

std::string sheet_limit_reason(std::int32_t max_sheets) {
  std::string text = "sheet count limit reached (max " + std::to_string(max_sheets) + " sheets)";
  cut_to_buffer(text, kLimitBufferBytes);
  return text;
}

void append_unplaced_with_reasons(NestLayoutResult& result, const NestingLayout& layout,
                                  const std::vector<WorkItem>& items) {
  result.unplaced.reserve(result.unplaced.size() + items.size());
  for (const WorkItem& item : items) {
    result.unplaced.push_back(make_unplaced(item, layout.check_item_fits_sheet(item)));
  }
}

// Gives every copy the same reason without looking at its size; append_unplaced_after_packing is
// the one that tells the cases apart.
void append_unplaced_sheet_limit(NestLayoutResult& result, const std::vector<WorkItem>& items,
                                 std::int32_t max_sheets) {
  result.unplaced.reserve(result.unplaced.size() + items.size());
  const std::string reason = sheet_limit_reason(max_sheets);
  for (const WorkItem& item : items) result.unplaced.push_back(make_unplaced(item, reason));
}

void append_unplaced_after_packing(NestLayoutResult& result, const NestingLayout& layout,
                                   const std::vector<WorkItem>& items, bool stopped_at_limit,
                                   float usable_width, float max_length, std::int32_t max_sheets) {
  result.unplaced.reserve(result.unplaced.size() + items.size());
  for (const WorkItem& item : items) {
    // Only a copy that would fit an empty sheet can blame the sheet limit. An oversized one keeps
    // its size reason even when packing stopped at the limit.
    const bool limit = stopped_at_limit && fits_one_orientation(item.width_in, item.height_in,
                                                                usable_width, max_length);
    result.unplaced.push_back(make_unplaced(
        item, limit ? sheet_limit_reason(max_sheets) : layout.check_item_fits_sheet(item)));
  }
}

// The comparison must stay strict: with >= two equal areas would each come before the other, which
// std::sort does not allow.
bool larger_area_first(const WorkItem& a, const WorkItem& b) {
  return a.width_in * a.height_in > b.width_in * b.height_in;
}
bool longer_side_first(const WorkItem& a, const WorkItem& b) {
  return std::max(a.width_in, a.height_in) > std::max(b.width_in, b.height_in);
}
bool taller_first(const WorkItem& a, const WorkItem& b) { return a.height_in > b.height_in; }
bool wider_first(const WorkItem& a, const WorkItem& b) { return a.width_in > b.width_in; }
// Needs positive widths, which compute_layout ensures before it sorts.
bool higher_aspect_first(const WorkItem& a, const WorkItem& b) {
  return a.height_in / a.width_in > b.height_in / b.width_in;
}

void shuffle_work_items(std::vector<WorkItem>& items, std::mt19937& rng) {
  fisher_yates(items, rng);
}

void shuffle_work_items(std::vector<WorkItem>& items) {
  SharedEngine& shared = shared_engine();
  std::lock_guard<std::mutex> lock(shared.mutex);
  fisher_yates(items, shared.engine);
}

void shuffle_work_order(std::vector<std::uint32_t>& order, std::mt19937& rng) {
  fisher_yates(order, rng);
}

// The lock covers one whole list. Nests running at the same time can still take turns between
// lists, so their random orders depend on timing.
void shuffle_work_order(std::vector<std::uint32_t>& order) {
  SharedEngine& shared = shared_engine();
  std::lock_guard<std::mutex> lock(shared.mutex);
  fisher_yates(order, shared.engine);
}

// Float sums depend on the order of adding, so a caller that passes its own total to the other
// form must add in sheet order to get the same score.
std::int32_t layout_score(const std::vector<Sheet>& sheets) {
  float total_length = 0.0f;
  for (const Sheet& sheet : sheets) total_length += sheet.length_in;
  return layout_score(sheets.size(), total_length);
}

std::int32_t layout_score(std::size_t sheet_count, float total_length) {
  // Clamped so that absurd constraints (lengths near FLT_MAX) cannot overflow the conversion.
  const double score =
      1000000.0 * static_cast<double>(sheet_count) + std::trunc(static_cast<double>(total_length));
  // Written as a negated test so that a NaN length also lands here and gets the worst score. From
  // 2148 sheets on, the score is clamped even with no length added.
  if (!(score < 2147483647.0)) return INT32_MAX;
  if (!(score > -2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(score);
}

NestLayoutResult NestingLayout::compute_nesting_layout(const std::vector<NestItem>& items) const {
  return compute_layout(*this, items,
                        [](std::vector<std::uint32_t>& order) { shuffle_work_order(order); });
}

// Takes no lock and advances `rng`, so the caller must not share the engine between threads during
// a run. Repeating a run needs the same engine state at its start.
NestLayoutResult NestingLayout::compute_nesting_layout(const std::vector<NestItem>& items,
                                                       std::mt19937& rng) const {
  return compute_layout(
      *this, items, [&rng](std::vector<std::uint32_t>& order) { shuffle_work_order(order, rng); });
}

}  // namespace ryn
