/*
 * Drives the coordinator template with a fake verdict and with callbacks that write into one
 * string list, so a test can compare the exact order of events. A batch waits for the check's
 * verdict, is taken by poll_pre_rip_guard, becomes rows and then workers up to the concurrency
 * limit; poll_jobs later collects finished workers and starts what waits. The workers are promises
 * that the test fulfils itself, so a job ends at a known point. The last two tests call the weight
 * estimate and the limit derived from it as plain functions.
 */
#include "runtime/jobs/rip_job_coordinator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/jobs/rip_job_weight.h"
#include "support/scoped_env.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::RipJobWeightEstimate;
using Strings = std::vector<std::string>;

struct FakeUpdateGuard {
  int kind = 0;
};
// Holds all that the coordinator template can read of a verdict: with these two members it
// compiles, so it does not depend on the real policy's type.
struct FakeVerdict {
  bool allow_rip = true;
  FakeUpdateGuard update_guard;
};

using Coordinator = ProductGuiRipJobCoordinator<RuntimeRipJobRequest, RuntimeRipJobCompletion,
                                                RipJobWeightEstimate, FakeVerdict>;

// With the defaults all jobs weigh the same, so neither weight nor pixels decides anything unless
// a test passes them. The job id carries n itself: request(2) is "queue:2".
RuntimeRipJobRequest request(int n, double weight = 1.0, std::uint64_t pixels = 0) {
  RuntimeRipJobRequest r;
  r.sequence = static_cast<std::uint64_t>(n);
  r.job_id = "queue:" + std::to_string(n);
  r.row_id = "file:" + std::to_string(n);
  r.title = "Job " + std::to_string(n);
  r.weight.weight = weight;
  r.weight.pixel_count = pixels;
  return r;
}

// Records every callback; workers finish when the test fulfils their promise.
class CoordinatorTest : public ::testing::Test {
 protected:
  // Declared before the promises, so destroyed after them: a worker that a test never finished
  // gets a broken promise first, and its future is ready before the coordinator goes.
  Coordinator coordinator;
  Strings calls;
  std::map<std::string, std::promise<RuntimeRipJobCompletion>> workers;
  // The copies share percent, text and cancel flag with the coordinator through their pointers, so
  // a test can play the worker by writing to them.
  std::map<std::string, RipJobWorkerState> states;
  // Gets one entry for each time the pump asks for the limit, so its size also shows that the pump
  // ran.
  std::vector<RipJobWeightEstimate> limit_asked_for;
  unsigned limit = 2;
  std::map<std::string, Coordinator::ProgressRowState> rows;
  std::vector<std::pair<int, bool>> progress;  // percent, log line

  // Callbacks that report append to `calls`; those that are asked for something answer from the
  // fixture's members at that moment, so a test may change `limit` or `rows` between polls.
  void SetUp() override {
    auto& c = coordinator.callbacks;
    c.on_guard_refused = [this](std::size_t window, const FakeVerdict&) {
      calls.push_back("refused " + std::to_string(window));
    };
    c.on_update_check_unavailable = [this](const FakeVerdict&) { calls.push_back("unavailable"); };
    c.on_requests_queued = [this](bool more) {
      calls.push_back(std::string("queued ") + (more ? "more" : "done"));
    };
    c.is_heavier = heavier_rip_job;
    c.concurrency_limit = [this](const RipJobWeightEstimate& heaviest) {
      limit_asked_for.push_back(heaviest);
      return limit;
    };
    c.on_job_queued = [this](const RuntimeRipJobRequest& r) { calls.push_back("row " + r.job_id); };
    c.on_job_started = [this](const RuntimeRipJobRequest& r) {
      calls.push_back("start " + r.job_id);
    };
    c.launch_worker = [this](RuntimeRipJobRequest r, RipJobWorkerState state) {
      states[r.job_id] = state;
      return workers[r.job_id].get_future();
    };
    c.on_job_launched = [this](const std::string& title) { calls.push_back("launched " + title); };
    c.on_waiting_for_worker = [this](std::size_t running, unsigned l) {
      calls.push_back("waiting " + std::to_string(running) + "/" + std::to_string(l));
    };
    c.progress_row_state = [this](const std::string& id) { return rows[id]; };
    // Writes the percent back as the real list would. It takes the first key of `states`, so a
    // test that looks at progress must have started a single job.
    c.on_progress = [this](const std::string&, const std::string&,
                           const Coordinator::ProgressSnapshot& s, bool log) {
      progress.emplace_back(s.percent, log);
      rows[states.begin()->first].percent = s.percent;
    };
    c.on_job_finished = [this](RuntimeRipJobCompletion done) {
      calls.push_back("finished " + done.job_id);
    };
    c.on_jobs_changed = [this] { calls.push_back("changed"); };
    c.on_job_dequeued = [this](const RuntimeRipJobRequest& r) {
      calls.push_back("dequeued " + r.job_id);
    };
    c.on_running_job_cancelling = [this](const std::string& id, bool clear) {
      calls.push_back("cancelling " + id + (clear ? " clear" : " keep"));
    };
    c.on_jobs_cancelled = [this](int count) {
      calls.push_back("cancelled " + std::to_string(count));
    };
  }

  // Brings a batch through the check and the pump in one call. An ASSERT that fails here leaves
  // this helper, not the calling test.
  void submit(std::vector<RuntimeRipJobRequest> batch, FakeVerdict verdict = {},
              std::uint64_t window = 0) {
    ASSERT_EQ(coordinator.submit_with_pre_rip_guard(window, std::move(batch),
                                                    [verdict] { return verdict; }),
              0);
    // Waits for the check to end, so that the one poll below is sure to find its verdict.
    while (coordinator.guard_session.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    coordinator.poll_pre_rip_guard();
  }
  // Makes the future ready and nothing more: the job stays in running_sessions until the next
  // poll_jobs takes the result.
  void finish(const std::string& job_id) {
    RuntimeRipJobCompletion done;
    done.job_id = job_id;
    workers[job_id].set_value(done);
  }
  Strings running() const {
    Strings ids;
    for (const auto& [id, session] : coordinator.running_sessions) ids.push_back(id);
    return ids;
  }
};

// An empty batch still has a verdict to take: on_requests_queued gets false, as for a single job,
// and the pump asks for the limit once though nothing can start.
TEST_F(CoordinatorTest, AnAllowedEmptyBatchRunsThePumpAndReportsOneJob) {
  submit({});
  EXPECT_EQ(calls, Strings{"queued done"});
  EXPECT_EQ(limit_asked_for.size(), 1u);
}

// A second batch submitted after the first one's verdict came in, but before a snapshot took it
// (the hot folder queues its next files from its own poll): both batches are queued, in order.
TEST_F(CoordinatorTest, ABatchSubmittedBeforeTheLastVerdictWasTakenLosesNeither) {
  // Room for all three jobs; with the default of 2 the third would wait and be missing from
  // running().
  limit = 4;
  ASSERT_EQ(coordinator.submit_with_pre_rip_guard(0, {request(1)}, [] { return FakeVerdict{}; }),
            0);
  while (coordinator.guard_session.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  submit({request(2), request(3)});
  EXPECT_EQ(running(), (Strings{"queue:1", "queue:2", "queue:3"}));
}

TEST_F(CoordinatorTest, JobsStartInOrderUpToTheLimitAndTheNextStartsWhenOneFinishes) {
  submit({request(1), request(2), request(3)});
  // All rows appear before the first start. Jobs 1 and 2 fill the limit of 2, job 3 is reported as
  // waiting 2/2, and the batch itself is reported last, after the pump.
  EXPECT_EQ(calls,
            (Strings{"row queue:1", "row queue:2", "row queue:3", "start queue:1", "launched Job 1",
                     "start queue:2", "launched Job 2", "waiting 2/2", "queued more"}));
  EXPECT_EQ(states.at("queue:1").operation_text->c_str(), std::string("Starting RIP..."));
  calls.clear();
  coordinator.poll_jobs();
  EXPECT_TRUE(calls.empty());  // nothing finished, no row to report to
  finish("queue:2");
  coordinator.poll_jobs();
  // The finished job is handed over before its slot is filled, and the change is reported once at
  // the end. With job 3 started nothing waits, so there is no waiting line.
  EXPECT_EQ(calls, (Strings{"finished queue:2", "start queue:3", "launched Job 3", "changed"}));
  EXPECT_EQ(running(), (Strings{"queue:1", "queue:3"}));
  finish("queue:1");
  finish("queue:3");
  coordinator.poll_jobs();
  EXPECT_TRUE(coordinator.running_sessions.empty());
}

TEST_F(CoordinatorTest, TheLimitFollowsTheHeaviestQueuedOrRunningJob) {
  limit = 1;
  // Weight decides before pixels: 3.4 with 10 pixels is heavier than 1.0 with 99.
  submit({request(1, 3.4, 10), request(2, 1.0, 99)});
  EXPECT_EQ(limit_asked_for.back().weight, 3.4);
  limit_asked_for.clear();
  // The heavy job runs; the light one waits behind it and still sees the heavy weight.
  coordinator.start_queued_jobs();
  EXPECT_EQ(limit_asked_for.back().weight, 3.4);
  // Equal weights: more pixels is heavier; fully equal keeps the first.
  EXPECT_TRUE(heavier_rip_job(request(0, 2.0, 11).weight, request(0, 2.0, 10).weight));
  // The comparison has to be strict, so a job is never heavier than its equal.
  EXPECT_FALSE(heavier_rip_job(request(0, 2.0, 10).weight, request(0, 2.0, 10).weight));
  finish("queue:1");
  coordinator.poll_jobs();
  finish("queue:2");
  coordinator.poll_jobs();
}

TEST_F(CoordinatorTest, RefusedAndUnavailableVerdicts) {
  FakeVerdict refused;
  refused.allow_rip = false;
  // A refusal drops the batch from both lists and reports just the window it came from; neither a
  // row nor on_requests_queued follows.
  submit({request(1)}, refused, 77);
  EXPECT_EQ(calls, Strings{"refused 77"});
  EXPECT_TRUE(coordinator.queued_requests.empty());
  EXPECT_TRUE(coordinator.pending_requests.empty());
  calls.clear();
  FakeVerdict unavailable;
  // Kind 3 with allow_rip left true: the failed check is reported first, and the job is queued and
  // started all the same.
  unavailable.update_guard.kind = 3;
  limit = 0;  // counts as 1
  submit({request(2)}, unavailable);
  EXPECT_EQ(calls, (Strings{"unavailable", "row queue:2", "start queue:2", "launched Job 2",
                            "queued done"}));
  finish("queue:2");
  coordinator.poll_jobs();
}

// A change of the row is reported, but logged just when the quarter or the step changes. 12 to 14
// stays in quarter 0, 14 to 30 enters quarter 25, and "strip 3/12" to "strip 4/12" is one step
// because the counter is cut off. From 40 to -5 the quarter falls from 25 to 0, which logs as
// well.
TEST_F(CoordinatorTest, ProgressIsLoggedPerQuarterAndPerStepNotPerStrip) {
  submit({request(1)});
  rows["queue:1"] = {true, 0, ""};
  const RipJobWorkerState& worker = states.at("queue:1");
  struct Step {
    int percent;
    const char* text;
    bool reported;
    bool logged;
  };
  // A new quarter or a new step logs; the next strip of the same step only moves the row.
  for (const Step step : {Step{12, "Sheet 1", true, true}, Step{14, "Sheet 1", true, false},
                          Step{14, "Sheet 1", false, false}, Step{30, "Sheet 1", true, true},
                          Step{31, "Compositing strip 3/12", true, true},
                          Step{33, "Compositing strip 4/12", true, false},
                          Step{40, "Writing printer file", true, true},
                          Step{-5, "Writing printer file", true, true},
                          Step{250, "Writing printer file", true, true}}) {
    SCOPED_TRACE(std::to_string(step.percent) + " " + step.text);
    worker.percent->store(step.percent);
    {
      // The text is a plain string shared with the worker, so it is written under its mutex. The
      // block releases it before poll_jobs, which runs on this same thread.
      std::lock_guard<std::mutex> lock(*worker.text_mutex);
      *worker.operation_text = step.text;
    }
    progress.clear();
    coordinator.poll_jobs();
    ASSERT_EQ(progress.size(), step.reported ? 1u : 0u);
    if (step.reported) { EXPECT_EQ(progress[0].second, step.logged); }
    // progress_row_state hands these values back in the next poll, so each step is measured
    // against the one before it; this is why the repeated 14 reports nothing.
    rows["queue:1"].percent = step.percent;
    rows["queue:1"].detail = step.text;
  }
  // Percentages outside 0 to 100 are clamped before they are rounded down to a quarter: -5 gives 0
  // and 250 gives 100.
  EXPECT_EQ(rip_progress_log_bucket(-5), 0);
  EXPECT_EQ(rip_progress_log_bucket(250), 100);
  EXPECT_EQ(rip_progress_log_bucket(24), 0);
  EXPECT_EQ(rip_progress_log_bucket(75), 75);
  EXPECT_EQ(rip_progress_step("Compositing strip 3/12"), "Compositing strip");
  EXPECT_EQ(rip_progress_step("AI upscaling 2"), "AI upscaling");
  finish("queue:1");
  coordinator.poll_jobs();
}

TEST_F(CoordinatorTest, CancellationDequeuesQueuedAndFlagsRunningJobs) {
  limit = 1;
  submit({request(1), request(2), request(3)});
  calls.clear();
  // One call covers both kinds: queue:3 still waits and is removed, queue:1 runs and can just be
  // asked to stop. Both count, hence 2.
  const auto result = coordinator.cancel_jobs({"queue:1", "queue:3"});
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.count, 2u);
  // The pump runs afterwards: queue:2 still waits for the one worker.
  EXPECT_EQ(calls, (Strings{"dequeued queue:3", "cancelling queue:1 clear", "cancelled 2",
                            "waiting 1/1"}));
  EXPECT_TRUE(states.at("queue:1").cancel_requested->load());
  EXPECT_FALSE(coordinator.cancel_jobs({"queue:404"}).changed);

  calls.clear();
  // cancel_all empties the queue and flags the running job again, with "keep" where cancel_jobs
  // passed "clear", and without a count. It returns false once nothing is queued or running.
  EXPECT_TRUE(coordinator.cancel_all());
  EXPECT_EQ(calls, (Strings{"dequeued queue:2", "cancelling queue:1 keep"}));
  finish("queue:1");
  coordinator.poll_jobs();
  EXPECT_FALSE(coordinator.cancel_all());

  // A launcher is required.
  coordinator.callbacks.launch_worker = nullptr;
  // Put into the queue directly, past the check, so that the pump has a job to start and needs the
  // launcher.
  coordinator.queued_requests.push_back(request(9));
  EXPECT_THROW(coordinator.start_queued_jobs(), std::logic_error);
}

TEST(RipJobWeight, EstimatesAndPixelCounts) {
  ryn::PrintMode mode;
  mode.x_dpi = 1000;
  mode.y_dpi = 1000;
  RuntimeRipJobRequest sheets;
  sheets.single_file = false;
  sheets.job_settings.print_mode = mode;
  sheets.job_settings.sheet_width_in = 10.0f;
  sheets.sheets.resize(5);
  for (ryn::Sheet& sheet : sheets.sheets) sheet.length_in = 1.0f;  // 10,000,000 pixels each
  RipJobWeightEstimate estimate = estimate_rip_job_weight(sheets);
  // Each sheet is 10 in x 1000 dpi by 1 in x 1000 dpi, so 10,000,000 pixels, and five make
  // 50,000,000.
  EXPECT_EQ(estimate.pixel_count, 50'000'000u);
  EXPECT_EQ(estimate.sheet_count, 5u);
  EXPECT_DOUBLE_EQ(estimate.weight, 4.15);

  sheets.sheets.clear();
  estimate = estimate_rip_job_weight(sheets);
  // A job without sheets counts as one sheet, so its weight stays defined.
  EXPECT_EQ(estimate.sheet_count, 1u);
  EXPECT_DOUBLE_EQ(estimate.weight, 1.75);

  RuntimeRipJobRequest huge;
  huge.single_file = true;
  huge.job_settings.print_mode = mode;
  huge.print_width_in = 3e15f;
  huge.print_height_in = 3e15f;
  estimate = estimate_rip_job_weight(huge);
  // 3e15 in x 1000 dpi is 3e18 pixels a side; the product, 9e36, does not fit 64 bits and is held
  // at the maximum instead of wrapping to a small number.
  EXPECT_EQ(estimate.pixel_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(estimate.weight, 3.0);

  EXPECT_EQ(rip_output_pixel_count(1.5f, 1.0f, mode), 1'500'000u);
  EXPECT_EQ(rip_output_pixel_count(0.0f, 1.0f, mode), 0u);
  // An infinite size counts as no pixels, unlike the huge but finite one above, which gives the
  // maximum.
  EXPECT_EQ(rip_output_pixel_count(std::numeric_limits<float>::infinity(), 1.0f, mode), 0u);
  mode.y_dpi = 0;
  EXPECT_EQ(rip_output_pixel_count(1.0f, 1.0f, mode), 0u);
}

TEST(RipJobWeight, ConcurrencyLimitTable) {
  // An override in the environment beats weight and settings, so the caller's own value must not
  // reach this table.
  qelvo_test::ScopedEnv no_override("RYN_RIP_MAX_CONCURRENT_JOBS");
  const ryn::RipSettings automatic;
  const ryn::HardwareThreadBudget sixteen{16, 16, 0};
  const ryn::HardwareThreadBudget eight{8, 8, 0};
  auto weight = [](double w) {
    RipJobWeightEstimate e;
    e.weight = w;
    return e;
  };
  EXPECT_EQ(rip_concurrency_limit(automatic, weight(1.0), sixteen), 4u);
  EXPECT_EQ(rip_concurrency_limit(automatic, weight(2.75), sixteen), 2u);
  EXPECT_EQ(rip_concurrency_limit(automatic, weight(3.4), sixteen), 2u);
  EXPECT_EQ(rip_concurrency_limit(automatic, weight(4.15), sixteen), 1u);
  EXPECT_EQ(rip_concurrency_limit(automatic, weight(3.4), eight), 1u);
  // Same 16 threads as the first row, but with 2 in the third field the lightest job gets 1
  // instead of 4.
  EXPECT_EQ(rip_concurrency_limit(automatic, weight(1.0), ryn::HardwareThreadBudget{16, 16, 2}),
            1u);

  ryn::RipSettings manual;
  manual.rip_performance.mode = ryn::RipPerformanceMode::Manual;
  manual.rip_performance.max_concurrent_jobs = 3;
  // A manual count stands whatever the weight: automatic mode gives 1 for 4.15 here.
  EXPECT_EQ(rip_concurrency_limit(manual, weight(4.15), sixteen), 3u);
  {
    qelvo_test::ScopedEnv override_jobs("RYN_RIP_MAX_CONCURRENT_JOBS", "6");
    // On 16 threads the cap is 16 / 2 = 8, so 6 stands; on 8 threads it is 4, so 6 is cut to 4.
    EXPECT_EQ(rip_concurrency_limit(automatic, weight(4.15), sixteen), 6u);
    EXPECT_EQ(rip_concurrency_limit(automatic, weight(1.0), eight), 4u);  // capped at usable / 2
  }
}

}  // namespace
