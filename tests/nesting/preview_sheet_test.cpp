// The sheets a preview shows are shared between their holders: a change made through one holder
// is never seen by another, and copies only what it touches.

#include "nesting/preview_sheet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;
using ryn::qtui::PreviewSheetItems;
using ryn::qtui::PreviewSheetList;

PreviewSheetList two_sheets() {
  std::vector<PreviewSheet> sheets(2);
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    sheets[s].id = "nest:1#" + std::to_string(s + 1);
    for (int i = 0; i < 3; ++i) {
      PreviewSheetItem item;
      item.id = "row" + std::to_string(s) + "_" + std::to_string(i);
      item.title = "title";
      item.x_in = i;
      sheets[s].items.push_back(item);
    }
  }
  return sheets;
}

// Every way of reaching an item for writing makes it the writer's own: the other holder keeps
// its content, and shares every item that was not reached.
TEST(PreviewSheetItems, AWriteReachesOnlyTheWritersCopy) {
  struct Case {
    const char* how;
    std::size_t item;  // the item the write reaches
    std::function<void(PreviewSheetItems&)> write;
  };
  const Case cases[] = {
      {"index", 1, [](PreviewSheetItems& items) { items[1].title = "changed"; }},
      {"at", 2, [](PreviewSheetItems& items) { items.at(2).title = "changed"; }},
      {"front", 0, [](PreviewSheetItems& items) { items.front().title = "changed"; }},
      {"back", 2, [](PreviewSheetItems& items) { items.back().title = "changed"; }},
      {"iterator", 1,
       [](PreviewSheetItems& items) { (items.for_change().begin() + 1)->title = "changed"; }},
      {"loop", 0,
       [](PreviewSheetItems& items) {
         for (PreviewSheetItem& item : items.for_change()) {
           if (item.x_in == 0) item.title = "changed";
         }
       }},
      {"read loop, then index", 2,
       [](PreviewSheetItems& items) {
         for (const PreviewSheetItem& item : items) {
           if (item.x_in == 2) items[2].title = "changed";
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const PreviewSheetList list = two_sheets();
    PreviewSheetList edited = list;
    std::vector<PreviewSheet>& sheets = edited.edit();
    c.write(sheets[0].items);
    EXPECT_EQ(sheets[0].items[c.item].title, "changed");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list[0].items[i].title, "title") << i;
    EXPECT_FALSE(edited[0].items.shares_item(c.item, list[0].items, c.item));
    // A loop for a change reaches every item for writing; a loop that reads reaches none.
    if (std::string(c.how) != "loop") {
      for (std::size_t i = 0; i < 3; ++i) {
        if (i != c.item) {
          EXPECT_TRUE(edited[0].items.shares_item(i, list[0].items, i)) << i;
        }
      }
    }
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_TRUE(edited[1].items.shares_item(i, list[1].items, i)) << i;
  }
}

// The holder of the list before an edit keeps its generation and its content; the edited list
// has a new generation, which another edit changes again.
TEST(PreviewSheetList, AnEditOfOneItemLeavesTheOtherHolderAsItWas) {
  PreviewSheetList list = two_sheets();
  const PreviewSheetList holder = list;
  const std::uint64_t generation = list.generation();
  ASSERT_EQ(holder.generation(), generation);
  list.edit()[1].items[2].x_in = 9.0;
  EXPECT_EQ(holder.generation(), generation);
  EXPECT_EQ(holder[1].items[2].x_in, 2.0);
  EXPECT_NE(list.generation(), generation);
  EXPECT_EQ(list[1].items[2].x_in, 9.0);
  const std::uint64_t edited = list.generation();
  const PreviewSheetList second_holder = list;
  list.edit()[1].items[2].x_in = 7.0;
  EXPECT_NE(list.generation(), edited);
  EXPECT_EQ(second_holder[1].items[2].x_in, 9.0);
  EXPECT_EQ(holder[1].items[2].x_in, 2.0);

  // Items added, inserted and removed in a copy of a sheet leave the sheet as it was.
  PreviewSheet sheet = holder[0];
  sheet.items.erase(sheet.items.begin());
  sheet.items.insert(sheet.items.begin() + 1, PreviewSheetItem{});
  sheet.items.push_back(PreviewSheetItem{});
  sheet.items.resize(5);
  ASSERT_EQ(holder[0].items.size(), 3u);
  EXPECT_EQ(holder[0].items[0].id, "row0_0");
  EXPECT_EQ(sheet.items[0].id, "row0_1");
  EXPECT_EQ(sheet.items[1].id, "");
  EXPECT_EQ(sheet.items[2].id, "row0_2");
}

}  // namespace
