#pragma once

// How per-row state follows a preparation row whose id changes (a file leaving or entering a
// nest). Every store keyed by row id is brought in line by one of the rules below, whatever area
// owns it, so a row keeps its size, effects, crop, previews and queue places under its new id.
//
// Each rule works in two steps, taking out everything under an old id before it puts anything
// under a new id: a change list may hold an id that is both a new id and an old one (a row that
// takes the id another row gives up), and no entry is lost or doubled in either order.
// GUI thread; pure functions of the containers they are given.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hotfolder/hot_folder_intent.h"

namespace ryn::gui::runtime {

// Old id -> new id.
using RowIdMap = std::map<std::string, std::string>;

// Pairs with an empty old or new id, or with equal ids, are skipped; when an old id occurs twice,
// the later pair wins.
RowIdMap make_row_id_map(const std::vector<std::pair<std::string, std::string>>& pairs);

// The new id of `id`, or `id` itself.
const std::string& rekeyed_row_id(const RowIdMap& ids, const std::string& id);
void rekey_row_id(std::string& id, const RowIdMap& ids);

// An id set: an old id leaves, its new id enters.
void rekey_row_id_set(std::set<std::string>& set, const RowIdMap& ids);

// A queue of ids: every element equal to an old id is replaced in place (the order is kept).
template <class Queue>
void rekey_row_id_queue(Queue& queue, const RowIdMap& ids) {
  for (std::string& id : queue) rekey_row_id(id, ids);
}

// A map keyed by row id: the entry under an old id moves to the new id and replaces any entry
// already stored there. `set_row_id(value, new_id)` updates a value that also holds its row id.
template <class Map, class SetRowId>
void rekey_row_map(Map& map, const RowIdMap& ids, SetRowId set_row_id) {
  std::vector<std::pair<std::string, typename Map::mapped_type>> moved;
  for (const auto& [old_id, new_id] : ids) {
    auto found = map.find(old_id);
    if (found == map.end()) continue;
    moved.emplace_back(new_id, std::move(found->second));
    map.erase(found);
  }
  for (auto& [new_id, value] : moved) {
    set_row_id(value, new_id);
    map.insert_or_assign(new_id, std::move(value));
  }
}

template <class Map>
void rekey_row_map(Map& map, const RowIdMap& ids) {
  rekey_row_map(map, ids, [](typename Map::mapped_type&, const std::string&) {});
}

// The row id part of a key made of a row id, a line feed and further text (the whole key when
// it has no line feed).
std::string row_id_of_line_key(const std::string& key);

// A map whose keys are a row id, a line feed and further text: the part before the first line
// feed is replaced when it is an old id; the rest of the key stays.
template <class Map, class SetRowId>
void rekey_line_keyed_map(Map& map, const RowIdMap& ids, SetRowId set_row_id) {
  std::vector<std::pair<std::string, typename Map::mapped_type>> moved;
  for (auto it = map.begin(); it != map.end();) {
    const std::string row_id = row_id_of_line_key(it->first);
    const auto change = ids.find(row_id);
    if (change == ids.end()) {
      ++it;
      continue;
    }
    set_row_id(it->second, change->second);
    moved.emplace_back(change->second + it->first.substr(row_id.size()), std::move(it->second));
    it = map.erase(it);
  }
  for (auto& [key, value] : moved) map.insert_or_assign(std::move(key), std::move(value));
}

template <class Map>
void rekey_line_keyed_map(Map& map, const RowIdMap& ids) {
  rekey_line_keyed_map(map, ids, [](const auto&, const std::string&) {});
}

// A map of text sets: the set under an old id is merged into the set under the new id.
void rekey_row_text_sets(std::map<std::string, std::set<std::string>>& map, const RowIdMap& ids);

// After a move into `target_nest_id`: in the auto-RIP FIFO an intent for a vanished row now names
// the target nest as a nest intent, an intent whose key is already taken by an earlier one is
// dropped, and `keys` becomes the keys of the kept intents; from the second list every intent for
// a vanished row is dropped.
template <class Fifo, class Pending>
void retarget_auto_rip_intents(Fifo& fifo, std::set<std::string>& keys, Pending& pending,
                               const std::set<std::string>& vanished,
                               const std::string& target_nest_id) {
  Fifo kept;
  std::set<std::string> kept_keys;
  for (auto& intent : fifo) {
    if (vanished.count(intent.id) != 0) {
      intent.id = target_nest_id;
      intent.kind = 1;
    }
    if (!kept_keys.insert(hotfolder_intent_key(intent)).second) continue;
    kept.push_back(std::move(intent));
  }
  fifo = std::move(kept);
  keys = std::move(kept_keys);
  Pending still_pending;
  for (auto& intent : pending) {
    if (vanished.count(intent.id) == 0) still_pending.push_back(std::move(intent));
  }
  pending = std::move(still_pending);
}

}  // namespace ryn::gui::runtime
