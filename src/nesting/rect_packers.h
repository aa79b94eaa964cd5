#pragma once

// The two rectangle packers that box nesting runs for each candidate layout, and the finishing
// step applied to the winner. Coordinates are inches from the left edge of the usable width and
// the start of the sheet; a position is a top-left corner. The gap is reserved to the right of
// and below each item (free rectangles) or between items and rows (shelves), never at the edges.

#include <cstdint>
#include <optional>
#include <vector>

#include "nesting/nesting_layout.h"
#include "nesting/sheet_layout.h"

namespace ryn {

struct FreeRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct FreeRectChoice {
  std::size_t index = 0;  // into the free-rectangle list
  bool turned = false;
};

// A copy placed by a packer, by its index in the copies the packer was given.
struct PackedItem {
  std::uint32_t copy = 0;
  float x_in = 0.0f;
  float y_in = 0.0f;
  float width_in = 0.0f;  // placed footprint, after rotation
  float height_in = 0.0f;
  bool rotated = false;
};

struct PackedSheet {
  std::vector<PackedItem> items;
  float length_in = 0.0f;  // used length
};

// A candidate layout as the packers make it: placements and unplaced copies by index, so that a
// candidate copies no strings. unpack_layout makes the sheets and unplaced entries of the one kept.
struct PackedLayout {
  std::vector<PackedSheet> sheets;
  std::int32_t score = 0;
  std::vector<std::uint32_t> limited;  // refused at the sheet limit, whatever their size
  std::vector<std::uint32_t> unfit;    // fit an empty sheet in neither orientation
  std::vector<std::uint32_t> left;     // left by the free-rectangle packer
  bool stopped_at_limit = false;       // the free-rectangle packer stopped at the sheet limit

  std::size_t unplaced_count() const { return limited.size() + unfit.size() + left.size(); }
};

// The packers on `copies` taken in `order` (indices into `copies`).
PackedLayout pack_free_rectangles(const NestingLayout& layout, const std::vector<WorkItem>& copies,
                                  const std::vector<std::uint32_t>& order, int mode);
PackedLayout pack_shelves(const NestingLayout& layout, const std::vector<WorkItem>& copies,
                          const std::vector<std::uint32_t>& order);
// The sheets and the unplaced copies (limited, then unfit, then left) of a packed candidate.
NestLayoutResult unpack_layout(const NestingLayout& layout, const std::vector<WorkItem>& copies,
                               const PackedLayout& packed);

// Maximal-free-rectangles packer; mode 0 prefers the orientation with the smaller placed width
// at one position, mode 1 the smaller placed height.
NestLayoutResult pack_free_rectangles(const NestingLayout& layout,
                                      const std::vector<WorkItem>& items, int mode);

// Rows across the sheet in the given order.
NestLayoutResult pack_shelves(const NestingLayout& layout, const std::vector<WorkItem>& items);

// Centres and spreads each sheet's rows across the usable width, relaxes the items between
// their neighbours, stores them in y-then-x order and sets each used length again.
void spread_sheet_rows(const NestingLayout& layout, NestLayoutResult& result);
// The same for one sheet with items and a usable width above 0.000001, with a chosen number of
// relaxation passes (spread_sheet_rows runs at most 12).
void spread_sheet_items(Sheet& sheet, float usable_width, float gap, int relax_passes);

// Building blocks of pack_free_rectangles.
std::optional<FreeRectChoice> choose_free_rectangle(const std::vector<FreeRect>& free_rects,
                                                    float width_in, float height_in, int mode);
void split_free_rectangles(std::vector<FreeRect>& free_rects, const FreeRect& chosen,
                           float placed_width, float placed_height, float gap);
void prune_free_rectangles(std::vector<FreeRect>& free_rects);
void compact_sheet_items_up(std::vector<SheetItem>& items, float gap);

}  // namespace ryn
