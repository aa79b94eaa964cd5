#include "runtime/rip_start/rip_listing_wait_send.h"

#include <string>
#include <utility>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_listing_waits.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/rip_start/send_to_rip.h"

namespace ryn::gui::runtime {
namespace {

std::string title_or_id(const qtui::PreparationRow& row) {
  return row.title.empty() ? row.id : row.title;
}

// Polls while a batch waits for its files: a finished read asks for a refresh of its own, the
// end of the last read of a batch not always.
constexpr int kListingWaitPollMs = 250;

// "its files" of one row, "the files" of several; read so far, of how many.
std::string listing_wait_detail(std::size_t rows, const RowsRead& read) {
  return std::string("Waiting for ") + (rows == 1 ? "its" : "the") +
         " files to be read: " + std::to_string(read.sources - read.reading) + " of " +
         std::to_string(read.sources);
}

std::string listing_wait_title(ProductQtRuntimeService& service,
                               const std::vector<std::string>& ids) {
  const qtui::PreparationRow* first = ids.empty() ? nullptr : service.find_row(ids.front());
  std::string title = first == nullptr ? std::string("RIP") : title_or_id(*first);
  if (ids.size() > 1) title += " and " + std::to_string(ids.size() - 1) + " more";
  return title;
}

}  // namespace

qtui::CommandResult wait_for_rows_read(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& ids, const RowsRead& read,
                                       const qtui::UiWindowContext& window,
                                       std::function<PreRipUpdateGuard()> update_stage) {
  RipListingWait wait;
  wait.job_id = "queue:" + std::to_string(++service.next_id);
  wait.row_ids = ids;
  wait.window = window;
  wait.update_stage = std::move(update_stage);
  const std::string title = listing_wait_title(service, ids);
  add_rip_listing_wait(service, std::move(wait), title, listing_wait_detail(ids.size(), read));
  (void)schedule_main_window_refresh(kListingWaitPollMs);
  return report_command_success(
      service.runtime_state,
      "RIP of " + title + " waits until " + (ids.size() == 1 ? "its" : "their") +
          " files are read (" + std::to_string(read.sources - read.reading) + " of " +
          std::to_string(read.sources) + " read); Cancel in the RIP list stops it.",
      "product_gui_runtime.rip_waits_for_listing");
}

void poll_rip_listing_waits(ProductQtRuntimeService& service,
                            RuntimeRipJobCoordinator& coordinator) {
  if (!service.rip_jobs || service.rip_jobs->listing_waits.empty()) return;
  std::string ready;  // the first batch whose files are read: it is sent now
  for (const RipListingWait& wait : service.rip_jobs->listing_waits) {
    std::size_t present = 0;
    RowsRead read;
    bool refused = false;
    for (const std::string& id : wait.row_ids) {
      if (service.find_row(id) == nullptr) continue;
      ++present;
      const RowSourcesRead row = row_sources_read(service, id);
      refused = refused || !row.error.empty();
      read.sources += row.sources;
      read.reading += row.reading;
    }
    // Sent again also when it is to be refused: the refusal names its rows, or none is left.
    if (read.reading == 0 || refused || present == 0) {
      if (ready.empty()) ready = wait.job_id;
      continue;
    }
    set_rip_listing_wait_detail(service, wait.job_id, listing_wait_detail(present, read));
  }
  // One pre-RIP check at a time: a batch read while another's runs waits for its verdict.
  if (!ready.empty() && !coordinator.guard_session.is_running()) {
    RipListingWait wait;
    (void)take_rip_listing_wait(service, ready, &wait);
    std::vector<std::string> ids;
    for (const std::string& id : wait.row_ids) {
      if (service.find_row(id) != nullptr) ids.push_back(id);
    }
    if (ids.empty()) {
      log_warning(service.runtime_state,
                  "A RIP that waited for its files was not started: its rows left the list.");
    } else {
      const qtui::CommandResult result = start_rip_from_selection(
          service, coordinator, std::move(ids), wait.window, std::move(wait.update_stage));
      // A plain failure says nothing by itself; the operator is no longer there to read it.
      if (result.status != 0 && service.runtime_state.status_text() != result.message) {
        log_warning(service.runtime_state, result.message);
        set_runtime_status_text(service.runtime_state, result.message);
      }
    }
  }
  if (!service.rip_jobs->listing_waits.empty())
    (void)schedule_main_window_refresh(kListingWaitPollMs);
}

}  // namespace ryn::gui::runtime
