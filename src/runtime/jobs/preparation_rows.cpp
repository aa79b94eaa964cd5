/*
 * Builds and parses the ids of nested rows, and edits the flat list by them. The move runs in two
 * halves: it first indexes the list, checks it and works out the new ids by position without
 * touching a row, then builds a second list and swaps it in. Any failure therefore returns with
 * the caller's list as it was. The id helpers carry the grammar for both halves: a file keeps its
 * source id inside its nested id, so moving it to another nest replaces only the part before it.
 */
#include "runtime/jobs/preparation_rows.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ryn::gui::runtime {

namespace {

constexpr std::string_view kNestPrefix = "nest:";

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool is_nest_member_kind(const std::string& kind) { return kind == "nest" || kind == "nest_file"; }

// Starts from a fresh result, so id changes gathered before a late failure never reach the caller.
PreparationMoveResult move_failure(std::string text) {
  PreparationMoveResult result;
  result.error = std::move(text);
  return result;
}

}  // namespace

std::string make_nest_row_id(const std::string& nest_number) {
  return std::string(kNestPrefix) + nest_number;
}

std::string make_nest_file_row_id(const std::string& nest_number, const std::string& file_id) {
  return "nestfile:" + nest_number + ":" + file_id;
}

// A bare "nest:" counts as no number, so callers need only test for empty to reject both a foreign
// id and an unfinished one.
std::string nest_number_of_id(const std::string& row_id) {
  if (row_id.size() <= kNestPrefix.size() || row_id.compare(0, kNestPrefix.size(), kNestPrefix)) {
    return {};
  }
  return row_id.substr(kNestPrefix.size());
}

std::string strip_nest_prefix(const std::string& row_id) {
  std::string number = nest_number_of_id(row_id);
  return number.empty() ? row_id : number;
}

// The prefix ends in a colon, so a row of nest 12 does not pass for one of nest 1: "nestfile:1:"
// does not begin "nestfile:12:file:7". With parent "nest:12" that id gives "file:7".
std::string source_id_of_nested_row(const qtui::PreparationRow& row) {
  const std::string number = nest_number_of_id(row.parent_id);
  if (number.empty()) return {};
  const std::string prefix = make_nest_file_row_id(number, "");
  if (!starts_with(row.id, prefix)) return {};
  return row.id.substr(prefix.size());
}

std::string source_id_of_nest_file(const std::string& row_id, const std::string& nest_id) {
  // Read in place: every nest file without metadata of its own is looked up through it, at every
  // look at the list.
  constexpr std::string_view kFilePrefix = "nestfile:";
  // The nest may be given as "nest:12" or as plain "12"; both compare as "12".
  std::string_view number = nest_id;
  if (number.size() > kNestPrefix.size() && number.substr(0, kNestPrefix.size()) == kNestPrefix) {
    number.remove_prefix(kNestPrefix.size());
  }
  const std::string_view id = row_id;
  // Offset where the source id begins, the 1 being the colon after the number. For
  // "nestfile:12:file:7" it is 9 + 2 + 1 = 12, which leaves "file:7".
  const std::size_t source = kFilePrefix.size() + number.size() + 1;
  // The length test must come first: it keeps the read of id[source - 1] inside the string.
  if (id.size() < source || id.substr(0, kFilePrefix.size()) != kFilePrefix ||
      id.substr(kFilePrefix.size(), number.size()) != number || id[source - 1] != ':') {
    return row_id;
  }
  return std::string(id.substr(source));
}

bool normalize_preparation_row_order(std::vector<qtui::PreparationRow>& rows) {
  bool other_seen = false;
  bool out_of_order = false;
  // One nest row found after a row of another kind settles it, so a list already in order costs a
  // single read-only pass.
  for (const qtui::PreparationRow& row : rows) {
    if (!is_nest_member_kind(row.kind)) {
      other_seen = true;
    } else if (other_seen) {
      out_of_order = true;
      break;
    }
  }
  if (!out_of_order) return false;
  // Stable, so members that followed their nest still do: file, nest, member becomes nest, member,
  // file. Members that stood apart from their nest are not gathered to it.
  std::stable_partition(rows.begin(), rows.end(), [](const qtui::PreparationRow& row) {
    return is_nest_member_kind(row.kind);
  });
  return true;
}

PreparationMoveResult move_preparation_rows(std::vector<qtui::PreparationRow>& rows,
                                            const std::vector<std::string>& ids,
                                            const std::string& target) {
  // 1. Index the list.
  std::unordered_map<std::string, std::size_t> position;
  // Filled in list order, so each group's positions ascend; the contiguity check relies on that. A
  // nest without members has no entry here.
  std::unordered_map<std::string, std::vector<std::size_t>> members;  // parent id -> positions
  position.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const qtui::PreparationRow& row = rows[i];
    if (row.id.empty()) return move_failure("Preparation row has an empty ID.");
    if (!position.emplace(row.id, i).second) {
      return move_failure("Preparation rows contain duplicate ID: " + row.id);
    }
    if (row.kind == "nest_file") members[row.parent_id].push_back(i);
  }

  // 2. The target.
  const auto target_it = position.find(target);
  if (target_it == position.end()) return move_failure("Target nest is missing: " + target);
  const std::size_t target_pos = target_it->second;
  if (rows[target_pos].kind != "nest") return move_failure("Target row is not a nest: " + target);
  const std::string target_number = nest_number_of_id(target);
  if (target_number.empty()) return move_failure("Target nest has an invalid ID: " + target);

  // 3. Every row against the grammar.
  for (const qtui::PreparationRow& row : rows) {
    if (row.kind == "nest") {
      if (nest_number_of_id(row.id).empty()) {
        return move_failure("Nest row has an invalid ID: " + row.id);
      }
    } else if (row.kind == "nest_file") {
      const auto parent = position.find(row.parent_id);
      if (parent == position.end() || rows[parent->second].kind != "nest") {
        return move_failure("Nested row has a missing or invalid parent: " + row.id);
      }
      // Checked for the whole list, not just the requested rows. The size test also refuses an id
      // that stops at the prefix, with no source id after it.
      const std::string prefix = make_nest_file_row_id(nest_number_of_id(row.parent_id), "");
      if (row.id.size() <= prefix.size() || !starts_with(row.id, prefix)) {
        return move_failure("Nested row has an invalid ID for its parent: " + row.id);
      }
    }
  }

  // 4. Members follow their nest contiguously.
  for (const qtui::PreparationRow& row : rows) {
    const auto group = members.find(row.id);
    if (row.kind != "nest" || group == members.end()) continue;
    const std::size_t parent_pos = position[row.id];
    for (std::size_t k = 0; k < group->second.size(); ++k) {
      // Member k must stand k + 1 places after its nest: a nest at 4 with three members needs them
      // at 5, 6 and 7.
      if (group->second[k] != parent_pos + 1 + k) {
        return move_failure("Nested rows are not contiguous for parent: " + row.id);
      }
    }
  }

  // 5. Resolve the request.
  std::vector<char> moving(rows.size(), 0);
  std::unordered_set<std::string> moved_nests;
  for (const std::string& id : ids) {
    const auto it = position.find(id);
    if (it == position.end()) return move_failure("Selected preparation row is missing: " + id);
    const qtui::PreparationRow& row = rows[it->second];
    if (row.kind != "file" && row.kind != "nest_file" && row.kind != "nest") {
      return move_failure("Selected preparation row has unsupported kind: " + id);
    }
    if (row.kind == "file" && !starts_with(row.id, "file:")) {
      return move_failure("File row has an invalid ID: " + id);
    }
    // The target and its own members stay put, so naming them is harmless and the target can never
    // be marked for removal.
    if (id == target || (row.kind == "nest_file" && row.parent_id == target)) continue;
    if (row.kind == "nest") {
      // Noted even when the nest has no members: it then disappears though no row moves.
      moved_nests.insert(row.id);
      const auto group = members.find(row.id);
      if (group != members.end()) {
        for (std::size_t member : group->second) moving[member] = 1;
      }
    } else {
      moving[it->second] = 1;
    }
  }

  // 6. New ids.
  PreparationMoveResult result;
  std::vector<std::size_t> moved_positions;
  std::unordered_set<std::string> new_ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!moving[i]) continue;
    const qtui::PreparationRow& row = rows[i];
    const std::string source = row.kind == "file" ? row.id : source_id_of_nested_row(row);
    if (source.empty()) return move_failure("Cannot derive source ID for row: " + row.id);
    std::string new_id = make_nest_file_row_id(target_number, source);
    const auto existing = position.find(new_id);
    // Two clashes are refused: with a row that stays, and between two moving rows. Moving
    // nestfile:1:file:7 and nestfile:2:file:7 into nest:3 would make nestfile:3:file:7 twice.
    if ((existing != position.end() && !moving[existing->second]) ||
        !new_ids.insert(new_id).second) {
      return move_failure("Moving rows would create duplicate ID: " + new_id);
    }
    // Grows in step with id_changes; entry k of both describes the same row when the copies are
    // made.
    moved_positions.push_back(i);
    result.id_changes.emplace_back(row.id, std::move(new_id));
  }

  // 7. Nests that disappear: emptied by the move, or moved themselves.
  std::vector<char> removed(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const qtui::PreparationRow& row = rows[i];
    if (row.kind != "nest") continue;
    bool remove = moved_nests.count(row.id) != 0;
    const auto group = members.find(row.id);
    if (!remove && group != members.end()) {
      // A nest that was already empty has no group, so it stays unless it was named in the
      // request.
      remove = std::all_of(group->second.begin(), group->second.end(),
                           [&](std::size_t member) { return moving[member] != 0; });
    }
    if (remove) {
      removed[i] = 1;
      result.removed_nest_ids.push_back(row.id);
    }
  }

  // 8. Nothing to do.
  if (moved_positions.empty() && result.removed_nest_ids.empty()) return {};

  // 9. Build the new list; the moved copies follow the target's last member.
  std::size_t insert_after = target_pos;
  while (insert_after + 1 < rows.size() && rows[insert_after + 1].kind == "nest_file" &&
         rows[insert_after + 1].parent_id == target) {
    ++insert_after;
  }
  std::vector<qtui::PreparationRow> moved_rows;
  moved_rows.reserve(moved_positions.size());
  for (std::size_t k = 0; k < moved_positions.size(); ++k) {
    // Copied while the list is still whole; the loop further down moves rows out of it.
    qtui::PreparationRow copy = rows[moved_positions[k]];
    copy.id = result.id_changes[k].second;
    copy.parent_id = target;
    copy.kind = "nest_file";
    copy.multi_copy = false;
    copy.edit_single_copy_active = false;
    moved_rows.push_back(std::move(copy));
  }
  std::vector<qtui::PreparationRow> next;
  // Moved rows leave and return, so only the removed nests shrink the list. Moving nest:2 (one
  // member) and file:5 into nest:1 (one member) turns 5 rows into 4: nest:1, its old member, then
  // the two moved ones.
  next.reserve(rows.size() - result.removed_nest_ids.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!moving[i] && !removed[i]) next.push_back(std::move(rows[i]));
    if (i == insert_after) {
      for (qtui::PreparationRow& row : moved_rows) next.push_back(std::move(row));
    }
  }
  rows = std::move(next);

  // 10.
  result.changed = true;
  // Counts files only; a nest that went with them appears in removed_nest_ids instead.
  result.moved_count = moved_positions.size();
  return result;
}

}  // namespace ryn::gui::runtime
