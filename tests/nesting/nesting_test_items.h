#pragma once

// Small builders of the nesting tests' inputs and expected placements.

#include <string>
#include <utility>

#include "nesting/nesting_layout.h"
#include "nesting/sheet_layout.h"

namespace ryn::nesting_test {

// An item placed at (x, y) inches with a w x h inch box.
inline SheetItem placed(std::string id, float x, float y, float w, float h) {
  SheetItem it;
  it.id = std::move(id);
  it.x_in = x;
  it.y_in = y;
  it.width_in = w;
  it.height_in = h;
  return it;
}

// A film `width` inches wide and at most `length` inches long per sheet.
inline NestingLayout sheet(float width, float length, float gap = 0.0f, int max_sheets = 40) {
  NestingLayout layout;
  layout.usable_width = width;
  layout.max_length = length;
  layout.gap = gap;
  layout.max_sheets = max_sheets;
  return layout;
}

}  // namespace ryn::nesting_test
