// The nozzle checks against the printer-controller double: the native pattern rebuilt from the
// printer's nozzle graph and the reusable zero-feed diagnostic, reached through the named
// operation "nozzle_check" by the mode setting, with their frames in order and their refusals.

#include "directprint/client/client_fixture.h"
#include "directprint/config/job_test_support.h"

namespace {

using namespace client_fixture;
namespace job = qelvo_test::job;

class NozzleRuns : public ClientFixture {
 protected:
  // The synthetic profile with a "nozzle_check" operation of its own.
  static DirectPrintProfile nozzle_profile() {
    DirectPrintProfile p = short_profile();
    DirectPrintOperation check;
    check.available = true;
    check.reason = "nozzle check";
    p.operations["nozzle_check"] = check;
    return p;
  }
  void start(const std::string& mode, DirectPrintProfile p = nozzle_profile(), std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> options = job::plain_settings();
    options["nozzle_check_mode"] = mode;
    for (const auto& [k, v] : extra) options[k] = v;
    make(std::move(p), options);
    connect_ready();
  }
  dw::Step status_step(const Fields& f) {
    return dw::Step::reply(controller_->wire().status_tuple, dw::status_message(controller_->wire(), 0, f).records, 0);
  }
  // The double answers the print preamble and reports printing on the nozzle JobStart.
  void script_job() {
    for (const char* name : {"prepare_job", "hello"})
      controller_->add_rule({{.tuple = command_tuple(name)}, {dw::Step::standard(), dw::Step::reply(reply_tuple(name))}});
    controller_->add_rule(
        {{.tuple = command_tuple("nozzle_job_start")}, {dw::Step::standard(), status_step({{100, 1}, {101, 0}, {102, 0}})}});
  }
  // Once `infos` nozzle PassInfo/PassEnd frames are in: the job's terminal reply and an idle status.
  void finish_job_after(std::size_t infos) { finish_job_after_frames("nozzle_job_start", "nozzle_pass_info", infos); }
  DirectPrintRunResult run() {
    phases_.clear();
    actions_.clear();
    return client_->run_operation("nozzle_check", nullptr, [this](const DirectPrintRunProgress& p) {
      if (phases_.empty() || phases_.back() != p.phase) phases_.push_back(p.phase);
      actions_.push_back(p.action);
    });
  }
  // The kinds of the frames the double received from index `from` on.
  std::vector<std::string> kinds_since(std::size_t from) const {
    const std::vector<dw::ReceivedFrame> all = controller_->frames();
    std::vector<std::string> kinds;
    for (std::size_t i = from; i < all.size(); ++i) {
      const dw::ReceivedFrame& f = all[i];
      if (f.outer_type == 2) kinds.push_back("raster");
      else if (f.message && f.message->tuple == command_tuple("nozzle_job_start")) kinds.push_back("job_start");
      else if (f.message && f.message->tuple == command_tuple("nozzle_pass_info")) kinds.push_back("pass_info");
      else if (f.message) kinds.push_back("control");
    }
    return kinds;
  }
  // The payloads of the raster frames from index `from` on (the frame less its 18-byte outer header).
  std::vector<dw::Bytes> rasters_since(std::size_t from) const {
    const std::vector<dw::ReceivedFrame> all = controller_->frames();
    std::vector<dw::Bytes> out;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].outer_type == 2) out.emplace_back(all[i].bytes.begin() + 18, all[i].bytes.end());
    return out;
  }
  std::vector<std::string> actions_;
};

TEST_F(NozzleRuns, TheNativeCheckSendsTwoRenderedPassesAndDrainsToIdle) {
  start("native");
  script_job();
  const std::size_t before = controller_->frames().size();
  auto task = in_background([&] { return run(); });
  finish_job_after(3);  // two PassInfo and the PassEnd
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  // The print preamble (this dialect has no nozzle flow), JobStart, raster 0, PassInfo 0, raster 1,
  // PassInfo 1, PassEnd.
  EXPECT_EQ(kinds_since(before), (std::vector<std::string>{"control", "control", "job_start", "raster", "pass_info", "raster",
                                                           "pass_info", "pass_info"}));
  const auto rasters = rasters_since(before);
  ASSERT_EQ(rasters.size(), 2u);
  EXPECT_NE(rasters[0], rasters[1]);  // the title pass and the comb pass
  EXPECT_EQ(phases_, (std::vector<std::string>{"diagnostic_validated", "ready", "print_before", "waiting_board_start", "printing",
                                               "tx_complete", "drained"}));
  EXPECT_EQ(actions_.front(), "Live BSFX graph 'Nozzle check' rendered to 2 exact type-2 raster passes.");
  EXPECT_EQ(actions_.back(), "Nozzle check complete; printer is fully idle.");
  EXPECT_TRUE(client_->is_ready());
}

TEST_F(NozzleRuns, TheReusableDiagnosticRepeatsOneRasterWithoutFeedAndDrainsToIdle) {
  start("reusable", nozzle_profile(), {{"nozzle_repeat", "2"}});
  script_job();
  const std::size_t before = controller_->frames().size();
  auto task = in_background([&] { return run(); });
  finish_job_after(3);  // two zero-step PassInfo and the PassEnd
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(kinds_since(before), (std::vector<std::string>{"control", "control", "job_start", "raster", "pass_info", "raster",
                                                           "pass_info", "pass_info"}));
  const auto rasters = rasters_since(before);
  ASSERT_EQ(rasters.size(), 2u);
  EXPECT_EQ(rasters[0], rasters[1]);
  ASSERT_FALSE(actions_.empty());
  EXPECT_TRUE(actions_.front().starts_with("Reusable all-channel nozzle diagnostic template ")) << actions_.front();
  EXPECT_TRUE(actions_.front().ends_with(" validated for 16 physical channel(s), 2 exact zero-feed pass(es).")) << actions_.front();
  EXPECT_EQ(actions_.back(), "Reusable all-channel nozzle diagnostic completed with zero planned media motion and drained to idle.");
  EXPECT_TRUE(client_->is_ready());
}

TEST_F(NozzleRuns, RefusalsSendNothingOfTheCheck) {
  // A dialect without a native serializer: refused before the live setting match.
  DirectPrintProfile no_native = nozzle_profile();
  for (DirectPrintWireDialect& d : no_native.wire_protocol_dialects) d.native_nozzle_supported = false;
  start("native", no_native);
  std::size_t before = controller_->frames().size();
  DirectPrintRunResult r = run();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message,
            "The selected PrintExp/board wire dialect has no proven native nozzle-check serializer. Use the reusable QELVO nozzle "
            "check; no native JobStart was sent.");
  EXPECT_EQ(controller_->frames().size(), before);
  EXPECT_TRUE(client_->is_ready());

  // The single-channel qualification names a profile descriptor that the live printer's own
  // descriptors (the profile does not cover its sixteen channels) do not carry.
  start("custom");
  before = controller_->frames().size();
  r = run();
  EXPECT_EQ(r.message, "The selected reusable nozzle physical channel is outside the live printer map.");
  EXPECT_EQ(controller_->frames().size(), before);

  // A repeat count the profile does not qualify.
  DirectPrintProfile ten = nozzle_profile();
  ten.settings.at("nozzle_repeat").choices[1].metadata.numbers["repeat_count"] = 10;
  start("reusable", ten, {{"nozzle_repeat", "2"}});
  before = controller_->frames().size();
  r = run();
  EXPECT_EQ(r.message, "The selected reusable nozzle repeat count is not qualified by this profile.");
  EXPECT_EQ(controller_->frames().size(), before);
  EXPECT_TRUE(client_->is_ready());
}

TEST_F(NozzleRuns, OnAFourLanePrinterTheQualificationPrintsItsOneChannelTwice) {
  // The double serves the four-lane printer; the profile declares a descriptor for each of its
  // sixteen channels, so the diagnostic maps through the normal process and white mappers.
  controller_->set_config(dw::controller_config_from(qelvo_test::dpcfg::four_lane_synthetic_printer()));
  DirectPrintProfile p = nozzle_profile();
  auto& diagnostic = p.nozzle_check.reusable_diagnostic;
  const DirectPrintReusableNozzleChannel model = diagnostic.channels.front();
  diagnostic.channels.clear();
  const char* ink[2][8] = {{"C", "M", "Y", "K", "K", "Y", "M", "C"}, {"W", "W", "W", "W", "W", "W", "W", "W"}};
  for (std::int32_t h = 0; h < 2; ++h)
    for (std::int32_t c = 0; c < 8; ++c) {
      DirectPrintReusableNozzleChannel d = model;
      d.physical_head = h;
      d.physical_channel = c;
      d.physical_channel_id = "H" + std::to_string(h) + "C" + std::to_string(c);
      d.ink_role = ink[h][c];
      d.nozzle_count = 256;
      d.first_nozzle = 1;
      d.hard_disabled_nozzles = {};
      d.normally_compensated_nozzles = {};
      diagnostic.channels.push_back(d);
    }
  diagnostic.safe_media_start_mm = 6.0;  // the live X mapper's window starts beyond 3 mm here
  start("custom", p);
  script_job();
  const std::size_t before = controller_->frames().size();
  auto task = in_background([&] { return run(); });
  finish_job_after(3);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  const auto rasters = rasters_since(before);
  ASSERT_EQ(rasters.size(), 2u);
  EXPECT_EQ(rasters[0], rasters[1]);
  ASSERT_FALSE(actions_.empty());
  EXPECT_TRUE(actions_.front().starts_with("Nozzle x2 qualification template ")) << actions_.front();
  EXPECT_TRUE(actions_.front().ends_with(" validated for 1 physical channel(s), 2 exact zero-feed pass(es).")) << actions_.front();
  EXPECT_EQ(actions_.back(), "Nozzle x2 qualification completed with zero planned media motion and drained to idle.");
}

}  // namespace
