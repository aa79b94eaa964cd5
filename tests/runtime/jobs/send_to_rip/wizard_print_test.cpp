/*
 * Drives the linearization wizard's print path against a real runtime service whose RIP pipeline
 * is replaced by a fake, so no chart is really rasterised. The fixture keeps the service in a
 * temporary config home and collects what a run gives back: progress lines, outputs, completion
 * message and error. A counter shared by the progress callback and the fake pipeline keeps the two
 * in step. Some tests go through the whole run, while others call the request building, the
 * settings merge or the message formatting directly.
 */
#include "runtime/rip_start/wizard_print.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "settings/output_settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace ryn::gui::runtime;

struct WizardHooks : ProductQtRuntimeHooks {
  std::vector<std::vector<std::string>> queued_sends;
  void queue_tcp_output_send(ProductQtRuntimeService&, std::vector<std::string> ids,
                             bool) override {
    queued_sends.push_back(std::move(ids));
  }
};

// Writes the printer file after reporting half way, and fails charts named "bad". It stays half
// way until the wizard's progress has shown that step (`screened` counts those lines), so the
// progress is seen however slowly the polling thread runs.
RipWorkerPipeline fake_pipeline(std::shared_ptr<std::vector<std::string>> ripped,
                                std::shared_ptr<std::atomic<int>> screened) {
  RipWorkerPipeline pipeline;
  pipeline.single = [ripped, screened](const RuntimeRipJobRequest& request,
                                       const ryn::SheetRipCallbacks& callbacks) {
    // Recorded before anything can fail, so a chart that throws still counts as ripped. Tests tell
    // a chart that was tried from one that was never reached by the size of this list.
    ripped->push_back(request.source_path);
    // Taken after the push, so it starts at 1: the first chart waits for one screened line, the
    // second for two.
    const int call = static_cast<int>(ripped->size());
    ryn::ProgressInfo info;
    info.percent = 50.0f;
    info.text = "Screening";
    // Must come before the wait, since the line this report leads to is what raises the counter.
    callbacks.progress(info);
    qelvo_test::wait_until([&] { return screened->load() >= call; });
    if (request.source_path.find("bad") != std::string::npos) {
      throw std::runtime_error("broken chart");
    }
    std::filesystem::create_directories(std::filesystem::path(request.output_path).parent_path());
    std::ofstream(request.output_path) << "printer file";
    return request.output_path;
  };
  return pipeline;
}

// Members are built in the order written and destroyed in reverse. The temp folder has to precede
// the environment override that takes its path, and both precede the service, so the service is
// destroyed while its config home is still in place.
struct WizardTest : ::testing::Test {
  qelvo_test::TempDir home{"qelvo_wizard"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", home.path().string()};
  std::shared_ptr<WizardHooks> hooks = std::make_shared<WizardHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  std::shared_ptr<std::vector<std::string>> ripped = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<int>> screened = std::make_shared<std::atomic<int>>(0);
  std::vector<std::string> progress;
  std::vector<std::string> outputs;
  std::string message;
  std::string error;

  WizardTest() { make_service({}); }
  // Takes the settings by value because a "file" target is pointed at a folder inside the temp
  // home. A test may call this again to replace the service the constructor made; the new one is
  // built before the old one is destroyed.
  void make_service(ryn::RipSettings settings) {
    if (settings.output_target == "file") {
      settings.custom_output_folder_enabled = true;
      settings.custom_output_folder_path = (home.path() / "out").string();
      std::filesystem::create_directories(home.path() / "out");
    }
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    service = std::make_unique<ProductQtRuntimeService>(settings, ryn::JobSettings{}, options);
  }
  // Calling it twice with one name rewrites the same file and returns the same path.
  std::string chart(const std::string& name) {
    const auto path = home.path() / "charts" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "chart";
    return path.string();
  }
  bool run(const std::vector<std::string>& charts, const std::string& name = "_draft",
           PreRipUpdateStage stage = {}) {
    // The settings passed here are defaults, so an output target a test wants must be set on the
    // service through make_service; the run takes its output record from there.
    return run_linearization_wizard_rip(
        *service, charts, ryn::RipSettings{}, ryn::JobSettings{}, name,
        [this](const std::string& text) {
          progress.push_back(text);
          // Lets the waiting fake pipeline go on; without this count the chart would sit at half
          // way.
          if (text.find("50% - Screening") != std::string::npos) ++*screened;
        },
        outputs, message, error, stage, fake_pipeline(ripped, screened));
  }
};

TEST_F(WizardTest, TwoDraftChartsReportProgressAndRegisterTheirOutputs) {
  // Read before building, because the expected ids are offsets from it.
  const std::uint64_t n = service->next_id;
  std::vector<RuntimeRipJobRequest> requests;
  // The empty path in the middle is dropped and uses up no id.
  ASSERT_TRUE(build_wizard_rip_requests(*service, {chart("a.tif"), "", chart("b.tif")},
                                        ryn::RipSettings{}, ryn::JobSettings{}, "_draft",
                                        requests, error));
  ASSERT_EQ(requests.size(), 2u);
  // Each request takes a row id and then a job id from the one counter. With n = 5 the first gets
  // wizard:5 and wizard_queue:6, and the second job is wizard_queue:8.
  EXPECT_EQ(requests[0].job_id, "wizard_queue:" + std::to_string(n + 1));
  EXPECT_EQ(requests[1].job_id, "wizard_queue:" + std::to_string(n + 3));
  EXPECT_EQ(requests[0].row_id, "wizard:" + std::to_string(n));
  EXPECT_EQ(requests[0].title, "a_draft");
  EXPECT_TRUE(requests[0].single_file);

  ASSERT_TRUE(run({chart("a.tif"), chart("b.tif")})) << error;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "Preparing draft linearization RIP...");
  EXPECT_EQ(progress.back(), "Linearization wizard RIP complete.");
  const auto has_prefix = [&](const std::string& prefix) {
    for (const std::string& line : progress) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has_prefix("Ripping draft linearization (1/2): 50% - Screening"));
  EXPECT_TRUE(has_prefix("Ripping draft linearization (2/2): "));
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_EQ(service->rip_outputs.records.size(), 2u);
  EXPECT_NE(message.find("Step 2"), std::string::npos);
}

TEST_F(WizardTest, SecondOfThreeFailingKeepsTheFirstAndSkipsTheThird) {
  const std::string bad = chart("bad.tif");
  EXPECT_FALSE(run({chart("a.tif"), bad, chart("c.tif")}));
  EXPECT_EQ(error, "Wizard print failed for '" + bad + "': broken chart");
  // The first chart and the failing one; the third never reached the pipeline.
  EXPECT_EQ(ripped->size(), 2u);
  EXPECT_EQ(service->rip_outputs.records.size(), 1u);
}

TEST_F(WizardTest, TcpWithoutHostRipsNothing) {
  ryn::RipSettings settings;
  settings.output_target = "tcp";
  // A host of blanks only has to count as empty.
  settings.output_tcp_host = "  ";
  make_service(settings);
  EXPECT_FALSE(run({chart("a.tif")}));
  EXPECT_EQ(error, "TCP output is enabled, but host or port is empty. Open Settings > Output...");
  EXPECT_TRUE(ripped->empty());
}

TEST_F(WizardTest, RefusedPolicyGivesItsReason) {
  // The guard's message becomes the run's error word for word, and the pipeline is not entered.
  // The other tests pass an empty stage, which lets the run go ahead.
  EXPECT_FALSE(run({chart("a.tif")}, "_draft", [] {
    ryn::PreRipUpdateGuard guard;
    guard.allowed = false;
    guard.message = "Update required before printing.";
    return guard;
  }));
  EXPECT_EQ(error, "Update required before printing.");
  EXPECT_TRUE(ripped->empty());
  // A list holding just an empty path is treated like an empty list, and the error of the run
  // before is replaced.
  EXPECT_FALSE(run({""}));
  EXPECT_EQ(error, "No files selected for wizard print.");
}

// A wizard job rips with the service's whole output record (the Direct Print identity with its
// local bind address included) but keeps the File Output extension the wizard gave.
TEST_F(WizardTest, SettingsTakeTheCurrentOutputRecordButTheWizardsExtension) {
  ryn::RipSettings current;
  current.output_target = "hoson_direct";
  current.output_direct_profile_id = "synthetic_dtf";
  current.output_direct_host = "10.0.0.5";
  current.output_direct_port = 9100;
  current.output_direct_local_bind_address = "10.0.0.1";
  current.output_direct_options = {{"feed_job_distance_m", "1"}};
  current.output_file_extension_mode = "custom";
  current.output_file_custom_extension = "cur";
  current.display_units = "mm";
  make_service(current);
  ryn::RipSettings given;
  given.output_file_extension_mode = "prn";
  // Not part of the output record, so the wizard's own width has to survive the merge.
  given.sheet_width_in = 7.0f;
  const ryn::RipSettings out = wizard_rip_settings(*service, given);
  EXPECT_EQ(out.direct_print_identity(), current.direct_print_identity());
  EXPECT_EQ(out.output_direct_options, current.output_direct_options);
  EXPECT_EQ(out.output_target, "hoson_direct");
  EXPECT_EQ(out.output_file_extension_mode, "prn");
  // The wizard's empty value wins over "cur": mode and custom extension are taken as a pair from
  // the given settings.
  EXPECT_EQ(out.output_file_custom_extension, "");
  EXPECT_EQ(out.display_units, "mm");
  EXPECT_EQ(out.sheet_width_in, 7.0f);
}

TEST_F(WizardTest, CompletionMessages) {
  EXPECT_EQ(linearization_chart_kind("x_final_2"), "final");
  // A name that does not match as final falls back to draft.
  EXPECT_EQ(linearization_chart_kind("Final"), "draft");
  ryn::RipSettings tcp;
  tcp.output_target = "tcp";
  tcp.output_tcp_host = "10.0.0.5";
  tcp.output_tcp_port = 9100;
  tcp.output_tcp_auto_send = true;
  // Stops just before the step number, which depends on the chart kind: 2 for draft, 4 for final.
  const std::string tail =
      "\n\nAfter printing and scanning these charts in i1Profiler, go to Step ";
  EXPECT_EQ(format_rip_completion_message("_draft", tcp, {}),
            "RIP files are complete and queued for TCP/IP sending to 10.0.0.5:9100.\nThey are "
            "also kept in RIP Outputs for resend." + tail + "2 and load the measurement results.");
  tcp.output_tcp_auto_send = false;
  EXPECT_EQ(format_rip_completion_message("_final", tcp, {}),
            "RIP files are complete and waiting in RIP Outputs for TCP/IP sending." + tail +
                "4 and load the measurement results.");
  const std::string one = (home.path() / "one").string();
  const std::string two = (home.path() / "two").string();
  // Three files in two folders give two lines: a folder is listed once, in the order it first
  // appears.
  EXPECT_EQ(format_rip_completion_message("_draft", ryn::RipSettings{},
                                          {one + "/a.prt", two + "/b.prt", one + "/c.prt"}),
            "RIP files are complete and saved in folders:\n- " + one + "\n- " + two + tail +
                "2 and load the measurement results.");
}

}  // namespace
