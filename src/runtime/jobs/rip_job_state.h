#pragma once

// What the runtime service keeps of its RIP jobs: the coordinator with its callbacks and the
// start-up update check, made on first use and held by the service, plus the service-level
// operations over the RIP job rows and the rows the jobs hold. GUI thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nesting/nest_request.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "runtime/jobs/rip_listing_waits.h"
#include "runtime/jobs/rip_request_preparation.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct RuntimeRipJobState {
  RuntimeRipJobCoordinator coordinator;
  StartupUpdateCheckSession startup_update_check;
  // The reason of the unavailable update check the log last reported: the same refusal at the
  // next RIP is not repeated; empty while checks answer.
  std::string reported_update_check_error;
  // What the batch waiting for the verdict still has to make, by job id; replaced as a whole at
  // each submission, taken into the requests by the verdict's admission, dropped by a refusal.
  std::map<std::string, std::shared_ptr<RipRequestPreparation>> preparations;
  // Whether that batch is the operator's selection: a refusal at its admission selects the rows
  // it names.
  bool preparations_from_selection = false;
  // Batches sent while their files were still being read, in the order sent.
  std::vector<RipListingWait> listing_waits;
  // Rows a RIP was refused for because a file changed since its row read it (the file rows, and
  // the nest whose RIP it was): their menus offer to take the files as they are now, until they
  // do.
  std::set<std::string> changed_source_rows;
  // Tests: runs on the pre-RIP check's thread just before a contour nest is laid out for a RIP,
  // with the layout request as the layout gets it (its progress, stop and cancel in place).
  std::function<void(const NestLayoutRequest&)> before_rip_nest_layout;
};

// The service's RIP job state, made on first use.
RuntimeRipJobState& rip_job_state(ProductQtRuntimeService& service);
RuntimeRipJobCoordinator& rip_job_coordinator(ProductQtRuntimeService& service);

// The source row ids of the queued and running jobs.
std::set<std::string> queued_rip_row_ids(ProductQtRuntimeService& service);
// The preparation rows those jobs hold: a nest gives its files (not itself), any other row
// itself; ids without a row are skipped.
std::set<std::string> rows_held_by_rip_jobs(ProductQtRuntimeService& service);
// Removes the listed RIP job rows that ended (failed, cancelled, completed) and can no longer be
// cancelled; the others keep their order. Returns the number removed.
std::size_t remove_finished_rip_job_rows(ProductQtRuntimeService& service,
                                         const std::vector<std::string>& ids);

// The shutdown steps of the service's destructor, in order; each does nothing when the state
// was never made.
void wait_pre_rip_guard(ProductQtRuntimeService& service);
void discard_pending_rip_requests(ProductQtRuntimeService& service);
void discard_queued_rip_jobs(ProductQtRuntimeService& service);
void cancel_running_rip_jobs(ProductQtRuntimeService& service);
void wait_running_rip_jobs(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
