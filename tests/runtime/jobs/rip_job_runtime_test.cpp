/*
 * Tests what the service does around a RIP job: giving output paths, checking for updates,
 * applying a worker's outcome, cancelling, and ending the program. Most tests put promises in
 * place of workers, bring a batch through the real pre-RIP policy, and then look at the service's
 * rows, log lines and saved files. Outcomes are often passed straight to apply_rip_job_completion,
 * past the coordinator. Saves run in the background, so a test waits for them before it reads the
 * disk. One test runs a small PNG through the real worker.
 */
#include "runtime/jobs/rip_job_runtime.h"

#include <gtest/gtest.h>

#include "core/platform_features.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "input/codecs/png_codec.h"
#include "rip_output_support.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/rip_output_preview_images.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "settings/device_catalog.h"
#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

// Records what a job's completion and cancellation hand to the other areas.
struct JobHooks : ProductQtRuntimeHooks {
  int rebuilds = 0;
  std::vector<std::pair<Strings, bool>> sends;
  // How many outputs state.json held, once the saves handed before were written, as each send was
  // queued.
  std::vector<std::size_t> outputs_on_disk_when_queued;
  // Counts the calls to start a waiting send; nothing is sent here, so the outputs stay as the
  // completion left them.
  int send_starts = 0;
  Strings reports;
  Strings prompts;
  void rebuild_preview(ProductQtRuntimeService&) override { ++rebuilds; }
  // Waits for the saves handed over so far before it counts, so the number shows what a start
  // after a kill at this moment would find. A missing state.json counts as 0 outputs.
  void queue_tcp_output_send(ProductQtRuntimeService& service, Strings ids, bool automatic) override {
    wait_for_rip_output_state_save(service);
    std::error_code ec;
    const std::filesystem::path state = rip_output_state_path();
    outputs_on_disk_when_queued.push_back(
        std::filesystem::exists(state, ec) ? json::parse(qelvo_test::read_all(state)).at("outputs").size() : 0);
    sends.emplace_back(std::move(ids), automatic);
  }
  void start_next_queued_rip_output_send(ProductQtRuntimeService&) override { ++send_starts; }
  void queue_operation_failure_report(
      ProductQtRuntimeService&, const std::string& summary,
      const std::vector<std::pair<std::string, std::string>>& context) override {
    // Flattens the context into "summary key=value ...", in the order given, so a test compares
    // one string.
    std::string text = summary;
    for (const auto& [key, value] : context) text += " " + key + "=" + value;
    reports.push_back(text);
  }
  void guard_mandatory_update(ProductQtRuntimeService&, std::uint64_t window,
                              const std::string& action) override {
    // Joins action and window, so "RIP 55" shows both why the user was prompted and in which
    // window.
    prompts.push_back(action + " " + std::to_string(window));
  }
};

// RipOutputHome is a base class, so the temporary home is there before the service is built and is
// removed after the service has gone.
class RipJobRuntime : public ::testing::Test, public qelvo_test::RipOutputHome {
 protected:
  // Shared by all services that one test makes, so its counters run on when a test replaces the
  // service.
  std::shared_ptr<JobHooks> hooks = std::make_shared<JobHooks>();
  // Must stay below `hooks`: make_job_service puts that pointer into the options, and members are
  // initialised in the order they are declared.
  std::unique_ptr<ProductQtRuntimeService> service = make_job_service();
  // Declared after the service, whose state its callbacks use, so it is destroyed before it.
  RuntimeRipJobCoordinator coordinator;
  std::map<std::string, std::promise<RuntimeRipJobCompletion>> fake_workers;

  // Installs the callbacks for this service object. A test that puts a new service in its place
  // applies completions by hand and leaves the coordinator alone.
  void SetUp() override { install_rip_job_coordinator_callbacks(coordinator, *service); }
  // Fulfils the promises that a test left open. For a worker already finished set_value throws
  // future_error, which is expected here and dropped.
  void TearDown() override {
    for (auto& [id, worker] : fake_workers) {
      try {
        worker.set_value({});
      } catch (const std::future_error&) {
      }
    }
    coordinator.shutdown();
  }

  std::unique_ptr<ProductQtRuntimeService> make_job_service() {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    // A fixed thread count, so no result depends on the machine that runs the test.
    options.hardware_concurrency = [] { return 2u; };
    auto s =
        std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
    ryn::qtui::PreparationRow row;
    // The same id as the default row of request(), so a completed job finds this row and takes it
    // off the list.
    row.id = "file:3";
    row.kind = "file";
    row.title = "art";
    row.quantity = 1;
    s->preparation_rows.push_back(row);
    return s;
  }
  void use_fake_workers() {
    // Replaces the launcher that SetUp installed, so it must run after it and before a submit. The
    // worker state is dropped; a test that needs the cancel flag takes it from running_sessions.
    coordinator.callbacks.launch_worker = [this](RuntimeRipJobRequest r, RipJobWorkerState) {
      return fake_workers[r.job_id].get_future();
    };
  }
  static RuntimeRipJobRequest request(int n, std::string row_id = "file:3") {
    RuntimeRipJobRequest r;
    r.sequence = static_cast<std::uint64_t>(n);
    // The job id is one higher than n: request(7) is "queue:8", while its sequence and title keep
    // 7.
    r.job_id = "queue:" + std::to_string(n + 1);
    r.row_id = std::move(row_id);
    r.title = "Job " + std::to_string(n);
    r.single_file = true;
    // A folder that does not exist: with fake workers the path is just a value, and a test that
    // writes real files sets its own.
    r.output_path = "/nonexistent/out_" + std::to_string(n) + ".prt";
    return r;
  }
  // The worker's outcome of request(7), sendable: its printer files written in its pending folder.
  RuntimeRipJobCompletion job_7_done(const std::string& title, const Strings& files) const {
    RuntimeRipJobCompletion done;
    done.sequence = 7;
    done.job_id = "queue:8";
    done.row_id = "file:3";
    done.title = title;
    done.ok = true;
    done.sendable = true;
    // The files really exist, because registering the outputs turns this pending folder into the
    // output's own folder.
    for (const std::string& name : files) done.output_paths.push_back(write(ready / "pending_job_7_1" / name));
    return done;
  }
  // Submits with the check's verdict and takes it in the next poll.
  void submit(std::vector<RuntimeRipJobRequest> batch, ryn::PreRipUpdateGuard update = {},
              std::uint64_t window = 0) {
    // The given update result goes through the real policy, so the tests see the reasons and log
    // lines it makes, not a verdict made up here.
    ASSERT_EQ(coordinator.submit_with_pre_rip_guard(
                  window, std::move(batch),
                  [update] { return run_pre_rip_policy([update] { return update; }); }),
              0);
    while (coordinator.guard_session.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    coordinator.poll_pre_rip_guard();
  }
  // The ids as the user's queue shows them, running and waiting jobs alike, in list order.
  Strings queue_ids() const {
    Strings ids;
    for (const auto& row : service->runtime_state.mirrored_queue_rows) ids.push_back(row.id);
    return ids;
  }
  // Compares the whole line with its level prefix, so a changed wording or level fails the test.
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
};

TEST_F(RipJobRuntime, DeconflictGivesOneNameEachAndLeavesDirectPrintAlone) {
  const std::string taken = (home.path() / "out.prt").string();
  std::vector<RuntimeRipJobRequest> batch = {request(1), request(2), request(3)};
  batch[0].output_path = taken;
  batch[1].output_path = taken;
  batch[2].output_path = taken;
  // A direct print job keeps its path even where another job has the same one.
  batch[2].hoson_direct = true;
  std::string error;
  // The first job keeps out.prt, the second becomes out_2.prt and is marked. The direct job is
  // neither renamed nor counted, so the log speaks of 1 job.
  ASSERT_TRUE(deconflict_rip_output_paths(*service, batch, error));
  EXPECT_EQ(batch[0].output_path, taken);
  EXPECT_EQ(batch[1].output_path, (home.path() / "out_2.prt").string());
  EXPECT_EQ(batch[2].output_path, taken);
  EXPECT_FALSE(batch[0].output_path_deconflicted);
  EXPECT_TRUE(batch[1].output_path_deconflicted);
  EXPECT_TRUE(has_log("[INFO] Output path deconflict applied to 1 RIP job(s)."));

  // An empty path is refused, not given a made-up name, and the message differs for a single file
  // and for sheets.
  std::vector<RuntimeRipJobRequest> empty_single = {request(4)};
  empty_single[0].output_path.clear();
  EXPECT_FALSE(deconflict_rip_output_paths(*service, empty_single, error));
  EXPECT_EQ(error, "Internal error: single-file RIP job has empty output path.");
  std::vector<RuntimeRipJobRequest> empty_base = {request(5)};
  empty_base[0].single_file = false;
  EXPECT_FALSE(deconflict_rip_output_paths(*service, empty_base, error));
  EXPECT_EQ(error, "Internal error: sheet RIP job has empty output base path.");
  // Through the admission the batch is refused with the recovery id.
  EXPECT_FALSE(admit_rip_requests(*service, empty_base));
  EXPECT_EQ(service->runtime_state.notice.code, "product_gui_runtime.rip_output_collision_failed");
  EXPECT_EQ(service->runtime_state.notice.message,
            "Internal error: sheet RIP job has empty output base path. "
            "[Error ID: QELVO-RIP-OUTPUT-FAILED]");
}

// The hot folder's note of a job as ripped reaches the disk only after the outputs' state that
// holds the job's output: a kill between the two writes never leaves a row taken off as ripped
// with no output to show for it. The outputs' writer is held a while here, as a busy disk holds
// it.
TEST_F(RipJobRuntime, TheHotFolderNotesAJobRippedOnlyOnceItsOutputIsSaved) {
  use_fake_workers();
  submit({request(7)});
  // Ends the coordinator's part while the promise is still open; the outcome is applied directly
  // below.
  coordinator.shutdown();
  service->hotfolder_session.write_in_background();
  ryn::HotFolderAutoRipIntent intent;
  // The id equals the completion's row id, by which the intent is found and moved from ripping to
  // ripped.
  intent.id = "file:3";
  service->hotfolder_session.runtime.ripping_intents.push_back(intent);
  // Lets earlier saves finish, so that the block put in next is all that the coming save has to
  // wait behind.
  wait_for_rip_output_state_save(*service);
  std::promise<void> release;
  // A shared_future can be copied into the writer's task, which a plain future cannot.
  std::shared_future<void> held = release.get_future().share();
  service->rip_output_writer.submit([held] { held.wait(); });

  apply_rip_job_completion(*service, job_7_done("Art", {"art.prt"}));
  // In memory the job counts as ripped at once; just the write to the disk has to wait for the
  // outputs.
  ASSERT_EQ(service->hotfolder_session.runtime.ripped_intents.size(), 1u);
  // Releases the writer while the main thread is in flush_stores. If the note did not wait for the
  // outputs' save, the flush could return within these 200 ms, and the check of state.json would
  // find no output.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
  });
  // Must come before state.json is read: what is on disk when this returns is what the test is
  // about.
  service->hotfolder_session.flush_stores();
  Strings on_disk_then;  // the outputs state.json held once the note was written
  if (fs::exists(rip_output_state_path())) {
    const json saved = json::parse(qelvo_test::read_all(rip_output_state_path()));
    for (const json& entry : saved.at("outputs")) on_disk_then.push_back(entry.value("id", ""));
  }
  // Joined before `release`, which the thread uses by reference, goes out of scope.
  releaser.join();
  EXPECT_EQ(ryn::load_hotfolder_runtime_state().ripped_intents, std::vector<ryn::HotFolderAutoRipIntent>{intent});
  EXPECT_EQ(on_disk_then, Strings{service->rip_outputs.rows.at(0).id});
}

TEST_F(RipJobRuntime, ACompletedJobRegistersItsOutputsAndLeavesTheLists) {
  use_fake_workers();
  submit({request(7)});
  ASSERT_EQ(queue_ids(), Strings{"queue:8"});
  coordinator.shutdown();  // the worker's outcome is applied by hand below
  // The preparation row stays locked while its job is queued or running; the completion below
  // unlocks it.
  EXPECT_EQ(service->rip_locked_row_ids.count("file:3"), 1u);
  // The row is a hot-folder auto-RIP job's.
  ryn::HotFolderAutoRipIntent intent;
  intent.id = "file:3";
  service->hotfolder_session.runtime.ripping_intents.push_back(intent);

  // Three files of one job make four rows: one group row and its three children.
  RuntimeRipJobCompletion done = job_7_done("Gang", {"g_S1.prt", "g_S2.prt", "g_S3.prt"});
  // The worker's message names a path from before the move, so the log line has to be built anew
  // from the registered path.
  done.message = "/out/g_S1.prt and 2 more file(s)";
  apply_rip_job_completion(*service, done);
  ASSERT_EQ(service->rip_outputs.rows.size(), 4u);
  EXPECT_EQ(service->rip_outputs.rows[0].kind, kRipOutputGroupKind);
  EXPECT_EQ(service->rip_outputs.rows[0].child_count, 3);
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(queue_ids().empty());
  EXPECT_EQ(service->rip_locked_row_ids.count("file:3"), 0u);
  // The line names the first printer file where it is now: the job's pending folder became the
  // output's own folder, and the path the worker reported names nothing any more.
  const std::string first = service->rip_outputs.records[service->rip_outputs.rows[0].id]
                                .output_paths.front();
  EXPECT_EQ(fs::path(first).parent_path(),
            rip_output_preview_store_path(service->rip_outputs.rows[0].id));
  EXPECT_TRUE(fs::is_regular_file(first)) << first;
  EXPECT_FALSE(fs::exists(ready / "pending_job_7_1"));
  EXPECT_TRUE(has_log("[OK] RIP completed: " + first + " and 2 more file(s)"));
  // One entry for each printer file, none for the group, and with the path after the move.
  ASSERT_EQ(service->hotfolder_session.runtime.recent_resolved_outputs.size(), 3u);
  EXPECT_EQ(service->hotfolder_session.runtime.recent_resolved_outputs.front().output_path, first);
  EXPECT_EQ(service->runtime_state.status_text(), "RIP completed.");
  // The hot folder remembers the job as ripped, in its saved state too, until a save of the list
  // without its row is on disk: a start after a kill takes the row off, never rips it again.
  const HotFolderRuntime& hot = service->hotfolder_session.runtime;
  EXPECT_TRUE(hot.ripping_intents.empty());
  ASSERT_EQ(hot.ripped_intents.size(), 1u);
  EXPECT_EQ(hot.ripped_intents[0].intent, intent);
  // Writes the hot folder's state now, so that the load in the next line reads this completion and
  // not an older save.
  service->hotfolder_session.flush_stores();
  EXPECT_EQ(ryn::load_hotfolder_runtime_state().ripped_intents, std::vector<ryn::HotFolderAutoRipIntent>{intent});
  wait_for_rip_output_state_save(*service);
  EXPECT_TRUE(fs::exists(ready / "state.json"));
  EXPECT_FALSE(fs::exists(config / "workspace_session.json"));  // the poll saves the changed list
  // No rebuild is asked for when the job left outputs; the next test shows the one it takes when
  // there are none.
  EXPECT_EQ(hooks->rebuilds, 0);
  EXPECT_TRUE(hooks->sends.empty());
  Strings events;
  for (const std::string& line : telemetry_lines()) {
    const std::size_t at = line.find("event=");
    // Cuts the name out from behind "event=" (6 characters) up to the next space. In "t event=abc
    // k=1" `at` is 2 and the space is at 11, so the length is 11 - 2 - 6 = 3, "abc".
    events.push_back(line.substr(at + 6, line.find(' ', at) - at - 6));
  }
  // The first and last events enclose the whole completion, whatever is logged in between.
  EXPECT_EQ(events.front(), "rip_completion_apply_start");
  EXPECT_EQ(events.back(), "rip_completion_apply_done");
}

TEST_F(RipJobRuntime, CompletionsWithoutFilesAutoSendsFailuresAndCancellations) {
  // Succeeded but without a file: no output is listed, yet the preparation row is taken off and
  // the preview rebuilt.
  RuntimeRipJobCompletion none;
  none.job_id = "queue:2";
  none.row_id = "file:3";
  none.ok = true;
  none.sendable = true;
  apply_rip_job_completion(*service, none);
  EXPECT_TRUE(service->rip_outputs.rows.empty());
  EXPECT_EQ(hooks->rebuilds, 1);
  EXPECT_TRUE(service->preparation_rows.empty());

  // The completion above took the only row, so a fresh service is needed. The hooks are the same
  // object, so their counter is set back by hand.
  service = make_job_service();
  hooks->rebuilds = 0;
  RuntimeRipJobCompletion sent = none;
  sent.auto_send = true;
  sent.output_paths = {write(ready / "pending_job_9_1" / "a.prt")};
  apply_rip_job_completion(*service, sent);
  ASSERT_EQ(hooks->sends.size(), 1u);
  // The send gets the id of the output just registered, marked as automatic, and the queue is
  // started once.
  EXPECT_EQ(hooks->sends[0].first, Strings{service->rip_outputs.rows[0].id});
  EXPECT_TRUE(hooks->sends[0].second);
  EXPECT_EQ(hooks->send_starts, 1);
  // The output reaches the disk in one save with its send, never before it: a start after a kill
  // in between would find an output whose send nobody makes.
  EXPECT_EQ(hooks->outputs_on_disk_when_queued, std::vector<std::size_t>{0});
  wait_for_rip_output_state_save(*service);
  EXPECT_EQ(json::parse(qelvo_test::read_all(rip_output_state_path())).at("outputs").size(), 1u);

  service = make_job_service();
  // No submit runs in this part, so the queue row that the failure has to mark is put in by hand.
  service->runtime_state.mirrored_queue_rows.push_back({});
  service->runtime_state.mirrored_queue_rows.back().id = "queue:5";
  RuntimeRipJobCompletion failed;
  failed.sequence = 4;
  failed.job_id = "queue:5";
  failed.row_id = "file:3";
  failed.error = "StreamRip: no ink";
  apply_rip_job_completion(*service, failed);
  EXPECT_EQ(service->runtime_state.notice.title, "RIP failed");
  EXPECT_EQ(service->runtime_state.notice.message,
            "StreamRip: no ink [Error ID: QELVO-RIP-OUTPUT-FAILED]");
  ASSERT_EQ(queue_ids(), Strings{"queue:5"});
  EXPECT_EQ(service->runtime_state.mirrored_queue_rows[0].state, QueueItemState::failed);
  EXPECT_EQ(service->runtime_state.mirrored_queue_rows[0].detail, "StreamRip: no ink");
  EXPECT_EQ(hooks->reports,
            Strings{"RIP worker failed operation=rip job_id=4 error=StreamRip: no ink"});
  // A failed job leaves its preparation row, so the user can send the same file to RIP again.
  EXPECT_EQ(service->preparation_rows.size(), 1u);

  // A full disk in words; the writer's text goes to the log file.
  RuntimeRipJobCompletion full = failed;
  // The user's text is built from this: requested_bytes=2000000 becomes 2.0 MB,
  // volume_available=500000 becomes 500 KB, and the target is split into its folder /out and its
  // name a.prt.
  full.error = "HosonWriter I/O failure: operation=space_preflight stage=complete temporary output "
               "requested_bytes=2000000 written_bytes=0 file_offset=0 ferror=0 errno=28 (No space left on "
               "device) os_error=28 (No space left on device) target=/out/a.prt temp=<unknown> "
               "volume_available=500000 volume_free=500000 volume_capacity=9000000";
  apply_rip_job_completion(*service, full);
  const std::string words = "There is not enough space for the printer file a.prt: it needs 2.0 MB and /out has "
                            "500 KB free. Free some space there or choose another output folder, then send it "
                            "to RIP again.";
  EXPECT_EQ(service->runtime_state.notice.message, words + " [Error ID: QELVO-RIP-OUTPUT-FAILED]");
  EXPECT_TRUE(has_log("[WARN] RIP failed: " + words + " [Error ID: QELVO-RIP-OUTPUT-FAILED]"));
  EXPECT_EQ(service->runtime_state.mirrored_queue_rows[0].detail, words);

  RuntimeRipJobCompletion cancelled = failed;
  // The error text of the failure is still set, but cancelled wins: the job leaves the queue
  // instead of staying there as failed, and the file remains in the list.
  cancelled.cancelled = true;
  cancelled.title = "Job";
  apply_rip_job_completion(*service, cancelled);
  EXPECT_TRUE(queue_ids().empty());
  EXPECT_EQ(service->preparation_rows.size(), 1u);
  EXPECT_TRUE(has_log("[INFO] RIP cancelled: Job"));
}

TEST_F(RipJobRuntime, TheGuardsVerdictDecidesTheBatch) {
  std::vector<std::string> lines;
  std::mutex mutex;
  // The lines may come from the thread that runs the check, hence the mutex. The sink is declared
  // after what it writes to, so it is taken off first.
  ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  });
  use_fake_workers();
  submit({request(1)});
  EXPECT_EQ(queue_ids(), Strings{"queue:2"});
  {
    std::lock_guard<std::mutex> lock(mutex);
    bool found = false;
    for (const std::string& line : lines) {
      const std::size_t at =
          line.find("Pre-RIP policy: completed; allow_rip=true reason=none elapsed_ms=");
      if (at == std::string::npos) continue;
      found = true;
      // 65 is the length of the text searched for above, so `rest` starts at the milliseconds.
      // Both must change together.
      const std::string rest = line.substr(at + 65);
      EXPECT_FALSE(rest.empty());
      EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) << line;
    }
    EXPECT_TRUE(found);
  }

  ryn::PreRipUpdateGuard mandatory;
  mandatory.allowed = false;
  // Kind 2 together with allowed=false is the mandatory update: the policy turns it into a refusal
  // with its reason.
  mandatory.kind = 2;
  const ryn::PreRipPolicyGuardResult refused = run_pre_rip_policy([&] { return mandatory; });
  EXPECT_FALSE(refused.allow_rip);
  EXPECT_EQ(refused.reason, "mandatory_update_required");
  submit({request(3)}, mandatory, 55);
  // The window given to submit comes back in the prompt, so the message appears where the RIP was
  // asked for.
  EXPECT_EQ(hooks->prompts, Strings{"RIP 55"});
  EXPECT_EQ(queue_ids(), Strings{"queue:2"});  // nothing new queued

  ryn::PreRipUpdateGuard unavailable;
  // No error text is set, so the warning falls back to "unknown error". The job is queued all the
  // same.
  unavailable.kind = 3;
  submit({request(5)}, unavailable);
  EXPECT_TRUE(has_log("[WARN] Update check unavailable: unknown error"));
  EXPECT_EQ(queue_ids(), (Strings{"queue:2", "queue:6"}));
}

// Every RIP checks for updates first. A check that cannot be made is said once, not at every
// RIP; a new reason and the check answering again are changes, and each gets its line.
TEST_F(RipJobRuntime, AnUnavailableUpdateCheckIsReportedOncePerChange) {
  use_fake_workers();
  const std::string no_server = "[WARN] Update check unavailable: no update server is configured";
  const std::string refused = "[WARN] Update check unavailable: connection refused by 127.0.0.1:9";
  const std::string again = "[INFO] Update check available again.";
  // Each step is one RIP and the lines it may add. The last step repeats a reason that was already
  // logged, but after the check had answered in between, so it counts as a change.
  const struct {
    std::int32_t kind;
    const char* error;
    std::vector<std::string> new_lines;
  } steps[] = {
      {3, "no update server is configured", {no_server}},
      {3, "no update server is configured", {}},
      {3, "no update server is configured", {}},
      {3, "connection refused by 127.0.0.1:9", {refused}},
      {0, "", {again}},
      {0, "", {}},
      {3, "connection refused by 127.0.0.1:9", {refused}},
  };
  std::uint64_t next = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(next) + ": kind " + std::to_string(step.kind) + " " + step.error);
    ryn::PreRipUpdateGuard guard;
    guard.kind = step.kind;
    if (*step.error != '\0') guard.error = step.error;
    // Taken before the submit, so that only lines added by this step are compared.
    const std::vector<std::string> before = service->runtime_state.log_lines();
    submit({request(next)}, guard);
    next += 2;
    const std::vector<std::string> after = service->runtime_state.log_lines();
    // The loop below starts at the old size, which is right just as long as the log has not become
    // shorter.
    ASSERT_GE(after.size(), before.size());
    std::vector<std::string> added;
    for (std::size_t i = before.size(); i < after.size(); ++i) {
      // A submit logs other things too; just the lines about the update check count here.
      if (after[i].find("Update check") != std::string::npos) added.push_back(after[i]);
    }
    EXPECT_EQ(added, step.new_lines);
  }
}

// The start-up check that cannot be made says so once; the first RIP of the session, meeting the
// same reason, adds nothing.
TEST_F(RipJobRuntime, AnUnavailableStartupCheckIsNotSaidAgainByTheFirstRip) {
  use_fake_workers();
  ryn::PreRipUpdateGuard unavailable;
  unavailable.kind = 3;
  unavailable.error = "no update server is configured";
  StartupUpdateCheckSession session;
  start_startup_update_check_task(*service, session, 5, [unavailable] { return unavailable; });
  while (session.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Applying the result is what records the reason; the RIPs below are measured against it.
  apply_startup_update_check_result(*service, session);
  submit({request(1)}, unavailable);
  submit({request(3)}, unavailable);
  std::vector<std::string> said;
  for (const std::string& line : service->runtime_state.log_lines()) {
    // The start-up check has lines of its own with "Startup" in them, which are left out of the
    // count.
    if (line.find("Update check") != std::string::npos && line.find("Startup") == std::string::npos) {
      said.push_back(line);
    }
  }
  // One line for three checks that failed for the same reason: the one at start-up and those of
  // two RIPs.
  EXPECT_EQ(said, Strings{"[WARN] Update check unavailable: no update server is configured"});
}

TEST_F(RipJobRuntime, CancellingJobsAndSends) {
  // An override in the environment would beat the manual limit of 1 set below, and both jobs would
  // run.
  qelvo_test::ScopedEnv no_override("RYN_RIP_MAX_CONCURRENT_JOBS");
  use_fake_workers();
  // At most one job at a time: the second waits in the queue.
  service->rip_settings.rip_performance.mode = ryn::RipPerformanceMode::Manual;
  service->rip_settings.rip_performance.max_concurrent_jobs = 1;
  submit({request(1, "file:3"), request(3, "file:9")});
  ASSERT_EQ(coordinator.running_sessions.size(), 1u);
  // A copy that shares the cancel flag, so it can still be read whatever happens to the session.
  const RipJobWorkerState worker = coordinator.running_sessions.at("queue:2").worker;

  // An empty selection is answered with a message of its own and touches no job.
  EXPECT_EQ(cancel_selected_rip_jobs(*service, coordinator, {}).message,
            "No RIP job selected for cancellation.");
  // A RIP job selected together with an output whose send waits: only the send is cancelled.
  const std::string file = write(home.path() / "o.prt");
  const std::string output =
      register_rip_job_outputs(*service, "O", {file}, {}, QueueItemState::ready, true, true, 1);
  // Builds by hand what a waiting send looks like: an entry in the send queue, and the row queued
  // and not sendable.
  TcpOutputSendQueueEntry entry;
  entry.ids = {output};
  service->rip_outputs.send_queue.push_back(std::move(entry));
  service->rip_outputs.rows[0].state = QueueItemState::queued;
  service->rip_outputs.rows[0].sendable = false;
  // The selection holds a running job too, but the send takes precedence: the entry is gone, the
  // row is ready and sendable again, and the job's flag stays unset.
  EXPECT_EQ(cancel_selected_rip_jobs(*service, coordinator, {"queue:2", output}).message,
            "RIP output send cancellation requested.");
  EXPECT_FALSE(worker.cancel_requested->load());
  EXPECT_TRUE(service->rip_outputs.send_queue.empty());
  EXPECT_EQ(service->rip_outputs.rows[0].state_text, "Ready");
  EXPECT_EQ(service->rip_outputs.rows[0].state, QueueItemState::ready);
  EXPECT_TRUE(service->rip_outputs.rows[0].sendable);
  EXPECT_TRUE(has_log("[INFO] Queued RIP output send cancelled."));
  EXPECT_EQ(service->runtime_state.status_text(), "RIP output send cancellation requested.");
  wait_for_rip_output_state_save(*service);
  EXPECT_TRUE(fs::exists(ready / "state.json"));

  // queue:2 runs, so it is flagged and stays in the list as cancelling; queue:4 still waits, so it
  // leaves the list at once and its row file:9 is unlocked.
  const auto result = cancel_selected_rip_jobs(*service, coordinator, {"queue:2", "queue:4"});
  EXPECT_EQ(result.message, "Selected RIP cancellations requested.");
  EXPECT_TRUE(worker.cancel_requested->load());
  EXPECT_EQ(queue_ids(), Strings{"queue:2"});
  EXPECT_EQ(service->runtime_state.mirrored_queue_rows[0].state, QueueItemState::cancelling);
  EXPECT_EQ(service->runtime_state.status_text(), "Selected RIP cancellations requested.");
  EXPECT_EQ(service->rip_locked_row_ids.count("file:9"), 0u);
  EXPECT_EQ(cancel_selected_rip_jobs(*service, coordinator, {"queue:404"}).message,
            "Selected RIP job is no longer active.");

  EXPECT_EQ(cancel_all_rip_jobs(*service, coordinator).message, "RIP cancellation requested.");
  EXPECT_TRUE(has_log("[INFO] RIP cancel requested by user."));
  RuntimeRipJobCompletion done;
  done.job_id = "queue:2";
  done.cancelled = true;
  // A cancelled job leaves the queue just when its worker has ended and a poll has taken the
  // result.
  fake_workers["queue:2"].set_value(done);
  coordinator.poll_jobs();
  EXPECT_TRUE(queue_ids().empty());

  // Only the pre-RIP check pending: nothing to cancel, and the verdict still queues the batch.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The check blocks on the gate, so the batch is neither queued nor running when
  // cancel_all_rip_jobs is called.
  ASSERT_EQ(coordinator.submit_with_pre_rip_guard(0, {request(7)},
                                                  [gate] {
                                                    gate.wait();
                                                    return run_pre_rip_policy({});
                                                  }),
            0);
  EXPECT_EQ(cancel_all_rip_jobs(*service, coordinator).message, "No active RIP job to cancel.");
  // Must come before the loop below, which would otherwise wait for a check that cannot end.
  release.set_value();
  while (coordinator.guard_session.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  coordinator.poll_pre_rip_guard();
  EXPECT_EQ(queue_ids(), Strings{"queue:8"});
}

// The program's end with one job running and one waiting: the window is gone, so the log file
// says what became of each, once.
TEST_F(RipJobRuntime, TheProgramsEndSaysWhatBecameOfItsJobs) {
  qelvo_test::ScopedEnv no_override("RYN_RIP_MAX_CONCURRENT_JOBS");
  // The functions called at the program's end take just the service, so the jobs must be in the
  // service's own coordinator and not in the fixture's.
  RuntimeRipJobCoordinator& own = rip_job_coordinator(*service);
  install_rip_job_coordinator_callbacks(own, *service);
  // Set after the installation, which would otherwise put the real launcher back.
  own.callbacks.launch_worker = [this](RuntimeRipJobRequest r, RipJobWorkerState) {
    return fake_workers[r.job_id].get_future();
  };
  service->rip_settings.rip_performance.mode = ryn::RipPerformanceMode::Manual;
  service->rip_settings.rip_performance.max_concurrent_jobs = 1;
  ASSERT_EQ(own.submit_with_pre_rip_guard(0, {request(1), request(3, "file:9")},
                                          [] { return run_pre_rip_policy({}); }),
            0);
  while (own.guard_session.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  own.poll_pre_rip_guard();
  ASSERT_EQ(own.running_sessions.size(), 1u);
  const RipJobWorkerState worker = own.running_sessions.at("queue:2").worker;

  // The waiting job is dropped first, so nothing is left to start in the place of the job
  // cancelled next.
  discard_queued_rip_jobs(*service);
  cancel_running_rip_jobs(*service);
  EXPECT_TRUE(worker.cancel_requested->load());
  EXPECT_TRUE(has_log("[WARN] RIP of Job 3 not started: the program is ending. Send it to RIP "
                      "again after the next start."));
  EXPECT_TRUE(has_log("[WARN] RIP of Job 1 cancelled: the program is ending before it finished, "
                      "so no printer file of it was written. Send it to RIP again after the next "
                      "start."));
  // The line count before the second call: a job already flagged must not be reported again.
  const std::size_t said = service->runtime_state.log_lines().size();
  cancel_running_rip_jobs(*service);  // cancelled already: nothing more to say
  EXPECT_EQ(service->runtime_state.log_lines().size(), said);
}

TEST_F(RipJobRuntime, EndToEndThroughTheRealPipeline) {
  const fs::path source = home.path() / "art.png";
  // 20 x 20 pixels of four bytes, all 255: an opaque white image, small enough for a quick RIP.
  std::vector<std::uint8_t> rgba(20 * 20 * 4, 255);
  ASSERT_TRUE(ryn::write_png_file(source.string(), 20, 20, 300.0f, rgba));
  RuntimeRipJobRequest r = request(11);
  r.source_path = source.string();
  r.output_path = (ready / "pending_job_12_1" / "art.prt").string();
  // The pending folder is made here, by the test, before the worker writes its printer file into
  // it.
  fs::create_directories(ready / "pending_job_12_1");
  r.tcp_output = true;
  r.job_settings.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  r.job_settings.print_mode = *ryn::find_print_mode(r.job_settings.device, "360x600_1pass");
  r.rip_settings.image_processing.auto_crop_enabled = false;
  submit({r});
  // Polls as the program would, for at most 3000 x 5 ms, about 15 seconds, so a worker that hangs
  // fails the test instead of blocking it.
  for (int i = 0; i < 3000 && !coordinator.running_sessions.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    poll_rip_jobs(*service, coordinator);
  }
  ASSERT_TRUE(coordinator.running_sessions.empty());
  ASSERT_EQ(service->rip_outputs.rows.size(), 1u);
  const RuntimeQueueRowState& output = service->rip_outputs.rows[0];
  EXPECT_EQ(output.state_text, "Ready");
  EXPECT_EQ(output.title, "Job 11");
  wait_for_rip_output_state_save(*service);
  const json state = json::parse(qelvo_test::read_all(ready / "state.json"));
  EXPECT_EQ(state["outputs"][0]["state"], "Ready");
  // The path is read from the saved state, so the disk must already name the place after the move:
  // a folder called after the output's id.
  const std::string file = state["outputs"][0]["output_paths"][0];
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::path(file).parent_path().filename(),
            ryn::gui::runtime::sanitize_output_name_component(output.id));
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(queue_ids().empty());
}

TEST_F(RipJobRuntime, StartupUpdateCheckCommandsAndVerdicts) {
  StartupUpdateCheckSession session;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ryn::PreRipUpdateGuard optional;
  optional.kind = 1;
  optional.message = "Version 0.2 is available.";
  // Waits on the gate, so the check is certainly still running for the second start and for the
  // first apply.
  auto check = [gate, optional] {
    gate.wait();
    return optional;
  };
  EXPECT_EQ(start_startup_update_check_task(*service, session, 5, check).message,
            "Startup update check started.");
  // A second start while one runs is refused with a message and does not replace the running
  // check.
  EXPECT_EQ(start_startup_update_check_task(*service, session, 5, check).message,
            "Startup update check is already running.");
  apply_startup_update_check_result(*service, session);  // still running: nothing
  release.set_value();
  while (session.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  apply_startup_update_check_result(*service, session);
  // The journal keeps all events, so the loop ends with the phase of the last update_state event.
  const auto events = service->runtime_state.journal().events();
  std::string phase;
  for (const auto& event : events) {
    if (event.kind == RuntimeEventKind::update_state) phase = event.text3;
  }
  EXPECT_EQ(phase, "optional_update_available");
  EXPECT_EQ(service->runtime_state.update_message, "Version 0.2 is available.");
  // An optional update sets a message but does not prompt; the mandatory one below does.
  EXPECT_TRUE(hooks->prompts.empty());

  ryn::PreRipUpdateGuard mandatory;
  mandatory.kind = 2;
  mandatory.allowed = false;
  start_startup_update_check_task(*service, session, 9, [mandatory] { return mandatory; });
  while (session.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The function given here supplies the text shown in place of the guard's own message, which is
  // empty.
  apply_startup_update_check_result(*service, session,
                                    [](const ryn::PreRipUpdateGuard&) { return "Update now."; });
  EXPECT_EQ(hooks->prompts, Strings{"Startup 9"});
  EXPECT_EQ(service->runtime_state.update_message, "Update now.");
}

TEST(RipJobRuntimeTexts, RemainingTimeStatusNamesAndBackgroundRemoval) {
  using ryn::UiLanguage;
  // Minutes are rounded up: 61 s is 2 minutes, 3540 s exactly 59, and 3541 s already 60, which
  // carries over to 1h 00m.
  const std::vector<std::pair<std::int64_t, std::string>> times = {
      {0, "0h 00m"}, {61, "0h 02m"}, {3540, "0h 59m"}, {3541, "1h 00m"}, {3900, "1h 05m"}};
  for (const auto& [seconds, text] : times) {
    EXPECT_EQ(format_remaining_time_hm(seconds, UiLanguage::English), text);
  }
  EXPECT_EQ(format_remaining_time_hm(3900, UiLanguage::Russian), "1\xD1\x87 05\xD0\xBC");
  // A kind without a name of its own is reported as allowed.
  EXPECT_EQ(update_guard_status_name(7), "allowed");
  EXPECT_EQ(update_guard_status_name(1), "optional_update_available");
  EXPECT_EQ(update_guard_status_name(2), "mandatory_update_required");
  EXPECT_EQ(update_guard_status_name(3), "check_unavailable");

  // Auto and BEN2 need the AI runtime (the registry's answer): without it the flat-background
  // removal runs on the CPU; other methods and an available runtime keep the options.
  using ryn::BackgroundRemovalMethod;
  struct Case {
    BackgroundRemovalMethod method;
    // The answer forced on the registry: 0 for no AI runtime, 1 for an available one.
    int runtime;
    BackgroundRemovalMethod expected;
  };
  const Case cases[] = {
      {BackgroundRemovalMethod::AiBen2Base, 0, BackgroundRemovalMethod::FlatBackground},
      {BackgroundRemovalMethod::Auto, 0, BackgroundRemovalMethod::FlatBackground},
      {BackgroundRemovalMethod::ManualColor, 0, BackgroundRemovalMethod::ManualColor},
      {BackgroundRemovalMethod::AiBen2Base, 1, BackgroundRemovalMethod::AiBen2Base},
      {BackgroundRemovalMethod::Auto, 1, BackgroundRemovalMethod::Auto},
  };
  for (const Case& c : cases) {
    ryn::set_platform_feature_available_for_testing(ryn::PlatformFeature::windows_ben2_winml_runtime,
                                                    c.runtime);
    ryn::BackgroundRemovalOptions options;
    options.method = c.method;
    options.model_path = "/models/ben2.onnx";
    options.device = "gpu1";
    const ryn::BackgroundRemovalOptions effective =
        ryn::gui::runtime::effective_background_removal_settings(options);
    // Once the method falls back, the model path and the GPU no longer apply: the path is cleared
    // and the device becomes "cpu". Otherwise both stay as given.
    const bool flattened = c.expected != c.method;
    EXPECT_EQ(effective.method, c.expected);
    EXPECT_EQ(effective.model_path, flattened ? "" : "/models/ben2.onnx");
    EXPECT_EQ(effective.device, flattened ? "cpu" : "gpu1");
  }
  // The forced answer is kept outside this test, so it is set back to -1; otherwise later tests in
  // the process would meet the last case's 1.
  ryn::set_platform_feature_available_for_testing(ryn::PlatformFeature::windows_ben2_winml_runtime, -1);
}

}  // namespace
