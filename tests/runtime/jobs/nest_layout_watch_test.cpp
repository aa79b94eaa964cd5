#include "runtime/jobs/nest_layout_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace ryn::gui::runtime {
namespace {

NestProgress progress(std::uint64_t placed, std::uint64_t pairs_done, std::uint64_t pairs,
                      double best, bool rectangles, std::uint64_t sheets = 1,
                      std::uint64_t left_off = 0) {
  NestProgress p;
  p.copies = 150;
  p.placed = placed;
  p.outline_pairs_done = pairs_done;
  p.outline_pairs = pairs;
  p.best_length_in = best;
  p.best_sheets = sheets;
  p.best_left_off = left_off;
  p.best_is_rectangles = rectangles;
  return p;
}

// The words a RIP job's row shows while its contour nest searches.
TEST(NestProgressText, RowWords) {
  const struct {
    NestProgress progress;
    DisplayUnits units;
    std::string text;
  } cases[] = {
      {progress(0, 0, 0, -1, false), DisplayUnits::in, "Nesting: placed 0 of 150"},
      {progress(0, 4210, 11325, 22.671, true), DisplayUnits::in,
       "Nesting: placed 0 of 150, best length 22.671 in (rectangles), outline pairs 4210 of 11325"},
      {progress(87, 11325, 11325, 21.234, false), DisplayUnits::in,
       "Nesting: placed 87 of 150, best length 21.234 in"},
      {progress(150, 0, 0, 21.234, false), DisplayUnits::cm,
       "Nesting: placed 150 of 150, best length 53.93 cm"},
      {progress(3, 0, 0, 130.5, false, 2, 4), DisplayUnits::mm,
       "Nesting: placed 3 of 150, best length 3314.7 mm on 2 sheets, 4 left off"},
  };
  for (const auto& c : cases) EXPECT_EQ(nest_progress_text(c.progress, c.units), c.text);
}

// The share the row's state shows: the outline pairs while they are made, then the copies
// placed; never 100 while the search runs.
TEST(NestProgressText, Percent) {
  EXPECT_EQ(nest_progress_percent(progress(0, 0, 0, -1, false)), 0);
  EXPECT_EQ(nest_progress_percent(progress(0, 4210, 11325, 22.671, true)), 37);
  EXPECT_EQ(nest_progress_percent(progress(87, 11325, 11325, 21.234, false)), 58);
  EXPECT_EQ(nest_progress_percent(progress(150, 0, 0, 21.234, false)), 99);
  NestProgress none;
  EXPECT_EQ(nest_progress_percent(none), 0);
}

// The watch hands the layout its progress, stop and cancel; the stop only where the nest's
// search can end early.
TEST(NestLayoutWatch, AttachesToTheRequest) {
  NestLayoutWatch watch(true);
  NestLayoutRequest request;
  watch.attach(request);
  EXPECT_FALSE(watch.last().has_value());
  request.progress(progress(5, 0, 0, 9.0, true));
  ASSERT_TRUE(watch.last().has_value());
  EXPECT_EQ(watch.last()->placed, 5u);
  EXPECT_FALSE(request.stop());
  watch.stop();
  EXPECT_TRUE(request.stop());
  EXPECT_FALSE(request.cancel());
  watch.cancel();
  EXPECT_TRUE(request.cancel());

  NestLayoutWatch grouped(false);
  NestLayoutRequest rows;
  grouped.attach(rows);
  EXPECT_FALSE(static_cast<bool>(rows.stop));
  EXPECT_TRUE(static_cast<bool>(rows.cancel));
}

}  // namespace
}  // namespace ryn::gui::runtime
