/*
 * Checks how sheet_item_fit places an item on a sheet of a given width: as it is, turned, or too
 * wide either way.
 */
#include <gtest/gtest.h>

#include <limits>

#include "settings/sheet_width.h"

namespace {

using ryn::SheetItemFit;

TEST(SheetItemFit, AnItemGoesOnTheSheetAsItIsTurnedOrNotAtAll) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double width, height, sheet;
    SheetItemFit fit;
  };
  // Width is tried first, then height. At 24 x 23.01 on 23 the width fails but the height is
  // within the 0.01 tolerance, so the item is turned; 23.02 is too wide. Sizes that are zero or
  // not finite give as_is.
  const Case cases[] = {
      {10.0, 30.0, 23.0, SheetItemFit::as_is},
      {23.01, 30.0, 23.0, SheetItemFit::as_is},  // within the nest's 0.01 in
      {24.0, 10.0, 23.0, SheetItemFit::turned},
      {27.51, 6.10, 22.0, SheetItemFit::turned},
      {24.0, 23.01, 23.0, SheetItemFit::turned},
      {24.0, 23.02, 23.0, SheetItemFit::too_wide},
      {24.0, 24.0, 23.0, SheetItemFit::too_wide},
      // Nothing to measure.
      {kNan, 30.0, 23.0, SheetItemFit::as_is},
      {30.0, kInf, 23.0, SheetItemFit::as_is},
      {30.0, 30.0, 0.0, SheetItemFit::as_is},
      {0.0, 30.0, 23.0, SheetItemFit::as_is},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ryn::sheet_item_fit(c.width, c.height, c.sheet), c.fit)
        << c.width << " x " << c.height << " on " << c.sheet;
  }
}

}  // namespace
