/*
 * Builds the old-to-new id map and applies it to single ids, id sets and maps of text sets. Each
 * id is looked up once, so with a to b and b to c, a becomes b, not c.
 */
#include "runtime/jobs/row_state_rekey.h"

namespace ryn::gui::runtime {

RowIdMap make_row_id_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  RowIdMap ids;
  for (const auto& [old_id, new_id] : pairs) {
    if (old_id.empty() || new_id.empty() || old_id == new_id) continue;
    ids[old_id] = new_id;
  }
  return ids;
}

const std::string& rekeyed_row_id(const RowIdMap& ids, const std::string& id) {
  const auto found = ids.find(id);
  return found != ids.end() ? found->second : id;
}

void rekey_row_id(std::string& id, const RowIdMap& ids) {
  const auto found = ids.find(id);
  if (found != ids.end()) id = found->second;
}

void rekey_row_id_set(std::set<std::string>& set, const RowIdMap& ids) {
  std::vector<std::string> added;
  // With a to b and b to c on the set {a, b}, inserting inside this loop would leave only c;
  // collecting first gives {b, c}.
  for (const auto& [old_id, new_id] : ids) {
    if (set.erase(old_id) != 0) added.push_back(new_id);
  }
  set.insert(added.begin(), added.end());
}

std::string row_id_of_line_key(const std::string& key) { return key.substr(0, key.find('\n')); }

void rekey_row_text_sets(std::map<std::string, std::set<std::string>>& map, const RowIdMap& ids) {
  std::vector<std::pair<std::string, std::set<std::string>>> moved;
  for (const auto& [old_id, new_id] : ids) {
    auto found = map.find(old_id);
    if (found == map.end()) continue;
    moved.emplace_back(new_id, std::move(found->second));
    map.erase(found);
  }
  // Merging keeps the texts already stored under the new id; a text in both sets stays once.
  for (auto& [new_id, texts] : moved) map[new_id].merge(texts);
}

}  // namespace ryn::gui::runtime
