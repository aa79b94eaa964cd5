// The RIP job rows' texts and codes in each phase, through the coordinator the service holds
// with the program's hooks and a fake worker launcher, and the worker's progress telemetry.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_worker.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

// Each test steps the jobs by hand: the launcher hands out a future whose promise the test keeps,
// so a job counts as running until the test sets its value. Completions show up in the rows only
// after the next snapshot() call, so every change of state is a set_value or a submit followed by
// a poll.
class RipJobBodies : public ::testing::Test {
 protected:
  // Declared before env because the environment value is built from home.path(); members are
  // initialized in declaration order.
  qelvo_test::TempDir home{"qelvo_wiring_jobs"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv no_override{"RYN_RIP_MAX_CONCURRENT_JOBS"};
  std::vector<std::pair<std::string, DiagnosticsBreadcrumbFields>> breadcrumbs;
  std::unique_ptr<ProductQtRuntimeService> service;
  // Keyed by job id, such as "queue:1". A promise gives its future only once, so a job id may be
  // launched only once per test.
  std::map<std::string, std::promise<RuntimeRipJobCompletion>> workers;

  void SetUp() override {
    // Installed before the service is built, so breadcrumbs from its construction are captured
    // too. The lambda holds this, which is why TearDown must uninstall it.
    install_diagnostics_breadcrumb_hook(
        [this](const std::string& name, const DiagnosticsBreadcrumbFields& fields) {
          breadcrumbs.emplace_back(name, fields);
        });
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    // A fixed value keeps the outcome independent of the machine that runs the test.
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    settings.rip_performance.mode = ryn::RipPerformanceMode::Manual;
    // With a limit of one, the second job of a batch has to wait, which makes the queued state
    // observable.
    settings.rip_performance.max_concurrent_jobs = 1;
    service = std::make_unique<ProductQtRuntimeService>(settings, ryn::JobSettings{}, options);
    add("file:3", "file");
    add("nest:4", "nest");
    // The parent id ties this file to nest:4; the selection and held-row checks depend on that
    // link.
    add("nestfile:4:5", "nest_file", "nest:4");
    // Replaced before any job is submitted, so no real worker starts. Looking up the job id
    // creates its promise on the spot.
    coordinator().callbacks.launch_worker = [this](RuntimeRipJobRequest r, RipJobWorkerState) {
      return workers[r.job_id].get_future();
    };
  }
  void TearDown() override {
    // Ends the jobs a test left open, so no future is still pending when the service is destroyed.
    // A promise that was already fulfilled throws future_error on the second set_value, and that
    // is expected here.
    for (auto& [id, worker] : workers) {
      try {
        RuntimeRipJobCompletion done;
        done.job_id = id;
        done.cancelled = true;
        worker.set_value(done);
      } catch (const std::future_error&) {
      }
    }
    service.reset();
    // Runs after the service is gone, so breadcrumbs from its shutdown still find a live fixture.
    install_diagnostics_breadcrumb_hook({});
  }

  RuntimeRipJobCoordinator& coordinator() { return rip_job_coordinator(*service); }
  void add(std::string id, std::string kind, std::string parent = "") {
    ryn::qtui::PreparationRow row;
    row.id = std::move(id);
    row.kind = std::move(kind);
    row.parent_id = std::move(parent);
    row.quantity = 1;
    service->preparation_rows.push_back(row);
  }
  // The number drives both the sequence and the names: n = 2 gives job "queue:2" and output
  // "/nonexistent/job_2.prt". The path is never written, as the fake launcher does no work.
  static RuntimeRipJobRequest request(int n, std::string row_id, std::string title) {
    RuntimeRipJobRequest r;
    r.sequence = static_cast<std::uint64_t>(n);
    r.job_id = "queue:" + std::to_string(n);
    r.row_id = std::move(row_id);
    r.title = std::move(title);
    r.single_file = true;
    r.output_path = "/nonexistent/job_" + std::to_string(n) + ".prt";
    return r;
  }
  // Submits with an allowing verdict and takes it through the snapshot poll.
  void submit(std::vector<RuntimeRipJobRequest> batch) {
    ASSERT_EQ(coordinator().submit_with_pre_rip_guard(
                  0, std::move(batch), [] { return ryn::PreRipPolicyGuardResult{true, "", {}}; }),
              0);
    // The verdict is reached in the background, so the poll must wait for it; an earlier snapshot
    // could miss it and leave the rows unchanged.
    while (coordinator().guard_session.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)service->snapshot();
  }
  // The pointer goes into the row vector and may dangle once the rows change, so look the row up
  // again after each poll or cancel. Null means that no such row exists.
  const RuntimeQueueRowState* row(const std::string& id) const {
    for (const auto& r : service->runtime_state.mirrored_queue_rows) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
};

TEST_F(RipJobBodies, JobRowsThroughQueuedRunningCancellingAndFinished) {
  service->runtime_state.set_selection({"nest:4", "nestfile:4:5", "file:3"}, "nest:4",
                                       "nestfile:4:5", false);
  // One worker at a time: the nest job runs, the untitled file job waits.
  submit({request(1, "nest:4", "Nest"), request(2, "file:3", "")});

  const RuntimeQueueRowState* running = row("queue:1");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->state, QueueItemState::running);
  EXPECT_EQ(running->state_text, "running");
  EXPECT_EQ(running->detail, "Starting RIP...");
  const RuntimeQueueRowState* queued = row("queue:2");
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->state, QueueItemState::queued);
  EXPECT_EQ(queued->detail, "Waiting for available RIP worker...");
  // An empty title falls back to the source row id.
  EXPECT_EQ(queued->title, "file:3");
  EXPECT_TRUE(queued->busy);
  EXPECT_EQ(service->runtime_state.status_text(), "RIP jobs queued.");

  // The locked nest took itself and its file out of the selection.
  EXPECT_TRUE(service->runtime_state.selected_preparation_ids.empty());
  EXPECT_EQ(service->runtime_state.selected_nest_id, "");
  EXPECT_EQ(service->runtime_state.selected_nest_file_id, "");
  EXPECT_TRUE(service->rip_locked_row_ids.count("nest:4"));
  EXPECT_TRUE(service->rip_locked_row_ids.count("file:3"));
  // The locked nest is represented here by its file, while file:3 stands for itself.
  EXPECT_EQ(rows_held_by_rip_jobs(*service), (std::set<std::string>{"file:3", "nestfile:4:5"}));
  EXPECT_EQ(service->hooks().queued_rip_jobs(*service), 1u);
  EXPECT_EQ(service->hooks().running_rip_jobs(*service).size(), 1u);
  EXPECT_TRUE(service->background_work_active());

  bool started = false;
  // Only job 1 has started at this point, so every rip_started entry must match these fields. The
  // flag makes the test fail when there is no such entry at all.
  for (const auto& [name, fields] : breadcrumbs) {
    if (name != "rip_started") continue;
    started = true;
    EXPECT_EQ(fields, (DiagnosticsBreadcrumbFields{{"job_id", "1"},
                                                   {"mode", "single_file"},
                                                   {"sheet_count", "1"},
                                                   {"item_count", "1"},
                                                   {"output", "file"}}));
  }
  EXPECT_TRUE(started);

  // The nest job ends: its row goes, the nest is unlocked and the waiting job starts under
  // its source row id.
  RuntimeRipJobCompletion done;
  done.job_id = "queue:1";
  done.row_id = "nest:4";
  done.cancelled = true;
  // One poll both collects this completion and starts queue:2, because the single worker slot has
  // become free.
  workers["queue:1"].set_value(done);
  (void)service->snapshot();
  EXPECT_EQ(row("queue:1"), nullptr);
  EXPECT_FALSE(service->rip_locked_row_ids.count("nest:4"));
  EXPECT_EQ(service->runtime_state.status_text(), "Ripping file:3...");
  ASSERT_NE(row("queue:2"), nullptr);
  EXPECT_EQ(row("queue:2")->state, QueueItemState::running);

  // Cancelling the selected running job: cancelling, its cancel button and selection off.
  service->runtime_state.mirrored_queue_rows[0].selected = true;
  // This only requests the cancellation: the row stays, as cancelling, until the worker's
  // completion arrives below.
  EXPECT_EQ(service->hooks().cancel_selected_rip_jobs(*service, {"queue:2"}).message,
            "RIP cancellation requested.");
  running = row("queue:2");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->state, QueueItemState::cancelling);
  EXPECT_EQ(running->detail, "Cancelling RIP...");
  EXPECT_FALSE(running->busy);
  EXPECT_FALSE(running->selected);

  // The completion is reused with cancelled still true; only the ids change.
  done.job_id = "queue:2";
  done.row_id = "file:3";
  workers["queue:2"].set_value(done);
  (void)service->snapshot();
  EXPECT_TRUE(service->runtime_state.mirrored_queue_rows.empty());
  EXPECT_TRUE(service->rip_locked_row_ids.empty());
  EXPECT_TRUE(service->hooks().running_rip_jobs(*service).empty());
}

// submit() still expects a return value of 0 here, so the failure is visible through the notice
// and the absence of rows and locks, not through that value.
TEST_F(RipJobBodies, AnOutputPathFailureQueuesNothing) {
  RuntimeRipJobRequest broken = request(1, "file:3", "Broken");
  broken.single_file = false;  // a sheet job without a base path cannot be made safe
  submit({broken});
  EXPECT_TRUE(service->runtime_state.mirrored_queue_rows.empty());
  EXPECT_EQ(service->hooks().queued_rip_jobs(*service), 0u);
  EXPECT_EQ(service->runtime_state.notice.code, "product_gui_runtime.rip_output_collision_failed");
  EXPECT_TRUE(service->rip_locked_row_ids.empty());
}

TEST(RipWorkerTelemetry, ProgressLinesFollowTheirBuckets) {
  qelvo_test::TempDir home{"qelvo_wiring_worker"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  struct Step {
    float percent;
    const char* text;
    std::size_t lines;  // telemetry progress lines after this step
  };
  // A line is added when the text changes or the percentage enters another bucket. 42 and 47 share
  // a bucket, so the second step adds nothing; 47 with "Writing" adds one for the new text. 95 and
  // 96 have the same text but still give two lines, so they lie in different buckets.
  const std::vector<Step> steps = {
      {42.0f, "Ripping", 1},  {47.0f, "Ripping", 1}, {47.0f, "Writing", 2},
      {48.0f, "Writing", 2},  {95.0f, "Ripping", 3}, {96.0f, "Ripping", 4},
  };
  std::vector<std::size_t> counts;
  // Reads the log afresh on every call, so a line must have reached the file by the time the
  // progress callback returns.
  auto progress_lines = [&] {
    std::istringstream in(qelvo_test::read_all(home.path() / "QELVO" / "runtime_perf_telemetry.log"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      // The trailing space matches the whole event name and not a longer one that begins the same
      // way.
      if (line.find("event=rip_worker_progress ") != std::string::npos) ++n;
    }
    return n;
  };
  RipWorkerPipeline pipeline;
  // Stands in for the single-file stage, which the request selects through single_file, and counts
  // the lines right after each report.
  pipeline.single = [&](const RuntimeRipJobRequest&, const ryn::SheetRipCallbacks& callbacks) {
    for (const Step& step : steps) {
      ryn::ProgressInfo info;
      info.percent = step.percent;
      info.text = step.text;
      callbacks.progress(info);
      counts.push_back(progress_lines());
    }
    return std::string();
  };
  RuntimeRipJobRequest request;
  request.sequence = 5;
  request.single_file = true;
  request.output_path = (home.path() / "none.prt").string();
  RipJobWorkerState state = make_worker_state("Starting RIP...");
  (void)run_runtime_rip_worker(request, state.cancel_requested, state.percent, state.text_mutex,
                               state.operation_text, pipeline);
  // Fails if the stage did not run exactly once, and keeps the indexing below within range.
  ASSERT_EQ(counts.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(counts[i], steps[i].lines) << steps[i].percent << " " << steps[i].text;
  }
}

}  // namespace
