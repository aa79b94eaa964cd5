#pragma once

// Small pure helpers over selections: what a preparation-row selection stands for, the printer
// files of a RIP-output selection, the Save RIP Output dialog's default suffix and a row's
// print-size text. GUI thread; none changes state.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/preparation_row.h"
#include "runtime/core/runtime_records.h"

namespace ryn::gui::runtime {

struct PreparationSelectionSummary {
  std::set<std::string> selected_ids;
  std::string nest_id;
  std::string nest_file_id;
  bool has_nest_file_rows = false;
};

// Unknown ids are ignored; a nest file whose nest is selected too is represented by the nest.
PreparationSelectionSummary summarize_preparation_selection(
    const std::vector<qtui::PreparationRow>& rows, const std::vector<std::string>& ids);

// The non-empty output paths of the given outputs (already reduced to their top-level
// selection), each once, in first-occurrence order; unknown ids contribute nothing.
std::vector<std::string> collect_output_paths_of(
    const std::vector<std::string>& top_level_ids,
    const std::map<std::string, RipOutputRecord>& records);

// The file name's extension without its leading dots; "prt" without one.
std::string save_dialog_suffix_for_path(const std::string& path);

// The size in the display units with their default decimals ("12.50 x 3.00 in").
std::string format_print_size_text(double width_in, double height_in,
                                   const std::string& display_units);

}  // namespace ryn::gui::runtime
