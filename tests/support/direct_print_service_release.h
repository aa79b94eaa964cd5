#pragma once

// Releasing a test's runtime service that may still run a printer task. The service's destructor
// waits for its one Direct Print task, and a task that waits on the printer (a paused job, a held
// jog, a start-up the printer never answers) waits until the operator acts: a test that fails
// while such a task runs would hang its whole program in the teardown. The task is ended as the
// operator's Force disconnect ends it, within a bound; a task that outlives the bound keeps its
// service alive rather than hold the program.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "directprint/client/run_control.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/direct_print_state.h"

namespace qelvo_test {

// A forced disconnect ends a task at its next wait slice or encoded row; this is far beyond that.
inline constexpr std::chrono::seconds kDirectPrintTaskEndLimit{30};

// True when the service runs no printer task, or its task ended within `limit` of a forced
// disconnect; false, with a test failure, when it still runs.
inline bool end_direct_print_task(ryn::gui::runtime::ProductQtRuntimeService& service,
                                  std::chrono::milliseconds limit = kDirectPrintTaskEndLimit) {
  ryn::gui::runtime::RuntimeDirectPrintState& dps = ryn::gui::runtime::direct_print_state(service);
  if (!dps.task.valid() || dps.task.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
  if (dps.run_control) dps.run_control->post(ryn::direct_print::DirectPrintControlRequest::force_disconnect);
  if (dps.task.wait_for(limit) == std::future_status::ready) return true;
  ADD_FAILURE() << "The Direct Print task did not end within " << limit.count()
                << " ms of a forced disconnect; its service is kept so that the other tests can run.";
  return false;
}

// Ends the service's printer task and lets the service go. A service whose task does not end is
// kept, still reachable, until the program exits.
inline void release_direct_print_service(std::shared_ptr<ryn::gui::runtime::ProductQtRuntimeService>& service) {
  if (service && !end_direct_print_task(*service)) {
    static auto* kept = new std::vector<std::shared_ptr<ryn::gui::runtime::ProductQtRuntimeService>>();
    kept->push_back(std::move(service));
  }
  service.reset();
}

}  // namespace qelvo_test
