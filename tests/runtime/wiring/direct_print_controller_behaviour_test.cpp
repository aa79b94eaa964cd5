// Direct Print in the program's service against a controller double that behaves as a real
// controller does: a configuration reply of the full payload size, statuses that keep flowing
// while a command's acceptance never comes, the job controls the profile does or does not
// declare, a job whose end the printer never confirms, and sheets of every width.

#include "direct_print_runtime_fixture.h"
#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_profile.h"
#include "directprint/support/loopback_sink.h"
#include "runtime/core/runtime_service_hooks.h"
#include "runtime/wiring/direct_print_queue_commands.h"

namespace {

using namespace direct_print_runtime_fixture;

std::uint8_t busy_pixel(std::uint32_t s, std::uint32_t r, std::uint32_t x) { return static_cast<std::uint8_t>((s + r + x) % 4); }

class DirectPrintController : public DirectPrintRuntime {
 protected:
  // The profile as the test edits it, installed in the program's profile folder before the
  // service starts.
  json profile = runnable_profile();

  // Start the service on the edited profile, connect to the double, and let the double play the
  // job flow of that profile from then on.
  void begin(const std::function<void(json&)>& edit = {}) {
    if (edit) edit(profile);
    install_profile(profile);
    start(direct_settings());
    connect_to_double();
    ASSERT_TRUE(service->direct_print_ready) << status();
    controller->play_job_flow(dw::job_flow_from_profile(*dps().profile));
  }
  // A print item of a ready file `width` pixels wide.
  void add_sheet(const std::string& id, std::uint64_t order, std::uint32_t width, std::uint32_t rows = 40) {
    add_print_item(id, order, "sheet" + std::to_string(order));
    qelvo_test::job::write_ready_file(item(id).output_path, width, rows, busy_pixel);
  }
  std::size_t frames_of(const std::string& command) {
    const dp::DirectPrintSemanticTuple& t = dps().profile->protocol.commands.at(command).tuple;
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames()) n += f.message && f.message->tuple == dw::Tuple{t.type, t.group, t.value};
    return n;
  }
  bool finished() {
    return poll_until([&] { return !direct_print_operation_active(*service) && !service->direct_print_queue_run_active; });
  }
  std::string refusal(const std::string& control) {
    return service->hooks().direct_print_run(*service).action_reasons.at(control);
  }
  void command(const std::string& token) { handle_direct_print_queue_command(*service, {}, token, 0); }
};

TEST_F(DirectPrintController, AConfigurationReplyOfTheFullPayloadSizeIsReadInOneWriteAndInOddPieces) {
  struct Case {
    const char* what;
    std::size_t below_limit;  // payload bytes under the profile's limit
    std::size_t chunk;        // 0: the whole reply in one write
  };
  for (const Case& c : {Case{"full size, one write", 0, 0}, Case{"200 under, one write", 200, 0},
                        Case{"full size, odd pieces", 0, 4099}}) {
    SCOPED_TRACE(c.what);
    controller = dw::ControllerDouble::standard();
    controller->set_read_reply_payload_bytes(controller->wire().max_payload_bytes - c.below_limit);
    controller->set_chunk_bytes(c.chunk);
    controller->set_status_interval(std::chrono::milliseconds(200));  // the next frame follows at once
    install_profile(profile);
    start(direct_settings());
    connect_to_double();
    EXPECT_TRUE(service->direct_print_ready) << status();
    const std::vector<dw::ReceivedFrame> frames = controller->frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const dw::ReceivedFrame& f) {
      return f.message && f.message->tuple == controller->wire().read_config_tuple;
    }));
    stop();
  }
}

// A Connect that runs out of time says in the status line and the log what never came; with a job
// waiting for the connection the status line keeps saying it, not a bare "not connected".
TEST_F(DirectPrintController, AConnectThatTimesOutSaysWhatNeverCame) {
  const std::uint32_t limit = dw::ControllerDouble::standard()->wire().max_payload_bytes;
  struct Case {
    const char* what;
    std::size_t reply_bytes;  // the configuration reply's payload (0: as it is)
    bool status;              // the double sends the first status
    std::string said;         // the status text begins so
    std::string also;         // and holds this
  };
  for (const Case& c :
       {Case{"configuration reply over the limit", limit + 1u, true,
             "Direct Print protocol watchdog expired in state STARTING. The printer did not answer 'read_config' "
             "within 3000 ms. The printer sent a frame declaring " + std::to_string(limit + 1) + " payload bytes",
             "more than the profile's limit of " + std::to_string(limit) + " bytes; it was skipped." + kClosedTail},
        Case{"no status", 0, false,
             "Direct Print protocol watchdog expired in state STARTING. The printer sent no complete status within 500 "
             "ms of the connection.",
             kClosedTail}}) {
    SCOPED_TRACE(c.what);
    controller = dw::ControllerDouble::standard();
    controller->set_read_reply_payload_bytes(c.reply_bytes);
    profile["protocol"]["watchdogs_ms"]["status_transition"] = c.status ? 3000 : 500;  // the first status's watchdog
    install_profile(profile);
    start(direct_settings());
    add_print_item("direct:1", 1, "sheet");  // queued: it waits for the connection
    if (c.status) {
      ASSERT_TRUE(connect_to_double());
    } else {
      script_startup();
      start_direct_print_connection(*service, 0);
      ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); })) << status();
    }
    EXPECT_FALSE(service->direct_print_ready);
    EXPECT_EQ(status().rfind(c.said, 0), 0u) << status();
    EXPECT_NE(status().find(c.also), std::string::npos) << status();
    EXPECT_TRUE(has_log("[ERROR] Direct Print stopped: " + status())) << status();
    const std::string reason = status();
    EXPECT_EQ(callbacks.snapshot().direct_print_message, reason);
    EXPECT_EQ(callbacks.snapshot().direct_print_message, reason);  // and at every later refresh
    stop();
  }
}

TEST_F(DirectPrintController, AFullSizeFrameWhileIdleIsReadByTheIdlePoll) {
  begin();
  // A message of another kind whose payload is exactly the limit, and a status right behind it,
  // in one write.
  const dw::ControllerWire& wire = controller->wire();
  dw::Message big;
  big.prefix = wire.inner_prefix;
  big.tuple = dw::Tuple{90, 9, 9};
  big.records = {dw::bytes_record(7, {})};
  const std::size_t bare = dw::encode_inner(wire, big).size();
  big.records = {dw::bytes_record(7, dw::Bytes(wire.max_payload_bytes - bare, 0x5A))};
  dw::Bytes stream = dw::encode_outer(wire, 900, 1, dw::encode_inner(wire, big));
  ASSERT_EQ(stream.size(), wire.max_payload_bytes + 18u);
  const dw::Bytes status_frame = dw::encode_outer(wire, 901, 1, dw::encode_inner(wire, dw::status_message(wire, 0, dw::kIdleStatus)));
  stream.insert(stream.end(), status_frame.begin(), status_frame.end());
  ASSERT_TRUE(controller->send_raw(stream));
  // Enough polls to read all of it, one read each.
  for (int i = 0; i < 40 && service->direct_print_ready; ++i) {
    dps().last_control_poll = {};
    (void)callbacks.snapshot();
  }
  EXPECT_TRUE(service->direct_print_ready) << status();
  EXPECT_EQ(log_starting("[ERROR] Direct Print retained connection failed while idle: "), "");
}

TEST_F(DirectPrintController, AControlCommandNeverAcceptedWhileStatusesFlowFailsWithinItsBoundAndSaysWhy) {
  // An acceptance window of one second (the selected wire dialect's): a bound of three.
  for (json& dialect : profile["wire_protocol_dialects"]) dialect["outer_accept_timeout_ms"] = 1000;
  begin();
  controller->set_status_interval(std::chrono::milliseconds(150));
  controller->withhold_acceptance(dw::Tuple{20, 1, 0});  // prepare_job, the job's first command
  add_sheet("direct:1", 1, 40);
  press_print();
  // While it waits, the row and the status say so.
  ASSERT_TRUE(poll_until([&] { return item("direct:1").state_text == "Waiting for printer"; })) << item("direct:1").state_text;
  EXPECT_EQ(status(),
            "Waiting for the printer to accept the command 'prepare_job'; it keeps sending status reports without "
            "accepting it. Direct Print gives up after 3 s.");
  ASSERT_TRUE(finished()) << status();
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::failed);
  EXPECT_EQ(item("direct:1").detail.rfind("The printer never accepted the command 'prepare_job' (outer sequence ", 0), 0u)
      << item("direct:1").detail;
  EXPECT_NE(item("direct:1").detail.find("it kept sending status reports for 3 s without accepting it"), std::string::npos)
      << item("direct:1").detail;
  EXPECT_EQ(frames_of("job_start"), 0u);
  EXPECT_FALSE(service->direct_print_ready);  // the printer's state is unknown: Connect again
}

TEST_F(DirectPrintController, PauseResumeAndCancelRunAgainstThePrinterWhenTheProfileDeclaresThem) {
  begin();
  EXPECT_EQ(refusal("pause"), "");
  EXPECT_EQ(refusal("resume"), "");
  EXPECT_EQ(refusal("cancel"), "");
  // Each raster frame takes a moment, so the job is still printing when the operator acts.
  controller->add_rule({{.outer_type = 2}, {dw::Step::wait(std::chrono::milliseconds(40)), dw::Step::standard()}, -1});
  add_sheet("direct:1", 1, 40);
  add_sheet("direct:2", 2, 40);
  press_print();
  ASSERT_TRUE(poll_until([&] { return item("direct:1").passes_accepted >= 2; })) << status();
  command("pause");
  ASSERT_TRUE(poll_until([&] { return item("direct:1").state_text == "Paused"; })) << status();
  EXPECT_EQ(controller->board_status(), dw::kPausedStatus);
  command("resume");
  ASSERT_TRUE(poll_until([&] { return item("direct:1").state_code == QueueItemState::completed; }))
      << item("direct:1").detail;
  EXPECT_EQ(frames_of("pause"), 1u);
  EXPECT_EQ(frames_of("resume"), 1u);
  // The second sheet is cancelled while it prints: the printer drains and the connection stays.
  ASSERT_TRUE(poll_until([&] { return item("direct:2").passes_accepted >= 2; })) << status();
  command("cancel");
  ASSERT_TRUE(finished()) << status();
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::cancelled) << item("direct:2").detail;
  EXPECT_GE(frames_of("cancel"), 1u);
  EXPECT_TRUE(service->direct_print_ready) << status();
}

TEST_F(DirectPrintController, WithoutAPauseOperationPauseIsDisabledAndARequestNeverAbandonsTheJob) {
  begin([](json& p) { p["operations"].erase("pause"); });
  EXPECT_EQ(refusal("pause"), "Pause is unavailable in the selected Direct Print profile.");
  EXPECT_EQ(refusal("cancel"), "");
  controller->add_rule({{.outer_type = 2}, {dw::Step::wait(std::chrono::milliseconds(40)), dw::Step::standard()}, -1});
  add_sheet("direct:1", 1, 40);
  press_print();
  ASSERT_TRUE(poll_until([&] { return item("direct:1").passes_accepted >= 2; })) << status();
  command("pause");  // a request that reaches the run all the same
  // The job runs to its end; a pause frame reaching the printer is the fault, and ends the test at once.
  ASSERT_TRUE(poll_until([&] {
    return frames_of("pause") != 0 || (!direct_print_operation_active(*service) && !service->direct_print_queue_run_active);
  })) << status();
  ASSERT_EQ(frames_of("pause"), 0u);
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::completed) << item("direct:1").detail;
  EXPECT_TRUE(service->direct_print_ready) << status();
  EXPECT_TRUE(controller->connected());
}

// A job whose end the printer never confirms says that every pass was accepted, what never came
// (the job's terminal reply, the idle status, or both) and within what time, and is not printed
// again.
TEST_F(DirectPrintController, AJobWhoseEndThePrinterNeverConfirmsSaysEveryPassWasAcceptedAndIsNotPrintedAgain) {
  struct Case {
    const char* what;
    std::chrono::milliseconds print_time;  // from the PassEnd to the job's end
    bool idle_after_end;
    bool terminal_reply;
    const char* state;  // the session's when the wait ran out
    std::string missing;
  };
  for (const Case& c :
       {Case{"neither", std::chrono::hours(1), true, true, "TX_COMPLETE",
             "The printer sent neither the job's terminal reply nor an idle status within 1500 ms of the PassEnd's "
             "acceptance."},
        Case{"terminal reply without idle", std::chrono::milliseconds(50), false, true, "JOB_COMPLETE",
             "The printer sent the job's terminal reply but no idle status within 1500 ms of the PassEnd's "
             "acceptance."},
        Case{"idle without terminal reply", std::chrono::milliseconds(50), true, false, "TX_COMPLETE",
             "The printer sent an idle status but not the job's terminal reply within 1500 ms of the PassEnd's "
             "acceptance."}}) {
    SCOPED_TRACE(c.what);
    controller = dw::ControllerDouble::standard();
    profile = runnable_profile();
    profile["protocol"]["watchdogs_ms"]["drain"] = 1500;
    begin();
    dw::JobFlow flow = dw::job_flow_from_profile(*dps().profile);
    flow.print_time = c.print_time;
    flow.idle_after_end = c.idle_after_end;
    flow.terminal_reply = c.terminal_reply;
    controller->play_job_flow(flow);
    add_sheet("direct:1", 1, 40);
    const auto plan = dp::plan_direct_print_job(dps().profile, item("direct:1").output_path,
                                                service->rip_settings.output_direct_options, nullptr, {},
                                                std::span<const std::uint8_t>(controller->read_config_reply(9)));
    ASSERT_TRUE(plan.ok()) << plan.error;
    const std::size_t passes = (*plan.value)->passes.size();
    press_print();
    ASSERT_TRUE(finished()) << status();
    const DirectPrintQueueItem& done = item("direct:1");
    EXPECT_EQ(done.state_code, QueueItemState::failed);
    EXPECT_EQ(done.state_text, "Not confirmed");
    const std::string said = "All " + std::to_string(passes) +
                             " passes were sent to the printer and accepted, but the printer did not confirm the end "
                             "of the job. Direct Print protocol watchdog expired in state " + c.state + ". " +
                             c.missing + " Check the printed sheet before printing it again.";
    EXPECT_EQ(done.detail, said);
    EXPECT_EQ(status(), said + kClosedTail);
    EXPECT_TRUE(has_log("[ERROR] Direct Print stopped: " + status()));
    EXPECT_NE(log_starting("[ERROR] Direct Print rejection: ").find("; last_command=pass_end ("), std::string::npos)
        << log_starting("[ERROR] Direct Print rejection: ");
    // Connect and Print again start nothing: the item left the queue until the operator queues it anew.
    EXPECT_EQ(frames_of("job_start"), 1u);
    connect_to_double();
    ASSERT_TRUE(service->direct_print_ready) << status();
    press_print();
    EXPECT_TRUE(finished());
    EXPECT_EQ(frames_of("job_start"), 1u);
    EXPECT_EQ(item("direct:1").state_code, QueueItemState::failed);
    EXPECT_EQ(item("direct:1").state_text, "Not confirmed");
    stop();
  }
}

// A raster the printer never accepts is sent again on a new connection under its first outer
// sequence, the job goes on to its end, and the operator's log (not only the trace) says so.
TEST_F(DirectPrintController, AReconnectAndReplayInTheMiddleOfAJobIsLogged) {
  begin([](json& p) {
    p["protocol"]["watchdogs_ms"]["outer_accept"] = 400;
    for (json& dialect : p["wire_protocol_dialects"]) dialect["outer_accept_timeout_ms"] = 400;
    p["protocol"]["raster_ack_recovery"]["disconnect_wait_ms"] = 50;
    p["protocol"]["raster_ack_recovery"]["settle_ms"] = 10;
  });
  controller->set_status_on_connect(true);  // the new connection opens with the board printing the job
  controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::standard()}});  // the first raster
  controller->add_rule({{.outer_type = std::uint8_t{2}}, {}});  // the second is never accepted
  add_sheet("direct:1", 1, 40);
  press_print();
  ASSERT_TRUE(finished()) << status();
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::completed) << item("direct:1").detail;
  EXPECT_EQ(controller->connections(), 2u);
  std::vector<dw::ReceivedFrame> rasters;
  for (const dw::ReceivedFrame& f : controller->frames())
    if (f.outer_type == 2) rasters.push_back(f);
  ASSERT_GE(rasters.size(), 3u);
  EXPECT_EQ(rasters[2].sequence, rasters[1].sequence);
  const std::string sequence = std::to_string(rasters[1].sequence);
  EXPECT_TRUE(has_log("[WARN] Direct Print reconnects to the printer to send the raster of pass 2 (outer sequence " +
                      sequence + ") again. Cause: Direct Print outer acceptance timed out."))
      << log_starting("[WARN] Direct Print reconnects");
  EXPECT_TRUE(has_log("[INFO] Direct Print reconnected (reconnect 1 of this job) and sent the raster of pass 2 again; the "
                      "job goes on."))
      << log_starting("[INFO] Direct Print reconnected");
}

// A JobStart the printer accepts without ever reporting that printing started, and a start-up
// probe it never answers: the window and the log say what never came and within what time, and
// name the command that went last.
TEST_F(DirectPrintController, AStartThatNeverComesSaysWhatWasAwaitedAndForHowLong) {
  begin();
  dw::JobFlow flow = dw::job_flow_from_profile(*dps().profile);
  flow.print_starts = false;
  controller->play_job_flow(flow);
  add_sheet("direct:1", 1, 40);
  press_print();
  ASSERT_TRUE(finished()) << status();
  const std::string never_started =
      "Direct Print protocol watchdog expired in state WAIT_BOARD_START. The printer accepted JobStart but did not "
      "report that printing started within 3000 ms.";
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::failed);
  // Nothing of the sheet went out, and the row says so.
  ASSERT_GT(item("direct:1").passes_total, 1u);
  EXPECT_EQ(item("direct:1").passes_accepted, 0u);
  EXPECT_EQ(item("direct:1").detail, never_started + " None of its " + std::to_string(item("direct:1").passes_total) +
                                         " passes had reached the printer when it stopped.");
  EXPECT_EQ(status(), never_started + kClosedTail);
  EXPECT_TRUE(has_log("[ERROR] Direct Print stopped: " + status()));
  const std::string rejection = log_starting("[ERROR] Direct Print rejection: ");
  EXPECT_NE(rejection.find("; lifecycle=WAIT_BOARD_START;"), std::string::npos) << rejection;
  EXPECT_NE(rejection.find("; last_command=job_start ("), std::string::npos) << rejection;
  EXPECT_EQ(frames_of("pass_info"), 0u);
  stop();

  // The probe is accepted and never answered: the deferred start-up runs, which this printer
  // cannot finish; the refusal says why, and that the probe went unanswered.
  controller = dw::ControllerDouble::standard();
  profile = runnable_profile();
  profile["protocol"]["watchdogs_ms"]["semantic_reply"] = 700;
  install_profile(profile);
  start(direct_settings());
  const dp::DirectPrintSemanticTuple& probe = dps().profile->protocol.commands.at("probe").tuple;
  controller->add_rule({{.tuple = dw::Tuple{probe.type, probe.group, probe.value}}, {dw::Step::accept()}, -1});
  ASSERT_TRUE(connect_to_double());
  EXPECT_FALSE(service->direct_print_ready);
  const std::string unanswered = "The printer did not answer the start-up probe 'probe' within 700 ms.";
  EXPECT_EQ(status().rfind("No proven structural PrintExp wire dialect matches the live printer; no JobStart was "
                           "sent. Identity: startup=deferred, ",
                           0),
            0u)
      << status();
  EXPECT_NE(status().find("]. " + unanswered + kClosedTail), std::string::npos) << status();
  EXPECT_TRUE(has_log("[ERROR] Direct Print stopped: " + status()));
}

// A job stopped by the media-empty alarm after some of its passes: the row's share and its
// detail give the same count of passes that had reached the printer. The queue file follows the
// count while the job prints, so a program killed then says at its next start how much of the
// sheet may be printed.
TEST_F(DirectPrintController, AJobStoppedPartwaySaysHowManyOfItsPassesHadReachedThePrinter) {
  begin([](json& p) {
    // The withheld raster below holds the job until the alarm ends it, never a watchdog.
    p["protocol"]["watchdogs_ms"]["outer_accept"] = 60000;
    for (json& dialect : p["wire_protocol_dialects"]) dialect["outer_accept_timeout_ms"] = 60000;
  });
  add_sheet("direct:1", 1, 40, 120);
  const auto plan = dp::plan_direct_print_job(dps().profile, item("direct:1").output_path,
                                              service->rip_settings.output_direct_options, nullptr, {},
                                              std::span<const std::uint8_t>(controller->read_config_reply(9)));
  ASSERT_TRUE(plan.ok()) << plan.error;
  const std::uint32_t passes = static_cast<std::uint32_t>((*plan.value)->passes.size());
  ASSERT_GE(passes, 4u);
  controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::standard()}, 2});  // two rasters accepted
  controller->add_rule({{.outer_type = std::uint8_t{2}}, {}});  // the third never is
  press_print();
  const fs::path queue_file = direct_print_queue_path();
  const auto saved_passes = [&] {
    try {
      return json::parse(qelvo_test::read_all(queue_file)).at("items").at(0).value("passes_accepted", 0u);
    } catch (const std::exception&) {
      return 0u;  // not written yet
    }
  };
  ASSERT_TRUE(poll_until([&] { return item("direct:1").passes_accepted == 2 && saved_passes() == 2; }))
      << item("direct:1").passes_accepted << " accepted, " << saved_passes() << " saved; " << status();
  ASSERT_TRUE(direct_print_operation_active(*service));
  const std::string killed_here = qelvo_test::read_all(queue_file);  // what a kill -9 now leaves

  ASSERT_TRUE(controller->report_board_status({{100, 1}, {101, 0}, {102, 17}}));  // media empty
  ASSERT_TRUE(finished()) << status();
  const DirectPrintQueueItem& stopped = item("direct:1");
  EXPECT_EQ(stopped.state_code, QueueItemState::failed);
  const std::string share = std::to_string(direct_print_pass_percent(2, passes));
  const std::string reached = "2 of its " + std::to_string(passes) + " passes (" + share +
                              "%) had reached the printer when it stopped: the sheet may be partly printed, so check "
                              "it before printing it again.";
  ASSERT_GE(stopped.detail.size(), reached.size());
  EXPECT_EQ(stopped.detail.substr(stopped.detail.size() - reached.size()), reached) << stopped.detail;
  EXPECT_EQ(stopped.detail.rfind("Media empty. Transmission stopped", 0), 0u) << stopped.detail;
  const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
  ASSERT_EQ(snapshot.direct_print_rows.size(), 1u);
  EXPECT_EQ(snapshot.direct_print_rows[0].state_text, "Failed");
  EXPECT_EQ(snapshot.direct_print_rows[0].percent, direct_print_pass_percent(2, passes));
  EXPECT_EQ(snapshot.direct_print_rows[0].detail, stopped.detail);
  stop();

  // The next start after the kill: the job waits for Print and says what had reached the printer.
  {
    std::ofstream(queue_file, std::ios::binary | std::ios::trunc) << killed_here;
  }
  start(direct_settings());
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::queued);
  EXPECT_EQ(item("direct:1").detail,
            "Restored after QELVO closed; press Print to start this job. When QELVO closed, at least 2 of its " +
                std::to_string(passes) + " passes (" + share +
                "%) had reached the printer: the sheet may be partly printed, so check it before printing it again.");
}

// A Connect to an address where nothing listens had no connection to close: the status names the
// address and says that no connection was made.
TEST_F(DirectPrintController, AConnectRefusedSaysNoConnectionWasMadeAndWhere) {
  install_profile(profile);
  ryn::RipSettings settings = direct_settings();
  settings.output_direct_port = qelvo_test::refused_loopback_port();
  start(settings);
  add_print_item("direct:1", 1, "sheet");  // a job that waits for the connection
  start_direct_print_connection(*service, 0);
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); })) << status();
  EXPECT_FALSE(service->direct_print_ready);
  const std::string said = "Direct Print: connection refused by 127.0.0.1:" + std::to_string(settings.output_direct_port) +
                           " (no printer controller accepts connections there). No connection was made, so nothing "
                           "was sent to the printer; press Connect once the printer controller accepts connections at "
                           "that address. Printing will remain stopped.";
  EXPECT_EQ(status(), said);
  EXPECT_TRUE(has_log("[ERROR] Direct Print stopped: " + said));
  EXPECT_EQ(callbacks.snapshot().direct_print_message, said);  // also at a later refresh, with a job waiting
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::queued);
}

TEST_F(DirectPrintController, SheetsOfEveryWidthThePrinterCanPrintAreSent) {
  begin();
  // Widths whose rows fill the aligned output plane as they are, and widths that need padding.
  const std::vector<std::uint32_t> widths = {388, 400, 900, 1024, 1157};
  for (std::size_t i = 0; i < widths.size(); ++i) add_sheet("direct:" + std::to_string(i + 1), i + 1, widths[i], 20);
  press_print();
  for (std::size_t i = 0; i < widths.size(); ++i) {
    SCOPED_TRACE(widths[i]);
    const std::string id = "direct:" + std::to_string(i + 1);
    ASSERT_TRUE(poll_until([&] {
      const QueueItemState state = item(id).state_code;
      return state == QueueItemState::completed || state == QueueItemState::failed;
    })) << status();
    EXPECT_EQ(item(id).state_code, QueueItemState::completed) << item(id).detail;
  }
  EXPECT_EQ(frames_of("job_start"), widths.size());
}

TEST_F(DirectPrintController, ASheetThePrinterCannotTakeIsRefusedWhenQueuedBeforeAnythingIsSent) {
  const std::string refused =
      "This printer file cannot be printed on the connected printer: Direct-print pass payload of 1327104 bytes exceeds "
      "the profile protocol limit of 1048576 bytes.";
  install_profile(profile);
  start(direct_settings());
  // Queued before the printer is known: checked when Connect completes.
  add_sheet("direct:1", 1, 2048, 20);
  add_sheet("direct:2", 2, 388, 20);
  connect_to_double();
  ASSERT_TRUE(service->direct_print_ready) << status();
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::failed);
  EXPECT_EQ(item("direct:1").state_text, "Refused");
  EXPECT_EQ(item("direct:1").detail, refused);
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::queued);
  // Queued from a RIP output while connected: refused at once.
  add_print_item("direct:9", 9, "wide");
  const std::string wide = item("direct:9").output_path;
  qelvo_test::job::write_ready_file(wide, 2048, 20, busy_pixel);
  RipOutputRecord output;
  output.output_paths = {wide};
  output.preview_title = "wide output";
  service->rip_outputs.records["out:wide"] = output;
  queue_rip_outputs_for_direct_print(*service, {"out:wide"});
  const auto queued = std::find_if(service->direct_print_queue.begin(), service->direct_print_queue.end(),
                                   [](const DirectPrintQueueItem& i) { return i.source_output_id == "out:wide"; });
  ASSERT_NE(queued, service->direct_print_queue.end());
  EXPECT_EQ(queued->state_text, "Refused");
  EXPECT_EQ(queued->detail, refused);
  EXPECT_EQ(status(), refused);
  EXPECT_EQ(frames_of("job_start"), 0u);
}

}  // namespace
