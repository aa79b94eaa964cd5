#pragma once

// Send to RIP of rows whose files are still being read (the pages of a PDF nest, listed one
// after another by the file preview queue): the window thread reads no file for it, so the batch
// waits for the reads instead. Its row in the RIP list says what it waits for and can be
// cancelled; once every file is read the batch is sent as it was asked for (the poll in
// runtime/rip_start/rip_listing_wait_send.h). GUI thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/jobs/rip_job_runtime.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The kind of a waiting batch's row in the RIP list (it can only be cancelled).
inline constexpr const char* kRipListingRowKind = "rip_job_listing";

struct RipListingWait {
  std::string job_id;                // its row in the RIP list
  std::vector<std::string> row_ids;  // the batch's files and nests, in the order sent
  qtui::UiWindowContext window;
  std::function<PreRipUpdateGuard()> update_stage;
};

// Keeps the wait and shows its row: titled `title`, saying `detail`.
void add_rip_listing_wait(ProductQtRuntimeService& service, RipListingWait wait,
                          const std::string& title, const std::string& detail);
// What the wait's row says now (nothing when it is unchanged or gone).
void set_rip_listing_wait_detail(ProductQtRuntimeService& service, const std::string& job_id,
                                 const std::string& detail);
// Takes the wait out of the books, with its row; false when there is none of that id.
bool take_rip_listing_wait(ProductQtRuntimeService& service, const std::string& job_id,
                           RipListingWait* taken = nullptr);
// The wait that holds the preparation row, or null.
const RipListingWait* rip_listing_wait_of_row(ProductQtRuntimeService& service,
                                              const std::string& row_id);
// The operator's Cancel of the listed rows of the RIP list (all of them: every wait); the
// number of waits ended, each said in the log.
std::size_t cancel_rip_listing_waits(ProductQtRuntimeService& service,
                                     const std::vector<std::string>& job_ids);
std::size_t cancel_all_rip_listing_waits(ProductQtRuntimeService& service);
// The titles of the waiting batches' rows, in order.
std::vector<std::string> rip_listing_wait_titles(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
