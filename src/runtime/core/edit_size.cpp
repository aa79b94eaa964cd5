// Edit Size of one file row, or of several at once while each keeps its aspect ratio.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/display_units.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/not_built.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/selection_summary.h"

namespace ryn::gui::runtime {

namespace {

using qtui::CommandResult;

struct GroupSize {
  bool valid = true;
  bool changed = false;
  double width = 0.0;
  double height = 0.0;
};

// The entered value when it is above 0.01 in, else 0.01 in (also for NaN).
double above_minimum(float value) {
  const double v = value;
  return v > 0.01 ? v : 0.01;
}

bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

bool usable_size(double width, double height) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
  return positive_finite(width) && positive_finite(height) && width <= kMax && height <= kMax;
}

// The new size of one row of a group edit from its current size (w, h).
GroupSize group_size(double w, double h, const EditSizeDialogResult& result) {
  GroupSize out;
  if (result.longest_side) {
    const double longest = result.longest_side_in;
    if (!positive_finite(w) || !positive_finite(h) || !std::isfinite(longest) || longest < 0.0) {
      out.valid = false;
      return out;
    }
    if (longest == 0.0) return out;
    const double scale = longest / std::max(w, h);
    out.width = w >= h ? longest : w * scale;
    out.height = w > h ? h * scale : longest;
  } else {
    const double width = result.width_in;
    const double height = result.height_in;
    if (!positive_finite(w) || !positive_finite(h) || !std::isfinite(width) || width < 0.0 ||
        !std::isfinite(height) || height < 0.0 || (width > 0.0 && height > 0.0)) {
      out.valid = false;
      return out;
    }
    if (width == 0.0 && height == 0.0) return out;
    if (width > 0.0) {
      out.width = width;
      out.height = h * width / w;
    } else {
      out.width = w * height / h;
      out.height = height;
    }
  }
  out.valid = usable_size(out.width, out.height);
  out.changed = out.valid;
  return out;
}

}  // namespace

qtui::CommandResult ProductQtRuntimeService::execute_edit_size_plan(
    const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& window) {
  qtui::PreparationRow* target = find_row(plan.target_id);
  if (target == nullptr) {
    return report_command_failure(runtime_state, "Runtime side-effect target is missing.",
                                  "product_gui_runtime.side_effect_target_missing");
  }

  std::vector<std::string> ids = plan.ids;
  const std::set<std::string>& selected = runtime_state.selected_preparation_ids;
  if (ids.empty() && selected.size() > 1 && selected.count(plan.target_id) != 0) {
    ids.assign(selected.begin(), selected.end());
  }
  if (ids.empty()) ids.push_back(plan.target_id);

  std::vector<std::string> rows;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    const qtui::PreparationRow* row = find_row(id);
    if (row == nullptr) {
      return make_failed_result("product_gui_runtime.size_target_missing",
                                "A selected Edit Size target is missing.");
    }
    if (row->kind != "file" && row->kind != "nest_file") {
      return make_failed_result("product_gui_runtime.size_target_unsupported",
                                "Group Edit Size supports selected file rows only.");
    }
    // A size is edited from the file's own: without it the dialog would start from nothing. A
    // file that cannot be read has none, whatever its header claimed.
    if (const auto [w, h] = hooks().print_size_in_for_row(*this, *row);
        !row->source_error.empty() || w <= 0.0 || h <= 0.0) {
      const std::string name = row_display_name_of(row->title, row->id);
      // Said, not just returned: the menu entry and the card's size both lead here.
      return report_command_failure(
          runtime_state,
          row->source_error.empty()
              ? "The print size of " + name + " is not known yet: its file is still being read."
              : "The print size of " + name + " is unknown: its file cannot be read.",
          "product_gui_runtime.size_unknown");
    }
    rows.push_back(id);
  }
  const bool group = rows.size() >= 2;

  const DisplayUnits units = parse_display_units(rip_settings.display_units);
  EditSizeDialogRequest request;
  request.display_units = units;
  request.language = ui_language();
  request.group = group;
  if (!group) {
    const auto [w, h] = hooks().print_size_in_for_row(*this, *target);
    request.title = target->title;
    request.width_in = static_cast<float>(w > 0.01 ? w : 0.01);
    request.height_in = static_cast<float>(h > 0.01 ? h : 0.01);
  }
  // Without the dialog no size can be entered: the command says so instead of a cancel.
  if (!product_gui_runtime_desktop().show_edit_size_dialog) {
    return report_not_available(runtime_state, "show_edit_size_dialog");
  }
  EditSizeDialogResult result;
  if (!run_edit_size_dialog(product_gui_runtime_desktop(), window.native_window_id, request,
                            result)) {
    return qtui::CommandResult{5, "product_gui_runtime.size_cancelled",
                               "Edit size dialog cancelled."};
  }
  const auto size_text = [this](double w, double h) {
    return format_print_size_text(w, h, rip_settings.display_units);
  };

  if (!group) {
    // The row may have moved in the list while the dialog ran; look it up again.
    qtui::PreparationRow* row = find_row(plan.target_id);
    if (row == nullptr) {
      return report_command_failure(runtime_state, "Runtime side-effect target is missing.",
                                    "product_gui_runtime.side_effect_target_missing");
    }
    const double width = above_minimum(result.width_in);
    const double height = above_minimum(result.height_in);
    size_overrides[row->id] = {width, height};
    row->size_text = size_text(width, height);
    update_row_dpi_labels(*this, *row);
    const std::string message =
        "Size updated: " + row_display_name_of(row->title, row->id) + " (" + row->size_text + ")";
    hooks().rebuild_preview(*this);
    return report_command_success(runtime_state, message, "product_gui_runtime.size");
  }

  std::vector<std::pair<std::string, GroupSize>> sizes;
  for (const std::string& id : rows) {
    const qtui::PreparationRow* row = find_row(id);
    if (row == nullptr) {
      return make_failed_result("product_gui_runtime.size_target_missing",
                                "A selected Edit Size target is missing.");
    }
    const auto [w, h] = hooks().print_size_in_for_row(*this, *row);
    const GroupSize size = group_size(w, h, result);
    if (!size.valid) {
      return make_failed_result(
          "product_gui_runtime.size_group_invalid",
          "Group Edit Size could not preserve a selected file's aspect ratio.");
    }
    if (size.changed) sizes.emplace_back(id, size);
  }
  if (sizes.empty()) {
    return report_command_success(runtime_state, "Size unchanged.",
                                  "product_gui_runtime.size_unchanged");
  }
  for (const auto& [id, size] : sizes) {
    qtui::PreparationRow* row = find_row(id);
    size_overrides[id] = {size.width, size.height};
    row->size_text = size_text(size.width, size.height);
    update_row_dpi_labels(*this, *row);
  }
  hooks().rebuild_preview(*this);
  return report_command_success(
      runtime_state, "Size updated for " + std::to_string(sizes.size()) + " selected files.",
      "product_gui_runtime.size_group");
}

}  // namespace ryn::gui::runtime
