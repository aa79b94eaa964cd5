/*
 * Resolves a batch of ids by hashing them once and walking the rows backwards, so the cost is one
 * pass and not a search per id.
 */
#include "runtime/core/preparation_row_lookup.h"

#include <string_view>
#include <unordered_map>

namespace ryn::gui::runtime {

std::vector<std::size_t> preparation_row_places(const std::vector<qtui::PreparationRow>& rows,
                                                const std::vector<std::string>& ids) {
  std::vector<std::size_t> places(ids.size(), kRowNotListed);
  // Each id once, with the positions in `ids` that ask for it.
  std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
  wanted.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) wanted[ids[i]].push_back(i);
  std::size_t left = wanted.size();
  for (std::size_t place = rows.size(); place-- > 0 && left > 0;) {
    const auto it = wanted.find(rows[place].id);
    // A row whose id was already met is skipped: among rows with equal ids the last wins, and left
    // drops once per distinct id.
    if (it == wanted.end() || places[it->second.front()] != kRowNotListed) continue;
    for (const std::size_t asked : it->second) places[asked] = place;
    --left;
  }
  return places;
}

}  // namespace ryn::gui::runtime
