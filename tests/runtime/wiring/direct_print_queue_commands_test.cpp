// The Direct Print list's and toolbar's commands in the program's service, reached through the
// window's callback slots 8, 12, 13 and 14: the token table, Print and its refusals, cancel and
// remove around a running job, service operations and held motions, Feed Jobs added and edited,
// print regions, RIP outputs joining the queue, and the held motion released at exit. The
// connection is made against the printer-controller double; the runs' answers come from the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "directprint/support/controller_double.h"
#include "runtime/core/not_built.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_queue_commands.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "direct_print_runtime_fixture.h"
#include "support/direct_print_fixture.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
namespace dp = ryn::direct_print;
namespace dw = qelvo_test::dpwire;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using Request = dp::DirectPrintControlRequest;
using Strings = std::vector<std::string>;

// The synthetic profile with short watchdogs for the double.
json quick_profile() {
  // The json references taken below point into this local copy, so each write changes the profile
  // that is returned. The synthetic profile itself is left as it was for other callers.
  json p = qelvo_test::synthetic_profile_json();
  json& watchdogs = p["protocol"]["watchdogs_ms"];
  watchdogs["outer_accept"] = 3000;
  watchdogs["semantic_reply"] = 3000;
  watchdogs["status_transition"] = 3000;
  // Names a watchdog key, not a duration: the startup probe's first status wait then uses the 3000
  // ms entry set just above.
  p["protocol"]["startup"]["probe"]["initial_status_watchdog"] = "status_transition";
  // Held motions of the toolbar with short hold intervals.
  json& ops = p["operations"];
  // Both held motions are copies of jog_forward, so they inherit its commands and differ in the
  // operation name and the repeat delay. Changing jog_forward in the synthetic profile therefore
  // changes these two as well.
  for (const char* held : {"jog_left", "feed_forward"}) {
    ops[held] = ops["jog_forward"];
    ops[held]["start_repeat_delay_ms"] = 150;
  }
  // Shared by the held motions: hold frames repeat every 100 ms, which lets the tests see the
  // first jog_hold soon after the 150 ms start delay.
  p["protocol"]["commands"]["jog_hold"]["repeat_ms"] = 100;
  return p;
}

// Counts the saves of the queue file.
struct CountingHooks : ProgramRuntimeHooks {
  // Counts calls, raised before the real save is passed on, so tests compare differences around a
  // command rather than absolute values. One call can cover several changed items.
  std::atomic<int> saves{0};
  void save_direct_print_queue(ProductQtRuntimeService& s) override {
    ++saves;
    ProgramRuntimeHooks::save_direct_print_queue(s);
  }
};

// Ties the service to two answer sources. Connects and service operations run the real client
// against the controller double, while print and feed runs are answered by the runner below. Tests
// send commands through the window's callbacks and let poll_until apply the results.
class DirectPrintQueueCommands : public direct_print_runtime_fixture::DirectPrintRuntime {
 protected:
  std::shared_ptr<CountingHooks> hooks = std::make_shared<CountingHooks>();
  std::atomic<int> refreshes{0};

  // What the runs were asked and the requests their run controls received.
  std::mutex mutex;
  // This list and the requests are written by the runner on the task's thread, so the mutex is
  // held around each access there and in received().
  Strings operations;
  std::vector<Request> requests;
  // A print runs until one of these arrives; a Feed Job ends at once. Connects and service
  // operations go to the double.
  std::function<dp::DirectPrintRunResult(const DirectPrintTaskCall&)> runner = [this](const DirectPrintTaskCall& call) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      operations.push_back(call.operation);
    }
    // The result starts as a success on a Ready session. The branches below change just the fields
    // that differ, so a normal end needs no further setting.
    dp::DirectPrintRunResult r;
    r.success = true;
    r.session_status.state = dp::DirectPrintSessionState::READY;
    if (call.operation == "feed") return r;
    for (;;) {
      // Requests are taken one at a time, in the order the control hands them out. Pause and the
      // step and bidir requests match none of the branches below: they are recorded and the job
      // keeps running.
      if (const std::optional<Request> request = call.control->take_request()) {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(*request);
        if (*request == Request::stop) {
          r.success = false;
          r.cancelled = true;
          return r;
        }
        if (*request == Request::force_disconnect) {
          r.success = false;
          r.forced_disconnect = true;
          r.connection_closed = true;
          return r;
        }
        // These two end the job as a success. Resume therefore has to be the last request a test
        // sends when it wants to see the others, and release_motion serves tests as a plain "the
        // job is finished" signal.
        if (*request == Request::release_motion || *request == Request::resume) return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };

  void SetUp() override {
    // The profile has to be installed before start(), which the tests call themselves, often after
    // changing settings.
    install_profile(quick_profile());
    install_main_window_scheduled_refresh_hook([this](int) {
      ++refreshes;
      return true;
    });
  }
  void TearDown() override {
    // The base teardown comes first, while the refresh hook can still be called. The hook captures
    // this fixture, so it has to be replaced before the fixture is destroyed; the desktop's
    // functions may likewise hold references to a test's locals.
    DirectPrintRuntime::TearDown();
    install_main_window_scheduled_refresh_hook({});
    install_product_gui_runtime_desktop({});
  }
  void start(ryn::RipSettings settings) {
    // The counting hooks are handed over before the base start, while task_runner is set after it,
    // on the started service's state. Tests that stop and start again get the same routing each
    // time.
    hooks_in_use = hooks;
    DirectPrintRuntime::start(std::move(settings));
    dps().task_runner = [this](const DirectPrintTaskCall& call) {
      // The operation name decides the route: "print" and "feed" go to the runner, anything else,
      // such as "connect" or "jog_left", goes through the real client call to the double.
      return call.operation == "print" || call.operation == "feed" ? runner(call) : run_direct_print_client_call(call);
    };
  }
  Strings started;
  Strings log() { return service->runtime_state.log_lines(); }
  void command(const std::string& token, Strings ids = {}) {
    // Sends window 0. Tests that check which window reaches an operation call the callback
    // directly with another number.
    callbacks.run_direct_print_queue_command(std::move(ids), token, 0);
  }
  // Connect as the toolbar sends it; fails (for the test's ASSERT_TRUE) unless Ready follows. A
  // connection attempt that fails ends by the client's own watchdogs, and the wait with it.
  ::testing::AssertionResult connect_to_double() {
    // The double's startup answers are scripted before the command is sent, since the connecting
    // task may begin talking to it at once.
    script_startup();
    command("connect");
    // Two ways out: the double sees a connection, or the operation has already ended. Without the
    // second condition a refused or failed attempt would use up the whole wait before the test
    // could report it.
    if (!poll_until([&] { return controller->connected() || !direct_print_operation_active(*service); }))
      return ::testing::AssertionFailure() << "the connection attempt does not end: " << status();
    // A status is sent just when there is a connection to carry it. The operation is then waited
    // for again, because a connected socket does not yet mean that startup has finished.
    if (controller->connected()) controller->send_status({{100, 0}, {101, 0}, {102, 0}});
    if (!poll_until([&] { return !direct_print_operation_active(*service); }))
      return ::testing::AssertionFailure() << "the connection attempt does not end: " << status();
    // An ended operation is not enough: a failed startup ends too. The ready flag decides, and the
    // status text goes into the failure message to explain it.
    if (!service->direct_print_ready) return ::testing::AssertionFailure() << "not Ready: " << status();
    return ::testing::AssertionSuccess();
  }
  void add_print_item(const std::string& id, std::uint64_t order, QueueItemState state = QueueItemState::queued) {
    DirectPrintQueueItem item;
    item.id = id;
    item.title = "job " + id;
    // The path is built from the order, not the id, and no file is written there. That is enough
    // because the runner does not open it.
    item.output_path = (home.path() / (std::to_string(order) + ".prt")).string();
    item.state_code = state;
    item.order_index = order;
    service->direct_print_queue.push_back(item);
    // The next order follows the item just added, so calls should use rising orders. The counter
    // for item ids is left alone, which means a Feed Job added later has to find a free number by
    // itself.
    service->next_direct_print_order = order + 1;
  }
  DirectPrintQueueItem& item(const std::string& id) {
    DirectPrintQueueItem* found = find_direct_print_queue_item(*service, id);
    // Throws instead of returning null, so a mistyped or removed id ends the test with its name in
    // the message rather than with a null dereference.
    if (found == nullptr) throw std::runtime_error("no item " + id);
    return *found;
  }
  Strings queue_ids() {
    Strings ids;
    for (const DirectPrintQueueItem& i : service->direct_print_queue) ids.push_back(i.id);
    return ids;
  }
  std::vector<Request> received() {
    // Returns a copy made under the lock, so a test can compare it while a run may still be adding
    // requests.
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
  std::size_t frames_of(const std::string& name) {
    // The command is recognised by its type, group and value from the loaded profile, so two
    // commands declared with the same tuple would be counted together. Frames without a decoded
    // message are passed over. The count covers all the frames the double has kept, so tests on a
    // later motion need a starting count.
    const dp::DirectPrintSemanticTuple& t = dps().profile->protocol.commands.at(name).tuple;
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames())
      if (f.message && f.message->tuple == dw::Tuple{t.type, t.group, t.value}) ++n;
    return n;
  }
  // Waits until the running task has ended without applying its result.
  bool task_finished() {
    // A zero timeout asks the future for its state without blocking or taking its result. Plain
    // wait_until is used instead of poll_until so that the gap between the end of a task and the
    // applying of its result stays open for the test.
    return qelvo_test::wait_until(
        [&] { return dps().task.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }
};

TEST_F(DirectPrintQueueCommands, EveryTokenRaisesTheRevisionAndSchedulesARefresh) {
  start(direct_settings());
  // Replaces the fixture's routing with an immediate empty result, so the "connect" token needs no
  // scripted double.
  dps().task_runner = [](const DirectPrintTaskCall&) { return dp::DirectPrintRunResult{}; };
  add_print_item("direct:1", 1);
  // "connect" comes last: its task would be the active operation of every later token.
  const Strings tokens = {"add_feed_job", "edit_feed_job", "remove", "delete", "settings", "print",
                          "force_disconnect", "pause", "resume", "step_decrease", "step_increase",
                          "bidir_decrease", "bidir_increase", "cancel", "up", "down", "clear_region",
                          "clean_selected", "clean_small", "jog_left_release", "unlock_protective_alarm",
                          "retry_after_error", "no_such_token", "connect"};
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    // A known text before each token makes it visible whether the unknown one says anything.
    service->direct_print_status_text = "before";
    if (token == "no_such_token") service->direct_print_error_stop = true;  // the poll then says nothing
    const std::uint64_t revision = service->runtime_state.revision;
    const int scheduled = refreshes;
    command(token);
    // Greater than, not plus one: a command may raise the revision or schedule a refresh more than
    // once.
    EXPECT_GT(service->runtime_state.revision, revision);
    EXPECT_GT(refreshes, scheduled);
    if (token == "no_such_token") {
      EXPECT_EQ(status(), "before");
      // The same count shows that remove, delete and cancel, sent earlier without ids, took
      // neither item out of the queue.
      EXPECT_EQ(service->direct_print_queue.size(), 2u);  // the print item and the Feed Job added above
    }
  }
}

// Cancel takes only the items that wait for a run; finished, failed, cancelled and stopping items,
// and one already taken into a run, keep their state and texts.
TEST_F(DirectPrintQueueCommands, CancelTakesOnlyWaitingItems) {
  start(direct_settings());
  struct Case {
    const char* id;
    QueueItemState state;
    bool in_run;
    bool cancelled;
  };
  // Of the seven, direct:1 alone is both queued and outside a run. direct:6 has the same state
  // code but is already taken into a run, which shows that the state code by itself does not
  // decide.
  const Case cases[] = {
      {"direct:1", QueueItemState::queued, false, true},     {"direct:2", QueueItemState::completed, false, false},
      {"direct:3", QueueItemState::failed, false, false},    {"direct:4", QueueItemState::cancelled, false, false},
      {"direct:5", QueueItemState::cancelling, false, false}, {"direct:6", QueueItemState::queued, true, false},
      {"direct:7", QueueItemState::sent, false, false},
  };
  Strings ids;
  std::uint64_t order = 1;
  for (const Case& c : cases) {
    add_print_item(c.id, order++, c.state);
    item(c.id).in_run = c.in_run;
    // Each item gets its own texts, so a text overwritten or written to the wrong item is noticed.
    item(c.id).state_text = std::string("text of ") + c.id;
    item(c.id).detail = std::string("detail of ") + c.id;
    ids.push_back(c.id);
  }
  const int saves = hooks->saves;
  command("cancel", ids);
  // One save for the whole command, although seven ids were sent.
  EXPECT_EQ(hooks->saves - saves, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.cancelled) {
      EXPECT_EQ(item(c.id).state_code, QueueItemState::cancelled);
      EXPECT_EQ(item(c.id).state_text, "Cancelled");
      EXPECT_EQ(item(c.id).detail, "Removed from Direct Print queue before transmission.");
    } else {
      EXPECT_EQ(item(c.id).state_code, c.state);
      EXPECT_EQ(item(c.id).state_text, std::string("text of ") + c.id);
      EXPECT_EQ(item(c.id).detail, std::string("detail of ") + c.id);
    }
  }
  EXPECT_EQ(queue_ids(), ids);  // cancel removes nothing
}

TEST_F(DirectPrintQueueCommands, PrintStartsFromTheFirstQueuedItemOrSaysWhy) {
  start(direct_settings());
  add_print_item("direct:1", 1, QueueItemState::failed);
  add_print_item("direct:2", 2);
  add_print_item("direct:3", 3);
  // The failed item is selected on purpose: Print has to pass over it and move the selection to
  // direct:2, the first item still queued.
  service->select_direct_print_items({"direct:1"});

  // Not connected: the first queued item is shown, nothing starts.
  command("print");
  EXPECT_EQ(status(), "Printer is not connected. Please connect and wait for Ready.");
  // The selection moves even though the print is refused, so the operator sees which job would
  // have started.
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:2"});
  EXPECT_FALSE(direct_print_operation_active(*service));

  ASSERT_TRUE(connect_to_double());
  // The refused attempt moved the selection to direct:2. It is put back on the failed item so that
  // the successful print is seen to move it too.
  service->select_direct_print_items({"direct:1"});
  command("print");
  EXPECT_EQ(service->direct_print_selected_id, "direct:2");
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:2"});
  EXPECT_TRUE(service->direct_print_queue_run_active);
  EXPECT_EQ(service->direct_print_running_item_id, "direct:2");
  EXPECT_TRUE(item("direct:2").in_run);

  // A second Print while the job runs.
  command("print", {"direct:3"});
  // The id of another waiting job does not help: the refusal depends on the active operation, and
  // the running job stays as it is.
  EXPECT_EQ(status(), "Wait for the current printer operation to finish before starting another queue run.");
  EXPECT_EQ(service->direct_print_running_item_id, "direct:2");

  // Cancel the running job and the waiting one: the run stops, the waiting job is cancelled at
  // once, the running one only when its run reports.
  command("cancel", {"direct:2", "direct:3"});
  // Cancelling the running job ends the queue run at once, so its result will not lead to a next
  // job. The operation itself remains active until the runner answers the stop.
  EXPECT_FALSE(service->direct_print_queue_run_active);
  EXPECT_EQ(item("direct:3").state_code, QueueItemState::cancelled);
  EXPECT_EQ(item("direct:3").state_text, "Cancelled");
  EXPECT_EQ(item("direct:3").detail, "Removed from Direct Print queue before transmission.");
  // No poll has happened since the cancel, so the running item must not claim to be cancelled yet.
  // The state is checked again after the result is applied.
  EXPECT_NE(item("direct:2").state_code, QueueItemState::cancelled);
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(received(), std::vector<Request>{Request::stop});
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::cancelled);

  // Nothing queued any more.
  command("print");
  // By now direct:1 has failed and the other two are cancelled, so Print finds nothing to start.
  // This text differs from the one for a missing connection because the printer is still
  // connected.
  EXPECT_EQ(status(), "Select a queued Direct Print job to start printing.");
  EXPECT_FALSE(direct_print_operation_active(*service));
  // None of these texts is logged.
  for (const std::string& line : log()) EXPECT_EQ(line.find("queue run"), std::string::npos) << line;
}

TEST_F(DirectPrintQueueCommands, RunningJobsStayWhenRemovedAndTakeTheRunControlsRequests) {
  start(direct_settings());
  ASSERT_TRUE(connect_to_double());
  add_print_item("direct:1", 1);
  add_print_item("direct:2", 2, QueueItemState::completed);
  add_print_item("direct:3", 3);
  command("print", {"direct:1"});
  ASSERT_EQ(service->direct_print_running_item_id, "direct:1");
  // One running and one finished item are selected, so removing the running one shows that the
  // selection shrinks separately from the queue.
  service->select_direct_print_items({"direct:1", "direct:2"});

  // No ids: "remove" does not fall back to the shown item.
  command("remove");
  EXPECT_EQ(queue_ids(), (Strings{"direct:1", "direct:2", "direct:3"}));
  // The running item stays but leaves the selection; nothing is said.
  service->direct_print_status_text.clear();
  command("remove", {"direct:1"});
  EXPECT_EQ(queue_ids(), (Strings{"direct:1", "direct:2", "direct:3"}));
  // With direct:1 out of the selection the shown item moves to the one that is left. The cleared
  // status stays empty, so a remove that takes no row claims nothing.
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:2"});
  EXPECT_EQ(service->direct_print_selected_id, "direct:2");
  EXPECT_EQ(status(), "");
  // A finished item leaves the queue.
  command("delete", {"direct:2", "direct:2"});
  // The id was given twice, yet one row leaves and the text speaks of one row. The selection held
  // just that item, so it ends empty along with the shown id.
  EXPECT_EQ(queue_ids(), (Strings{"direct:1", "direct:3"}));
  EXPECT_EQ(status(), "Direct Print queue row removed.");
  EXPECT_TRUE(service->direct_print_selected_ids.empty());
  EXPECT_EQ(service->direct_print_selected_id, "");

  // While a queue item prints the order may change.
  add_print_item("direct:4", 4);
  command("up", {"direct:4"});
  // direct:4 goes past direct:3, the job just above it. An active print does not block this; an
  // active held motion does, as the jog test below shows.
  EXPECT_EQ(queue_ids(), (Strings{"direct:1", "direct:4", "direct:3"}));

  // The runner records these three and keeps going, so the job is still running when the
  // disconnect is requested.
  for (const char* token : {"step_increase", "bidir_decrease", "pause"}) command(token);
  command("force_disconnect");
  EXPECT_EQ(status(),
            "Forced Direct Print disconnect requested. Waiting for the worker to close the retained socket without "
            "claiming Ready.");
  EXPECT_EQ(log().back(), "[WARN] " + status());
  // The run, its following of the selection and its resume position are dropped as soon as the
  // request is posted, before the worker has closed anything. Otherwise the ended run could be
  // taken up again.
  EXPECT_FALSE(service->direct_print_queue_run_active);
  EXPECT_FALSE(service->direct_print_run_follows_selection);
  EXPECT_EQ(service->direct_print_resume_order, 0u);
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  ASSERT_FALSE(received().empty());
  // The last request alone is checked; the full order is covered by the next test.
  EXPECT_EQ(received().back(), Request::force_disconnect);
  // The runner reported the connection as closed, so the service must not stay Ready although the
  // double itself was not disconnected by the run.
  EXPECT_FALSE(service->direct_print_ready);

  // Without a task: nothing is posted, nothing said.
  command("remove", {"direct:3", "direct:4"});
  service->direct_print_status_text = "idle";
  for (const char* token : {"pause", "force_disconnect", "jog_left_release"}) command(token);
  // Neither a missing run control nor a release without a held motion is treated as an error: the
  // status stays as it was.
  EXPECT_EQ(status(), "idle");
}

TEST_F(DirectPrintQueueCommands, RunControlRequestsArePostedInOrder) {
  start(direct_settings());
  ASSERT_TRUE(connect_to_double());
  add_print_item("direct:1", 1);
  command("print");
  // Resume stands last because the runner ends the job on it. The five before it leave the job
  // running, so the exact comparison below proves order, completeness and the absence of repeats.
  for (const char* token : {"pause", "step_decrease", "step_increase", "bidir_decrease", "bidir_increase", "resume"})
    command(token);
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(received(), (std::vector<Request>{Request::pause, Request::step_decrease, Request::step_increase,
                                              Request::bidir_decrease, Request::bidir_increase, Request::resume}));
}

TEST_F(DirectPrintQueueCommands, AHeldMotionBlocksOrderAndQueuingUntilItsRelease) {
  start(direct_settings());
  ASSERT_TRUE(connect_to_double());
  add_print_item("direct:1", 1);
  add_print_item("direct:2", 2);
  RipOutputRecord output;
  output.output_paths = {(home.path() / "out.prt").string()};
  service->rip_outputs.records["out:1"] = output;

  // An id comes along, as from a list with a selected row. The motion still belongs to no queue
  // item, which is why the running item id stays empty.
  command("jog_left_start", {"direct:2"});
  ASSERT_TRUE(direct_print_operation_active(*service)) << status();
  EXPECT_EQ(service->direct_print_running_operation, "jog_left");
  EXPECT_TRUE(service->direct_print_running_item_id.empty());
  // Waits for a hold frame at the double, so the refusals below are tested while the motion is
  // really under way and not just while its task is starting.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("jog_hold") > 0; }));
  command("up", {"direct:2"});
  // The order stays because the active operation is not a queue item.
  EXPECT_EQ(queue_ids(), (Strings{"direct:1", "direct:2"}));
  // Queuing RIP outputs (slot 8 in Direct Print mode) is refused with the busy notice.
  callbacks.print_rip_outputs({"out:1"}, 0);
  EXPECT_EQ(queue_ids(), (Strings{"direct:1", "direct:2"}));
  EXPECT_EQ(status(), "Wait for the current Direct Print operation to reach its terminal state before queuing another job.");
  EXPECT_TRUE(service->runtime_state.notice_pending);
  EXPECT_EQ(service->runtime_state.notice.code, "product_gui_runtime.direct_print_busy");
  EXPECT_EQ(service->runtime_state.notice.title, "Printer operation in progress");
  EXPECT_EQ(service->runtime_state.notice.message, status());
  // Print refuses while the jog is held.
  command("print");
  EXPECT_EQ(status(), "Wait for the current printer operation to finish before starting another queue run.");

  command("jog_left_release");
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(status(), "Direct Print operation completed safely: jog_left.");
  // The release frame is waited for at the double, since its receipt is not tied to the moment the
  // task's result is applied here.
  EXPECT_TRUE(qelvo_test::wait_until([&] { return frames_of("jog_release") == 1u; }));
  command("up", {"direct:2"});
  EXPECT_EQ(queue_ids(), (Strings{"direct:2", "direct:1"}));

  // At exit a held jog is released and waited for before the connection closes.
  const std::size_t holds = frames_of("jog_hold");
  command("feed_forward_start");
  EXPECT_EQ(service->direct_print_running_operation, "feed_forward");
  ASSERT_TRUE(direct_print_operation_active(*service)) << status();
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("jog_hold") > holds; }));
  // The call waits for the task itself: the checks below follow without any poll. The run control
  // and progress pointers must be gone too, so nothing later posts to an ended run.
  stop_held_motion_at_exit(*service);
  EXPECT_FALSE(direct_print_operation_active(*service));
  EXPECT_EQ(dps().run_control, nullptr);
  EXPECT_EQ(dps().progress_state, nullptr);
  EXPECT_EQ(service->direct_print_running_operation, "");
  EXPECT_TRUE(qelvo_test::wait_until([&] { return frames_of("jog_release") == 2u; }));
  // Nothing runs: nothing happens.
  stop_held_motion_at_exit(*service);
}

TEST_F(DirectPrintQueueCommands, ServiceOperationsCleanSelectedAndRetry) {
  // The plain profile has no runtime action on its cleaning setting. Adding it here makes the
  // difference between the first two cases and the third.
  json declared = quick_profile();
  declared["settings"]["cleaning_mode"]["metadata"]["runtime_action"] = "clean_selected";
  struct Case {
    const char* name;
    json profile;
    std::string option;  // the stored cleaning choice; empty: the default
    Strings started;
    std::string status;
  };
  // The stored choice selects the operation: with none stored the default leads to clean_light,
  // while "strong" leads to clean_strong. The status "before" means that a started operation adds
  // no text of its own.
  const Case cases[] = {
      {"declared, default choice", declared, "", {"clean_light@7"}, "before"},
      {"declared, strong", declared, "strong", {"clean_strong@7"}, "before"},
      {"not declared", quick_profile(), "", {}, "The selected Clean operation is not declared by the Direct Print profile."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Profile and settings are in place before each start, and the replaced start_operation is set
    // after it, because it belongs to the started service. Each case stops its service so that the
    // next one begins with its own profile.
    install_profile(c.profile);
    ryn::RipSettings settings = direct_settings();
    if (!c.option.empty()) settings.output_direct_options["cleaning_mode"] = c.option;
    start(settings);
    dps().start_operation = [this](ProductQtRuntimeService&, const std::string& name, std::uint64_t window) {
      started.push_back(name + "@" + std::to_string(window));
    };
    started.clear();
    service->direct_print_status_text = "before";
    // Window 7 instead of the usual 0, so the recorded "@7" proves that the window is passed
    // through and not filled in.
    callbacks.run_direct_print_queue_command({}, "clean_selected", 7);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(status(), c.status);
    stop();
  }

  // Named operations go to the printer service with the window; a value the profile refuses is
  // the resolver's text.
  start(direct_settings());
  dps().start_operation = [this](ProductQtRuntimeService&, const std::string& name, std::uint64_t window) {
    started.push_back(name + "@" + std::to_string(window));
  };
  started.clear();
  callbacks.run_direct_print_queue_command({}, "clean_small", 7);
  callbacks.run_direct_print_queue_command({}, "x_offset", 7);
  EXPECT_EQ(started, (Strings{"clean_small@7", "x_offset@7"}));
  // The undeclared profile of the last case is still installed, yet the text names the setting
  // instead of the missing operation. The stored value is thus resolved before the declaration is
  // looked at.
  service->rip_settings.output_direct_options["cleaning_mode"] = "no such choice";
  command("clean_selected");
  EXPECT_NE(status().find("cleaning_mode"), std::string::npos) << status();

  // Retry after an error stop clears it and starts the pending work.
  service->rip_settings.output_direct_options.clear();
  ASSERT_TRUE(connect_to_double());
  add_print_item("direct:1", 1);
  // Builds by hand the state of a run stopped by an error: the run is active, it resumes at order
  // 1, which is direct:1's order, and the error stop holds it back. The snapshot must not start
  // the job while that stop is set.
  service->direct_print_queue_run_active = true;
  service->direct_print_resume_order = 1;
  service->direct_print_error_stop = true;
  service->direct_print_status_text = "stopped";
  (void)callbacks.snapshot();
  EXPECT_FALSE(direct_print_operation_active(*service));
  command("retry_after_error");
  EXPECT_FALSE(service->direct_print_error_stop);
  EXPECT_EQ(service->direct_print_running_item_id, "direct:1");
  // Without ids the cancel still reaches the running job, whose runner ends on the stop.
  command("cancel");
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
}

TEST_F(DirectPrintQueueCommands, FeedJobsAreAddedWithTheSettingsValuesAndWaitForPrint) {
  start(direct_settings());
  // The first Feed Job takes number 4. The second would take 5, finds it in use and becomes
  // direct:6, so ids stay unique even when the counter lags behind the items.
  service->next_direct_print_item_id = 4;
  add_print_item("direct:5", 1);  // the next free number is taken by an item already
  const int saves = hooks->saves;
  command("add_feed_job");
  command("add_feed_job");
  ASSERT_EQ(queue_ids(), (Strings{"direct:5", "direct:4", "direct:6"}));
  for (const char* id : {"direct:4", "direct:6"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(item(id).kind, DirectPrintQueueItemKind::media_feed);
    EXPECT_EQ(item(id).title, "Feed Job 1.000 m @ 60.000 m/h");
    EXPECT_EQ(item(id).state_code, QueueItemState::queued);
    EXPECT_EQ(item(id).state_text, "Waiting");
    EXPECT_EQ(item(id).detail, "Waiting in Direct Print queue.");
    // The distance setting is in metres and the item's length in millimetres: 1.000 m gives
    // 1000.0.
    EXPECT_EQ(item(id).total_length_mm, 1000.0);
    EXPECT_EQ(item(id).feed_speed_m_per_hour, 60.0);
  }
  // Orders come from their own counter: the print item has 1, so the two Feed Jobs get 2 and 3
  // whatever their ids are.
  EXPECT_EQ(item("direct:4").order_index, 2u);
  EXPECT_EQ(item("direct:6").order_index, 3u);
  EXPECT_EQ(status(), "Feed Job added to Direct Print queue. Connect when ready to run it.");
  EXPECT_EQ(log().back(), "[INFO] " + status());
  // Each added job is saved on its own, so two commands give two saves.
  EXPECT_EQ(hooks->saves - saves, 2);
  EXPECT_FALSE(direct_print_operation_active(*service));
  EXPECT_TRUE(service->direct_print_selected_id.empty());

  // Connected: the other text; still nothing starts until Print, which runs both.
  ASSERT_TRUE(connect_to_double());
  command("add_feed_job");
  EXPECT_EQ(status(), "Feed Job added to Direct Print queue.");
  EXPECT_FALSE(direct_print_operation_active(*service));
  stop();

  struct Case {
    const char* name;
    json profile;
    std::string distance;  // stored option; empty: none stored
    std::string status;
  };
  // Two different gaps: this profile loses the whole feed section, while the next one keeps it and
  // loses the speed setting. Each has its own refusal text.
  json no_feed = quick_profile();
  no_feed.erase("media_feed");
  json no_speed = quick_profile();
  no_speed["settings"].erase("feed_job_speed_m_per_hour");
  const Case refusals[] = {
      {"no media feed contract", no_feed, "", "The selected profile has no exact Feed Job contract."},
      {"no speed setting", no_speed, "", "Feed Job distance or speed is missing from Direct Print settings."},
      {"out of the declared range", quick_profile(), "0", ""},  // the resolver's text
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    install_profile(c.profile);
    ryn::RipSettings settings = direct_settings();
    if (!c.distance.empty()) settings.output_direct_options["feed_job_distance_m"] = c.distance;
    start(settings);
    // The size is taken after the start and compared later, so the check does not depend on the
    // queue being empty when the service comes up.
    const std::size_t before = service->direct_print_queue.size();
    command("add_feed_job");
    EXPECT_EQ(service->direct_print_queue.size(), before);
    if (c.status.empty()) {
      // The exact wording belongs to the resolver, so the test asks just that it names the setting
      // at fault.
      EXPECT_NE(status().find("feed_job_distance_m"), std::string::npos) << status();
    } else {
      EXPECT_EQ(status(), c.status);
    }
    stop();
  }
}

TEST_F(DirectPrintQueueCommands, AFeedJobIsEditedOnlyWhileItWaits) {
  // The editor answers with these values, or cancels; `during` runs while it is "open".
  bool accept = true;
  // Distance in metres and speed in metres per hour, in the order the dialog's output array uses.
  // The dialog captures these locals by reference, so changing them between commands changes its
  // next answer.
  double answer[2] = {2.5, 90.0};
  std::function<void()> during;
  struct Seen {
    double distance = 0.0, speed = 0.0;
    std::string profile;
  } seen;
  ProductGuiRuntimeDesktop desktop;
  desktop.show_direct_print_feed_job_dialog = [&](const dp::DirectPrintProfile& profile, double distance, double speed,
                                                  ryn::UiLanguage, double (&out)[2]) {
    seen = {distance, speed, profile.profile_id};
    // Runs before the answer is returned, so a case can change the queue at the moment between
    // opening the editor and applying its values.
    if (during) during();
    // The values are written even when the editor is cancelled. The cancelled case thereby shows
    // that the return value decides, not the numbers left in the array.
    out[0] = answer[0];
    out[1] = answer[1];
    return accept;
  };
  install_product_gui_runtime_desktop(desktop);
  start(direct_settings());
  command("add_feed_job");
  command("add_feed_job");
  add_print_item("direct:9", 9);
  const std::string feed = "direct:1";
  service->select_direct_print_items({feed});

  // New values: title, length and detail follow, the shown item is shown again.
  int saves = hooks->saves;
  // Without ids the edit falls back to the shown item, unlike "remove".
  command("edit_feed_job");
  EXPECT_EQ(seen.distance, 1.0);
  EXPECT_EQ(seen.speed, 60.0);
  EXPECT_EQ(seen.profile, "synthetic_dtf");
  EXPECT_EQ(item(feed).title, "Feed Job 2.500 m @ 90.000 m/h");
  // 2.5 m becomes 2500.0 mm, so title, length and distance must change together or the queue would
  // show one job and feed another.
  EXPECT_EQ(item(feed).total_length_mm, 2500.0);
  EXPECT_EQ(item(feed).feed_distance_m, 2.5);
  EXPECT_EQ(service->preview_title, "Feed Job 2.500 m @ 90.000 m/h");
  EXPECT_EQ(status(), "Feed Job values updated.");
  EXPECT_EQ(log().back(), "[INFO] Feed Job values updated.");
  EXPECT_GT(hooks->saves, saves);

  // The same values again: said, not saved.
  saves = hooks->saves;
  command("edit_feed_job", {feed});
  EXPECT_EQ(status(), "Feed Job values were not changed.");
  // Equal values are recognised before saving, so an editor closed with unchanged numbers does not
  // rewrite the queue file.
  EXPECT_EQ(hooks->saves, saves);

  // settings.json could not be read (the program started on defaults for the session): the
  // editor still opens, and nothing throws out of the window's command.
  std::ofstream(config / "settings.json", std::ios::binary | std::ios::trunc) << "{\"ui_language\": ";
  // A value different from the current 2.5 is needed, otherwise the command would end as "not
  // changed" and prove nothing about the unreadable settings.
  answer[0] = 3.0;
  command("edit_feed_job", {feed});
  EXPECT_EQ(item(feed).feed_distance_m, 3.0);
  EXPECT_EQ(status(), "Feed Job values updated.");
  answer[0] = 2.5;

  struct Case {
    const char* name;
    Strings ids;
    double distance, speed;
    bool accept;
    std::function<void()> during;
    std::string status;
    std::string log;  // the last log line; empty: the status is not logged
  };
  // NaN compares false with everything, so a check such as "not above zero" has to be written to
  // catch it; a bare "speed <= 0" would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The order matters: direct:2 is used by each case after the first, so the one that removes it
  // comes last. That case also sends a second command from inside the first, so the item has to be
  // looked up again after the editor returns.
  const Case cases[] = {
      {"a print item", {"direct:9"}, 3, 90, true, {}, "Only a queued Feed Job that has not started can be edited.",
       "[WARN] Only a queued Feed Job that has not started can be edited."},
      {"cancelled editor", {"direct:2"}, 3, 90, false, {}, "", ""},
      {"zero distance", {"direct:2"}, 0, 90, true, {},
       "Feed Job editor returned an invalid distance or speed; no values were changed.",
       "[ERROR] Feed Job editor returned an invalid distance or speed; no values were changed."},
      {"NaN speed", {"direct:2"}, 3, nan, true, {},
       "Feed Job editor returned an invalid distance or speed; no values were changed.",
       "[ERROR] Feed Job editor returned an invalid distance or speed; no values were changed."},
      {"started while open", {"direct:2"}, 3, 90, true, [&] { item("direct:2").in_run = true; },
       "Feed Job started or left the queue while its editor was open; no values were changed.",
       "[WARN] Feed Job started or left the queue while its editor was open; no values were changed."},
      {"removed while open", {"direct:2"}, 3, 90, true, [&] { command("remove", {"direct:2"}); },
       "Feed Job started or left the queue while its editor was open; no values were changed.",
       "[WARN] Feed Job started or left the queue while its editor was open; no values were changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer[0] = c.distance;
    answer[1] = c.speed;
    accept = c.accept;
    during = c.during;
    service->direct_print_status_text = "unchanged";
    // A case without a log text is checked by the unchanged number of lines, since the last line
    // could stem from an earlier command.
    const std::size_t lines = log().size();
    command("edit_feed_job", c.ids);
    // (A cancelled editor says nothing of its own.)
    if (!c.status.empty()) { EXPECT_EQ(status(), c.status); }
    if (c.log.empty()) {
      EXPECT_EQ(log().size(), lines);
    } else {
      EXPECT_EQ(log().back(), c.log);
    }
    // After the last case the item is gone and there is nothing to compare. In the others the
    // distance is still the original 1.0, and in_run is reset so that the "started" case does not
    // block the one after it.
    if (DirectPrintQueueItem* left = find_direct_print_queue_item(*service, "direct:2")) {
      EXPECT_EQ(left->feed_distance_m, 1.0);
      left->in_run = false;
    }
  }
}

TEST_F(DirectPrintQueueCommands, WithoutTheEditorTheOperatorIsTold) {
  start(direct_settings());
  // No desktop functions are installed in this test, so the edit of a valid waiting Feed Job gets
  // as far as the missing dialog and reports that, not a refusal about the item.
  command("add_feed_job");
  command("edit_feed_job", {"direct:1"});
  const std::string text = not_available_text("show_direct_print_feed_job_dialog");
  EXPECT_NE(text.find("not available in this version."), std::string::npos);
  EXPECT_EQ(status(), text);
  EXPECT_EQ(log().back(), "[WARN] " + text);
}

TEST_F(DirectPrintQueueCommands, PrintRegionsChangeOnlyWaitingPrintItems) {
  start(direct_settings());
  add_print_item("direct:1", 1);
  add_print_item("direct:2", 2);
  add_print_item("direct:3", 3, QueueItemState::completed);
  command("add_feed_job");  // the first free number: direct:4
  const std::string feed = service->direct_print_queue.back().id;
  service->select_direct_print_items({"direct:2"});

  const std::string invalid = "The Direct Print region was not changed because its vertical bounds are invalid.";
  const std::string not_waiting =
      "A print region can be changed only while every selected job is waiting in the Direct Print queue.";
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Strings ids;
    double top, bottom;
    std::string status;
    bool region_on_1;  // direct:1 afterwards
    bool region_on_2;  // direct:2 afterwards
    bool logged_error;
  };
  // The cases build on one another. The band set on direct:1 first has to survive the six refusals
  // after it, and direct:2 stays without one until the case without ids. The mixed selections show
  // that one unsuitable job refuses the change for the suitable one too.
  const Case cases[] = {
      {"a band of direct:1", {"direct:1"}, 0.25, 0.75, "Direct Print region saved for the waiting queue job.", true,
       false, false},
      {"empty band", {"direct:1"}, 0.25, 0.25, invalid, true, false, true},
      {"top below 0", {"direct:1"}, -0.1, 0.5, invalid, true, false, true},
      {"bottom past 1", {"direct:1"}, 0.1, 1.5, invalid, true, false, true},
      {"infinite", {"direct:1"}, 0.1, inf, invalid, true, false, true},
      {"a Feed Job among them", {"direct:2", feed}, 0.1, 0.5, not_waiting, true, false, true},
      {"a completed job among them", {"direct:2", "direct:3"}, 0.1, 0.5, not_waiting, true, false, true},
      {"no ids: the shown item", {}, 0.1, 0.5, "Direct Print region saved for the waiting queue job.", true, true,
       false},
      {"the whole sheet clears", {"direct:1", "direct:2"}, 0.0, 1.0,
       "Direct Print region cleared; the full sheet will print.", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = log().size();
    callbacks.set_direct_print_region(c.ids, c.top, c.bottom, 0);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(item("direct:1").region_enabled, c.region_on_1);
    EXPECT_EQ(item("direct:2").region_enabled, c.region_on_2);
    // Both conditions are needed: four refusals in a row share one text, so an equal last line
    // alone could come from the case before.
    EXPECT_EQ(log().size() > lines && log().back() == "[ERROR] " + c.status, c.logged_error);
  }
  // Clearing puts the fractions back to the full sheet, 0 to 1, instead of leaving the 0.1 and 0.5
  // set earlier behind a disabled flag.
  EXPECT_EQ(item("direct:2").region_top_fraction, 0.0);
  EXPECT_EQ(item("direct:2").region_bottom_fraction, 1.0);
  EXPECT_EQ(item("direct:2").detail, "Waiting in Direct Print queue.");
  EXPECT_FALSE(item(feed).region_enabled);

  // A band is saved into the queue file with its fractions and detail.
  callbacks.set_direct_print_region({"direct:1"}, 0.25, 0.75, 0);
  EXPECT_EQ(item("direct:1").detail, "Print region selected.");
  // The queue file may still be being written when the command returns, so the save is waited for
  // before the file is read. The fraction 0.25 is exact in binary and survives the JSON text
  // unchanged.
  wait_for_direct_print_queue_save(*service);
  const json saved = json::parse(qelvo_test::read_all(home.path() / "QELVO" / "ready_rip_outputs" / "direct_print_queue.json"));
  EXPECT_EQ(saved["items"][0]["region_enabled"], true);
  EXPECT_EQ(saved["items"][0]["region_top_fraction"], 0.25);

  // "clear_region" without ids acts on the shown item; with a job that is not waiting it refuses.
  service->select_direct_print_items({"direct:1"});
  command("clear_region");
  EXPECT_FALSE(item("direct:1").region_enabled);
  // direct:3 is completed, so the whole clear is refused even though direct:1 is waiting.
  command("clear_region", {"direct:1", "direct:3"});
  EXPECT_EQ(status(), "A print region can be cleared only while every selected job is waiting in the Direct Print queue.");
  EXPECT_EQ(log().back(), "[ERROR] " + status());
}

TEST_F(DirectPrintQueueCommands, RipOutputsJoinTheQueueOneItemPerPrinterFile) {
  start(direct_settings());
  RipOutputRecord three;
  three.preview_title = "Gang sheet";
  auto sheet_with_id = [](std::string id) {
    ryn::qtui::PreviewSheet sheet;
    sheet.id = std::move(id);
    return sheet;
  };
  for (int i = 1; i <= 3; ++i) {
    three.output_paths.push_back((home.path() / ("gang_" + std::to_string(i) + ".prt")).string());
    three.preview_sheets.push_back(sheet_with_id("sheet" + std::to_string(i)));
  }
  RipOutputRecord single;
  // The path uses Windows separators, and without a preview title the item is named after its last
  // part, single.prt.
  single.output_paths = {"", "C:\\out\\single.prt"};  // an empty path is skipped
  single.preview_sheets = {sheet_with_id("a"), sheet_with_id("b"), sheet_with_id("c")};
  RipOutputRecord empty;
  service->rip_outputs.records["out:3"] = three;
  service->rip_outputs.records["out:1"] = single;
  service->rip_outputs.records["out:empty"] = empty;
  service->next_direct_print_order = 7;

  callbacks.print_rip_outputs({"out:empty"}, 0);
  EXPECT_TRUE(service->direct_print_queue.empty());
  EXPECT_EQ(log().back(), "[INFO] Selected Direct Print jobs have no ready file.");

  // out:3 is named twice but queued once, and the items follow the order of the ids given, not
  // that of the records. Three files and one make four items.
  callbacks.print_rip_outputs({"out:3", "out:1", "out:3"}, 0);
  ASSERT_EQ(service->direct_print_queue.size(), 4u);
  // The sheet number is the path's position in the record, counting the skipped empty one, so the
  // single usable file is called sheet 2.
  const Strings titles = {"Gang sheet sheet 1", "Gang sheet sheet 2", "Gang sheet sheet 3", "single.prt sheet 2"};
  const Strings sheets = {"sheet1", "sheet2", "sheet3", "a"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DirectPrintQueueItem& it = service->direct_print_queue[i];
    EXPECT_EQ(it.title, titles[i]);
    // The orders continue from the counter set above, giving 7, 8, 9 and 10.
    EXPECT_EQ(it.order_index, 7 + i);
    EXPECT_EQ(it.state_code, QueueItemState::queued);
    EXPECT_EQ(it.kind, DirectPrintQueueItemKind::print);
    ASSERT_FALSE(it.preview_sheets.empty());
    EXPECT_EQ(it.preview_sheets[0].id, sheets[i]);
    EXPECT_EQ(it.preview_sheets.size(), i < 3 ? 1u : 3u);  // sheets and files differ in number: all sheets
  }
  EXPECT_EQ(service->direct_print_queue[0].source_output_id, "out:3");
  EXPECT_EQ(service->direct_print_queue[3].output_path, "C:\\out\\single.prt");
  EXPECT_EQ(log().back(), "[INFO] Added 4 ready job(s) to Direct Print queue.");
  EXPECT_EQ(status(), "Direct Print jobs queued. Connect to start printing.");
  EXPECT_FALSE(direct_print_operation_active(*service));
}

TEST_F(DirectPrintQueueCommands, QueuingRestartsARunThatEndedDuringTheCommandButNeverStartsOne) {
  start(direct_settings());
  ASSERT_TRUE(connect_to_double());
  RipOutputRecord output;
  output.preview_title = "next";
  output.output_paths = {(home.path() / "next.prt").string()};
  service->rip_outputs.records["out:1"] = output;

  // No run active: queuing starts nothing.
  callbacks.print_rip_outputs({"out:1"}, 0);
  EXPECT_EQ(status(), "Direct Print jobs queued.");
  EXPECT_FALSE(direct_print_operation_active(*service));
  // The queued output is taken out again so that direct:50 is the first waiting job for the print
  // below.
  command("remove", {service->direct_print_queue.back().id});

  // The last job of a run has ended but its result is not applied yet.
  add_print_item("direct:50", 50);
  command("print");
  ASSERT_EQ(service->direct_print_running_item_id, "direct:50");
  // The runner answers this with a success, so the job is completed. The future is then ready,
  // while the service still counts the operation as active.
  dp::post_control_request(dps().run_control, Request::release_motion);
  ASSERT_TRUE(task_finished());
  // The ended task must not be taken for a busy printer. The command applies its result first,
  // which completes direct:50, then adds the output and, as the run is still active, starts it.
  callbacks.print_rip_outputs({"out:1"}, 0);
  EXPECT_EQ(item("direct:50").state_code, QueueItemState::completed);
  EXPECT_TRUE(service->direct_print_queue_run_active);
  const std::string added = service->direct_print_queue.back().id;
  EXPECT_EQ(service->direct_print_running_item_id, added);
  EXPECT_EQ(item(added).title, "next");
  // The run control now belongs to the second run, so this ends the added job and not the one
  // already finished.
  dp::post_control_request(dps().run_control, Request::release_motion);
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(item(added).state_code, QueueItemState::completed);
}

}  // namespace
