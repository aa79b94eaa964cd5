#pragma once

// The sheet width the nest, the RIP and their previews lay out in, and how one item goes onto it.

namespace ryn {

struct JobSettings;

// The job's sheet width, and 0.01 inch for a smaller width or one that is not a number.
float layout_sheet_width_in(const JobSettings& job);

// How one item of `width_in` x `height_in` goes onto a sheet `sheet_width_in` wide, within the
// 0.01 inch the nest allows: as it is; turned a quarter (wider than the sheet, but not its
// height); or not at all (wider than the sheet either way round). Sizes that are not positive
// numbers, and a sheet width that is not, count as fitting: there is nothing to measure.
enum class SheetItemFit { as_is, turned, too_wide };
SheetItemFit sheet_item_fit(double width_in, double height_in, double sheet_width_in);

}  // namespace ryn
