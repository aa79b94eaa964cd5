/*
 * Keeps each batch that waits for file reads as two linked records under one job id: a wait in the
 * job state's listing_waits and a mirrored queue row that shows it. Adding creates both, taking
 * removes both, and cancelling goes through taking and adds a log line. A change to either raises
 * runtime_state.revision, while the lookups leave it alone.
 */
#include "runtime/jobs/rip_listing_waits.h"

#include <algorithm>
#include <utility>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_state.h"

namespace ryn::gui::runtime {
namespace {

// Null when the service holds no rip_jobs, which the callers read as no waits at all.
std::vector<RipListingWait>* existing_waits(ProductQtRuntimeService& service) {
  return service.rip_jobs ? &service.rip_jobs->listing_waits : nullptr;
}

std::string row_title(ProductQtRuntimeService& service, const std::string& job_id) {
  // The id stands in for the title when the row is gone, so the batch can still be named.
  const RuntimeQueueRowState* row = find_rip_queue_row(service, job_id);
  return row == nullptr ? job_id : row->title;
}

}  // namespace

void add_rip_listing_wait(ProductQtRuntimeService& service, RipListingWait wait,
                          const std::string& title, const std::string& detail) {
  RuntimeQueueRowState row;
  // Copied while the wait is still whole; it is moved into listing_waits below.
  row.id = wait.job_id;
  row.title = title;
  row.kind = kRipListingRowKind;
  row.state_text = "waiting";
  row.state = qtui::QueueItemState::waiting;
  row.detail = detail;
  row.order_index = service.next_id;
  row.busy = true;  // cancellable
  service.runtime_state.mirrored_queue_rows.push_back(std::move(row));
  rip_job_state(service).listing_waits.push_back(std::move(wait));
  ++service.runtime_state.revision;
}

void set_rip_listing_wait_detail(ProductQtRuntimeService& service, const std::string& job_id,
                                 const std::string& detail) {
  RuntimeQueueRowState* row = find_rip_queue_row(service, job_id);
  // An unchanged text returns here, so repeating the same detail does not raise the revision.
  if (row == nullptr || row->detail == detail) return;
  row->detail = detail;
  ++service.runtime_state.revision;
}

bool take_rip_listing_wait(ProductQtRuntimeService& service, const std::string& job_id,
                           RipListingWait* taken) {
  std::vector<RipListingWait>* waits = existing_waits(service);
  if (waits == nullptr) return false;
  const auto found = std::find_if(waits->begin(), waits->end(), [&](const RipListingWait& wait) {
    return wait.job_id == job_id;
  });
  if (found == waits->end()) return false;
  // Moved out before the erase destroys the element. With a null `taken` the wait is simply
  // dropped.
  if (taken != nullptr) *taken = std::move(*found);
  waits->erase(found);
  (void)erase_rip_job_row(service, job_id);
  ++service.runtime_state.revision;
  return true;
}

// The pointer goes into the listing_waits vector, so adding or taking a wait can leave it
// dangling; finish with it before either happens.
const RipListingWait* rip_listing_wait_of_row(ProductQtRuntimeService& service,
                                              const std::string& row_id) {
  const std::vector<RipListingWait>* waits = existing_waits(service);
  if (waits == nullptr) return nullptr;
  for (const RipListingWait& wait : *waits) {
    if (std::find(wait.row_ids.begin(), wait.row_ids.end(), row_id) != wait.row_ids.end())
      return &wait;
  }
  return nullptr;
}

std::size_t cancel_rip_listing_waits(ProductQtRuntimeService& service,
                                     const std::vector<std::string>& job_ids) {
  std::size_t count = 0;
  for (const std::string& job_id : job_ids) {
    // Read before the take, which erases the row that holds the title.
    const std::string title = row_title(service, job_id);
    // An id without a wait is neither logged nor counted. With waits a and b, the ids {a, a, b}
    // give 2, because the second a finds nothing.
    if (!take_rip_listing_wait(service, job_id)) continue;
    service.runtime_state.append_log_line(
        "[INFO] RIP of " + title + " cancelled before its files were read: nothing is ripped.");
    ++count;
  }
  return count;
}

std::size_t cancel_all_rip_listing_waits(ProductQtRuntimeService& service) {
  // The ids are copied out first because each take erases from the vector being walked here.
  std::vector<std::string> job_ids;
  if (const std::vector<RipListingWait>* waits = existing_waits(service)) {
    for (const RipListingWait& wait : *waits) job_ids.push_back(wait.job_id);
  }
  return cancel_rip_listing_waits(service, job_ids);
}

std::vector<std::string> rip_listing_wait_titles(ProductQtRuntimeService& service) {
  std::vector<std::string> titles;
  if (const std::vector<RipListingWait>* waits = existing_waits(service)) {
    for (const RipListingWait& wait : *waits) titles.push_back(row_title(service, wait.job_id));
  }
  return titles;
}

}  // namespace ryn::gui::runtime
