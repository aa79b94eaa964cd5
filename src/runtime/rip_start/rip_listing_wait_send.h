#pragma once

// The Send to RIP side of a batch that waits for its files to be read (the waits themselves, their
// rows in the RIP list and their Cancel: runtime/jobs/rip_listing_waits.h): the wait begun from
// the command, and the snapshot step that sends the batch again once its files are read. GUI
// thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/jobs/rip_job_runtime.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// A batch's files, and those of them not read yet.
struct RowsRead {
  std::size_t sources = 0;
  std::size_t reading = 0;
};

// The batch `ids` (its files and nests, none refused as it stands) waits for the reads `read`
// counts: its row in the RIP list says so, "product_gui_runtime.rip_waits_for_listing".
qtui::CommandResult wait_for_rows_read(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& ids, const RowsRead& read,
                                       const qtui::UiWindowContext& window,
                                       std::function<PreRipUpdateGuard()> update_stage);

// A snapshot step, after the verdict's poll: every batch that waits says how far its files are;
// the first whose files are read (or one of whose rows cannot be read, or whose rows left the
// list) is sent again as it was asked for (start_rip_from_selection), when no pre-RIP check runs.
void poll_rip_listing_waits(ProductQtRuntimeService& service,
                            RuntimeRipJobCoordinator& coordinator);

}  // namespace ryn::gui::runtime
