/*
 * Tests the box packers from their smallest steps up: choosing, pruning and splitting free
 * rectangles, then whole runs of the free-rectangle and shelf packers, then the passes that spread
 * rows and close vertical space. Copies go in as WorkItems and come back as sheet items or as
 * unplaced copies with a reason. Positions grow rightwards and down from a sheet's top left
 * corner. The expected positions are small sums of sizes and gaps, so a failure can be checked by
 * hand.
 */
#include "nesting/rect_packers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nesting/layout_check.h"
#include "nesting/nesting_test_items.h"

namespace ryn {
namespace {

using nesting_test::placed;
using nesting_test::sheet;

// source_id is copied from c.id because the parameter has already been moved from.
WorkItem copy(std::string id, float w, float h) {
  WorkItem c;
  c.id = std::move(id);
  c.source_id = c.id;
  c.width_in = w;
  c.height_in = h;
  return c;
}

TEST(ChooseFreeRectangle, ModeDecidesTheOrientationAtOnePosition) {
  // Both orientations of the 10 x 4 copy fit. Mode 1 compares placed heights, 4 against 10, and
  // keeps it upright; mode 0 compares placed widths, 10 against 4, and turns it.
  const std::vector<FreeRect> free = {{0, 0, 23, 100}};
  const auto upright = choose_free_rectangle(free, 10, 4, 1);  // smaller placed height
  ASSERT_TRUE(upright.has_value());
  EXPECT_FALSE(upright->turned);
  const auto turned = choose_free_rectangle(free, 10, 4, 0);  // smaller placed width
  ASSERT_TRUE(turned.has_value());
  EXPECT_TRUE(turned->turned);
  // A copy matching the rectangle's width within 0.01 stays upright in either mode.
  EXPECT_FALSE(choose_free_rectangle(free, 23.005f, 4, 0)->turned);
  EXPECT_FALSE(choose_free_rectangle(free, 30, 30, 0).has_value());
  // The topmost, then leftmost rectangle wins over a better-fitting one further down.
  const std::vector<FreeRect> two = {{5, 10, 6, 6}, {12, 0, 20, 20}};
  // The first rectangle fits the 6 x 6 copy exactly but starts at y 10; the second starts at y 0
  // and wins.
  EXPECT_EQ(choose_free_rectangle(two, 6, 6, 0)->index, 1u);
}

TEST(FreeRectangles, PruneDropsContainedAndBothOfMutualDuplicates) {
  // The second rectangle lies inside the first. The third and fourth are only 0.00005 apart, so
  // each counts as contained in the other and neither survives.
  std::vector<FreeRect> rects = {
      {0, 0, 10, 10}, {1, 1, 2, 2}, {20, 0, 5, 5}, {20.00005f, 0, 5, 5}, {40, 0, 1, 1}};
  prune_free_rectangles(rects);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x, 0);
  EXPECT_EQ(rects[1].x, 40);
}

TEST(FreeRectangles, SplitLeavesTheRightAndBelowParts) {
  std::vector<FreeRect> rects = {{0, 0, 23, 100}};
  // The copy takes 5 x 5 plus the gap of 0.5, so the remaining parts start at 5.5. They are not
  // cut apart from each other: both include the area beyond 5.5 to the right and below.
  split_free_rectangles(rects, rects[0], 5, 5, 0.5f);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[0].y, 5.5f);  // below, full width
  EXPECT_FLOAT_EQ(rects[0].width, 23);
  EXPECT_FLOAT_EQ(rects[1].x, 5.5f);  // right, full length
  EXPECT_FLOAT_EQ(rects[1].height, 100);
}

TEST(PackFreeRectangles, SingleCopiesEndUpright) {
  for (int mode : {0, 1}) {
    for (const auto& c : {copy("wide", 10, 4), copy("tall", 4, 10)}) {
      // Taken alone, choose_free_rectangle in mode 0 would place either copy 4 wide. The finished
      // layout has it 10 wide and 4 high all the same, so the used length is 4 rather than 10 in
      // both modes.
      const auto result = pack_free_rectangles(sheet(23, 100), {c}, mode);
      ASSERT_EQ(result.sheets.size(), 1u);
      const SheetItem& it = result.sheets[0].items[0];
      EXPECT_FLOAT_EQ(it.x_in, 0) << c.id << " mode " << mode;
      EXPECT_FLOAT_EQ(it.y_in, 0);
      EXPECT_FLOAT_EQ(it.width_in, 10);
      EXPECT_FLOAT_EQ(it.height_in, 4);
      EXPECT_EQ(it.rotated, c.id == "tall");
      EXPECT_FLOAT_EQ(result.sheets[0].length_in, 4);
    }
  }
}

TEST(PackFreeRectangles, GapFollowsEachItem) {
  const auto result =
      pack_free_rectangles(sheet(23, 100, 0.5f), {copy("a", 5, 5), copy("b", 5, 5)}, 0);
  ASSERT_EQ(result.sheets.size(), 1u);
  ASSERT_EQ(result.sheets[0].items.size(), 2u);
  // No gap is left at the sheet's edge. The second copy starts at 5 + 0.5 on the same line.
  EXPECT_FLOAT_EQ(result.sheets[0].items[0].x_in, 0);
  EXPECT_FLOAT_EQ(result.sheets[0].items[1].x_in, 5.5f);
  EXPECT_FLOAT_EQ(result.sheets[0].items[1].y_in, 0);
}

TEST(PackFreeRectangles, ClipsACopyWithinTheTolerance) {
  const auto result = pack_free_rectangles(sheet(23, 100), {copy("w", 23.005f, 5)}, 0);
  const SheetItem& it = result.sheets[0].items[0];
  // The placed width is cut to the sheet, while the content width keeps the requested 23.005.
  EXPECT_FLOAT_EQ(it.width_in, 23);
  EXPECT_FLOAT_EQ(it.content_width_in, 23.005f);
  EXPECT_FALSE(it.rotated);
}

TEST(PackFreeRectangles, NoCopyPlacedStopsWithFitReasons) {
  const auto result = pack_free_rectangles(sheet(23, 10), {copy("big", 30, 30)}, 0);
  EXPECT_TRUE(result.sheets.empty());
  ASSERT_EQ(result.unplaced.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this compares the prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(result.unplaced[0].reason.rfind("too wide for sheet width in both orientations ", 0),
            0u);
}

TEST(PackShelves, StopsAtTheSheetLimit) {
  std::vector<WorkItem> copies;
  for (int i = 0; i < 10; ++i) copies.push_back(copy("c" + std::to_string(i), 20, 9));
  copies.push_back(copy("huge", 50, 50));
  // Two 20 x 9 copies fill a 23 x 20 sheet (two rows), so ten copies need five sheets.
  const auto result = pack_shelves(sheet(23, 20, 0, 2), copies);
  ASSERT_EQ(result.sheets.size(), 2u);
  EXPECT_EQ(result.sheets[0].items.size(), 2u);
  EXPECT_EQ(result.sheets[1].items.size(), 2u);
  // Four copies are placed, so c4 to c9 remain and are listed ahead of "huge", which makes seven.
  ASSERT_EQ(result.unplaced.size(), 7u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(result.unplaced[i].id, "c" + std::to_string(i + 4));
    EXPECT_EQ(result.unplaced[i].reason, "sheet count limit reached (max 2 sheets)");
  }
  EXPECT_EQ(result.unplaced[6].id, "huge");
  // Each sheet counts a million and adds its used length, here two rows of 9, so the number of
  // sheets outweighs length.
  EXPECT_EQ(result.score, 2 * 1000000 + 18 + 18);
}

TEST(PackShelves, RowsAndGaps) {
  // "b" ends at 20.5, so "c" no longer fits beside it. The new row starts below the taller of the
  // first two, at 6 + 0.5. "t" is 3 wide once turned and follows "c" at 10 + 0.5.
  const auto result = pack_shelves(sheet(23, 100, 0.5f), {copy("a", 10, 4), copy("b", 10, 6),
                                                          copy("c", 10, 2), copy("t", 40, 3)});
  ASSERT_EQ(result.sheets.size(), 1u);
  const auto& items = result.sheets[0].items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FLOAT_EQ(items[1].x_in, 10.5f);  // same row, after the gap
  EXPECT_FLOAT_EQ(items[2].x_in, 0);      // new row below the taller one
  EXPECT_FLOAT_EQ(items[2].y_in, 6.5f);
  EXPECT_TRUE(items[3].rotated);  // 40 long only fits turned
  EXPECT_FLOAT_EQ(items[3].width_in, 3);
  EXPECT_FLOAT_EQ(items[3].x_in, 10.5f);
}

TEST(SpreadSheetRows, CentresSpreadsAndRelaxesARow) {
  Sheet row;
  row.items = {placed("a", 0, 0, 5, 5), placed("b", 5.5f, 0, 5, 5)};
  struct Case {
    int passes;
    float first, second;
  };
  // Centred by 6.25 to 6.25 and 11.75, spread until the second ends at 22.5; the first
  // relaxation pass moves the first item into [0, 12] and then the second into [11.6125, 18].
  for (const Case& c : {Case{0, 6.25f, 17.5f}, Case{1, 6.1125f, 16.0184375f}}) {
    Sheet s = row;
    spread_sheet_items(s, 23, 0.5f, c.passes);
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_NEAR(s.items[0].x_in, c.first, 1e-5) << c.passes;
    EXPECT_NEAR(s.items[1].x_in, c.second, 1e-5) << c.passes;
    EXPECT_FLOAT_EQ(s.length_in, 5);
  }
  NestLayoutResult result;
  result.sheets = {row};
  spread_sheet_rows(sheet(23, 100, 0.5f), result);
  const auto& items = result.sheets[0].items;
  // Only the limits are checked here, not exact positions: the gap holds up to 1e-4 and the row
  // stays on the sheet.
  EXPECT_GE(items[1].x_in - (items[0].x_in + 5), 0.5f - 1e-4f);
  EXPECT_LE(items[1].x_in + 5, 23);
}

TEST(SpreadSheetRows, SingleItemRowIsCentred) {
  NestLayoutResult result;
  result.sheets.resize(1);
  result.sheets[0].items = {placed("a", 0, 0, 5, 5)};
  spread_sheet_rows(sheet(23, 100), result);
  // (23 - 5) / 2 = 9.
  EXPECT_FLOAT_EQ(result.sheets[0].items[0].x_in, 9);
}

TEST(SpreadSheetRows, StackedItemsJoinARowWhenCloserThanTheGap) {
  // Two 4-wide items stacked at x 0; when they form one row, the spreading step moves the
  // second to the far edge, otherwise each is centred on its own (9.5).
  struct Case {
    const char* name;
    float gap, second_top;
    bool one_row;
  };
  // The first item ends at y 5. Items join when the space between them is below the gap, with
  // 0.0001 as the least gap, so touching items join even at gap 0 while a space of exactly 0.5
  // does not count as below 0.5.
  for (const Case& c :
       {Case{"edge to edge, no gap", 0, 5, true}, Case{"closer than the gap", 0.5f, 5.2f, true},
        Case{"exactly the gap", 0.5f, 5.5f, false}, Case{"apart, no gap", 0, 5.2f, false}}) {
    Sheet s;
    s.items = {placed("a", 0, 0, 4, 5), placed("b", 0, c.second_top, 4, 5)};
    spread_sheet_items(s, 23, c.gap, 0);
    EXPECT_FLOAT_EQ(s.items[0].x_in, 9.5f) << c.name;
    // In one row the second item ends one gap short of the sheet's edge: with a gap of 0.5 it
    // starts at 23 - 4 - 0.5 = 18.5.
    EXPECT_NEAR(s.items[1].x_in, c.one_row ? 23 - 4 - std::max(c.gap, 0.0001f) : 9.5f, 1e-4)
        << c.name;
    EXPECT_FLOAT_EQ(s.length_in, c.second_top + 5);
  }
}

TEST(CompactSheetItemsUp, ItemsMoveUpToTheGap) {
  // "low" shares x 1 to 5 with "top" and stops at 3 + 0.5, while nothing lies above "free", so it
  // reaches 0. The items come back ordered by their original tops, 0, 4 and 9, so indices from
  // before the call no longer apply.
  std::vector<SheetItem> items = {placed("low", 0, 9, 5, 2), placed("top", 1, 0, 5, 3),
                                  placed("free", 10, 4, 2, 2)};
  compact_sheet_items_up(items, 0.5f);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "top");
  EXPECT_FLOAT_EQ(items[0].y_in, 0);
  EXPECT_EQ(items[1].id, "free");
  EXPECT_FLOAT_EQ(items[1].y_in, 0);
  EXPECT_EQ(items[2].id, "low");
  EXPECT_FLOAT_EQ(items[2].y_in, 3.5f);
}

}  // namespace
}  // namespace ryn
