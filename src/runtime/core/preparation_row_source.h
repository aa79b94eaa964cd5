#pragma once

// The file a preparation row stands for: the source its previews, thumbnail and RIP read (its
// thumbnail path), or, for a row that has none yet, the path its subtitle shows.

#include <string>

#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

inline const std::string& preparation_row_source_path(const qtui::PreparationRow& row) {
  return row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
}

}  // namespace ryn::gui::runtime
