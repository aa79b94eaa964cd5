#pragma once

// The preparation list's id grammar and nest structure. The list is flat: a "nest" row is
// followed at once by its "nest_file" members, whose ids are "nestfile:" + nest number + ":" +
// the id the file had at the top level. These are pure functions of the list they are given.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

// What move_preparation_rows did. On failure only `error` is set and the list is untouched.
struct PreparationMoveResult {
  bool changed = false;
  std::uint64_t moved_count = 0;
  std::vector<std::pair<std::string, std::string>> id_changes;  // (old, new), list order
  std::vector<std::string> removed_nest_ids;                    // list order
  std::string error;
};

std::string make_nest_row_id(const std::string& nest_number);
std::string make_nest_file_row_id(const std::string& nest_number, const std::string& file_id);

// "nest:12" -> "12"; empty unless the id starts with "nest:" and has text after it.
std::string nest_number_of_id(const std::string& row_id);
// The id without a leading "nest:" (same test); otherwise the id unchanged.
std::string strip_nest_prefix(const std::string& row_id);
// The source id of a "nest_file" row; empty when its parent or id does not fit the grammar.
std::string source_id_of_nested_row(const qtui::PreparationRow& row);
// The part of `row_id` after "nestfile:" + strip_nest_prefix(nest_id) + ":"; else row_id.
std::string source_id_of_nest_file(const std::string& row_id, const std::string& nest_id);

// Moves every nest and nest member before the other rows (both groups keep their order);
// true when the list was out of that order.
bool normalize_preparation_row_order(std::vector<qtui::PreparationRow>& rows);

// Moves the rows named by `ids` (a nest stands for all its members) into the nest `target`,
// after its current members. Validates the whole list first; all or nothing.
PreparationMoveResult move_preparation_rows(std::vector<qtui::PreparationRow>& rows,
                                            const std::vector<std::string>& ids,
                                            const std::string& target);

}  // namespace ryn::gui::runtime
