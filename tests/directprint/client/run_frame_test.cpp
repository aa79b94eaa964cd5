/*
 * Drives the client's run bookkeeping directly through its Impl, with no printer involved: a test
 * sets the state fields a run would fill, calls the frame methods and checks what they leave
 * behind. begin_run opens a run and clears the failure state, report_progress and fail_run record
 * what happens in it, and finish_run copies the outcome into the result. Progress and failure
 * context also go to a trace folder, so tests that look at them open the trace first. The last
 * test covers the two wrapping counters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "directprint/client/client.h"
#include "directprint/client/client_impl.h"
#include "directprint/support/controller_profile.h"
#include "directprint/support/synthetic_printer.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::direct_print;
namespace dw = qelvo_test::dpwire;
namespace cfg = qelvo_test::dpcfg;

// Each test gets a new client of its own with a temporary folder as its trace root. The session is
// moved by hand with begin_connection, so the lifecycle names checked below depend only on the
// calls a test makes.
class RunFrame : public ::testing::Test {
 protected:
  RunFrame()
      : profile_(std::make_shared<const DirectPrintProfile>(dw::load_synthetic_profile())),
        client_(profile_, ryn::DirectPrintEndpoint{"127.0.0.1", 9, ""}, {}, dir_.path()),
        impl_(client_.impl()) {}

  void open_trace() {
    // A failed ASSERT leaves only this helper, not the test that called it, so the error text is
    // streamed here where it is known.
    std::string error;
    ASSERT_TRUE(impl_.trace.open(profile_->profile_id, "127.0.0.1", 9, "", dir_.path(), &error)) << error;
  }

  std::string events() const {
    // The file is opened anew on each call and shows only what has reached the disk, which is why
    // the progress test flushes the trace before reading it.
    std::ifstream in(std::filesystem::path(impl_.trace.directory_utf8()) / "events.jsonl");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Members are built in the order of declaration, whatever the initializer list says. The client
  // needs the folder and the profile, and impl_ refers into the client, so moving one of these
  // lines up or down breaks construction.
  qelvo_test::TempDir dir_{"run_frame"};
  std::shared_ptr<const DirectPrintProfile> profile_;
  DirectPrintClient client_;
  DirectPrintClient::Impl& impl_;
};

TEST_F(RunFrame, RepeatedFailuresKeepTheFirstStageAndTheReconnectFlag) {
  impl_.begin_run(nullptr, {});
  impl_.phase = "connecting";
  EXPECT_FALSE(impl_.fail_run("first", true));
  impl_.session->begin_connection(profile_);
  impl_.phase = "printing";
  // Between the two failures the lifecycle and the phase both change. The stage stays that of the
  // first failure and the reconnect flag stays set although this call passes false, while message
  // and lifecycle follow the second call. The empty message is replaced by a fixed sentence.
  EXPECT_FALSE(impl_.fail_run("", false));
  EXPECT_EQ(impl_.failure_stage, "connecting");
  EXPECT_EQ(impl_.failure_message, "Direct Print failed without a diagnostic.");
  EXPECT_EQ(impl_.failure_lifecycle, "TCP_CONNECTED");
  EXPECT_TRUE(impl_.reconnect_required);

  impl_.begin_run(nullptr, {});
  EXPECT_FALSE(impl_.reconnect_required);
  // With no phase set since begin_run, the stage falls back to "protocol".
  impl_.fail_run("no phase", false);
  EXPECT_EQ(impl_.failure_stage, "protocol");
  EXPECT_EQ(impl_.phase, "failed");
}

TEST_F(RunFrame, AFailedRunCarriesItsRejectionRecordAndFailureContext) {
  open_trace();
  impl_.begin_run(nullptr, {});
  impl_.session->begin_connection(profile_);
  impl_.wire_dialect_id = "base";
  impl_.startup_variant_id = "direct";
  impl_.startup_variant_reason = "reply_observed";
  impl_.last_frame_kind = "status";
  impl_.last_frame_outer_sequence = 41;
  impl_.last_control_command = "read_config";
  impl_.last_control_tuple = DirectPrintSemanticTuple{11, 1, 1};
  impl_.last_control_inner_id = 77;
  // A configuration reply held by the run is what finish_run turns into the rejected capture
  // checked at the end.
  impl_.live_config_read = cfg::build_configuration(cfg::standard_synthetic_printer()).reply_payload;
  impl_.report_progress("connecting", "Connecting to the printer.");
  impl_.fail_run("The printer did not answer.", false);
  DirectPrintRunResult result;
  impl_.finish_run(result, false, false);

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "The printer did not answer.");
  ASSERT_TRUE(result.rejection);
  const DirectPrintFailureDetail& f = *result.rejection;
  EXPECT_EQ(f.stage, "connecting");
  EXPECT_EQ(f.lifecycle, "TCP_CONNECTED");
  EXPECT_EQ(f.wire_dialect_id, "base");
  EXPECT_EQ(f.startup_protocol_variant, "direct");
  EXPECT_EQ(f.startup_probe_observation, "reply_observed");
  EXPECT_EQ(f.last_frame_kind, "status");
  EXPECT_EQ(f.last_frame_outer_sequence, 41u);
  EXPECT_EQ(f.last_control_command, "read_config");
  EXPECT_EQ(f.last_control_inner_id, 77u);
  // One begin_connection call on a new session gives generation 1.
  EXPECT_EQ(f.connection_generation, 1u);
  // The configuration read of the run is kept under the failure stage.
  ASSERT_TRUE(result.rejected_config_capture);
  EXPECT_EQ(result.rejected_config_capture->rejection_stage, "connecting");
  EXPECT_EQ(result.failure_stage, "connecting");
  EXPECT_NE(result.failure_context_path.find("operation_failed"), std::string::npos);
  EXPECT_NE(events().find("The printer did not answer."), std::string::npos) << "context persisted in the trace folder";
  EXPECT_EQ(result.trace_directory, impl_.trace.directory_utf8());
}

TEST_F(RunFrame, EachProgressReportCallsTheCallbackOnceOnTheRunThread) {
  open_trace();
  std::vector<DirectPrintRunProgress> seen;
  std::vector<std::thread::id> threads;
  impl_.begin_run(nullptr, [&](const DirectPrintRunProgress& p) {
    seen.push_back(p);
    threads.push_back(std::this_thread::get_id());
  });
  impl_.total_length_mm = 200.0;
  impl_.passes_total = 4;
  impl_.physical_progress_seen = true;
  impl_.physical_progress_percent = 25.0;
  impl_.feed_paused = true;
  impl_.feed_stop_sent = true;
  impl_.report_progress("printing", "Printing pass 1.");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_EQ(seen[0].phase, "printing");
  EXPECT_EQ(seen[0].action, "Printing pass 1.");
  // Completed length comes from the percentage: 25 % of 200 mm is 50 mm.
  EXPECT_DOUBLE_EQ(seen[0].completed_length_mm, 50.0);
  EXPECT_TRUE(seen[0].physical_progress_known);
  EXPECT_TRUE(seen[0].paused);
  EXPECT_TRUE(seen[0].cancelling);
  EXPECT_EQ(seen[0].passes_total, 4u);
  impl_.report_progress_with_passes("printing", "Printing pass 2.");
  EXPECT_EQ(seen.size(), 2u);
  std::string error;
  ASSERT_TRUE(impl_.trace.flush(&error)) << error;
  const std::string lines = events();
  EXPECT_NE(lines.find(R"("phase":"printing")"), std::string::npos) << lines;
  // No connection was begun in this test, so the event carries the starting lifecycle.
  EXPECT_NE(lines.find(R"("lifecycle":"DISCONNECTED")"), std::string::npos) << lines;
}

TEST_F(RunFrame, CountersWrap) {
  impl_.outer_sequence = 0xFFFFFFFFu;
  // The call hands out the current value and then advances, so the highest number is still used
  // before the wrap to 0.
  EXPECT_EQ(impl_.next_outer_sequence(), 0xFFFFFFFFu);
  EXPECT_EQ(impl_.next_outer_sequence(), 0u);
  impl_.command_id_counter = 0xFFFFFFFFu;
  EXPECT_EQ(impl_.next_command_id(), 0xFFFFFFFFu);
  // Command ids skip 0 on wrapping, unlike the outer sequence, and a new client does not start at
  // 0 either.
  EXPECT_EQ(impl_.next_command_id(), 1u);
  DirectPrintClient other(profile_, ryn::DirectPrintEndpoint{"127.0.0.1", 9, ""}, {}, dir_.path());
  EXPECT_NE(other.impl().command_id_counter, 0u);
}

}  // namespace
