#include "runtime/jobs/rip_job_state.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_layout_rows.h"
#include "runtime/jobs/rip_work_sweep.h"

namespace ryn::gui::runtime {
namespace {

RuntimeRipJobState* existing_state(ProductQtRuntimeService& service) {
  return service.rip_jobs.get();
}

bool finished_rip_state(qtui::QueueItemState state) {
  return state == qtui::QueueItemState::failed || state == qtui::QueueItemState::cancelled ||
         state == qtui::QueueItemState::completed;
}

}  // namespace

RuntimeRipJobState& rip_job_state(ProductQtRuntimeService& service) {
  if (!service.rip_jobs) service.rip_jobs = std::make_shared<RuntimeRipJobState>();
  return *service.rip_jobs;
}

RuntimeRipJobCoordinator& rip_job_coordinator(ProductQtRuntimeService& service) {
  return rip_job_state(service).coordinator;
}

std::set<std::string> queued_rip_row_ids(ProductQtRuntimeService& service) {
  std::set<std::string> ids;
  RuntimeRipJobState* state = existing_state(service);
  if (state == nullptr) return ids;
  for (const RuntimeRipJobRequest& request : state->coordinator.queued_requests) {
    if (!request.row_id.empty()) ids.insert(request.row_id);
  }
  for (const auto& [job_id, session] : state->coordinator.running_sessions) {
    if (!session.row_id.empty()) ids.insert(session.row_id);
  }
  return ids;
}

std::set<std::string> rows_held_by_rip_jobs(ProductQtRuntimeService& service) {
  std::set<std::string> held;
  for (const std::string& id : queued_rip_row_ids(service)) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr) continue;
    if (row->kind != "nest") {
      held.insert(row->id);
      continue;
    }
    for (const qtui::PreparationRow& member : service.preparation_rows) {
      if (member.kind == "nest_file" && member.parent_id == row->id) held.insert(member.id);
    }
  }
  return held;
}

std::size_t remove_finished_rip_job_rows(ProductQtRuntimeService& service,
                                         const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  auto& rows = service.runtime_state.mirrored_queue_rows;
  const std::size_t before = rows.size();
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const RuntimeQueueRowState& row) {
                              return wanted.count(row.id) != 0 && finished_rip_state(row.state) &&
                                     !row.busy;
                            }),
             rows.end());
  const std::size_t removed = before - rows.size();
  if (removed != 0) ++service.runtime_state.revision;
  return removed;
}

void wait_pre_rip_guard(ProductQtRuntimeService& service) {
  RuntimeRipJobState* state = existing_state(service);
  if (state == nullptr) return;
  // A contour nest still laid out for a RIP would hold the end for as long as its search runs.
  cancel_all_rip_layouts(service);
  state->coordinator.guard_session.shutdown();
}

void discard_pending_rip_requests(ProductQtRuntimeService& service) {
  if (RuntimeRipJobState* state = existing_state(service)) state->coordinator.pending_requests.clear();
}

namespace {

// What becomes of a job the program's end stops: the hot folder's own jobs are saved with their
// auto-RIP intents and queued again by the next start; any other the operator sends again.
std::string after_the_end(const ProductQtRuntimeService& service, const std::string& row_id) {
  for (const HotFolderAutoRipIntent& intent : service.hotfolder_session.runtime.ripping_intents) {
    if (intent.id == row_id) return "The hot folder queues it again at the next start.";
  }
  return "Send it to RIP again after the next start.";
}

}  // namespace

void discard_queued_rip_jobs(ProductQtRuntimeService& service) {
  RuntimeRipJobState* state = existing_state(service);
  if (state == nullptr) return;
  // The window is gone by now: the log file says what became of each job.
  for (const RuntimeRipJobRequest& request : state->coordinator.queued_requests) {
    service.runtime_state.append_log_line(
        "[WARN] RIP of " + (request.title.empty() ? request.row_id : request.title) +
        " not started: the program is ending. " + after_the_end(service, request.row_id));
  }
  state->coordinator.queued_requests.clear();
}

void cancel_running_rip_jobs(ProductQtRuntimeService& service) {
  RuntimeRipJobState* state = existing_state(service);
  if (state == nullptr) return;
  for (auto& [job_id, session] : state->coordinator.running_sessions) {
    if (session.worker.cancel_requested) {
      // A job the operator cancelled already said so; its completion is not applied now.
      if (!session.worker.cancel_requested->exchange(true, std::memory_order_acq_rel)) {
        service.runtime_state.append_log_line(
            "[WARN] RIP of " + session.title +
            " cancelled: the program is ending before it finished, so no printer file of it was "
            "written. " + after_the_end(service, session.row_id));
      }
    }
  }
}

void wait_running_rip_jobs(ProductQtRuntimeService& service) {
  RuntimeRipJobState* state = existing_state(service);
  if (state == nullptr) return;
  // Destroying a worker's future waits for it; its completion is not applied.
  state->coordinator.running_sessions.clear();
  state->startup_update_check.shutdown();
  // No job runs now: the folders made for jobs that never wrote go with this session.
  (void)remove_unused_rip_job_folders();
}

}  // namespace ryn::gui::runtime
