/*
 * Works out from the service's row list and runtime state which rows show and what the selection
 * refers to. The snapshot and the effective selection share one visibility rule, visible, and an
 * index of the nests made for each call. That index holds views and pointers into the service's
 * rows, so the list must not change while it is in use. The focus, single selection and matching
 * functions go by id and kind alone and do not ask whether a row shows. The text and file helpers
 * at the end read no service state.
 */
#include "runtime/core/preparation_selection.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/display_units.h"
#include "core/platform_paths.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

namespace {

// Keys are the ids of the service's rows, which outlive the index.
using RowIndex = std::unordered_map<std::string_view, const qtui::PreparationRow*>;

// The nests by id (the first of an id): what a nest's file needs to know whether it shows. A
// list of thousands of files has a few nests: an index of every row, made at every snapshot,
// was a hash and an allocation per row.
RowIndex index_nests(const ProductQtRuntimeService& service) {
  RowIndex index;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest") index.emplace(row.id, &row);
  }
  return index;
}

const qtui::PreparationRow* lookup(const RowIndex& index, const std::string& id) {
  const auto it = index.find(std::string_view(id));
  return it == index.end() ? nullptr : it->second;
}

bool visible(const ProductQtRuntimeService& service, const RowIndex& index,
             const qtui::PreparationRow& row) {
  if (service.row_locked_by_rip(row)) return false;
  if (row.kind != "nest_file") return true;
  const qtui::PreparationRow* parent = lookup(index, row.parent_id);
  // A file whose parent id names no nest row is hidden, as if its nest were closed.
  return parent != nullptr && parent->kind == "nest" && parent->expanded &&
         !service.row_locked_by_rip(*parent);
}

}  // namespace

bool preparation_row_visible(const ProductQtRuntimeService& service,
                             const qtui::PreparationRow& row) {
  // Indexes the nests of the whole list to answer for one row; to test many rows, share one index
  // as snapshot_preparation_rows does.
  return visible(service, index_nests(service), row);
}

std::vector<qtui::PreparationRow> snapshot_preparation_rows(
    const ProductQtRuntimeService& service) {
  // Only a nest's file looks its nest up.
  const bool nest_files =
      std::any_of(service.preparation_rows.begin(), service.preparation_rows.end(),
                  [](const qtui::PreparationRow& row) { return row.kind == "nest_file"; });
  const RowIndex index = nest_files ? index_nests(service) : RowIndex();
  std::vector<qtui::PreparationRow> rows;
  rows.reserve(service.preparation_rows.size());
  // A nest's files follow one another: whether the last one's nest shows serves the next of the
  // same nest (a closed nest of thousands of pages was a look-up of its id per page).
  const std::string* shown_of = nullptr;
  bool nest_shown = false;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    // Only the file's own hold is left to test here, since nest_shown already answers for the
    // nest. With three files in a row from one nest, the first looks the nest up and the other two
    // reuse the answer.
    if (row.kind == "nest_file" && shown_of != nullptr && *shown_of == row.parent_id) {
      if (nest_shown && !service.row_locked_by_rip(row)) rows.push_back(row);
      continue;
    }
    const bool shows = visible(service, index, row);
    if (row.kind == "nest_file") {
      shown_of = &row.parent_id;
      const qtui::PreparationRow* parent = lookup(index, row.parent_id);
      // Worked out apart from shows: the first file may be held by RIP itself while its nest
      // shows, and its siblings must not be hidden for that.
      nest_shown = parent != nullptr && parent->kind == "nest" && parent->expanded && !service.row_locked_by_rip(*parent);
    }
    if (shows) rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> effective_preparation_selection(const ProductQtRuntimeService& service) {
  // Leaves before the nests are indexed, so an empty selection costs no walk of the list.
  if (service.runtime_state.selected_preparation_ids.empty()) return {};
  const RowIndex nests = index_nests(service);
  std::vector<std::string> ids;
  std::set<std::string> taken;
  const auto append = [&](const std::string& id) {
    // The set decides whether an id is new and the vector keeps the order in which ids were first
    // added.
    if (!id.empty() && taken.insert(id).second) ids.push_back(id);
  };
  for (const std::string& id : service.runtime_state.selected_preparation_ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr) continue;
    if (visible(service, nests, *row)) {
      append(row->id);
    } else if (row->kind == "nest_file") {
      // Hidden files of one nest fold into a single entry: two selected files of a collapsed nest
      // add the nest's id once, where the first of them stood. A hidden row of another kind adds
      // nothing.
      const qtui::PreparationRow* parent = lookup(nests, row->parent_id);
      if (parent != nullptr && parent->kind == "nest") append(parent->id);
    }
  }
  return ids;
}

const qtui::PreparationRow* selected_nest_row(const ProductQtRuntimeService& service) {
  const ProductGuiRuntimeState& state = service.runtime_state;
  if (!state.selected_nest_file_id.empty()) {
    const qtui::PreparationRow* row = service.find_row(state.selected_nest_file_id);
    // The stored id counts only while it still names a row of the right kind; otherwise the search
    // falls through to the next candidate.
    if (row != nullptr && row->kind == "nest_file") return row;
  }
  if (!state.selected_nest_id.empty()) {
    const qtui::PreparationRow* row = service.find_row(state.selected_nest_id);
    if (row != nullptr && row->kind == "nest") return row;
  }
  if (state.selected_preparation_ids.empty()) return nullptr;
  for (const std::string& id : state.selected_preparation_ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row != nullptr && row->kind == "nest") return row;
  }
  // No nest is among the selected rows, so the first id that is still listed gives the row,
  // whatever its kind.
  for (const std::string& id : state.selected_preparation_ids) {
    if (const qtui::PreparationRow* row = service.find_row(id)) return row;
  }
  return nullptr;
}

void select_single_preparation_row(ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return;
  // Both stay empty for a plain file row, so the new selection names no nest with it.
  std::string nest_id;
  std::string nest_file_id;
  if (row->kind == "nest") {
    nest_id = row->id;
  } else if (row->kind == "nest_file") {
    nest_id = row->parent_id;
    nest_file_id = row->id;
  }
  service.runtime_state.set_selection({row->id}, std::move(nest_id), std::move(nest_file_id),
                                      false);
  service.runtime_state.clear_selection_request();
}

std::vector<std::string> preparation_rows_matching(const ProductQtRuntimeService& service,
                                                   const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<std::string> matched;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if ((row.kind == "nest" || row.kind == "file") && wanted.count(row.id) != 0) {
      matched.push_back(row.id);
    }
  }
  // Nest files matter only when no nest or file row matched: the ids file:1 and nestfile:2:1
  // together give just file:1 if that row is listed.
  if (!matched.empty()) return matched;
  std::set<std::string> taken;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    // The insert stands last in the condition, so a nest is marked as taken only by a file that
    // was asked for, and several such files give their nest once.
    if (row.kind == "nest_file" && wanted.count(row.id) != 0 && taken.insert(row.parent_id).second) {
      matched.push_back(row.parent_id);
    }
  }
  return matched;
}

std::string nest_sheet_summary_text(const std::vector<Sheet>& sheets, double sheet_width_in,
                                    const std::string& display_units) {
  if (sheets.empty()) return {};
  // An infinite, NaN or negative width becomes 0 and so ends in the empty text below, never in the
  // formatted size.
  const double width =
      std::isfinite(sheet_width_in) && sheet_width_in > 0.0 ? sheet_width_in : 0.0;
  double longest = 0.0;
  double total = 0.0;
  for (const Sheet& sheet : sheets) {
    const double length = sheet.length_in;
    if (!std::isfinite(length) || length <= 0.0) continue;
    longest = std::max(longest, length);
    total += length;
  }
  // A longest of 0 means that no sheet had a finite, positive length.
  if (width <= 0.0 || longest <= 0.0) return {};
  const DisplayUnits units = parse_display_units(display_units);
  // Two sheets of 10 and 5.5 inches are shown with a length of 15.5 inches in the display units,
  // followed by the sheet count.
  const double length = sheets.size() == 1 ? static_cast<double>(sheets.front().length_in) : total;
  std::string text = format_size_for_display(width, length, units, default_display_decimals(units));
  if (sheets.size() > 1) text += " | " + std::to_string(sheets.size()) + " sheets";
  return text;
}

std::string file_name_utf8(const std::string& path) {
  // Building or converting a path can throw, from a failed encoding conversion or allocation; the
  // caller then gets an empty name instead of an exception.
  try {
    const std::filesystem::path name = std::filesystem::path(path).filename();
    return name.string();
  } catch (...) {
    return {};
  }
}

bool user_config_file_exists(const std::string& app_folder, const std::string& file_name) {
  const AppPathResult path = config_file_path(app_folder, file_name);
  if (!path.ok || path.path.empty()) return false;
  std::error_code error;
  // symlink_status does not follow a link, so a link whose target is gone still counts as an
  // entry. The error_code overload reports a failed query through error, and that reads as not
  // existing.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path.path, error);
  return !error && status.type() != std::filesystem::file_type::not_found &&
         status.type() != std::filesystem::file_type::none &&
         status.type() != std::filesystem::file_type::unknown;
}

}  // namespace ryn::gui::runtime
