#pragma once

// The two steps around every RIP job: before a batch is queued its output paths are made unique
// (against each other and against files on disk), and when a worker has finished its completion
// is applied: printer files become RIP outputs, the ripped preparation row leaves the list, and
// cancelled and failed jobs are reported. GUI thread.

#include <string>
#include <vector>

#include "runtime/core/queue_rows.h"
#include "runtime/core/runtime_records.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The first RIP queue row with the job id; null when there is none.
RuntimeQueueRowState* find_rip_queue_row(ProductQtRuntimeService& service,
                                         const std::string& job_id);
// Removes every RIP queue row with the id; true when one went.
bool erase_rip_job_row(ProductQtRuntimeService& service, const std::string& job_id);

// Renames clashing outputs of the batch ("_2", "_3", ... on the stem or base) and marks the
// requests it changed; Direct Print jobs keep their paths. False with an "Internal error: ..."
// text for a request without an output path.
bool deconflict_rip_output_paths(ProductQtRuntimeService& service,
                                 std::vector<RuntimeRipJobRequest>& requests, std::string& error);
// Takes what each request's preparation made into the request. The batch is all or nothing:
// the rows refused drop it, all named in one refusal (refuse_rip_batch), reported here; false
// with its code and message.
bool finish_prepared_rip_requests(ProductQtRuntimeService& service,
                                  std::vector<RuntimeRipJobRequest>& requests, std::string& code,
                                  std::string& message);
// The coordinator's admission: takes the preparations in, then deconflicts, and on failure
// reports the text with the RIP output recovery id and refuses the batch.
bool admit_rip_requests(ProductQtRuntimeService& service,
                        std::vector<RuntimeRipJobRequest>& requests);

void apply_rip_job_completion(ProductQtRuntimeService& service, RuntimeRipJobCompletion completion);

}  // namespace ryn::gui::runtime
