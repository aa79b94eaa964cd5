#pragma once

// Box nesting: the copies of a nest as axis-aligned rectangles packed onto sheets of the roll.
// A run tries 23 candidate packings (two packers, sorted and random orders, two tie-break modes)
// and keeps the one with the fewest unplaced copies, then the fewest sheets, then the shortest
// total length. All lengths are single-precision inches.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nesting/sheet_layout.h"

namespace ryn {

// One source handed to box nesting.
struct NestItem {
  std::string source_id;
  std::string image_path;
  float width_in = 0.0f;
  float height_in = 0.0f;
  std::int32_t quantity = 0;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  PixelCrop crop;
  // In-memory pixels; both callers leave them empty and box nesting never reads them.
  std::vector<std::uint8_t> pixels;
  std::uint32_t pixels_width = 0;
  std::uint32_t pixels_height = 0;
  std::string display_name;
};

struct NestingLayout {
  // One copy of a source.
  struct WorkItem {
    std::string id;
    std::string source_id;
    std::string image_path;
    std::int32_t page_index = 0;
    std::int32_t page_count = 1;
    PixelCrop crop;
    float width_in = 0.0f;
    float height_in = 0.0f;
    std::string display_name;
  };

  float usable_width = 0.0f;  // sheet width less the left and right margins
  float max_length = 0.0f;    // longest sheet allowed along the roll
  float gap = 0.0f;           // free space kept between items
  std::int32_t max_sheets = 40;

  // Lays the copies out. Never fails: every copy not on a sheet is unplaced with a reason.
  // Random item orders come from a process-wide engine seeded once from std::random_device.
  NestLayoutResult compute_nesting_layout(const std::vector<NestItem>& items) const;
  // The same with the random orders drawn from `rng` (reproducible runs, tests).
  NestLayoutResult compute_nesting_layout(const std::vector<NestItem>& items,
                                          std::mt19937& rng) const;

  // Why `item` cannot go on a sheet of these constraints.
  std::string check_item_fits_sheet(const WorkItem& item) const;
};

using WorkItem = NestingLayout::WorkItem;

// The copies of the sources in expansion order: ids "<source_id>" for a single copy, else
// "<source_id>_<k>" from k = 0.
std::vector<WorkItem> expand_nest_items(const std::vector<NestItem>& items);

// Unplaced-list appenders; each makes the UnplacedItem from the copy and differs in the reason.
void append_unplaced_with_reasons(NestLayoutResult& result, const NestingLayout& layout,
                                  const std::vector<WorkItem>& items);
void append_unplaced_sheet_limit(NestLayoutResult& result, const std::vector<WorkItem>& items,
                                 std::int32_t max_sheets);
void append_unplaced_after_packing(NestLayoutResult& result, const NestingLayout& layout,
                                   const std::vector<WorkItem>& items, bool stopped_at_limit,
                                   float usable_width, float max_length, std::int32_t max_sheets);

// "sheet count limit reached (max N sheets)"
std::string sheet_limit_reason(std::int32_t max_sheets);

// Item orders: strict less-than tests, larger key first, no tie-break of their own.
bool larger_area_first(const WorkItem& a, const WorkItem& b);
bool longer_side_first(const WorkItem& a, const WorkItem& b);
bool taller_first(const WorkItem& a, const WorkItem& b);
bool wider_first(const WorkItem& a, const WorkItem& b);
bool higher_aspect_first(const WorkItem& a, const WorkItem& b);

// Fisher-Yates shuffle drawing from `rng`; the one-argument form uses the process-wide engine
// under its lock.
void shuffle_work_items(std::vector<WorkItem>& items, std::mt19937& rng);
void shuffle_work_items(std::vector<WorkItem>& items);
// The same shuffle of a list of indices: the draws do not depend on what is shuffled, so an
// index list comes out in the order the copies themselves would.
void shuffle_work_order(std::vector<std::uint32_t>& order, std::mt19937& rng);
void shuffle_work_order(std::vector<std::uint32_t>& order);

// 1000000 per sheet plus the used lengths summed in sheet order (float), truncated.
std::int32_t layout_score(const std::vector<Sheet>& sheets);
// The same from the sheet count and the used lengths already summed in sheet order.
std::int32_t layout_score(std::size_t sheet_count, float total_length);

}  // namespace ryn
