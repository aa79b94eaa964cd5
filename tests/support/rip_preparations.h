#pragma once

// Send to RIP's batch as the pre-RIP verdict's admission takes it, for tests that look at the
// requests before the coordinator admits them: waits for the check's thread, which made what
// grows with the batch's sources, and takes that into the pending requests (the admission then
// finds nothing left to take). A refusal drops the batch, as the admission does. Header only.

#include <string>

#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_state.h"
#include "support/wait_until.h"

namespace qelvo_test {

// False when the batch was refused (said in the status line and the log).
inline bool take_rip_preparations(ryn::gui::runtime::ProductQtRuntimeService& service) {
  auto& coordinator = ryn::gui::runtime::rip_job_coordinator(service);
  if (!wait_until([&] { return !coordinator.guard_session.is_running(); })) return false;
  std::string code;
  std::string message;
  if (ryn::gui::runtime::finish_prepared_rip_requests(service, coordinator.pending_requests, code, message)) {
    return true;
  }
  coordinator.pending_requests.clear();
  return false;
}

}  // namespace qelvo_test
