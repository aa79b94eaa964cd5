// The nozzle check in the program's service against the printer-controller double, started from
// the window's Direct Print toolbar: the mode setting picks the reusable diagnostic, which prints
// its one raster twice with zero feed and ends at Ready; a mode the printer cannot serve ends with
// its text and sends nothing of the check.

#include "direct_print_runtime_fixture.h"

namespace {

using namespace direct_print_runtime_fixture;
using Fields = std::vector<std::pair<std::uint16_t, std::int64_t>>;

const Fields kIdle = {{100, 0}, {101, 0}, {102, 0}};
// Differs from kIdle in field 100 alone, 1 against 0.
const Fields kPrinting = {{100, 1}, {101, 0}, {102, 0}};

json nozzle_profile() {
  json p = runnable_profile();
  p["operations"]["nozzle_check"] = {{"available", true}, {"reason", "nozzle check"}};
  return p;
}

class DirectPrintNozzleCheck : public DirectPrintRuntime {
 protected:
  // The profile is on disk before a test body runs, so the service that start_with_mode starts
  // later finds the nozzle check declared available.
  void SetUp() override { install_profile(nozzle_profile()); }

  dw::Tuple tuple_of(const dp::DirectPrintSemanticTuple& t) const { return {t.type, t.group, t.value}; }
  dw::Tuple command(const std::string& name) { return tuple_of(dps().profile->protocol.commands.at(name).tuple); }
  // Only for a command that declares a reply: the reply tuple is dereferenced unchecked, while a
  // name absent from the profile throws at the lookup.
  dw::Tuple reply(const std::string& name) { return tuple_of(*dps().profile->protocol.commands.at(name).reply_tuple); }
  // Matches by the profile's tuple, in order of arrival; a frame without a decoded message is
  // skipped.
  std::vector<dw::ReceivedFrame> frames_of(const std::string& name) {
    std::vector<dw::ReceivedFrame> out;
    for (const dw::ReceivedFrame& f : controller->frames())
      if (f.message && f.message->tuple == command(name)) out.push_back(f);
    return out;
  }
  // Counts by outer frame type, not by tuple, so a raster sent again counts again.
  std::size_t rasters() {
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames()) n += f.outer_type == 2 ? 1 : 0;
    return n;
  }
  // A failed ASSERT here returns from this helper only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. The options must be set before start, which
  // takes the settings.
  void start_with_mode(const std::string& mode) {
    ryn::RipSettings s = direct_settings();
    s.output_direct_options["nozzle_check_mode"] = mode;
    s.output_direct_options["nozzle_repeat"] = "2";
    start(s);
    ASSERT_TRUE(connect_to_double());
    ASSERT_TRUE(service->direct_print_ready) << status();
  }
  void toolbar(const std::string& token) { callbacks.run_direct_print_queue_command({}, token, 0); }
};

TEST_F(DirectPrintNozzleCheck, TheToolbarRunsTheReusableDiagnosticToReady) {
  ASSERT_NO_FATAL_FAILURE(start_with_mode("reusable"));
  // Scripted before the toolbar press, so that each command's reply is ready when its frame
  // arrives.
  for (const char* name : {"prepare_job", "hello"})
    controller->add_rule({{.tuple = command(name)}, {dw::Step::standard(), dw::Step::reply(reply(name))}});
  // The printing status follows the acceptance because an accepted start alone does not show that
  // the board began to print.
  controller->add_rule({{.tuple = command("nozzle_job_start")},
                        {dw::Step::standard(),
                         dw::Step::reply(controller->wire().status_tuple,
                                         dw::status_message(controller->wire(), 0, kPrinting).records, 0)}});
  toolbar("nozzle_check");
  // Read without polling: the operation must already be registered when the toolbar call returns.
  EXPECT_EQ(service->direct_print_running_operation, "nozzle_check");
  // Two zero-step PassInfo and the PassEnd: then the job's terminal reply and an idle status.
  ASSERT_TRUE(poll_until([&] { return frames_of("nozzle_pass_info").size() >= 3; })) << status();
  dw::Message terminal;
  terminal.prefix = controller->wire().inner_prefix;
  // The id is chosen during the run, so the terminal reply takes it from the JobStart frame the
  // double received.
  terminal.command_id = frames_of("nozzle_job_start").back().message->command_id;
  terminal.tuple = tuple_of(dps().profile->protocol.job_terminal_reply_tuple);
  terminal.records = {dw::int_record(1, 0)};
  ASSERT_TRUE(controller->send_message(terminal));
  ASSERT_TRUE(controller->send_status(kIdle));
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(status(), "Direct Print operation completed safely: nozzle_check.");
  // One raster times a nozzle_repeat of 2.
  EXPECT_EQ(rasters(), 2u);
  EXPECT_EQ(frames_of("nozzle_job_start").size(), 1u);
  EXPECT_TRUE(service->direct_print_ready);
  EXPECT_FALSE(service->direct_print_error_stop);
}

TEST_F(DirectPrintNozzleCheck, AQualificationOfAChannelThePrinterDoesNotMapEndsWithItsText) {
  ASSERT_NO_FATAL_FAILURE(start_with_mode("custom"));
  toolbar("nozzle_check");
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(status(), "The selected reusable nozzle physical channel is outside the live printer map.");
  // Neither a job start nor a raster went out, and the connection stays ready, so the refusal
  // costs no new Connect.
  EXPECT_TRUE(frames_of("nozzle_job_start").empty());
  EXPECT_EQ(rasters(), 0u);
  EXPECT_TRUE(service->direct_print_ready);
}

}  // namespace
