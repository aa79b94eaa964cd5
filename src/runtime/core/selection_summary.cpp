/*
 * Answers questions about selections and paths without changing its inputs. Selection functions
 * look ids up in the rows or records passed in and skip those they do not find, so a stale id does
 * no harm. The two text functions depend only on their arguments.
 */
#include "runtime/core/selection_summary.h"

#include <filesystem>

#include "core/display_units.h"

namespace ryn::gui::runtime {

PreparationSelectionSummary summarize_preparation_selection(
    const std::vector<qtui::PreparationRow>& rows, const std::vector<std::string>& ids) {
  PreparationSelectionSummary summary;
  std::set<std::string> selected_nests;
  std::vector<const qtui::PreparationRow*> nest_files;
  // Nest files are set aside in this pass because their nest may come later in ids. Selecting file
  // A of nest N and then N itself must still give only N.
  for (const std::string& id : ids) {
    const qtui::PreparationRow* found = nullptr;
    for (const qtui::PreparationRow& row : rows) {
      if (row.id == id) {
        found = &row;
        break;
      }
    }
    if (found == nullptr) continue;
    if (found->kind == "nest") {
      summary.selected_ids.insert(id);
      selected_nests.insert(id);
      if (summary.nest_id.empty()) summary.nest_id = id;
    } else if (found->kind == "file") {
      summary.selected_ids.insert(id);
    } else if (found->kind == "nest_file") {
      nest_files.push_back(found);
      // Set even when the nest is selected too and the file is dropped below.
      summary.has_nest_file_rows = true;
    }
  }
  for (const qtui::PreparationRow* row : nest_files) {
    if (selected_nests.count(row->parent_id) != 0) continue;  // its nest stands for it
    summary.selected_ids.insert(row->id);
    // A directly selected nest has already taken nest_id; otherwise the first remaining nest file
    // supplies its parent.
    if (summary.nest_id.empty()) summary.nest_id = row->parent_id;
    if (summary.nest_file_id.empty()) summary.nest_file_id = row->id;
  }
  return summary;
}

std::vector<std::string> collect_output_paths_of(
    const std::vector<std::string>& top_level_ids,
    const std::map<std::string, RipOutputRecord>& records) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const std::string& id : top_level_ids) {
    const auto it = records.find(id);
    if (it == records.end()) continue;
    for (const std::string& path : it->second.output_paths) {
      // The insert doubles as the test: it reports false for a path already taken.
      if (path.empty() || !seen.insert(path).second) continue;
      paths.push_back(path);
    }
  }
  return paths;
}

std::string save_dialog_suffix_for_path(const std::string& path) {
  // The extension of the file name only: a "." in a folder name does not count.
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  // Example: "job" gives "prt" and "a.b.tif" gives "tif". A name ending in a dot, such as "job.",
  // has the extension "." and ends as an empty suffix.
  if (extension.empty()) extension = ".prt";
  const std::size_t first = extension.find_first_not_of('.');
  return first == std::string::npos ? std::string() : extension.substr(first);
}

std::string format_print_size_text(double width_in, double height_in,
                                   const std::string& display_units) {
  const DisplayUnits units = parse_display_units(display_units);
  return format_size_for_display(width_in, height_in, units, default_display_decimals(units));
}

}  // namespace ryn::gui::runtime
