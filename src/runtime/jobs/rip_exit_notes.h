#pragma once

// The RIPs an exit stopped, said at the next start. The exit cancels every RIP that runs or waits
// (their rows stay in the list, no printer file of them is written); before it does, it writes
// their titles to "rip_jobs_stopped_at_exit.json" beside the workspace file. The next start says
// them in the log and the status line and removes the file. The window says the same words while
// it closes (runtime/core/rip_exit_words.h, from the RIP rows of its snapshot).

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/rip_job_note.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The file beside workspace_session.json; empty when the configuration folder is not known.
std::filesystem::path rips_stopped_at_exit_path();

// The titles of the RIPs that run, wait for their turn or wait for the pre-RIP check, in that
// order, each once; a RIP the operator cancelled already is not among them.
std::vector<std::string> rips_in_flight(ProductQtRuntimeService& service);

// Exit step, before the RIPs are stopped: writes their titles when there are any.
void save_rips_stopped_at_exit(ProductQtRuntimeService& service);

// Start step: the last exit's RIPs in one WARN line and the status line; the file goes.
void report_rips_stopped_at_last_exit(ProductQtRuntimeService& service);

// Start step: the RIPs a kill or a crash cut off, by the notes of the folders the start's sweep
// removes (runtime/jobs/rip_work_sweep.h), in one WARN line and the status line once the list is
// restored: which, that none of their printer files was kept, and where their rows are. The
// hot folder's own auto-RIP jobs are left to it: it queues them again and says so.
void report_rips_cut_off(ProductQtRuntimeService& service, const std::vector<RipJobNote>& jobs);

}  // namespace ryn::gui::runtime
