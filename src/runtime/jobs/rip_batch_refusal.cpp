/*
 * Turns the refusals gathered for a batch into one command result, after making the refused rows
 * the selection if asked. A lone refusal keeps its own code and message; several are joined into
 * one text under a shared code.
 */
#include "runtime/jobs/rip_batch_refusal.h"

#include <set>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"

namespace ryn::gui::runtime {
namespace {

// The reason with the row named: the check's own words when they name it, else the row's
// label first.
std::string named_reason(const RipRowRefusal& refusal) {
  // Trailing stops and spaces go because the caller adds its own separators and final stop. Label
  // "a.tif" with "No size set." gives "a.tif: No size set".
  std::string text = refusal.message;
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (refusal.label.empty() || text.find(refusal.label) != std::string::npos) return text;
  return refusal.label + ": " + text;
}

}  // namespace

// Two refusals in a selected batch of five begin "2 of 5 rows cannot be sent to RIP (they are
// selected now): ", with the reasons parted by semicolons.
std::string rip_rows_refused_text(const std::vector<RipRowRefusal>& refusals,
                                  std::size_t batch_rows, bool selected) {
  std::string text = std::to_string(refusals.size()) + " of " + std::to_string(batch_rows) +
                     " rows cannot be sent to RIP" +
                     (selected ? " (they are selected now): " : ": ");
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    if (i != 0) text += "; ";
    text += named_reason(refusals[i]);
  }
  return text + ".";
}

qtui::CommandResult refuse_rip_batch(ProductQtRuntimeService& service,
                                     const std::vector<RipRowRefusal>& refusals,
                                     std::size_t batch_rows, bool select) {
  ProductGuiRuntimeState& state = service.runtime_state;
  if (select) {
    std::set<std::string> ids;
    for (const RipRowRefusal& refusal : refusals) ids.insert(refusal.row_id);
    // The set drops repeated row ids, and an unchanged selection is not set again.
    if (ids != state.selected_preparation_ids) {
      (void)service.select_preparation_rows(std::vector<std::string>(ids.begin(), ids.end()));
    }
  }
  if (refusals.size() == 1) {
    const RipRowRefusal& refusal = refusals.front();
    // Logged before the choice below, so an unreported refusal leaves its warning too.
    if (refusal.logged) log_warning(state, refusal.message);
    if (!refusal.reported) return make_failed_result(refusal.code, refusal.message);
    return report_command_failure(state, refusal.message, refusal.code);
  }
  // Here the rows' own codes and their logged and reported flags play no part; the answer is
  // always reported.
  return report_command_failure(state, rip_rows_refused_text(refusals, batch_rows, select),
                                "product_gui_runtime.rip_rows_refused");
}

}  // namespace ryn::gui::runtime
