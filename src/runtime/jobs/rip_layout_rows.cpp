/*
 * Links the queue rows of jobs whose nest is still being laid out to the watch each preparation
 * shares with its layout. Job ids join the two: the GUI thread reads progress from the watch into
 * the row, and cancel or stop goes the other way, as a request on the watch plus an immediate
 * change of the row. The preparations must be in the service's job state before the rows are
 * shown, because a job without a watch gets no row. Each visible change raises the runtime state's
 * revision.
 */
#include "runtime/jobs/rip_layout_rows.h"

#include <algorithm>
#include <memory>

#include "core/display_units.h"
#include "input/import/import_session.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/nest_layout_watch.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_state.h"

namespace ryn::gui::runtime {
namespace {

constexpr const char* kPreparingText = "Preparing RIP...";
constexpr const char* kStoppingText =
    "Ending the nest search; the RIP goes on with the best layout found...";

bool is_layout_row(const RuntimeQueueRowState& row) {
  return row.kind == kRipNestSearchRowKind || row.kind == kRipLayoutRowKind;
}

// Null when the job has no preparation, or one without a layout to watch. Makes the job state if
// it is missing, so the shutdown path below doesn't go through here.
std::shared_ptr<NestLayoutWatch> watch_of(ProductQtRuntimeService& service,
                                          const std::string& job_id) {
  const auto& preparations = rip_job_state(service).preparations;
  const auto found = preparations.find(job_id);
  if (found == preparations.end() || !found->second) return nullptr;
  return found->second->layout_watch();
}

// The job's row and watch while its nest is laid out and not cancelled; nothing once the row is
// an ordinary job row or gone.
struct LaidOut {
  RuntimeQueueRowState* row = nullptr;
  std::shared_ptr<NestLayoutWatch> watch;
};
// The row pointer is borrowed from the service: use it before rows are added or removed. A
// cancelled nest counts as not found, so it can be neither cancelled twice nor stopped afterwards.
LaidOut laid_out(ProductQtRuntimeService& service, const std::string& job_id) {
  RuntimeQueueRowState* row = find_rip_queue_row(service, job_id);
  if (row == nullptr || !is_layout_row(*row)) return {};
  std::shared_ptr<NestLayoutWatch> watch = watch_of(service, job_id);
  if (!watch || watch->cancel_requested()) return {};
  return {row, std::move(watch)};
}

}  // namespace

void show_rip_layout_rows(ProductQtRuntimeService& service,
                          const std::vector<RuntimeRipJobRequest>& requests) {
  for (const RuntimeRipJobRequest& request : requests) {
    const std::shared_ptr<NestLayoutWatch> watch = watch_of(service, request.job_id);
    // A job that already has a row is skipped, so showing the same batch again adds no duplicates.
    if (!watch || find_rip_queue_row(service, request.job_id) != nullptr) continue;
    RuntimeQueueRowState row;
    row.id = request.job_id;
    row.title = request.title.empty() ? request.row_id : request.title;
    row.order_index = request.sequence;
    row.kind = watch->stoppable() ? kRipNestSearchRowKind : kRipLayoutRowKind;
    row.state_text = "waiting";
    row.state = qtui::QueueItemState::waiting;
    row.detail = kPreparingText;
    row.busy = true;  // cancellable
    service.runtime_state.mirrored_queue_rows.push_back(std::move(row));
    ++service.runtime_state.revision;
  }
}

void refresh_rip_layout_rows(ProductQtRuntimeService& service) {
  const DisplayUnits units = parse_display_units(service.rip_settings.display_units);
  // Collected first and erased after the loop, since erasing a row during it would invalidate the
  // iteration.
  std::vector<std::string> gone;
  for (RuntimeQueueRowState& row : service.runtime_state.mirrored_queue_rows) {
    if (!is_layout_row(row)) continue;
    const std::shared_ptr<NestLayoutWatch> watch = watch_of(service, row.id);
    // The preparation has been taken or dropped. A job admitted in the meantime has an ordinary
    // row kind and was passed over above, so just the leftover layout rows go.
    if (!watch) {
      gone.push_back(row.id);
      continue;
    }
    if (watch->cancel_requested()) continue;  // the row says "Cancelling RIP..."
    // Starts from what the row shows, so a nest that has not reported yet keeps its text and
    // percent.
    std::string detail = row.detail;
    std::string state_text = row.state_text;
    int percent = row.percent;
    // Tested before the progress: the last report stays readable after a stop and would put the
    // search's text back over the stopping message.
    if (watch->stop_requested()) {
      detail = kStoppingText;
      percent = 0;
    } else if (const std::optional<NestProgress> progress = watch->last()) {
      detail = nest_progress_text(*progress, units);
      state_text = "Nesting";
      percent = nest_progress_percent(*progress);
    }
    // Polls come often; an unchanged row must not raise the revision.
    if (detail == row.detail && state_text == row.state_text && percent == row.percent) continue;
    row.detail = std::move(detail);
    row.state_text = std::move(state_text);
    row.percent = percent;
    ++service.runtime_state.revision;
  }
  for (const std::string& id : gone) {
    if (erase_rip_job_row(service, id)) ++service.runtime_state.revision;
  }
}

// An id listed twice counts once: the first pass cancels the watch, so the second finds nothing
// laid out. Rows stay in the list as "cancelling" until their preparation is gone.
std::size_t cancel_rip_layouts(ProductQtRuntimeService& service,
                               const std::vector<std::string>& ids) {
  std::size_t count = 0;
  for (const std::string& id : ids) {
    const auto [row, watch] = laid_out(service, id);
    if (row == nullptr) continue;
    watch->cancel();
    row->state_text = "cancelling";
    row->state = qtui::QueueItemState::cancelling;
    row->detail = "Cancelling RIP...";
    // No longer cancellable, as the request has already been made.
    row->busy = false;
    ++count;
  }
  if (count > 0) ++service.runtime_state.revision;
  return count;
}

// Reads the job state directly so that ending the program doesn't create one. Rows are left alone;
// the guard's shutdown, which waits for the layout thread, comes after this.
void cancel_all_rip_layouts(ProductQtRuntimeService& service) {
  if (!service.rip_jobs) return;
  for (const auto& [job_id, preparation] : service.rip_jobs->preparations) {
    if (!preparation) continue;
    if (const std::shared_ptr<NestLayoutWatch> watch = preparation->layout_watch()) watch->cancel();
  }
}

qtui::CommandResult stop_rip_nest_searches(ProductQtRuntimeService& service,
                                           const std::vector<std::string>& ids) {
  std::size_t count = 0;
  for (const std::string& id : ids) {
    const auto [row, watch] = laid_out(service, id);
    if (row == nullptr || !watch->stoppable()) continue;
    // A repeated stop still counts as success but is neither sent nor logged again.
    if (!watch->stop_requested()) {
      watch->stop();
      service.runtime_state.append_log_line("[INFO] Nest search of " + row->title +
                                            " stopped: the RIP goes on with the best layout found.");
    }
    // Shown at once; the next poll writes the same text and sets the percent to 0.
    row->detail = kStoppingText;
    ++count;
  }
  // Fails only when no listed job qualifies: with three ids of which one is still searching, that
  // one is stopped and the command succeeds.
  if (count == 0) {
    return make_failed_result("product_gui_runtime.stop_nest_search_target_missing",
                              "Selected RIP job is no longer laying out its nest.");
  }
  ++service.runtime_state.revision;
  request_main_window_refresh();
  return make_ok_result("product_gui_runtime.stop_nest_search");
}

}  // namespace ryn::gui::runtime
