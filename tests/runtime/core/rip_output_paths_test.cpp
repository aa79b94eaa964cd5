/*
 * Checks where rip outputs are placed and how they are named, and that cleanup removes files
 * together with the pending folders they emptied. The fixture points QELVO_CONFIG_HOME at a
 * temporary folder before a test body runs, so the path functions create their folders there.
 * Pending folder and file name share a clock value that a test cannot know in advance, so the
 * expected folder is rebuilt from the clock cut off the returned name. The plain tests at the end
 * need no fixture; the last one arranges its own environment and working directory.
 */
#include "runtime/core/rip_output_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// Splits "<stem>_<id>_<clock>" off the end of a job name.
std::string clock_of(const std::string& name) { return name.substr(name.rfind('_') + 1); }

class RipOutputPaths : public ::testing::Test {
 protected:
  // Has to stay the first member: config_ and ready_ read home_.path() in their initialisers, and
  // members are built in declaration order. Destruction runs in reverse, so the folder outlives
  // config_.
  qelvo_test::TempDir home_{"qelvo_rip_paths"};
  qelvo_test::ScopedEnv config_{"QELVO_CONFIG_HOME", home_.path().string()};
  fs::path ready_ = home_.path() / "QELVO" / "ready_rip_outputs";
};

TEST_F(RipOutputPaths, ReadyFolderIsCreated) {
  // Without this check the last one could pass on a folder that was there before the call.
  EXPECT_FALSE(fs::exists(ready_));
  EXPECT_EQ(ready_rip_outputs_dir(), ready_);
  EXPECT_TRUE(fs::is_directory(ready_));
}

TEST_F(RipOutputPaths, JobNames) {
  EXPECT_EQ(make_rip_job_name(7, 123, "poster"), "poster_7_123");
  EXPECT_EQ(make_rip_job_name(7, 123, ""), "rip_job_7_123");
  EXPECT_EQ(make_rip_job_name(7, 123, "/:*?"), "rip_job_7_123");
  EXPECT_EQ(make_rip_job_name(7, 123, "..."), "rip_job_7_123");
  EXPECT_EQ(make_rip_job_name(0, -5, "job"), "job_0_-5") << "a real name 'job' stays";
  EXPECT_EQ(make_pending_job_path(0, 42), ready_ / "pending_job_0_42");
  // Asking for the path also creates the folder, so a caller can write into it at once.
  EXPECT_TRUE(fs::is_directory(ready_ / "pending_job_0_42"));
}

TEST_F(RipOutputPaths, SheetAndSingleOutputsLieInTheirOwnPendingFolder) {
  // Only the head is changed here. The second job stays at its defaults, so the .prt case also
  // relies on the default head.
  ryn::JobSettings i1600;
  i1600.device.head = ryn::PrintHead::i1600;
  const ryn::JobSettings i3200;
  struct Case {
    const ryn::JobSettings* job;
    const char* extension;
  };
  for (const Case& c : {Case{&i1600, ".prn"}, Case{&i3200, ".prt"}}) {
    const fs::path out = make_sheet_rip_output_path(12, *c.job, nullptr, "Big Logo");
    EXPECT_EQ(out.extension(), c.extension);
    const std::string name = out.stem().string();
    // rfind from position 0 can match only at the start, so this is a prefix test. It is an ASSERT
    // because clock_of below takes whatever follows the last underscore: "Big Logo_12_99" would
    // give "99" and the folder pending_job_12_99.
    ASSERT_EQ(name.rfind("Big Logo_12_", 0), 0u) << name;
    EXPECT_EQ(out.parent_path(), ready_ / ("pending_job_12_" + clock_of(name)));
    EXPECT_TRUE(fs::is_directory(out.parent_path()));
  }
  const fs::path single = make_single_file_rip_output_path(3, "");
  EXPECT_EQ(single.extension(), "");
  EXPECT_EQ(single.parent_path(),
            ready_ / ("pending_job_3_" + clock_of(single.filename().string())));
  EXPECT_EQ(single.filename().string().rfind("rip_job_3_", 0), 0u);
}

TEST_F(RipOutputPaths, ColorMapOutputLiesInTheWorkFolder) {
  qelvo_test::TempDir tmp{"qelvo_tmp"};
  qelvo_test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  const fs::path work = tcp_output_work_dir();
  // Going up twice leaves the folder between the temporary root and tcp_output unnamed, so its
  // name may change freely.
  EXPECT_EQ(work.parent_path().parent_path(), tmp.path());
  EXPECT_EQ(work.filename(), "tcp_output");
  const fs::path out = make_color_map_rip_output_path(5, ryn::JobSettings{}, "", "chart");
  EXPECT_EQ(out.parent_path(), work);
  EXPECT_EQ(out.extension(), ".prt");
  EXPECT_EQ(out.filename().string().rfind("chart_5_", 0), 0u);
}

TEST_F(RipOutputPaths, CleanupRemovesOnlyEmptiedPendingFoldersOfTheReadyFolder) {
  const fs::path pending = make_pending_job_path(9, 1);
  touch(pending / "a.prt");
  touch(pending / "b.prt");
  // Has the same folder name as the pending one but lies outside the ready folder, so a cleanup
  // that went by name alone would wrongly remove it.
  const fs::path outside = home_.path() / "elsewhere" / "pending_job_9_1";
  fs::create_directories(outside);
  touch(outside / "a.prt");
  touch(ready_ / "loose.prt");

  cleanup_pending_job_files({(pending / "a.prt").string(), ""});
  EXPECT_TRUE(fs::exists(pending)) << "b.prt is still inside";
  cleanup_pending_job_files({(pending / "b.prt").string(), (outside / "a.prt").string(),
                             (ready_ / "loose.prt").string(), (pending / "missing.prt").string()});
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(outside / "a.prt"));
  EXPECT_TRUE(fs::is_directory(outside));
  EXPECT_FALSE(fs::exists(ready_ / "loose.prt"));
  EXPECT_TRUE(fs::is_directory(ready_));
}

TEST(RipOutputNames, SanitiseOutputNameComponent) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The two-byte entry becomes two underscores, so each byte is replaced on its own.
  const Case cases[] = {{"", "ripout"},     {" ", "_"},
                        {"/", "_"},         {"ripout:12", "ripout_12"},
                        {"\xC3\xA9", "__"}, {"a-b_C9", "a-b_C9"}};
  for (const Case& c : cases) EXPECT_EQ(sanitize_output_name_component(c.in), c.out) << c.in;
}

TEST(RipOutputNames, EndpointFromSettings) {
  struct Case {
    const char* host;
    std::int32_t port;
    const char* out_host;
    std::uint16_t out_port;
  };
  // Ports outside 1 to 65535 become 9100 and are not cut to 16 bits, which would turn 70000 into
  // 4464. A host of blanks only is trimmed to nothing and does not get the loopback default.
  const Case cases[] = {{"10.0.0.5", 0, "10.0.0.5", 9100},
                        {"10.0.0.5", -1, "10.0.0.5", 9100},
                        {"10.0.0.5", 70000, "10.0.0.5", 9100},
                        {"10.0.0.5", 65535, "10.0.0.5", 65535},
                        {" \t10.0.0.5\r\n", 1, "10.0.0.5", 1},
                        {"", 9101, "127.0.0.1", 9101},
                        {"  \t ", 9100, "", 9100}};
  for (const Case& c : cases) {
    ryn::RipSettings settings;
    settings.output_tcp_host = c.host;
    settings.output_tcp_port = c.port;
    settings.output_tcp_safe_transfer_speed = false;
    const ryn::TcpOutputEndpoint e = tcp_output_endpoint_from_settings(settings);
    EXPECT_EQ(e.host, c.out_host) << c.host;
    EXPECT_EQ(e.port, c.out_port) << c.port;
    EXPECT_FALSE(e.safe_transfer_speed);
    EXPECT_EQ(e.timeout_ms, 0u);
  }
}

TEST(RipOutputNames, UnresolvableConfigFolderFallsBackToCurrentDirectory) {
  qelvo_test::TempDir cwd{"qelvo_cwd"};
  const fs::path previous = fs::current_path();
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME"};
  qelvo_test::ScopedEnv xdg{"XDG_CONFIG_HOME"};
  qelvo_test::ScopedEnv home{"HOME"};
  qelvo_test::ScopedEnv tmpdir{"TMPDIR", cwd.path().string()};
  fs::current_path(cwd.path());
  const fs::path ready = ready_rip_outputs_dir();
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before cwd is destroyed. The is_directory check then holds only if the returned path does not
  // depend on the working directory.
  fs::current_path(previous);
  EXPECT_EQ(ready, cwd.path() / "QELVO" / "ready_rip_outputs");
  EXPECT_TRUE(fs::is_directory(ready));
}

}  // namespace
