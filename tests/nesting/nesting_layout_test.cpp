/*
 * Checks the whole path from nest sources to placed sheets: sources expand into numbered copies,
 * the copies are packed, and whatever finds no place is returned with a reason. Small cases
 * compare exact positions, scores and messages. Larger nests, whose exact layout is not fixed
 * here, go through check_box_layout, which tests overlap, gap, sheet limits and lost copies.
 * Randomness comes in through a generator, so tests that pass a seed can be repeated.
 */
#include "nesting/nesting_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nesting/layout_check.h"
#include "nesting/nesting_test_items.h"

namespace ryn {
namespace {

using nesting_test::sheet;

// The id is moved into source_id first, so the path and the title below must be built from
// source_id; the parameter no longer holds the text by then.
NestItem item(std::string id, float w, float h, int quantity = 1) {
  NestItem it;
  it.source_id = std::move(id);
  it.image_path = "/art/" + it.source_id + ".png";
  it.width_in = w;
  it.height_in = h;
  it.quantity = quantity;
  it.display_name = it.source_id + " title";
  return it;
}

// Builds a new generator for each call, so a result depends on the arguments alone and not on
// which tests ran before.
NestLayoutResult run(const NestingLayout& layout, const std::vector<NestItem>& items,
                     unsigned seed = 7) {
  std::mt19937 rng(seed);
  return layout.compute_nesting_layout(items, rng);
}

// Takes the ids from expand_nest_items itself, so the list given to the layout check follows the
// same numbering as the nest: a quantity of 2 of "a" gives a_0 and a_1.
std::vector<std::string> copy_ids(const std::vector<NestItem>& items) {
  std::vector<std::string> ids;
  for (const auto& c : expand_nest_items(items)) ids.push_back(c.id);
  return ids;
}

// Copies get a number only when the quantity is above one: three of a become a_0 to a_2, a single
// b keeps its plain id, and a quantity of zero adds nothing. Page, crop and title are carried over
// to each copy.
TEST(NestingLayout, ExpandsSourcesIntoNumberedCopies) {
  NestItem a = item("a", 2, 3, 3);
  a.page_index = 2;
  a.page_count = 5;
  a.crop = PixelCrop{1, 2, 3, 4};
  const auto copies = expand_nest_items({a, item("b", 1, 1, 1), item("c", 1, 1, 0)});
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_EQ(copies[0].id, "a_0");
  EXPECT_EQ(copies[1].id, "a_1");
  EXPECT_EQ(copies[2].id, "a_2");
  EXPECT_EQ(copies[3].id, "b");
  EXPECT_EQ(copies[2].source_id, "a");
  EXPECT_EQ(copies[2].page_index, 2);
  EXPECT_EQ(copies[2].page_count, 5);
  EXPECT_EQ(copies[2].crop, (PixelCrop{1, 2, 3, 4}));
  EXPECT_EQ(copies[2].display_name, "a title");
}

// At 30 in wide the shirt exceeds the 23 in film, so it lies as 10 x 30. The box holds the turned
// size while the content size stays unturned. A quarter turn shows in the rotated flag alone;
// rotation_degrees stays 0. The score is one sheet at 1000000 plus 30 in of length.
TEST(NestingLayout, ThirtyByTenIsPlacedTurned) {
  const auto result = run(sheet(23, 120), {item("shirt", 30, 10)});
  ASSERT_EQ(result.sheets.size(), 1u);
  ASSERT_EQ(result.sheets[0].items.size(), 1u);
  const SheetItem& placed = result.sheets[0].items[0];
  EXPECT_TRUE(placed.rotated);
  EXPECT_FLOAT_EQ(placed.width_in, 10);
  EXPECT_FLOAT_EQ(placed.height_in, 30);
  EXPECT_FLOAT_EQ(placed.content_width_in, 30);
  EXPECT_FLOAT_EQ(placed.content_height_in, 10);
  EXPECT_FLOAT_EQ(result.sheets[0].length_in, 30);
  EXPECT_EQ(placed.rotation_degrees, 0.0);
  EXPECT_TRUE(placed.preview_rings.empty());
  EXPECT_TRUE(placed.collision_rings.empty());
  EXPECT_EQ(result.score, 1000030);
  EXPECT_TRUE(result.unplaced.empty());
}

TEST(NestingLayout, WidthToleranceIsOneHundredthInch) {
  // 23.005 fits the 23-inch width upright, clipped to it; 23.02 only fits turned.
  auto fits = run(sheet(23, 120), {item("w", 23.005f, 5)});
  ASSERT_EQ(fits.sheets.size(), 1u);
  const SheetItem& a = fits.sheets[0].items[0];
  EXPECT_FALSE(a.rotated);
  EXPECT_FLOAT_EQ(a.width_in, 23.0f);
  EXPECT_FLOAT_EQ(a.content_width_in, 23.005f);

  auto turned = run(sheet(23, 120), {item("w", 23.02f, 5)});
  ASSERT_EQ(turned.sheets.size(), 1u);
  EXPECT_TRUE(turned.sheets[0].items[0].rotated);

  // Upright, 23.02 is 0.02 too wide; turned, the width of 19 fits but 23.02 is too long for 20.
  // Each orientation fails on a different side, hence the general message instead of "too wide" or
  // "too high".
  auto no_turn = run(sheet(23, 20), {item("w", 23.02f, 19)});
  EXPECT_TRUE(no_turn.sheets.empty());
  ASSERT_EQ(no_turn.unplaced.size(), 1u);
  EXPECT_EQ(no_turn.unplaced[0].reason,
            "does not fit sheet constraints in any orientation "
            "(item 23.02x19.00 in, sheet 23.00x20.00 in)");
}

// One row of the table below: a copy, a sheet and the exact message expected. The name becomes
// part of the test's name, so it must be unique and may hold only letters, digits and underscores.
struct ReasonCase {
  const char* name;
  float w, h;  // copy
  float W, L;  // sheet
  int max_sheets;
  const char* reason;
};

class UnplacedReasons : public ::testing::TestWithParam<ReasonCase> {};

// The sheet holds nothing but the refused copy, so no sheet may be opened and the score stays 0.
// The refused entry must still carry the id, path and title a user needs to find the source.
TEST_P(UnplacedReasons, GiveTheExactText) {
  const ReasonCase& c = GetParam();
  const auto result = run(sheet(c.W, c.L, 0, c.max_sheets), {item("x", c.w, c.h)});
  EXPECT_TRUE(result.sheets.empty());
  EXPECT_EQ(result.score, 0);
  ASSERT_EQ(result.unplaced.size(), 1u);
  const UnplacedItem& u = result.unplaced[0];
  EXPECT_EQ(u.reason, c.reason);
  EXPECT_EQ(u.id, "x");
  EXPECT_EQ(u.source_id, "x");
  EXPECT_EQ(u.image_path, "/art/x.png");
  EXPECT_EQ(u.display_name, "x title");
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The reason depends on which side fails in both orientations. A 30 x 130 copy on 23 x 120 is too
// wide either way, and that message wins although 130 is also too long. A 30 x 25 copy on 200 x 20
// is too high either way. A 24 x 20 copy on 23 x 22 is too wide upright and too high turned, so it
// gets the general text. Zero, NaN and infinite measures are refused before any fit is tried.
INSTANTIATE_TEST_SUITE_P(
    Table, UnplacedReasons,
    ::testing::Values(ReasonCase{"too_wide", 30, 130, 23, 120, 40,
                                 "too wide for sheet width in both orientations "
                                 "(item 30.00x130.00 in, sheet 23.00x120.00 in)"},
                      ReasonCase{"too_high", 30, 25, 200, 20, 40,
                                 "too high for max sheet length in both orientations "
                                 "(item 30.00x25.00 in, sheet 200.00x20.00 in)"},
                      ReasonCase{"neither", 24, 20, 23, 22, 40,
                                 "does not fit sheet constraints in any orientation "
                                 "(item 24.00x20.00 in, sheet 23.00x22.00 in)"},
                      ReasonCase{"zero_width", 0, 5, 23, 120, 40,
                                 "invalid size (width/height must be positive)"},
                      ReasonCase{"nan_height", 5, kNaN, 23, 120, 40,
                                 "invalid size (width/height must be positive)"},
                      ReasonCase{"infinite_sheet", 5, 5, kInf, 120, 40,
                                 "invalid sheet constraints (width/max length must be positive)"},
                      ReasonCase{"zero_length", 5, 5, 23, 0, 40,
                                 "invalid sheet constraints (width/max length must be positive)"},
                      ReasonCase{"no_sheets", 5, 5, 23, 120, 0,
                                 "invalid sheet constraints (max_sheets must be positive)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Copies with an invalid size never reach the packer and are appended after those it could not
// place, so "bad" comes last although it was listed first.
TEST(NestingLayout, InvalidCopiesFollowTheWinnersUnplacedCopies) {
  const auto result =
      run(sheet(23, 120), {item("bad", 0, 4), item("big", 30, 130), item("ok", 4, 4)});
  ASSERT_EQ(result.sheets.size(), 1u);
  ASSERT_EQ(result.unplaced.size(), 2u);
  EXPECT_EQ(result.unplaced[0].id, "big");
  EXPECT_EQ(result.unplaced[1].id, "bad");
  EXPECT_EQ(result.unplaced[1].reason, "invalid size (width/height must be positive)");

  // With bad constraints the valid copies come after the invalid ones.
  const auto refused = run(sheet(kInf, 120), {item("ok", 4, 4), item("bad", kNaN, 1)});
  ASSERT_EQ(refused.unplaced.size(), 2u);
  EXPECT_EQ(refused.unplaced[0].id, "bad");
  EXPECT_EQ(refused.unplaced[1].id, "ok");
}

TEST(NestingLayout, QuantityZeroGivesNothing) {
  const auto result = run(sheet(23, 120), {item("none", 4, 4, 0)});
  EXPECT_TRUE(result.sheets.empty());
  EXPECT_TRUE(result.unplaced.empty());
  EXPECT_EQ(result.score, 0);
}

TEST(NestingLayout, FortySheetLimit) {
  // Each 20 x 20 copy fills a 23 x 21 sheet alone: 45 copies need 45 sheets.
  const std::vector<NestItem> items = {item("tile", 20, 20, 45)};
  // Two tiles side by side need 40 in, more than either the width of 23 or the length of 21. The
  // limit of 40 sheets is the default of the sheet() helper.
  const auto result = run(sheet(23, 21), items);
  ASSERT_EQ(result.sheets.size(), 40u);
  ASSERT_EQ(result.unplaced.size(), 5u);
  for (const auto& u : result.unplaced) {
    EXPECT_EQ(u.reason, "sheet count limit reached (max 40 sheets)");
  }
  // Each sheet adds 1000000 and its used length of 20, which gives 40000800.
  EXPECT_EQ(result.score, 40 * 1000000 + 40 * 20);
  EXPECT_TRUE(qelvo_test::check_box_layout(result, copy_ids(items), {23, 21, 0}).empty());
}

// Calls the reporting step directly with two copies left over. The sheet limit may be blamed only
// for the 5 x 5 copy, which would fit another sheet; 50 x 50 is wider than 23 both ways and would
// stay out however many sheets were allowed.
TEST(NestingLayout, LimitMessageOnlyForCopiesThatFitAnEmptySheet) {
  NestingLayout layout = sheet(23, 21, 0, 1);
  std::vector<WorkItem> left = expand_nest_items({item("fits", 5, 5), item("huge", 50, 50)});
  NestLayoutResult result;
  append_unplaced_after_packing(result, layout, left, true, 23, 21, 1);
  ASSERT_EQ(result.unplaced.size(), 2u);
  EXPECT_EQ(result.unplaced[0].reason, "sheet count limit reached (max 1 sheets)");
  EXPECT_EQ(result.unplaced[1].reason,
            "too wide for sheet width in both orientations "
            "(item 50.00x50.00 in, sheet 23.00x21.00 in)");
}

TEST(NestingLayout, ScoreCountsSheetsThenWholeInches) {
  std::vector<Sheet> sheets(2);
  sheets[0].length_in = 10.75f;
  sheets[1].length_in = 4.5f;
  // The lengths are added before the fraction is dropped: 10.75 + 4.5 = 15.25 counts as 15.
  // Cutting each length first would give 14.
  EXPECT_EQ(layout_score(sheets), 2000015);
  EXPECT_EQ(layout_score({}), 0);
}

TEST(NestingLayout, OrdersPutTheLargerKeyFirst) {
  WorkItem wide;
  wide.width_in = 10;
  wide.height_in = 2;
  WorkItem tall;
  tall.width_in = 3;
  tall.height_in = 9;
  EXPECT_TRUE(larger_area_first(tall, wide));  // 27 > 20
  EXPECT_TRUE(longer_side_first(wide, tall));  // 10 > 9
  EXPECT_TRUE(taller_first(tall, wide));
  EXPECT_TRUE(wider_first(wide, tall));
  EXPECT_TRUE(higher_aspect_first(tall, wide));  // 3 > 0.2
  // Equal keys must compare false both ways. Sorting with a comparison that returns true for
  // equals is undefined behaviour in the standard library.
  EXPECT_FALSE(wider_first(wide, wide));         // strict
}

TEST(NestingLayout, ShuffleIsReproducibleWithAnInjectedSeed) {
  std::vector<WorkItem> base = expand_nest_items({item("s", 1, 1, 12)});
  auto a = base;
  auto b = base;
  // Two separate generators with one seed; sharing a single one would hand the second shuffle a
  // later part of the sequence and another order.
  std::mt19937 r1(99), r2(99);
  shuffle_work_items(a, r1);
  shuffle_work_items(b, r2);
  std::vector<std::string> ia, ib, i0;
  for (const auto& w : a) ia.push_back(w.id);
  for (const auto& w : b) ib.push_back(w.id);
  for (const auto& w : base) i0.push_back(w.id);
  EXPECT_EQ(ia, ib);
  // Without this check a shuffle that does nothing would pass both other comparisons.
  EXPECT_NE(ia, i0);
  std::sort(ia.begin(), ia.end());
  std::sort(i0.begin(), i0.end());
  EXPECT_EQ(ia, i0);  // a permutation
}

TEST(NestingLayout, SameSeedSameLayout) {
  std::vector<NestItem> items;
  // Widths cycle through five values and heights through three, so the twelve sources all differ
  // in size and a change in packing order can show up in the positions.
  for (int i = 0; i < 12; ++i)
    items.push_back(item("i" + std::to_string(i), 1.5f + i % 5, 2.0f + i % 3, 2));
  const auto a = run(sheet(23, 40, 0.25f), items, 1234);
  const auto b = run(sheet(23, 40, 0.25f), items, 1234);
  ASSERT_EQ(a.sheets.size(), b.sheets.size());
  EXPECT_EQ(a.score, b.score);
  for (std::size_t s = 0; s < a.sheets.size(); ++s) {
    ASSERT_EQ(a.sheets[s].items.size(), b.sheets[s].items.size());
    for (std::size_t k = 0; k < a.sheets[s].items.size(); ++k) {
      EXPECT_EQ(a.sheets[s].items[k].id, b.sheets[s].items[k].id);
      // Compared exactly, without a tolerance: the same seed must repeat the same arithmetic, not
      // just a similar layout.
      EXPECT_EQ(a.sheets[s].items[k].x_in, b.sheets[s].items[k].x_in);
      EXPECT_EQ(a.sheets[s].items[k].y_in, b.sheets[s].items[k].y_in);
    }
  }
}

TEST(NestingLayout, ConcurrentRunsShareTheProcessEngine) {
  std::vector<NestItem> items;
  for (int i = 0; i < 6; ++i) items.push_back(item("c" + std::to_string(i), 2.0f + i, 3, 3));
  const NestingLayout layout = sheet(23, 30, 0.25f);
  // Sized before the threads start, so the references they hold stay valid and each thread writes
  // only its own element.
  std::vector<NestLayoutResult> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // This overload takes no generator, so the runs are not compared with one another; each has to
    // be sound by itself.
    threads.emplace_back([&layout, &items, &r] { r = layout.compute_nesting_layout(items); });
  }
  // All threads must be joined before the results are read, and before a joinable std::thread is
  // destroyed, which would end the program.
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_TRUE(qelvo_test::check_box_layout(r, copy_ids(items), {23, 30, 0.25}).empty());
  }
}

// Random nests of mixed sizes, with and without a gap: every layout must be sound.
TEST(NestingLayout, RandomNestsKeepTheGapAndLoseNoCopy) {
  std::mt19937 gen(20261213);
  for (int round = 0; round < 60; ++round) {
    // Sides stay at or below 14 in, under the narrowest film of 15.5 and the shortest length of
    // 16, so every copy fits an empty sheet.
    std::uniform_real_distribution<float> size(0.3f, 14.0f);
    std::uniform_int_distribution<int> qty(1, 6);
    std::vector<NestItem> items;
    const int sources = 1 + round % 9;
    for (int i = 0; i < sources; ++i) {
      // Drawn one after the other: the order of a call's arguments is not fixed, and the same
      // seed must give the same items with every compiler.
      const float w = size(gen);
      const float h = size(gen);
      const int copies = qty(gen);
      items.push_back(item("r" + std::to_string(i), w, h, copies));
    }
    // Rounds divisible by 3 or by 5 run without a gap; the others use 0.125 to 0.5 in. The film
    // alternates between 23 and 15.5 in, and the short length of 16 goes with the wide film only.
    const float gap = (round % 3 == 0) ? 0.0f : 0.125f * static_cast<float>(round % 5);
    const float width = (round % 2 == 0) ? 23.0f : 15.5f;
    const float length = (round % 4 == 0) ? 16.0f : 60.0f;
    const auto result = run(sheet(width, length, gap), items, 1000 + round);
    const auto problems =
        qelvo_test::check_box_layout(result, copy_ids(items), {width, length, gap});
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << "round " << round << ": " << problems.front();
  }
}

}  // namespace
}  // namespace ryn
