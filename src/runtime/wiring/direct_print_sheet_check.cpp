/*
 * Plans printer files against the configuration the connected printer reported and turns those
 * that do not plan into failed queue rows. The sweep over the queue puts each waiting print item
 * through the file check; an empty answer leaves the item alone, while other text becomes its
 * detail and a warning in the log.
 */
#include "runtime/wiring/direct_print_sheet_check.h"

#include <span>

#include "core/utf8_path.h"
#include "directprint/config/job_plan.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/direct_print_state.h"

namespace ryn::gui::runtime {

namespace dp = ryn::direct_print;
using qtui::QueueItemState;

std::string direct_print_file_refusal(ProductQtRuntimeService& service, const std::string& path) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // Nothing can be planned without both, so an empty answer here means not known yet rather than
  // accepted.
  if (!dps.profile || dps.live_configuration.empty()) return {};
  // A file that is not a ready file of this profile at all is left to the print, which says so;
  // the check here is whether this printer can take a good one.
  if (!dp::validate_direct_print_ready_file(path, dp::ready_file_rules(dps.profile->ready_file)).file) return {};
  const auto plan = dp::plan_direct_print_job(dps.profile, utf8_path(path), service.rip_settings.output_direct_options,
                                              nullptr, std::nullopt,
                                              std::span<const std::uint8_t>(dps.live_configuration));
  if (plan.ok()) return {};
  return "This printer file cannot be printed on the connected printer: " + plan.error;
}

void mark_direct_print_item_refused(DirectPrintQueueItem& item, const std::string& refusal) {
  // Leaving the queued state also keeps a later sweep from refusing and counting the item again.
  item.state_code = QueueItemState::failed;
  item.state_text = "Refused";
  item.detail = refusal;
}

std::size_t refuse_unsendable_direct_print_items(ProductQtRuntimeService& service) {
  std::size_t refused = 0;
  for (DirectPrintQueueItem& item : service.direct_print_queue) {
    // An item with in_run set is left alone even while its state is still queued.
    if (item.kind != DirectPrintQueueItemKind::print || item.state_code != QueueItemState::queued || item.in_run) continue;
    const std::string refusal = direct_print_file_refusal(service, item.output_path);
    if (refusal.empty()) continue;
    mark_direct_print_item_refused(item, refusal);
    service.runtime_state.append_log_line("[WARN] " + item.title + ": " + refusal);
    ++refused;
  }
  return refused;
}

}  // namespace ryn::gui::runtime
