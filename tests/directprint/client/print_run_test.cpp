// The print run against the printer-controller double: the frames of a job in order, the
// progress phases, the refusals before any job frame, and the operator's controls during a job.

#include <mutex>
#include <optional>
#include <regex>

#include "directprint/client/client_fixture.h"
#include "directprint/config/job_test_support.h"

namespace {

using namespace client_fixture;
namespace job = qelvo_test::job;

// Fixture for the run tests. A test follows one order: make builds the client and the double,
// connect_ready opens the session, write_sheet gives the file and its pass count, script_job
// queues the double's answers, and print runs the job while the test's thread sends what the
// printer would say at the end.
class PrintRun : public ClientFixture {
 protected:
  // Packs the given status fields into a scripted reply on the wire dialect's status tuple, so a
  // rule can answer a command with a board state as well as with the command's own reply.
  dw::Step status_step(const Fields& f) {
    return dw::Step::reply(controller_->wire().status_tuple, dw::status_message(controller_->wire(), 0, f).records, 0);
  }
  // A ready file for the synthetic profile and its pass count on the double's printer.
  std::uint32_t write_sheet(const std::string& path, std::uint32_t rows, std::optional<DirectPrintRegion> region = {}) {
    // An existing file is kept, so a second call on the same path ignores its rows argument and
    // just plans again. The region part of the first test depends on this to get the pass count of
    // a region from an unchanged sheet.
    if (!std::filesystem::exists(path))
      job::write_ready_file(path, 40, rows, [](std::uint32_t s, std::uint32_t r, std::uint32_t x) { return (s + r + x) % 4; });
    // The count comes from the real planner, fed with the double's configuration reply, so the
    // tests hold no pass number of their own. It reads profile_ and controller_, so make must have
    // run before.
    const auto planned = plan_direct_print_job(profile_, path, job::plain_settings(), nullptr, region,
                                               std::span<const std::uint8_t>(controller_->read_config_reply(9)));
    // The function returns a value, so a fatal ASSERT cannot be used here. A failed plan is
    // recorded and gives 0, which the callers that assert on n turn into an early stop.
    EXPECT_TRUE(planned.ok()) << planned.error;
    return planned.ok() ? static_cast<std::uint32_t>((*planned.value)->passes.size()) : 0;
  }
  // The double answers the preamble and starts the job on JobStart.
  void script_job() {
    // Both preamble commands need the standard step and then their own reply. A run whose preamble
    // stays unanswered ends before its JobStart, which two tests below use by leaving this out or
    // by scripting it for one job.
    for (const char* name : {"prepare_job", "hello"})
      controller_->add_rule({{.tuple = command_tuple(name)}, {dw::Step::standard(), dw::Step::reply(reply_tuple(name))}});
    // JobStart is answered with a status instead of a reply tuple: 100=1, 101=0, 102=0 is the
    // state in which the run goes on to send its passes.
    controller_->add_rule({{.tuple = command_tuple("job_start")}, {dw::Step::standard(), status_step({{100, 1}, {101, 0}, {102, 0}})}});
  }
  // Once the PassEnd (the (n+1)-th frame of the pass_info tuple) is in, the job's terminal reply and an idle status.
  void finish_job_after(std::uint32_t passes) { finish_job_after_frames("job_start", "pass_info", passes + 1u); }
  // Runs the job on the calling thread and records its progress. The callback writes the members
  // without a lock, so a test that runs this in the background reads them after task.get(). Tests
  // that post requests from inside the callback call client_->print themselves.
  DirectPrintRunResult print(const std::string& path, std::shared_ptr<DirectPrintRunControl> control = nullptr,
                             std::optional<DirectPrintRegion> region = {}) {
    phases_.clear();
    rasters_when_started_.reset();
    return client_->print(path, std::move(control), [this](const DirectPrintRunProgress& p) {
      // Repeated reports of one phase collapse into one entry, but a phase that comes back after
      // another is entered again. The exact phase list and the neighbour check in the recovery
      // test rely on this.
      if (phases_.empty() || phases_.back() != p.phase) phases_.push_back(p.phase);
      actions_.push_back(p.action);
      // Taken once, at the first report with job_started set. A later count would include rasters
      // that rightly went out after the start was published.
      if (p.job_started && !rasters_when_started_) {
        std::size_t rasters = 0;
        for (const dw::ReceivedFrame& f : controller_->frames()) rasters += f.outer_type == 2 ? 1 : 0;
        rasters_when_started_ = rasters;
      }
    }, region);
  }
  std::vector<std::string> actions_;
  // Raster frames at the controller when the first progress said the printer holds the job.
  std::optional<std::size_t> rasters_when_started_;
};

// Follows a whole job from both ends: the order of the frames the double received and the order of
// the phases the client reported. Then it prints part of the same file over the same connection.
TEST_F(PrintRun, AJobSendsItsFramesInOrderAndDrainsToReady) {
  make(short_profile(), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  ASSERT_GT(n, 0u);
  script_job();
  // Connecting has already put frames into the double's list. Starting the comparison at this
  // index keeps them out of the expected sequence.
  const std::size_t before = controller_->frames().size();
  // print returns after the job has ended, and the end is sent from this thread by
  // finish_job_after. Calling print directly here would leave nobody to send it.
  auto task = in_background([&] { return print(path); });
  finish_job_after(n);
  DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  // The job's start is published before its first pass goes out, so that a kill after it is known
  // to have left a sheet that may be partly printed.
  ASSERT_TRUE(rasters_when_started_.has_value()) << "no progress said the printer holds the job";
  EXPECT_EQ(*rasters_when_started_, 0u);

  // After the two preamble commands: JobStart, raster and PassInfo per pass, PassEnd.
  const std::vector<dw::ReceivedFrame> all = controller_->frames();
  std::vector<std::string> kinds;
  // Sorts the frames by outer type first and by message tuple second. The two preamble commands
  // both become "control", so their number is checked here but not which came first. A frame that
  // is neither a raster nor a parsed message adds no entry.
  for (std::size_t i = before; i < all.size(); ++i) {
    const dw::ReceivedFrame& f = all[i];
    if (f.outer_type == 2) kinds.push_back("raster");
    else if (f.message && f.message->tuple == command_tuple("job_start")) kinds.push_back("job_start");
    else if (f.message && f.message->tuple == command_tuple("pass_info")) kinds.push_back("pass_info");
    else if (f.message) kinds.push_back("control");
  }
  // With n = 3 the expected list has 10 entries: two controls, one job_start, three pairs of
  // raster and pass_info, and the PassEnd.
  std::vector<std::string> expected = {"control", "control", "job_start"};
  for (std::uint32_t i = 0; i < n; ++i) {
    expected.push_back("raster");
    expected.push_back("pass_info");
  }
  // PassEnd travels on the same tuple as PassInfo, so a job of n passes leaves n + 1 pass_info
  // frames. That is why finish_job_after waits for one frame more than the pass count.
  expected.push_back("pass_info");  // PassEnd
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(phases_, (std::vector<std::string>{"validating_file", "ready", "print_before", "waiting_board_start",
                                               "printing", "tx_complete", "drained"}));
  ASSERT_TRUE(r.final_progress.has_value());
  EXPECT_EQ(r.final_progress->physical_progress_percent, 100.0);
  EXPECT_DOUBLE_EQ(r.final_progress->completed_length_mm, r.final_progress->total_length_mm);
  // 60 rows at 1800 rows per inch, with 25.4 mm to the inch, make about 0.847 mm.
  EXPECT_DOUBLE_EQ(r.final_progress->total_length_mm, 60 * 25.4 / 1800);
  EXPECT_TRUE(client_->is_ready());

  // A region plans only its rows.
  const DirectPrintRegion middle{0.25, 0.75};
  const std::uint32_t m = write_sheet(path, 60, middle);
  ASSERT_GT(m, 0u);
  // The double keeps the frames of the first job, so the second job's PassInfos are counted on top
  // of these. If the first job had 3 passes and the region has 2, infos is 4, the wait is for 7
  // frames, and finish_job_after(6) means that same seventh frame.
  const std::size_t infos = frames_of("pass_info").size();
  // The first job used up its scripted answers, so the preamble and JobStart rules have to be
  // queued again before the second one.
  script_job();
  task = in_background([&] { return print(path, nullptr, middle); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("pass_info").size() >= infos + m + 1; }));
  finish_job_after(static_cast<std::uint32_t>(infos + m));
  const DirectPrintRunResult part = task.get();
  ASSERT_TRUE(part.success) << part.message;
  ASSERT_TRUE(part.final_progress.has_value());
  EXPECT_DOUBLE_EQ(part.final_progress->total_length_mm, 30 * 25.4 / 1800);

  // The JobStart's UUID: upper case, version 4, variant 8..B.
  for (int i = 0; i < 32; ++i) {
    const std::string uuid = make_job_uuid();
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << uuid;
  }
}

// Covers two kinds of early end: a file that is refused while the job is planned, which leaves the
// session ready for the next case, and a preamble that gets no answer, which is reached with a
// valid file.
TEST_F(PrintRun, RefusalsBeforeAnyJobFrame) {
  make(short_profile(), job::plain_settings());
  connect_ready();
  const std::string sheet = dir_.file("sheet.prt");
  write_sheet(sheet, 60);
  const std::string tiff = dir_.file("sheet.tif");
  // The copy has the same bytes as the good sheet, so the extension alone can be the reason for
  // the refusal.
  std::filesystem::copy_file(sheet, tiff);
  const std::string cut = dir_.file("cut.prt");
  {
    std::ifstream in(sheet, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream is a temporary and is closed at the end of this statement, so the shortened file
    // is complete on disk before a run opens it. Seven bytes less leaves the header's promise of
    // data unmet.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 7);
  }
  struct Case {
    std::string name;
    std::string path;
    std::optional<DirectPrintRegion> region;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"another extension", tiff, {}, "Direct Print accepts only ready .prt or .prn files."},
      {"truncated", cut, {}, "Ready-file body is truncated."},
  };
  // All cases share one client and one connection. The check for readiness after each refusal
  // therefore also shows that the next case starts from a usable session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DirectPrintRunResult r = print(c.path, nullptr, c.region);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.text);
    // Both refusals carry the same stage, the wrong extension as well as the short body, so
    // callers tell them apart by the message.
    EXPECT_EQ(r.failure_stage, "job_mode_geometry");
    EXPECT_TRUE(frames_of("job_start").empty());
    EXPECT_TRUE(client_->is_ready());
  }

  // A preamble command without its reply ends the run before JobStart.
  DirectPrintProfile p = short_profile();
  // Shortens the wait for the missing reply to 200 ms. No script_job follows, so nothing answers
  // the first preamble command.
  p.protocol.watchdogs_ms["semantic_reply"] = 200;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const DirectPrintRunResult r = print(sheet);
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(frames_of("job_start").empty());
  // Shows that the run got as far as the preamble. Without this check, a refusal of the file would
  // pass the two checks above as well.
  EXPECT_FALSE(frames_of("prepare_job").empty());
}

// A run that ends before its JobStart (its preamble goes unanswered) after a job that printed:
// its progress counts none of its passes, never the passes the printer accepted of the job
// before, which the session still holds.
TEST_F(PrintRun, ARunEndedBeforeItsJobStartCountsNoPassOfTheJobBefore) {
  DirectPrintProfile p = short_profile();
  // The second run below waits this long for a preamble reply that does not come. The first job
  // must get its replies within the same 200 ms.
  p.protocol.watchdogs_ms["semantic_reply"] = 200;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  ASSERT_GT(n, 0u);
  // Scripted for one job. The second run finds these rules used up, and that is what ends it
  // before its JobStart.
  script_job();
  auto task = in_background([&] { return print(path); });
  finish_job_after(n);
  const DirectPrintRunResult printed = task.get();
  ASSERT_TRUE(printed.success) << printed.message;
  ASSERT_TRUE(printed.final_progress.has_value());
  // The precondition of the test: the session now holds a nonzero count of accepted passes that
  // could leak into the next run's progress.
  ASSERT_EQ(printed.final_progress->passes_accepted, n);

  std::vector<std::uint32_t> counted;
  std::uint32_t planned = 0;
  // Runs on the test's own thread, since the double has nothing to send during it and the watchdog
  // ends the run.
  const DirectPrintRunResult r = client_->print(path, nullptr, [&](const DirectPrintRunProgress& progress) {
    counted.push_back(progress.passes_accepted);
    planned = std::max(planned, progress.passes_total);
  });
  EXPECT_FALSE(r.success);
  // The one JobStart is that of the first job, because the double's frame list spans both runs.
  EXPECT_EQ(frames_of("job_start").size(), 1u);
  // passes_total reached n in some report, so the zeros checked below come from a run that had its
  // passes planned, not from one that had no passes to count.
  EXPECT_EQ(planned, n) << "the run did not plan its passes before it ended";
  // A fatal check, because max_element on an empty vector returns end(), which the next line would
  // dereference.
  ASSERT_FALSE(counted.empty());
  EXPECT_EQ(*std::max_element(counted.begin(), counted.end()), 0u);
  if (r.final_progress) {
    EXPECT_EQ(r.final_progress->passes_accepted, 0u);
  }
}

TEST_F(PrintRun, ALiveSettingThatMustMatchRefusesThePrint) {
  DirectPrintProfile p = short_profile();
  // With this flag the run compares the printer's live value with the requested one and refuses
  // when they differ. The 9 requested below is not what the double reports.
  p.settings.at("dryer_delay_s").metadata.flags["require_live_match_before_print"] = true;
  make(std::move(p), {{"eclosion_mode", "off"}, {"dryer_delay_s", "9"}});
  connect_ready();
  // The path is never written. The message about the setting therefore also shows that this check
  // comes before the file is opened, otherwise a file error would be returned.
  const DirectPrintRunResult r = print(dir_.file("unused.prt"));
  EXPECT_EQ(r.message, "Live printer setting 'dryer_delay_s' does not equal the manually requested value. Reconnect to "
                       "hydrate from the printer or change the value manually; QELVO will not overwrite it from local "
                       "defaults.");
}

TEST_F(PrintRun, TheScheduledCancelSendsOneShotStepsAndEndsCancelledOnDrainedIdle) {
  DirectPrintProfile p = short_profile();
  // Two cancel commands, at 0 ms and 500 ms after the cancel begins. No reply is scripted for
  // either: the trace marks them as untracked one-shots, and the run waits for a drained idle
  // status instead.
  p.protocol.job_flow.cancel_steps = {{"cancel", 0}, {"cancel", 500}};
  p.protocol.job_flow.cancel_completion_timeout_ms = 5000;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  write_sheet(path, 60);
  script_job();
  auto control = std::make_shared<DirectPrintRunControl>();
  post_control_request(control, DirectPrintControlRequest::pause);  // dropped: the job is only starting
  auto task = in_background([&] { return print(path, control); });
  // The stop is held back until JobStart is at the double, so it cancels a job the printer has
  // been given and not a run that is still in its preamble.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_of("job_start").empty(); }));
  post_control_request(control, DirectPrintControlRequest::stop);
  // Idle is sent after the second step has arrived. Sent sooner, it could meet a cancel sequence
  // that still had a step to go, and the check for two frames would depend on timing.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("cancel").size() >= 2; }));
  ASSERT_TRUE(controller_->send_status(kIdle));
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.cancelled) << r.message;
  EXPECT_FALSE(r.connection_closed);
  EXPECT_TRUE(client_->is_ready());
  // Confirms that the pause posted before the run was discarded and not kept for the time when the
  // job was printing.
  EXPECT_TRUE(frames_of("pause").empty());
  EXPECT_EQ(phases_.back(), "cancelled");
  const std::string e = events();
  EXPECT_EQ(count(e, "\"untracked_one_shot\""), 2u);
  EXPECT_NE(e.find("\"scheduled_offset_ms\":0"), std::string::npos);
  EXPECT_NE(e.find("\"scheduled_offset_ms\":500"), std::string::npos);
}

// Drives the controls from the progress callback, so each request is queued at a known state.
// Requests that do not fit the state are mixed in, and the frame counts at the end show that they
// were dropped and not deferred.
TEST_F(PrintRun, PauseResumeAndLiveAdjustmentBetweenFrames) {
  DirectPrintProfile p = short_profile();
  // Pause and resume have to be set up as available operations with the phase that confirms them.
  // The status rules below then supply that confirmation.
  for (const auto& [name, terminal] : {std::pair{"pause", "paused"}, std::pair{"resume", "resumed"}}) {
    DirectPrintOperation op;
    op.available = true;
    op.command = name;
    op.terminal_status = terminal;
    p.operations[name] = op;
  }
  // Step starts at 200, its maximum, so a Step increase later in the test has nowhere to go and
  // must report the limit without sending a frame.
  make(std::move(p), {{"eclosion_mode", "off"}, {"step_adjustment", "200"}});
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  script_job();
  // The pause is confirmed by 100=2. The resume is confirmed by 100=1 with 101=1, the same pair
  // the panel tests use for a printer that goes on printing.
  controller_->add_rule({{.tuple = command_tuple("pause")}, {dw::Step::standard(), status_step({{100, 2}, {101, 0}, {102, 0}})}});
  controller_->add_rule({{.tuple = command_tuple("resume")}, {dw::Step::standard(), status_step({{100, 1}, {101, 1}, {102, 0}})}});
  controller_->add_rule({{.tuple = command_tuple("live_calibration")},
                         {dw::Step::standard(), dw::Step::reply(reply_tuple("live_calibration"))}});
  auto control = std::make_shared<DirectPrintRunControl>();
  // While the job starts, Step/BiDir is unavailable and takes no inner id.
  post_control_request(control, DirectPrintControlRequest::step_decrease);
  std::vector<std::string> phases;
  std::vector<std::string> actions;
  auto task = in_background([&] {
    return client_->print(path, control, [&](const DirectPrintRunProgress& p) {
      phases.push_back(p.phase);
      actions.push_back(p.action);
      // Each request is posted where the run reports the state it acts in.
      if (p.phase == "printing" && std::count(phases.begin(), phases.end(), "printing") == 1) {
        post_control_request(control, DirectPrintControlRequest::resume);  // dropped while printing
        post_control_request(control, DirectPrintControlRequest::pause);
      }
      if (p.phase == "paused") {
        // Queued ahead of the resume so that it is taken while the job is still paused. In the
        // other order it could be taken after the resume and sent as a real adjustment.
        post_control_request(control, DirectPrintControlRequest::bidir_increase);  // dropped while paused
        post_control_request(control, DirectPrintControlRequest::resume);
      }
      if (p.phase == "resumed") {
        post_control_request(control, DirectPrintControlRequest::bidir_decrease);
        post_control_request(control, DirectPrintControlRequest::step_increase);  // at the maximum
      }
    });
  });
  finish_job_after(n);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  // Gives the index of the first report of a phase. A phase that was not reported gives
  // phases.size(), so it fails wherever it stands on the left of a comparison.
  auto at = [&](const std::string& phase) { return std::find(phases.begin(), phases.end(), phase) - phases.begin(); };
  EXPECT_LT(at("live_adjustment_unavailable"), at("printing"));
  EXPECT_LT(at("printing"), at("paused"));
  EXPECT_LT(at("paused"), at("resumed"));
  EXPECT_LT(at("resumed"), at("live_adjustment"));
  EXPECT_LT(at("live_adjustment"), at("live_adjustment_limit"));
  EXPECT_EQ(frames_of("pause").size(), 1u);
  EXPECT_EQ(frames_of("resume").size(), 1u);
  // BiDir moves in steps of 0.05 from 0.10, so one decrease gives 0.05, while Step stays at 200.
  // The count of 1 also shows that this action was reported once.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "Live calibration accepted: Step=200, BiDir=0.05."), 1);
  const auto live = frames_of("live_calibration");
  ASSERT_EQ(live.size(), 1u) << "BiDir - only: the paused BiDir + was dropped and Step + hit its limit";
  std::vector<std::int64_t> values;
  // Compares the integer records of the frame in wire order, so a change in their order fails as
  // well as a change in a value. Each record must hold an integer, since the optional is
  // dereferenced unchecked.
  for (const dw::Record& record : live[0].message->records) values.push_back(*dw::record_int(record));
  EXPECT_EQ(values, (std::vector<std::int64_t>{4, 1, 6, 7, 21, 5}));
}

// The counterpart of the scheduled cancel: here the command is repeated until the job's terminal
// reply, and the drained idle status is withheld. The run counts as cancelled, but the connection
// cannot be kept.
TEST_F(PrintRun, ARepeatedCancelWithoutDrainedIdleClosesTheConnection) {
  DirectPrintProfile p = short_profile();
  // Bounds the wait for the status that will not come to 300 ms. The repeat interval of 50 ms on
  // the next line fits well inside it, so at least two cancels can be seen.
  p.protocol.watchdogs_ms["status_transition"] = 300;
  p.protocol.commands.at("cancel").repeat_ms = 50;
  DirectPrintOperation cancel;
  cancel.available = true;
  cancel.command = "cancel";
  p.operations["cancel"] = cancel;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  write_sheet(path, 60);
  script_job();
  auto control = std::make_shared<DirectPrintRunControl>();
  std::vector<std::string> phases;
  auto task = in_background([&] {
    return client_->print(path, control, [&](const DirectPrintRunProgress& progress) {
      phases.push_back(progress.phase);
      if (progress.phase == "printing") post_control_request(control, DirectPrintControlRequest::stop);
    });
  });
  // The cancel goes out again until the job's terminal reply arrives.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("cancel").size() >= 2; }));
  // Built by hand because finish_job_after would also send an idle status, and its absence is the
  // point of this test.
  dw::Message terminal;
  terminal.prefix = controller_->wire().inner_prefix;
  // The terminal reply carries the command id of the JobStart it answers, which ties it to this
  // job.
  terminal.command_id = frames_of("job_start").back().message->command_id;
  terminal.tuple = tuple_of(profile_->protocol.job_terminal_reply_tuple);
  terminal.records = {dw::int_record(1, 0)};
  ASSERT_TRUE(controller_->send_message(terminal));
  const DirectPrintRunResult r = task.get();
  // The three results are separate: the operator's cancel is acknowledged, the run is no success,
  // and the socket is closed because the printer's state after the cancel was not confirmed.
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.connection_closed);
  EXPECT_FALSE(client_->is_ready());
  EXPECT_EQ(r.message, "QELVO cancellation sequence ended, but the printer did not return the fresh drained Ready status "
                       "required by the selected PrintExp wire dialect. The retained socket was closed; reconnect before "
                       "the next operation.");
  EXPECT_EQ(phases.back(), "cancelled_reconnect_required");
}

TEST_F(PrintRun, AForcedDisconnectStopsBeforeTheNextRasterAndAnUnconfirmedPauseFails) {
  make(short_profile(), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  // At least two passes are needed. With a single pass, one raster at the double would say nothing
  // about the run having stopped early.
  ASSERT_GT(n, 1u);
  script_job();
  auto control = std::make_shared<DirectPrintRunControl>();
  DirectPrintRunResult r = client_->print(path, control, [&](const DirectPrintRunProgress& progress) {
    if (progress.phase == "printing") post_control_request(control, DirectPrintControlRequest::force_disconnect);
  });
  EXPECT_TRUE(r.forced_disconnect);
  EXPECT_TRUE(r.connection_closed);
  std::size_t rasters = 0;
  for (const dw::ReceivedFrame& f : controller_->frames()) rasters += f.outer_type == 2 ? 1 : 0;
  // The raster of the first pass was out when the request was taken, and that of the second pass
  // was not sent.
  EXPECT_EQ(rasters, 1u);

  // A pause the controller accepts but never confirms.
  DirectPrintProfile p = short_profile();
  // The pause operation expects the "paused" status, but no rule sends it. After 300 ms the
  // watchdog fails the run and names the state it was waiting in, PAUSING.
  p.protocol.watchdogs_ms["status_transition"] = 300;
  DirectPrintOperation pause;
  pause.available = true;
  pause.command = "pause";
  pause.terminal_status = "paused";
  p.operations["pause"] = pause;
  make(std::move(p), job::plain_settings());
  connect_ready();
  script_job();
  control = std::make_shared<DirectPrintRunControl>();
  std::vector<std::string> phases;
  r = client_->print(path, control, [&](const DirectPrintRunProgress& progress) {
    phases.push_back(progress.phase);
    if (progress.phase == "printing") post_control_request(control, DirectPrintControlRequest::pause);
  });
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Direct Print protocol watchdog expired in state PAUSING.");
  // The phase is published on the printer's confirmation, so sending the command alone must not
  // produce it.
  EXPECT_EQ(std::find(phases.begin(), phases.end(), "paused"), phases.end());
}

TEST_F(PrintRun, AWithheldRasterAcceptanceIsRecoveredByReplayOnANewConnection) {
  // Builds a profile whose waits are short enough for a test. A raster counts as unaccepted after
  // 400 ms, and maximum sets how many recoveries the run may make.
  auto recovering = [](std::uint32_t maximum) {
    DirectPrintProfile p = short_profile();
    p.protocol.watchdogs_ms["outer_accept"] = 400;
    // The policy is dereferenced without a check, so short_profile must supply one.
    auto& policy = *p.protocol.raster_ack_recovery;
    policy.maximum_attempts = maximum;
    policy.disconnect_wait_ms = 50;
    policy.settle_ms = 10;
    policy.connect_timeout_ms = 2000;
    return p;
  };
  make(recovering(3), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  // The board prints the job from its JobStart on, and says so on every new connection.
  const auto board_prints_the_job = [&] {
    controller_->set_status_on_connect(true);
    controller_->add_rule({{.tuple = command_tuple("job_start")},
                           {dw::Step::standard(), dw::Step::report_status({{100, 1}, {101, 0}, {102, 0}})}});
  };
  board_prints_the_job();
  script_job();
  controller_->add_rule({{.outer_type = std::uint8_t{2}}, {}});  // the first raster is never accepted
  auto task = in_background([&] { return print(path); });
  finish_job_after(n);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  std::vector<dw::ReceivedFrame> rasters;
  for (const dw::ReceivedFrame& f : controller_->frames())
    if (f.outer_type == 2) rasters.push_back(f);
  // The replay adds one raster to the n of the job: with 3 passes the double sees 4.
  ASSERT_EQ(rasters.size(), n + 1u);
  EXPECT_EQ(rasters[1].connection, rasters[0].connection + 1);
  // The replay must be the same frame on the next connection, with its old sequence number and
  // identical bytes. A raster sent under a new number would be a different frame to the
  // controller.
  EXPECT_EQ(rasters[1].sequence, rasters[0].sequence);
  EXPECT_EQ(rasters[1].bytes, rasters[0].bytes);
  EXPECT_EQ(controller_->connections(), 2u) << "one reconnect, no retry";
  const auto recovery = std::find(phases_.begin(), phases_.end(), "raster_ack_recovery");
  // Fatal checks, since the following lines step to the next phase and dereference it.
  ASSERT_NE(recovery, phases_.end());
  ASSERT_NE(recovery + 1, phases_.end());
  EXPECT_EQ(*(recovery + 1), "raster_ack_replayed");

  // With one recovery allowed, a second missing acceptance of the same frame fails the run.
  make(recovering(1), job::plain_settings());
  connect_ready();
  board_prints_the_job();
  script_job();
  // The 2 makes the rule withhold acceptance twice, from the first raster and from its replay. The
  // second miss would need another recovery, which a maximum of 1 does not allow.
  controller_->add_rule({{.outer_type = std::uint8_t{2}}, {}, 2});
  const DirectPrintRunResult failed = print(path);
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.connection_closed);
  // The first half of the test had a recovery of its own, so a count of one covers the events
  // since the second make.
  EXPECT_EQ(count(events(), "\"raster_ack_recovery_begin\""), 1u);
}

// The controller restarts at the job's first raster: the new connection opens with its board's
// idle status, which shows that it no longer holds the job. Nothing more of the job goes to it,
// and the run ends in words, the connection closed.
TEST_F(PrintRun, AControllerThatRestartedMidJobGetsNothingMoreOfIt) {
  DirectPrintProfile p = short_profile();
  auto& policy = *p.protocol.raster_ack_recovery;
  policy.disconnect_wait_ms = 50;
  policy.settle_ms = 10;
  p.protocol.job_flow.completion_status_timeout_ms = 1000;  // a job wrongly sent on ends soon
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  write_sheet(path, 60);
  // The idle status on the new connection is the evidence the run decides on. It is weighed before
  // the replay, so no frame has to be risked to learn that the job is gone.
  controller_->set_status_on_connect(true);
  controller_->add_rule({{.tuple = command_tuple("job_start")},
                         {dw::Step::standard(), dw::Step::report_status({{100, 1}, {101, 0}, {102, 0}})}});
  script_job();
  // Takes the place of an acceptance: the first raster makes the controller restart. The reconnect
  // is then the second connection, the one counted below.
  controller_->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::restart_controller()}});
  const DirectPrintRunResult r = print(path);
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.connection_closed);
  EXPECT_EQ(r.message,
            "The printer restarted in the middle of the job: when Direct Print reconnected to send the raster of pass 1 "
            "again, the printer reported an idle status and no longer held the job. Nothing more of the job was sent; "
            "print it again.");
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::UNKNOWN_REMOTE_STATE);
  EXPECT_EQ(controller_->connections(), 2u);
  std::size_t after = 0;
  // Connections are numbered from 1, so anything above 1 reached the controller after its restart.
  for (const dw::ReceivedFrame& f : controller_->frames()) after += f.connection > 1 ? 1 : 0;
  EXPECT_EQ(after, 0u) << "frames reached the restarted controller";
  EXPECT_EQ(count(events(), "\"raster_ack_recovery_job_not_held\""), 1u);
}

TEST_F(PrintRun, AControllerProgramStartedDuringTheRecoveryEndsIt) {
  // The name includes the test's own directory, so the interlock does not react to some other
  // process on the machine or to another test running at the same time.
  const std::string name = "qelvo-recovery-" + dir_.path().filename().string();
  DirectPrintProfile p = short_profile();
  p.protocol.watchdogs_ms["outer_accept"] = 400;
  p.protocol.raster_ack_recovery->disconnect_wait_ms = 50;
  p.process_interlock.image_names = {name};
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  write_sheet(path, 60);
  script_job();
  controller_->add_rule({{.outer_type = std::uint8_t{2}}, {}});
  // Declared outside the callback so that the process started there lives on until the checks
  // after the run.
  std::unique_ptr<StandIn> stand_in;
  const DirectPrintRunResult r = client_->print(path, nullptr, [&](const DirectPrintRunProgress& progress) {
    if (progress.phase != "raster_ack_recovery") return;
    stand_in = std::make_unique<StandIn>(dir_.path(), name);
    // Checked before the callback returns, so the run goes on with the process already visible to
    // the interlock.
    EXPECT_TRUE(interlock_lists(*stand_in));
  });
  ASSERT_TRUE(stand_in && stand_in->running());
  EXPECT_EQ(r.message, "External printer controller started during print-frame ACK recovery: " +
                           normalize_process_image_name(name) + ".");
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::UNKNOWN_REMOTE_STATE);
  // The recovery ended before it opened a second connection, so the client did not compete with
  // the other program for the printer.
  EXPECT_EQ(controller_->connections(), 1u);
}

TEST_F(PrintRun, AThrottledStepPressSendsNothingWhileBiDirStillGoesOut) {
  DirectPrintProfile p = short_profile();
  // 600000 ms is ten minutes, far longer than the test, so a second Step press falls inside the
  // throttle however slowly the job runs.
  p.settings.at("step_adjustment").metadata.numbers["throttle_ms"] = 600000;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  script_job();
  // The -1 keeps the rule answering for as many frames as arrive. A throttled press that was
  // wrongly sent would be accepted and show up in the count instead of stalling the run.
  controller_->add_rule({{.tuple = command_tuple("live_calibration")},
                         {dw::Step::standard(), dw::Step::reply(reply_tuple("live_calibration"))}, -1});
  auto control = std::make_shared<DirectPrintRunControl>();
  std::vector<std::string> actions;
  bool posted = false;
  auto task = in_background([&] {
    return client_->print(path, control, [&](const DirectPrintRunProgress& progress) {
      // A report is published again when only its pass count moved: each action once.
      if (actions.empty() || actions.back() != progress.action) actions.push_back(progress.action);
      if (progress.phase == "printing" && !posted) {
        posted = true;
        // The first press gives Step=110 with BiDir=0.10, the second keeps Step at 110 and gives
        // BiDir=0.15, and the third is throttled. The BiDir press between them shows that the
        // throttle belongs to Step and does not hold up the other setting.
        post_control_request(control, DirectPrintControlRequest::step_increase);
        post_control_request(control, DirectPrintControlRequest::bidir_increase);
        post_control_request(control, DirectPrintControlRequest::step_increase);
      }
    });
  });
  finish_job_after(n);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  // Two frames for three presses: the throttled one leaves nothing on the wire.
  EXPECT_EQ(frames_of("live_calibration").size(), 2u);
  std::vector<std::string> accepted;
  for (const std::string& a : actions)
    if (a.rfind("Live calibration accepted", 0) == 0) accepted.push_back(a);
  EXPECT_EQ(accepted, (std::vector<std::string>{"Live calibration accepted: Step=110, BiDir=0.10.",
                                                "Live calibration accepted: Step=110, BiDir=0.15."}));
}

TEST_F(PrintRun, AProtectiveAlarmBetweenScheduledCancelStepsEndsTheRunCancelled) {
  DirectPrintProfile p = short_profile();
  // The second step is due 800 ms after the first, which leaves time to send the alarm between
  // them.
  p.protocol.job_flow.cancel_steps = {{"cancel", 0}, {"cancel", 800}};
  p.protocol.job_flow.cancel_completion_timeout_ms = 5000;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  write_sheet(path, 60);
  script_job();
  auto control = std::make_shared<DirectPrintRunControl>();
  std::vector<std::string> phases;
  auto task = in_background([&] {
    return client_->print(path, control, [&](const DirectPrintRunProgress& progress) {
      phases.push_back(progress.phase);
      if (progress.phase == "printing") post_control_request(control, DirectPrintControlRequest::stop);
    });
  });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_of("cancel").empty(); }));
  // Differs from the status of the running job in record 102 alone. That is enough for the session
  // to enter PROTECTIVE_ALARM and to drop the cancel step that is still due.
  ASSERT_TRUE(controller_->send_status({{100, 1}, {101, 0}, {102, 17}}));
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(frames_of("cancel").size(), 1u);
  // The result says cancelled because the operator asked for it, but the "cancelled" phase stands
  // for a cancel that ended on a drained idle status, and that did not happen here.
  EXPECT_EQ(std::find(phases.begin(), phases.end(), "cancelled"), phases.end());
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::PROTECTIVE_ALARM);
}

TEST_F(PrintRun, AControllerThatRefusesConnectionsIsRetriedUntilAForcedDisconnect) {
  DirectPrintProfile p = short_profile();
  p.protocol.watchdogs_ms["outer_accept"] = 400;
  // Short waits between and within attempts, so that three refused connects fit into a short test.
  auto& policy = *p.protocol.raster_ack_recovery;
  policy.disconnect_wait_ms = 20;
  policy.connect_timeout_ms = 200;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  write_sheet(path, 60);
  script_job();
  controller_->add_rule({{.outer_type = std::uint8_t{2}}, {}});  // the first raster is never accepted
  auto control = std::make_shared<DirectPrintRunControl>();
  // The operator forces the disconnect once three refused attempts are traced (looked at on the
  // run's own task, where the trace lives).
  bool posted = false;
  // The run calls this hook while it retries, which makes it a place to read the trace without a
  // lock. It returns false so that the disconnect comes from the posted request, the way an
  // operator's would.
  client_->impl().hooks.forced_disconnect_latched = [&] {
    if (!posted && count(client_->impl().trace.build_compact_failure_context(), "raster_ack_recovery_connect_retry") >= 3) {
      posted = true;
      post_control_request(control, DirectPrintControlRequest::force_disconnect);
    }
    return false;
  };
  auto task = in_background([&] {
    return client_->print(path, control, [&](const DirectPrintRunProgress& progress) {
      // From here on every reconnect is refused.
      if (progress.phase == "raster_ack_recovery") controller_->refuse_connections(true);
    });
  });
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.forced_disconnect);
  EXPECT_TRUE(r.connection_closed);
  EXPECT_FALSE(r.success);
  // Refused attempts do not count as connections, so the first one is all there is.
  EXPECT_EQ(controller_->connections(), 1u);
  // One retry event per attempt, numbered from 1, and no connection or replay.
  std::vector<std::int64_t> attempts;
  const std::string e = events();
  // The event log holds one JSON object per line, so each line is parsed by itself.
  std::istringstream lines(e);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line);
    if (event.value("event", "") == "raster_ack_recovery_connect_retry") attempts.push_back(event.at("reconnect_attempt"));
  }
  ASSERT_GE(attempts.size(), 3u);
  // The numbering must run without gaps: with three attempts the events read 1, 2, 3.
  for (std::size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i], static_cast<std::int64_t>(i + 1));
  EXPECT_TRUE(posted);
  EXPECT_EQ(count(e, "\"raster_ack_recovery_begin\""), 1u);
  EXPECT_EQ(count(e, "\"raster_ack_recovery_connected\""), 0u);
}

// Phases reported on the run's task, read by the test's thread.
struct SharedPhases {
  // Guards seen, which the run's task appends to while the test waits on has(). The other tests
  // use plain vectors because they read them after task.get().
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(const std::string& phase) {
    std::lock_guard lock(mutex);
    seen.push_back(phase);
  }
  bool has(const std::string& phase) {
    std::lock_guard lock(mutex);
    return std::find(seen.begin(), seen.end(), phase) != seen.end();
  }
  // Gives the index of the first report, or the size of the list for a phase not seen so far.
  std::ptrdiff_t at(const std::string& phase) {
    std::lock_guard lock(mutex);
    return std::find(seen.begin(), seen.end(), phase) - seen.begin();
  }
};

// The pause comes from the printer's own panel, so QELVO sends no pause or resume command. It has
// to stop transmitting on the panel's notice and go on when a status confirms that the printer has
// left the pause.
TEST_F(PrintRun, APanelPauseHoldsTransmissionUntilThePrinterLeavesThePause) {
  make(short_profile(), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  ASSERT_GT(n, 1u);
  script_job();
  // Sends what the printer reports when a key on its panel is pressed: value 1 is taken as a pause
  // and 2 as a resume. The value appears in the tuple and in record 110.
  auto panel = [&](std::uint16_t value) {
    dw::Message m;
    m.prefix = controller_->wire().inner_prefix;
    m.tuple = dw::Tuple{3, 1, value};
    m.records = {dw::int_record(110, value)};
    return controller_->send_message(m);
  };
  SharedPhases phases;
  bool paused = false;
  std::string trace_state = "before";
  int sent_while_paused = 0;
  auto task = in_background([&] {
    return client_->print(path, nullptr, [&](const DirectPrintRunProgress& progress) {
      phases.add(progress.phase);
      // Set from the result of the send, so a failed send is tried again at the next report of
      // "printing", and a successful one is not repeated.
      if (progress.phase == "printing" && !paused) paused = panel(1);
      if (progress.phase == "panel_resumed") {
        // Read on the run's task, inside the callback, because the trace belongs to that task. The
        // resume has just been confirmed, so the records cover the whole pause.
        const nlohmann::json context = nlohmann::json::parse(client_->impl().trace.build_compact_failure_context());
        // Replays the events in order and keeps track of the pause with trace_state. Transmissions
        // before the "panel_pause" action or after "panel_resumed" are therefore not counted.
        for (const nlohmann::json& event : context.at("records")) {
          if (event.value("event", "") == "action" && event.value("phase", "") == "panel_pause") trace_state = "paused";
          if (event.value("event", "") == "action" && event.value("phase", "") == "panel_resumed") trace_state = "resumed";
          // A pass whose raster was accepted in the same read as the pause still gets its PassInfo
          // (the pass loop sends it without servicing run control); no raster goes out after the
          // pause was taken, and nothing at all once the board confirmed it.
          const std::string lifecycle = event.value("lifecycle", "");
          // While the pause stands, a transmitted raster counts in any lifecycle, and any other
          // frame counts once the lifecycle is PAUSED or RESUMING. A PassInfo sent between the
          // panel's notice and the board's confirmation adds nothing.
          if (trace_state == "paused" && event.value("event", "") == "wire" && event.value("direction", "") == "tx" &&
              (event.value("action", "") == "raster" || lifecycle == "PAUSED" || lifecycle == "RESUMING"))
            ++sent_while_paused;
        }
      }
    });
  });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return phases.has("panel_pause"); }));
  // The board confirms the pause; nothing more goes out while it lasts.
  ASSERT_TRUE(controller_->send_status({{100, 2}, {101, 0}, {102, 0}}));
  ASSERT_TRUE(panel(2));
  ASSERT_TRUE(qelvo_test::wait_until([&] { return phases.has("panel_resume"); }));
  // The resume key alone does not restart transmission: the run has reported "panel_resume" but
  // waits for the status sent on the next line.
  EXPECT_FALSE(phases.has("panel_resumed"));
  ASSERT_TRUE(controller_->send_status({{100, 1}, {101, 1}, {102, 0}}));
  finish_job_after(n);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_LT(phases.at("panel_pause"), phases.at("panel_resume"));
  EXPECT_LT(phases.at("panel_resume"), phases.at("panel_resumed"));
  EXPECT_LT(phases.at("panel_resumed"), phases.at("drained"));
  EXPECT_TRUE(frames_of("pause").empty());
  EXPECT_TRUE(frames_of("resume").empty());
  EXPECT_EQ(r.panel_actions, (std::vector<std::string>{"pause", "resume"}));
  // In the trace as it stood at the confirmed resume, nothing went out while the pause held.
  EXPECT_EQ(trace_state, "resumed");
  EXPECT_EQ(sent_while_paused, 0);
}

TEST_F(PrintRun, APrinterThatResumesByItselfEndsThePausedLoopWithoutResumed) {
  DirectPrintProfile p = short_profile();
  DirectPrintOperation pause;
  pause.available = true;
  pause.command = "pause";
  pause.terminal_status = "paused";
  // Only pause is set up as an operation here, since the printer ends this pause by itself and no
  // resume is to be sent.
  p.operations["pause"] = pause;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  script_job();
  controller_->add_rule({{.tuple = command_tuple("pause")}, {dw::Step::standard(), status_step({{100, 2}, {101, 0}, {102, 0}})}});
  auto control = std::make_shared<DirectPrintRunControl>();
  std::vector<std::string> phases;
  auto task = in_background([&] {
    return client_->print(path, control, [&](const DirectPrintRunProgress& progress) {
      phases.push_back(progress.phase);
      if (progress.phase == "printing" && std::count(phases.begin(), phases.end(), "printing") == 1)
        post_control_request(control, DirectPrintControlRequest::pause);
      // The printer leaves the pause from its own panel and goes on printing, without a resume
      // from QELVO.
      if (progress.phase == "paused") {
        // The same message as a resume key on the panel. The status that follows completes it, as
        // the run waits for both a reason to leave the pause and its confirmation.
        dw::Message m;
        m.prefix = controller_->wire().inner_prefix;
        m.tuple = dw::Tuple{3, 1, 2};
        m.records = {dw::int_record(110, 2)};
        controller_->send_message(m);
        controller_->send_status({{100, 1}, {101, 1}, {102, 0}});
      }
    });
  });
  finish_job_after(n);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  // One pause and no "resumed": that phase belongs to a resume sent by QELVO, while this one is
  // reported as "panel_resume".
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "paused"), 1);
  EXPECT_EQ(std::find(phases.begin(), phases.end(), "resumed"), phases.end());
  EXPECT_NE(std::find(phases.begin(), phases.end(), "panel_resume"), phases.end());
  EXPECT_EQ(frames_of("pause").size(), 1u);
  EXPECT_TRUE(frames_of("resume").empty());
  EXPECT_EQ(phases.back(), "drained");
}

TEST_F(PrintRun, ThePassEndPreDelayRunsAfterTheLastPassInfoWasAccepted) {
  // A pre-delay far longer than the test: a forced disconnect once the double holds the last
  // PassInfo ends the run inside the delay, before any PassEnd.
  DirectPrintProfile p = short_profile();
  p.protocol.job_flow.pass_end_pre_delay_ms = 60000;
  make(std::move(p), job::plain_settings());
  connect_ready();
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  script_job();
  auto control = std::make_shared<DirectPrintRunControl>();
  auto task = in_background([&] { return print(path, control); });
  // The n-th pass_info frame is the last PassInfo, and the next one would be the PassEnd. Waiting
  // for n places the disconnect inside the 60 second delay.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("pass_info").size() >= n; }));
  post_control_request(control, DirectPrintControlRequest::force_disconnect);
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.forced_disconnect);
  EXPECT_EQ(frames_of("pass_info").size(), n) << "no PassEnd inside the pre-delay";

  // A short pre-delay: the PassEnd follows and the job completes.
  p = short_profile();
  p.protocol.job_flow.pass_end_pre_delay_ms = 30;
  make(std::move(p), job::plain_settings());
  connect_ready();
  script_job();
  // Counted after make and before the run, so that infos + n + 1 is the PassEnd of this job
  // whatever the double already holds.
  const std::size_t infos = frames_of("pass_info").size();
  task = in_background([&] { return print(path); });
  finish_job_after(static_cast<std::uint32_t>(infos + n));
  const DirectPrintRunResult done = task.get();
  EXPECT_TRUE(done.success) << done.message;
}

TEST_F(PrintRun, ADrainedJobWhoseSuspendedSettingCannotBeRestoredIsNoSuccess) {
  // The dryer stands on at connect; the print suspends it first and cannot switch it on again.
  DirectPrintProfile p = dryer_profile(true);
  // The command that switches the dryer on again gets no reply, so this limits the wait for it to
  // 200 ms.
  p.settings.at("dryer").metadata.numbers["reply_timeout_ms"] = 200;
  std::map<std::string, std::string> options = job::plain_settings();
  make(std::move(p), options);
  script_observed();
  {
    // The session starts from a status in which the dryer is on. That is what gives the print
    // something to suspend and, after the job, something to restore.
    const DirectPrintRunResult connected = connect({}, kDrying);
    ASSERT_TRUE(connected.success) << connected.message;
  }
  // Answers the off command, value 2, and then reports idle so that the print can start. No rule
  // is added here for the on command, value 1, so the restore after the job fails.
  controller_->add_rule({{.tuple = dw::Tuple{50, 1, 2}}, {dw::Step::standard(), dw::Step::reply({50, 2, 2}), status_step(kIdle)}});
  const std::string path = dir_.file("sheet.prt");
  const std::uint32_t n = write_sheet(path, 60);
  script_job();
  auto task = in_background([&] { return print(path); });
  finish_job_after(n);
  const DirectPrintRunResult r = task.get();
  // The sheet itself was printed and drained. The run is still no success, because the printer was
  // left in a different state from the one it was found in, and the message must say something
  // about it.
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.cancelled);
  EXPECT_FALSE(r.message.empty());
  const auto drained = std::find(phases_.begin(), phases_.end(), "drained");
  ASSERT_NE(drained, phases_.end());
  // The order matters: the setting is suspended before the job drains, and the missing
  // "idle_setting_restored" shows that the failure lies in the restore.
  EXPECT_LT(std::find(phases_.begin(), phases_.end(), "idle_setting_suspended"), drained);
  EXPECT_EQ(std::find(phases_.begin(), phases_.end(), "idle_setting_restored"), phases_.end());
  std::vector<std::uint16_t> dryer;
  // Picks the dryer's commands by tuple type 50 and keeps their values, so the list reads as the
  // sequence of off and on that reached the double.
  for (const dw::ReceivedFrame& f : controller_->frames())
    if (f.message && f.message->tuple.type == 50) dryer.push_back(f.message->tuple.value);
  EXPECT_EQ(dryer, (std::vector<std::uint16_t>{2, 1})) << "off before the job, on again after it";
}

}  // namespace
