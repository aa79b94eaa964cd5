// The runtime's Direct Print connection and runs in the program's service: the profile beside the
// program, Connect and its refusals, the connect against the printer-controller double with its
// backup and close at exit, queue runs, run results, rejection reports, the idle control poll and
// the close guard.

#include "direct_print_runtime_fixture.h"
#include "core/http_client.h"
#include "directprint/config/job_test_support.h"

// Drives the runtime service through its Direct Print work and checks what an operator would see:
// status text, log lines, queue items and window snapshots. The tests on DirectPrintRuntime set up
// profile, settings and hooks first and then call start(), because the service is made from them
// there. The tests on DirectPrintRuns begin with a service that is already connected to the
// double, and their task runner passes connects to the real client while print and feed results
// come from the test. Printer tasks run beside the test, so waits go through poll_until, which
// takes a snapshot each round and so gives the service its turn to work.
extern char** environ;

namespace {

using namespace direct_print_runtime_fixture;

// Each round installs a profile, makes a new service and compares the stored error with the one in
// the snapshot. No Connect is needed, because the selected profile has already been looked up when
// start() returns.
TEST_F(DirectPrintRuntime, TheSelectedProfileLoadsOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::string selected;
    json profile;
    // Adds a cut-off JSON file beside the valid profile, so the expected text is the refusal
    // followed directly by the loader's own error.
    bool broken_file;
    std::string error;  // empty: loaded
  };
  json evidence = runnable_profile();
  // The file itself stays readable and its id matches the selection, so the refusal can come from
  // this flag alone.
  evidence["support"]["transmission_enabled"] = false;
  const Case cases[] = {
      {"loaded", "synthetic_dtf", runnable_profile(), false, ""},
      {"nothing selected", "", runnable_profile(), false, "No Direct Print profile is selected."},
      {"not installed", "other_printer", runnable_profile(), false,
       "The selected Direct Print profile is not installed: other_printer"},
      {"not installed, a file broken", "other_printer", runnable_profile(), true,
       "The selected Direct Print profile is not installed: other_printer Profile load error: "},
      {"evidence only", "synthetic_dtf", evidence, false,
       "The selected Direct Print profile is evidence-only and cannot transmit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_profile(c.profile);
    std::string load_error;
    if (c.broken_file) {
      std::ofstream(profiles / "broken.json") << "{\"profile_id\": ";
      // The same folder is enumerated here to obtain the loader's exact words, which keeps paths
      // and parser wording out of the expected strings. One error is expected, since the synthetic
      // profile beside the broken file still loads.
      std::vector<std::string> errors;
      (void)dp::enumerate_direct_print_profiles(profiles, &errors);
      ASSERT_EQ(errors.size(), 1u);
      load_error = errors[0];
    }
    ryn::RipSettings settings = direct_settings();
    settings.output_direct_profile_id = c.selected;
    start(settings);
    // A profile and an error exclude each other: the pointer is set exactly in the case whose
    // expected error is empty.
    EXPECT_EQ(dps().profile != nullptr, c.error.empty());
    EXPECT_EQ(dps().profile_error, c.error + load_error);
    const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
    EXPECT_EQ(snapshot.direct_print_message,
              c.error.empty() ? "Printer not connected. Please connect." : c.error + load_error);
    // The service goes inside the loop, so the next round's start() reads the newly installed
    // folder and carries over no earlier error.
    stop();
  }
}

// Walks through the refusals of Connect one after another. Where two reasons could apply at once,
// the text shows which check comes first; the later steps remove the earlier reason before they
// set up their own.
TEST_F(DirectPrintRuntime, ConnectRefusesInOrder) {
  // The output mode comes first: no profile is loaded, no client made.
  ryn::RipSettings tcp = direct_settings();
  tcp.output_target = "tcp";
  // Both the output mode and the profile selection are wrong here. The mode text is the one
  // expected, which proves that the mode is checked before the profile.
  tcp.output_direct_profile_id = "";
  start(tcp);
  start_direct_print_connection(*service, 0);
  EXPECT_EQ(status(), "Direct Print connection is available only in Direct Print output mode.");
  EXPECT_EQ(dps().profile, nullptr);
  EXPECT_EQ(dps().client, nullptr);
  stop();

  ryn::RipSettings none = direct_settings();
  none.output_direct_profile_id = "";
  start(none);
  start_direct_print_connection(*service, 0);
  EXPECT_EQ(status(), "No Direct Print profile is selected.");
  stop();

  // A listed program of the controller runs: the interlock text, Connect refused, slot 11 set.
  const std::string stand_in = "qelvo-dpq-ctl-" + std::to_string(getpid());
  json listing = runnable_profile();
  // The interlock list belongs to the profile, so it has to be installed before start() loads it.
  // The process id in the name keeps a parallel run of this test from matching the same process.
  listing["process_interlock"]["image_names"] = {stand_in};
  install_profile(listing);
  start(direct_settings());
  EXPECT_FALSE(callbacks.direct_print_interlock_active());
  {
    const StandIn running(home.path(), stand_in);
    // A freshly spawned process may not be visible under its name at once, so the interlock is
    // asked repeatedly. The callback is queried directly, without a snapshot in between.
    ASSERT_TRUE(qelvo_test::wait_until([&] { return callbacks.direct_print_interlock_active(); }));
    start_direct_print_connection(*service, 0);
    EXPECT_EQ(status(), "Direct Print is disabled while " + stand_in + " is running. QELVO will not close it.");
    EXPECT_EQ(dps().client, nullptr);
    const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
    EXPECT_TRUE(snapshot.direct_print_process_interlock);
    EXPECT_FALSE(snapshot.direct_print_available);
  }
  EXPECT_FALSE(callbacks.direct_print_interlock_active());

  // Option values the profile refuses: their text, the error stop, an existing client kept.
  std::string error;
  ASSERT_TRUE(ensure_direct_print_client(*service, error)) << error;
  // Remembers the client made before the bad option was set. Comparing pointers later shows that a
  // refused Connect neither drops the client nor swaps it for a new one.
  const auto client = dps().client;
  service->rip_settings.output_direct_options["heater_level"] = "no such level";
  start_direct_print_connection(*service, 0);
  EXPECT_FALSE(status().empty());
  // The full wording is left open; what counts is that the operator can tell from the text which
  // option was refused.
  EXPECT_NE(status().find("heater_level"), std::string::npos) << status();
  EXPECT_TRUE(service->direct_print_error_stop);
  EXPECT_EQ(dps().client, client);

  // Already Ready.
  service->rip_settings.output_direct_options.clear();
  // The flag is set by hand and no connection stands behind it. It has to be taken back below, or
  // the next Connect would be refused as already connected and the blocking task would never
  // start.
  service->direct_print_ready = true;
  start_direct_print_connection(*service, 0);
  EXPECT_EQ(status(), "Direct Print is already connected and Ready.");
  EXPECT_FALSE(direct_print_operation_active(*service));
  service->direct_print_ready = false;

  // A running task: nothing changes, no text.
  std::promise<void> release;
  // The runner is stored in a copyable function object, so it needs a shared_future; a plain
  // future could not be captured by copy.
  std::shared_future<void> released = release.get_future().share();
  // Holds the task open until the test releases it, which makes the running state last as long as
  // the checks need. If an assertion leaves the test early, destroying the promise also makes the
  // future ready, so the worker does not wait forever.
  dps().task_runner = [released](const DirectPrintTaskCall&) {
    released.wait();
    return dp::DirectPrintRunResult{};
  };
  start_direct_print_connection(*service, 0);
  ASSERT_TRUE(direct_print_operation_active(*service));
  // A marker text: any message written by the second Connect would replace it, so an unchanged
  // marker proves that the request was dropped silently.
  service->direct_print_status_text = "unchanged";
  start_direct_print_connection(*service, 0);
  EXPECT_EQ(status(), "unchanged");
  // The close guard while the task runs.
  ryn::qtui::MainWindowCommandRequest quit;
  quit.command = ryn::qtui::MainWindowCommand::quit;
  // The guard shows in two places with different texts: availability gives the short reason for a
  // disabled command, and execute refuses with its own code even when it is called regardless.
  const ryn::qtui::CommandAvailability availability = service->availability(quit);
  EXPECT_FALSE(availability.enabled);
  EXPECT_EQ(availability.reason, "A printer operation must reach its terminal state before QELVO can close.");
  const ryn::qtui::CommandResult blocked = service->execute(quit, {});
  EXPECT_EQ(blocked.code, "product_gui_runtime.direct_print_close_blocked");
  EXPECT_EQ(blocked.message,
            "QELVO cannot close until the current printer operation reaches a confirmed terminal state. Cancel an "
            "active print explicitly and wait for it to drain first.");
  release.set_value();
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  // With the task finished, quit passes the guard and stops at the next obstacle, the window that
  // this call does not supply. The changed code is the proof that the guard no longer blocks.
  const ryn::qtui::CommandResult missing = service->execute(quit, {});
  EXPECT_EQ(missing.code, "product_gui_runtime.close_window_missing");
  EXPECT_TRUE(service->availability(quit).enabled);
}

TEST_F(DirectPrintRuntime, AnEmptyEndpointConnectsToTheSuggestionAndTheBackupNamesThatPrinter) {
  json suggesting = runnable_profile();
  // The double's port is known only at run time, so the suggestion is built from the controller
  // rather than written into the shared profile.
  suggesting["endpoint_suggestion"] = {{"host", "127.0.0.1"}, {"port", controller->port()}};
  install_profile(suggesting);
  ryn::RipSettings settings = direct_settings();
  settings.output_direct_host = "";
  settings.output_direct_port = 0;
  start(settings);
  dp::DirectPrintConnectionContext seen;
  // Records the context and then makes the real client call, so the connect itself is unchanged.
  // The test reads the copy after connect_to_double() has seen the operation end, so the two
  // threads do not use it at the same time.
  dps().task_runner = [&seen](const DirectPrintTaskCall& call) {
    seen = call.context;
    return run_direct_print_client_call(call);
  };
  ASSERT_TRUE(connect_to_double());
  EXPECT_GE(controller->connections(), 1u);
  // The backup identity carries the endpoint connected to, not the empty stored one (which the
  // backup refuses as incomplete, so the connect could never finish).
  EXPECT_EQ(seen.printer_host, "127.0.0.1");
  EXPECT_EQ(seen.printer_port, controller->port());
  EXPECT_EQ(seen.profile_id, "synthetic_dtf");
  EXPECT_EQ(seen.backup_root, config / "direct_print_config_backups");
  EXPECT_TRUE(service->direct_print_ready) << status();
  EXPECT_FALSE(log_starting("[INFO] Saved the first unchanged Direct Print printer configuration before any device-setting "
                            "write: ").empty());
  // The stored settings stay empty.
  EXPECT_EQ(service->rip_settings.output_direct_host, "");
  EXPECT_EQ(service->rip_settings.output_direct_port, 0);
}

TEST_F(DirectPrintRuntime, ConnectRetainsTheConnectionAndTheExitClosesItBeforeTheQueueIsSaved) {
  // The queue save at exit sees what the close step logged.
  struct Hooks : ProgramRuntimeHooks {
    Strings at_save;
    // The log is copied before the base class saves, so a close line found in the copy must have
    // been written before the save began. The base call is still needed, because the test later
    // expects the queue file on disk.
    void save_direct_print_queue(ProductQtRuntimeService& s) override {
      at_save = s.runtime_state.log_lines();
      ProgramRuntimeHooks::save_direct_print_queue(s);
    }
  };
  auto hooks = std::make_shared<Hooks>();
  // Has to be set before start(), which reads it once to fill the service options. The test keeps
  // its own share in hooks, so the copied log can still be read after the service is gone.
  hooks_in_use = hooks;
  start(direct_settings());
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(service->direct_print_ready) << status();
  EXPECT_EQ(status(), "Direct Print connected: the printer is Ready, and the connection stays open for printing.");
  EXPECT_TRUE(has_log("[INFO] Direct Print manual connection started."));
  const std::string backup = log_starting(
      "[INFO] Saved the first unchanged Direct Print printer configuration before any device-setting write: ");
  ASSERT_FALSE(backup.empty());
  EXPECT_NE(backup.find((config / "direct_print_config_backups").string()), std::string::npos) << backup;
  EXPECT_FALSE(log_starting("[INFO] Direct Print connected and retained at Ready. Trace: ").empty());
  EXPECT_FALSE(callbacks.direct_print_interlock_active());
  const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
  EXPECT_TRUE(snapshot.direct_print_connected);
  // The settings read from the printer at connect went into settings.json.
  EXPECT_EQ(ryn::load_rip_settings().output_direct_options.count("heater_level"), 1u);
  EXPECT_EQ(service->rip_settings.output_direct_options.count("heater_level"), 1u);

  // Taken before the exit and compared afterwards, to show that closing uses the retained
  // connection and does not open another one.
  const std::size_t connections = controller->connections();
  stop();
  bool closed_line = false;
  for (const std::string& line : hooks->at_save)
    closed_line = closed_line || line.rfind("[INFO] Direct Print connection closed at a proven READY boundary. Trace: ", 0) == 0;
  EXPECT_TRUE(closed_line);
  // The double notices the end of the socket in its own time, so the state is awaited rather than
  // checked once.
  EXPECT_TRUE(qelvo_test::wait_until([&] { return !controller->connected(); }));
  EXPECT_EQ(controller->connections(), connections);
  EXPECT_TRUE(fs::exists(config / "ready_rip_outputs" / "direct_print_queue.json"));
}

// Here the test plays the printer: it waits for the motor command to arrive, answers it by hand
// and expects the job to complete from that answer.
TEST_F(DirectPrintRuntime, AFeedJobRunsThroughTheClientAndCompletesOnTheCorrelatedReply) {
  start(direct_settings());
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(service->direct_print_ready) << status();
  ASSERT_TRUE(dps().profile && dps().profile->media_feed);
  // A reference into the loaded profile; it stays valid because nothing in this test reloads or
  // replaces that profile.
  const dp::DirectPrintMediaFeed& feed = *dps().profile->media_feed;
  const auto tuple = [](const dp::DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; };
  add_feed_job("direct:feed", 1);
  press_print();
  std::optional<dw::ReceivedFrame> run;
  // Frames that did not decode into a message are passed over. The matching frame is copied out of
  // the list, because its command id is needed for the reply.
  ASSERT_TRUE(poll_until([&] {
    for (const dw::ReceivedFrame& f : controller->frames())
      if (f.message && f.message->tuple == tuple(feed.commands.run)) run = f;
    return run.has_value();
  }));
  // The 1.5 m MotorRun on the double's motor (2 units per millimetre): 3000 units.
  ASSERT_EQ(run->message->records.size(), 8u);
  EXPECT_EQ(run->message->records[3].data, dw::float_record(3, 3000.0).data);
  dw::Message reply;
  reply.prefix = controller->wire().inner_prefix;
  // The reply carries the id of the received command, which is what ties it to this request. The
  // tuple is the same in both directions, so the id has to tell one feed's answer from another's.
  reply.command_id = run->message->command_id;
  reply.tuple = tuple(feed.commands.run);
  reply.records = {dw::int_record(feed.result.record_vid, feed.result.success_value)};
  ASSERT_TRUE(controller->send_message(reply));
  ASSERT_TRUE(poll_until([&] { return item("direct:feed").state_code == QueueItemState::completed; }))
      << item("direct:feed").detail;
  EXPECT_EQ(item("direct:feed").detail, "Feed Job completion was confirmed by the correlated printer reply.");
  // The item counts in millimetres while the job was given in metres: 1.5 m becomes 1500.
  EXPECT_EQ(item("direct:feed").completed_length_mm, 1500.0);
  EXPECT_TRUE(service->direct_print_ready);
}

// Two prints with a feed between them run from a single press of Print, with the real client doing
// the transmission. Preamble and job start are answered by rules, while the end of each job is
// sent by the test once the expected frames have arrived.
TEST_F(DirectPrintRuntime, OnePrintRunsQueuedPrintsAndAFeedJobThroughTheClientAgainstTheDouble) {
  start(direct_settings());
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(service->direct_print_ready) << status();
  const dp::DirectPrintProfile& p = *dps().profile;
  const auto tuple = [](const dp::DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; };
  const auto command = [&](const char* name) { return tuple(p.protocol.commands.at(name).tuple); };
  // The double answers the print preamble and starts each job on its JobStart.
  for (const char* name : {"prepare_job", "hello"})
    controller->add_rule({{.tuple = command(name)},
                          {dw::Step::standard(), dw::Step::reply(tuple(*p.protocol.commands.at(name).reply_tuple))}, -1});
  // The answer to a job start is a status with 1 under 100, where the idle status used at connect
  // and at the end of a job has 0. The later idle status is therefore a visible change back.
  controller->add_rule({{.tuple = command("job_start")},
                        {dw::Step::standard(),
                         dw::Step::reply(controller->wire().status_tuple,
                                         dw::status_message(controller->wire(), 0, {{100, 1}, {101, 0}, {102, 0}}).records, 0)},
                        -1});
  // Two ready files of the double's printer and their pass counts.
  std::vector<std::uint32_t> passes;
  struct Sheet {
    const char* id;
    std::uint64_t order;
    const char* title;
    std::uint32_t rows;
  };
  for (const Sheet& sheet : {Sheet{"direct:1", 1, "first", 60}, Sheet{"direct:3", 3, "second", 90}}) {
    // The feed goes in before the second sheet, so that the list order agrees with the order
    // indexes 1, 2 and 3.
    if (sheet.order == 3) add_feed_job("direct:2", 2);  // the queue runs in its order
    add_print_item(sheet.id, sheet.order, sheet.title);
    const std::string path = item(sheet.id).output_path;
    // Replaces the placeholder text that add_print_item() wrote to this path with a real ready
    // file; the client has to parse this one to plan its passes.
    qelvo_test::job::write_ready_file(path, 40, sheet.rows, [](std::uint32_t s, std::uint32_t r, std::uint32_t x) { return (s + r + x) % 4; });
    // Plans the file with the service's own profile and options and the double's configuration
    // reply, so the pass count should match what the run will send. The number is needed to know
    // when a job has sent everything.
    const auto plan = dp::plan_direct_print_job(dps().profile, path, service->rip_settings.output_direct_options, nullptr, {},
                                                std::span<const std::uint8_t>(controller->read_config_reply(9)));
    ASSERT_TRUE(plan.ok()) << plan.error;
    passes.push_back(static_cast<std::uint32_t>((*plan.value)->passes.size()));
  }
  const auto count = [&](const dw::Tuple& t) {
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames()) n += f.message && f.message->tuple == t ? 1 : 0;
    return n;
  };
  // After a job's PassEnd (its passes + 1 frames of the PassInfo tuple): its terminal reply and a drained idle status.
  const auto finish_job = [&](std::size_t pass_info_frames) {
    // The wait also ends when the queue run stops, so a failed job is reported by the next
    // assertion with its status and detail instead of using up the whole timeout.
    ASSERT_TRUE(poll_until([&] { return count(command("pass_info")) >= pass_info_frames || !service->direct_print_queue_run_active; }));
    ASSERT_TRUE(service->direct_print_queue_run_active) << status() << " | " << item("direct:1").detail;
    dw::Message terminal;
    terminal.prefix = controller->wire().inner_prefix;
    // The loop runs to the end on purpose: the last job start wins, so the second job is answered
    // with its own id and not with the first one's.
    for (const dw::ReceivedFrame& f : controller->frames())
      if (f.message && f.message->tuple == command("job_start")) terminal.command_id = f.message->command_id;
    terminal.tuple = tuple(p.protocol.job_terminal_reply_tuple);
    terminal.records = {dw::int_record(1, 0)};
    ASSERT_TRUE(controller->send_message(terminal));
    // The idle status follows the terminal reply. Completion needs both, as the expected detail
    // names the job's completion and the drained idle.
    ASSERT_TRUE(controller->send_status({{100, 0}, {101, 0}, {102, 0}}));
  };

  press_print();
  finish_job(passes[0] + 1);
  // The Feed Job follows; its MotorRun is answered with the success value.
  const dp::DirectPrintMediaFeed& feed = *p.media_feed;
  std::optional<dw::ReceivedFrame> run;
  ASSERT_TRUE(poll_until([&] {
    for (const dw::ReceivedFrame& f : controller->frames())
      if (f.message && f.message->tuple == tuple(feed.commands.run)) run = f;
    return run.has_value();
  })) << status() << " | " << item("direct:1").detail << " | " << item("direct:2").detail;
  // The feed's command has reached the double by now, so the first print must already be complete;
  // the queue does not start an item while the one before it is unconfirmed.
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::completed);
  dw::Message reply;
  reply.prefix = controller->wire().inner_prefix;
  reply.command_id = run->message->command_id;
  reply.tuple = tuple(feed.commands.run);
  reply.records = {dw::int_record(feed.result.record_vid, feed.result.success_value)};
  ASSERT_TRUE(controller->send_message(reply));
  // The total over both prints: the first job's frames are still in the double's list and have to
  // be counted in.
  finish_job(passes[0] + 1 + passes[1] + 1);
  // Both conditions are needed. The run flag covers the whole queue and the operation covers the
  // current task, so neither alone shows that everything has come to rest.
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service) && !service->direct_print_queue_run_active; }));

  for (const char* id : {"direct:1", "direct:3"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(item(id).state_code, QueueItemState::completed) << item(id).detail;
    EXPECT_EQ(item(id).detail, "Job completion and drained idle were confirmed.");
  }
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::completed) << item("direct:2").detail;
  EXPECT_EQ(item("direct:2").detail, "Feed Job completion was confirmed by the correlated printer reply.");
  EXPECT_EQ(item("direct:2").completed_length_mm, 1500.0);
  // Exactly one start for each of the two prints: nothing was sent twice, and the feed did not go
  // out as a print job.
  EXPECT_EQ(count(command("job_start")), 2u);
  EXPECT_EQ(count(tuple(feed.commands.run)), 1u);
  EXPECT_EQ(service->direct_print_jobs_started, 0u);
  EXPECT_EQ(status(), "Direct Print job finished: the printer confirmed the end of the job and is idle again.");
  EXPECT_TRUE(service->direct_print_ready);
  EXPECT_NE(dps().client, nullptr);
}

TEST_F(DirectPrintRuntime, ABackupThatCannotBeSavedFailsTheConnectAndClosesIt) {
  fs::create_directories(config);
  // An ordinary file takes the name of the backup folder, so no backup can be stored below it. The
  // parent folder is created first, because opening a stream does not create folders.
  std::ofstream(config / "direct_print_config_backups") << "a file where the backups belong";
  start(direct_settings());
  // True here means that the attempt has ended, not that it succeeded. The failure itself is
  // checked through the ready flag and the client below.
  ASSERT_TRUE(connect_to_double());
  EXPECT_FALSE(service->direct_print_ready);
  EXPECT_EQ(dps().client, nullptr);
  const std::string rejection = log_starting("[ERROR] Direct Print rejection: operation=connect; stage=");
  EXPECT_FALSE(rejection.empty());
  const std::string stopped = log_starting("[ERROR] Direct Print stopped: ");
  ASSERT_FALSE(stopped.empty());
  // The cause in front depends on the file system, so just the fixed sentence at the end of the
  // line is compared.
  EXPECT_EQ(stopped.substr(stopped.size() - std::string(kClosedTail).size()), kClosedTail);
  EXPECT_TRUE(qelvo_test::wait_until([&] { return !controller->connected(); }));
}

// Runs with the client's answers given by the test: print and feed results, exceptions, connect
// results a printer cannot give.
class DirectPrintRuns : public DirectPrintRuntime {
 protected:
  // The calls that reached the runner, apart from connects, in the order they ran. Tests read the
  // list after run_ends(), when no task is adding to it.
  std::vector<DirectPrintTaskCall> calls;
  // The default answer is a success at full length, 1500 mm for a feed and 800 mm otherwise. Tests
  // replace it while no task is running, because the runner calls it without a lock.
  std::function<dp::DirectPrintRunResult(const DirectPrintTaskCall&)> answer = [](const DirectPrintTaskCall& call) {
    dp::DirectPrintRunResult r = ready_result(true);
    dp::DirectPrintRunProgress last;
    last.total_length_mm = call.operation == "feed" ? 1500.0 : 800.0;
    last.completed_length_mm = last.total_length_mm;
    last.physical_progress_known = true;
    r.final_progress = last;
    return r;
  };
  std::mutex calls_mutex;

  // The base class installs the profile first, since start() loads it. The runner can be replaced
  // only after start(), because it belongs to the service's state, and it must be in place before
  // the connect that follows.
  void SetUp() override {
    DirectPrintRuntime::SetUp();
    start(direct_settings());
    dps().task_runner = [this](const DirectPrintTaskCall& call) {
      // Connects go through the real client, so the tests hold a true connection to the double
      // that can be lost, polled and closed.
      if (call.operation == "connect") return run_direct_print_client_call(call);
      {
        // The lock covers the list and is released before the answer is made, so an answer that
        // throws or takes long does not hold it.
        std::lock_guard<std::mutex> lock(calls_mutex);
        calls.push_back(call);
        // A recorded call would otherwise keep the client alive after the service lets go of it,
        // and the tests that wait for the double to see the connection end would wait in vain.
        calls.back().client.reset();  // the test keeps no share of the client
        calls.back().control.reset();
      }
      return answer(call);
    };
    ASSERT_TRUE(connect_to_double());
    ASSERT_TRUE(service->direct_print_ready) << status();
  }
  bool run_ends() {
    return poll_until([&] { return !direct_print_operation_active(*service) && !service->direct_print_queue_run_active; });
  }
};

TEST_F(DirectPrintRuns, OnePrintRunsTheQueuedItemsOneAfterAnother) {
  add_print_item("direct:0", 1, "passed");  // below the resume order: the run leaves it waiting
  add_print_item("direct:1", 2, "first");
  add_feed_job("direct:2", 3);
  add_print_item("direct:3", 4, "second");
  service->direct_print_selected_id = "direct:2";
  // The run takes the orders from 2 on: 2, 3 and 4 are started and order 1 is left queued. That
  // gives the three recorded calls.
  press_print(2);
  ASSERT_TRUE(run_ends());
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, "print");
  EXPECT_EQ(calls[0].output_path, item("direct:1").output_path);
  EXPECT_EQ(calls[1].operation, "feed");
  EXPECT_EQ(calls[1].feed_distance_m, 1.5);
  EXPECT_EQ(calls[2].operation, "print");
  for (const char* id : {"direct:1", "direct:3"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(item(id).state_code, QueueItemState::completed);
    EXPECT_EQ(item(id).detail, "Job completion and drained idle were confirmed.");
    EXPECT_FALSE(item(id).in_run);
  }
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::completed);
  EXPECT_EQ(item("direct:2").detail, "Feed Job completion was confirmed by the correlated printer reply.");
  EXPECT_EQ(item("direct:2").completed_length_mm, 1500.0);
  EXPECT_EQ(item("direct:2").total_length_mm, 1500.0);
  EXPECT_EQ(item("direct:0").state_code, QueueItemState::queued);
  EXPECT_EQ(service->direct_print_jobs_started, 0u);
  EXPECT_EQ(status(), "Direct Print job finished: the printer confirmed the end of the job and is idle again.");
  EXPECT_TRUE(has_log("[INFO] Direct Print started: first"));
  for (const char* title : {"first", "second"})
    EXPECT_TRUE(has_log(std::string("[INFO] Direct Print finished: ") + title +
                        ". The printer confirmed the end of the job and is idle again."))
        << title;
  // The preview followed the run from the shown Feed Job on.
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:3"});
  EXPECT_EQ(service->preview_title, "second");
  EXPECT_TRUE(service->direct_print_ready);
  // The results were saved.
  wait_for_direct_print_queue_save(*service);
  const json saved = json::parse(qelvo_test::read_all(config / "ready_rip_outputs" / "direct_print_queue.json"));
  // Index 1 is the item direct:1, because the skipped direct:0 was added first and stays in the
  // saved list at index 0.
  EXPECT_EQ(saved["items"][1]["state_code"], "completed");
}

TEST_F(DirectPrintRuns, ProgressEventsAndOutcomesReachTheItemStatusAndLog) {
  // A media-empty warning during the job; then the job is cancelled without a message.
  answer = [](const DirectPrintTaskCall& call) {
    dp::DirectPrintRunProgress p;
    p.action = "Printing pass 1.";
    dp::PrinterDiagnosticDescription empty;
    empty.severity = "WARN";
    empty.operator_message_key = "media_empty";
    // This text must not reach the log. The message key selects the operator's wording, and the
    // check below expects that wording instead.
    empty.text = "raw text";
    p.printer_notices.push_back(empty);
    call.progress(p);
    dp::DirectPrintRunResult r = ready_result(false);
    // Success is false as well, yet the cancel flag decides: the item ends as cancelled and no
    // diagnostics report is made.
    r.cancelled = true;
    return r;
  };
  add_print_item("direct:1", 1, "cancelled");
  press_print();
  ASSERT_TRUE(run_ends());
  EXPECT_TRUE(has_log("[WARN] Direct Print Media has run out."));
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::cancelled);
  EXPECT_EQ(item("direct:1").detail, "Cancellation and drained idle were confirmed.");
  EXPECT_EQ(status(), "Direct Print operation was cancelled from QELVO or the printer panel and drained to Ready.");
  EXPECT_TRUE(reports.empty());

  // A failure that kept Ready: the error stop, the message alone, the next item waits.
  answer = [](const DirectPrintTaskCall&) {
    dp::DirectPrintRunResult r = ready_result(false);
    r.message = "The printer refused the job.";
    return r;
  };
  add_print_item("direct:2", 2, "refused");
  add_print_item("direct:3", 3, "waits");
  // Starts again at order 0, but the item cancelled above is no longer queued and so is not run a
  // second time. The run begins with direct:2, and its failure leaves direct:3 untouched.
  press_print();
  ASSERT_TRUE(run_ends());
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::failed);
  EXPECT_EQ(item("direct:2").detail, "The printer refused the job.");
  EXPECT_EQ(item("direct:3").state_code, QueueItemState::queued);
  EXPECT_TRUE(service->direct_print_error_stop);
  // The result came back at Ready, so the connection survives although the queue has stopped, and
  // the status carries no sentence about a closed connection.
  EXPECT_TRUE(service->direct_print_ready);
  EXPECT_EQ(status(), "The printer refused the job.");
  EXPECT_TRUE(has_log("[ERROR] Direct Print rejection: operation=print; stage=protocol; reason=The printer refused the job."));
  EXPECT_TRUE(has_log("[ERROR] Direct Print stopped: The printer refused the job."));
}

// The closed connection's sentence follows the failure's own, which ends with a full stop even
// where the failure's text did not.
TEST_F(DirectPrintRuns, AFailureThatLostTheConnectionDropsTheClient) {
  // The result is built without ready_result(), so it does not claim a session at Ready, and it
  // says outright that the connection is closed.
  answer = [](const DirectPrintTaskCall&) {
    dp::DirectPrintRunResult r;
    r.message = "The printer went away (no reply came from it)";
    r.connection_closed = true;
    return r;
  };
  add_print_item("direct:1", 1, "lost");
  press_print();
  ASSERT_TRUE(run_ends());
  EXPECT_EQ(dps().client, nullptr);
  EXPECT_FALSE(service->direct_print_ready);
  // Unlike a job refused by a printer that stays Ready, a lost connection does not set the error
  // stop; the operator is told to connect again instead.
  EXPECT_FALSE(service->direct_print_error_stop);
  EXPECT_EQ(status(), std::string("The printer went away (no reply came from it).") + kClosedTail);
  EXPECT_TRUE(qelvo_test::wait_until([&] { return !controller->connected(); }));
}

TEST_F(DirectPrintRuns, AWorkerThatThrowsFailsItsItemAndQueuesAReport) {
  // The return type has to be written out: a lambda that does nothing but throw would be deduced
  // as void and would not fit the answer's type.
  answer = [](const DirectPrintTaskCall&) -> dp::DirectPrintRunResult { throw std::runtime_error("socket table broke"); };
  add_print_item("direct:1", 1, "thrown");
  press_print();
  ASSERT_TRUE(run_ends());
  const std::string message = "Direct Print worker stopped: socket table broke";
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::failed);
  EXPECT_EQ(item("direct:1").detail, message);
  // An exception leaves the printer's state open, which the report below also records as an
  // unknown remote state, so the client is not kept for further jobs.
  EXPECT_EQ(dps().client, nullptr);
  EXPECT_TRUE(has_log("[ERROR] Direct Print rejection: operation=print; stage=protocol; reason=" + message));
  // This build names no diagnostics server: the report stays on this computer and the log says so.
  EXPECT_TRUE(has_log("[INFO] Direct Print rejection diagnostic kept on this computer: no diagnostics server is "
                      "configured."));
  EXPECT_FALSE(has_log("[INFO] Direct Print rejection diagnostic queued for server analysis."));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "direct_print_failure");
  EXPECT_EQ(reports[0].reason, message);
  const ryn::DiagnosticFields expected = {
      {"operation", "print"},
      {"stage", "protocol"},
      {"profile_id", "synthetic_dtf"},
      {"printer_host", "127.0.0.1"},
      {"printer_port", std::to_string(controller->port())},
      {"trace_path", ""},
      {"unknown_remote_state", "true"},
      {"config_capture_available", "false"},
  };
  // The whole set of fields is compared, so a field added to the report, or one left out, fails
  // here and has to be entered in the expected list.
  EXPECT_EQ(reports[0].details, expected);

  // With a diagnostics server configured the report is on its way to it.
  ryn::net::set_service_base_urls_for_testing({"https://127.0.0.1:9"});
  dp::DirectPrintRunResult failed;
  failed.message = "The printer went away.";
  // Calls the reporting step directly with a made-up failure, since no further run is needed to
  // see the other log line. The server setting is process-wide and is cleared right after, before
  // it can affect other tests.
  ryn::gui::runtime::report_direct_print_rejection(*service, failed, "print");
  ryn::net::set_service_base_urls_for_testing({});
  EXPECT_TRUE(has_log("[INFO] Direct Print rejection diagnostic queued for server analysis."));
  EXPECT_EQ(reports.size(), 2u);
}

// Each case lets the real connect succeed and then alters its result on the way back. The service
// must refuse to keep the connection, name the reason and leave settings.json as it found it.
TEST_F(DirectPrintRuns, ConnectResultsAndCapturedSettingsThatCannotBeKept) {
  const std::string settings_before = qelvo_test::read_all(config / "settings.json");
  const std::string kBroken = "{\"output_target\": ";
  struct Case {
    const char* name;
    std::function<void(dp::DirectPrintRunResult&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"no committed backup", [](dp::DirectPrintRunResult& r) { r.initial_backup.reset(); },
       "Direct Print reached startup completion without a committed initial configuration backup; no later device "
       "write is permitted."},
      {"an undeclared setting", [](dp::DirectPrintRunResult& r) { r.captured_settings = {{"no_such_setting", "1"}}; },
       "Direct Print returned an undeclared setting update."},
      {"a refused value", [](dp::DirectPrintRunResult& r) { r.captured_settings = {{"heater_level", "no such level"}}; },
       "Direct Print captured setting validation failed: "},
      {"the profile changed meanwhile", [](dp::DirectPrintRunResult& r) { r.captured_settings = {{"heater_level", "3"}}; },
       "Direct Print captured a setting result, but the active profile changed before it could be saved."},
      // The program started on defaults for the session: settings.json is there but cannot be read.
      {"settings.json could not be read",
       [&](dp::DirectPrintRunResult& r) {
         // The file is damaged while the connect is running, after the service has started with
         // valid settings, so the trouble first shows when the captured value is to be saved.
         std::ofstream(config / "settings.json", std::ios::binary | std::ios::trunc) << kBroken;
         r.captured_settings = {{"heater_level", "3"}};
       },
       "Saving the settings read from the printer cannot continue safely: settings file '" +
           (config / "settings.json").string() + "': Cannot parse JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Connect is refused while a connection is Ready, so the one left from SetUp has to be closed
    // before the first case can make its own.
    ASSERT_TRUE(close_retained_direct_print_connection(*service, error)) << error;
    dps().task_runner = [&c](const DirectPrintTaskCall& call) {
      dp::DirectPrintRunResult r = run_direct_print_client_call(call);
      c.change(r);
      return r;
    };
    // The new double listens on a port of its own, so the settings must follow it before the next
    // connect.
    controller = dw::ControllerDouble::standard();
    service->rip_settings.output_direct_port = controller->port();
    const bool other_profile = c.message.find("profile changed") != std::string::npos;
    // The selection changes while the loaded profile stays the same, which is the mismatch the
    // service has to notice before saving. It is put back after the connect so that the later case
    // starts with a matching pair.
    if (other_profile) service->rip_settings.output_direct_profile_id = "another_printer";
    ASSERT_TRUE(connect_to_double());
    service->rip_settings.output_direct_profile_id = "synthetic_dtf";
    EXPECT_FALSE(service->direct_print_ready);
    EXPECT_EQ(dps().client, nullptr);
    const std::string stopped = log_starting("[ERROR] Direct Print stopped: " + c.message);
    EXPECT_FALSE(stopped.empty());
    service->runtime_state.append_log_line("-- next case --");
    const bool broken = c.message.find("cannot continue safely") != std::string::npos;
    // In the last case the broken content must still be there: replacing an unreadable file with
    // the session's defaults would lose what the user had stored.
    EXPECT_EQ(qelvo_test::read_all(config / "settings.json"), broken ? kBroken : settings_before);
    // Written back after every case, so that the damaged file does not reach code that runs later.
    std::ofstream(config / "settings.json", std::ios::binary | std::ios::trunc) << settings_before;
  }
}

TEST_F(DirectPrintRuns, TheIdlePollWatchesTheRetainedConnection) {
  // Two nozzle checks pressed on the panel start the operation once.
  Strings started;
  // Stands in for the real start of an operation, so the requested name is recorded and no nozzle
  // test is sent to the double.
  dps().start_operation = [&started](ProductQtRuntimeService&, const std::string& name, std::uint64_t) {
    started.push_back(name);
  };
  const auto real_poll = dps().idle_poll;
  dps().idle_poll = [](dp::DirectPrintClient&) {
    dp::DirectPrintRunResult r = ready_result(true);
    // The two presses are separated by another action, so merging neighbours would not be enough;
    // the name has to be remembered over the whole batch.
    r.panel_actions = {"nozzle_check", "feed_forward", "nozzle_check"};
    return r;
  };
  // Clearing the time of the last poll makes the interval count as over, so the next snapshot
  // polls at once and the test need not wait.
  dps().last_control_poll = {};
  (void)callbacks.snapshot();
  EXPECT_EQ(started, Strings{"nozzle_check"});
  EXPECT_EQ(status(), "Printer-panel nozzle check received; starting the profile-selected QV nozzle test.");
  EXPECT_TRUE(has_log("[INFO] Direct Print physical panel action received: feed_forward."));
  // Within the interval nothing is polled.
  (void)callbacks.snapshot();
  // The substitute poll is still installed and would report the presses again, so an unchanged
  // count proves that the second snapshot did not poll.
  EXPECT_EQ(started.size(), 1u);
  dps().idle_poll = real_poll;

  // The double closes while idle.
  controller->drop_connection(false);
  // The real poll is back in place, and the cleared time lets it find the dropped connection on
  // the next snapshot instead of after a full interval.
  dps().last_control_poll = {};
  ASSERT_TRUE(poll_until([&] { return dps().client == nullptr; }));
  const std::string line = log_starting("[ERROR] Direct Print retained connection failed while idle: ");
  EXPECT_FALSE(line.empty());
  EXPECT_NE(line.find(" Trace: "), std::string::npos);
  EXPECT_FALSE(service->direct_print_ready);
  EXPECT_FALSE(service->direct_print_error_stop);
}

TEST_F(DirectPrintRuns, AProfileWithoutAControlPollIntervalDropsTheConnection) {
  json no_poll = runnable_profile();
  no_poll["protocol"]["watchdogs_ms"]["control_poll"] = 0;
  install_profile(no_poll);
  // The new file takes effect through this reload. The connection made under the earlier profile
  // is still there, so the next snapshot meets a live client with an interval of 0.
  reload_direct_print_profile(*service);  // the client keeps the profile it was made with
  (void)callbacks.snapshot();
  EXPECT_EQ(dps().client, nullptr);
  EXPECT_EQ(status(), "The Direct Print profile has no control_poll interval for retained-connection monitoring.");
  EXPECT_TRUE(has_log("[ERROR] The Direct Print profile has no control_poll interval for retained-connection monitoring."));
  // A lost connection leaves the error stop clear, but a profile that cannot be monitored sets it,
  // because connecting again would meet the same profile.
  EXPECT_TRUE(service->direct_print_error_stop);
}

TEST_F(DirectPrintRuns, AnAlarmOfAnEarlierConnectionDoesNotSurviveAFreshConnect) {
  // The first connection reports a protective alarm.
  std::string error;
  ASSERT_TRUE(close_retained_direct_print_connection(*service, error)) << error;
  dps().task_runner = [this](const DirectPrintTaskCall& call) {
    if (call.operation != "connect") return answer(call);
    dp::DirectPrintRunResult r = run_direct_print_client_call(call);
    // The double itself raises no alarm; it is written into the result of a connect that otherwise
    // went well, so the alarm alone causes the error stop and the status text.
    r.session_status.retained_alarm = "carriage_blocked";
    r.session_status.alarm_generation = 1;
    return r;
  };
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(dps().protective_alarm.active);
  EXPECT_TRUE(service->direct_print_error_stop);
  EXPECT_EQ(status(),
            "Printer protective alarm is active. Check the carriage path, platform height, and servo state, then press "
            "Unlock.");
  EXPECT_FALSE(log_starting("[ERROR] Direct Print protective alarm: ").empty());

  // The double closes while idle: the client goes.
  controller->drop_connection(false);
  dps().last_control_poll = {};
  ASSERT_TRUE(poll_until([&] { return dps().client == nullptr; }));

  // A fresh connection to a printer without an alarm clears the record and Print runs the queue.
  dps().task_runner = [this](const DirectPrintTaskCall& call) {
    if (call.operation == "connect") return run_direct_print_client_call(call);
    return answer(call);
  };
  // The same double accepts the second connection. connect_to_double() compares the connection
  // count with the one taken before, so the dropped connection cannot be mistaken for the new one.
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(service->direct_print_ready) << status();
  EXPECT_FALSE(dps().protective_alarm.active);
  // Has to be checked before press_print(), which clears the error stop itself and would hide one
  // left over from the alarm.
  EXPECT_FALSE(service->direct_print_error_stop);
  add_print_item("direct:1", 1, "after the alarm");
  press_print();
  ASSERT_TRUE(run_ends());
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::completed);
}

}  // namespace
