#pragma once

// Many rows of the preparation list found by id at once. find_row remembers where it found a row,
// but a row it has not found yet costs a walk of the list: asked for each row of an import that
// added 100,000, that is a walk per row, the square of the list. Here the ids are looked up in
// one walk.

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

inline constexpr std::size_t kRowNotListed = static_cast<std::size_t>(-1);

// The place in `rows` of each id of `ids`, in the order of `ids`; kRowNotListed for an id the list
// does not hold. The walk goes from the list's end and stops when every id is found: an import's
// rows are the last, so finding them costs as many steps as they are.
std::vector<std::size_t> preparation_row_places(const std::vector<qtui::PreparationRow>& rows,
                                                const std::vector<std::string>& ids);

}  // namespace ryn::gui::runtime
