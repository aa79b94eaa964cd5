#include "updater/updater_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_identity.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "update/installation_kind.h"
#include "updater/workspace.h"
#include "updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;
using Args = std::vector<std::string>;

TEST(UpdaterOptions, OptionsAreReadAsTheTableSays) {
  const Args args = {"qelvo_updater",
                     "--pid=1234",
                     "--PID=99",
                     "--download-url",
                     "https://a.example/p.zip",
                     "",
                     "--sha256=",
                     "--sha256=abc",
                     "--target-dir=/opt/qelvo",
                     "--restart-exe=/opt/qelvo/qelvo_gui",
                     "--required-payload-file=qelvo_gui",
                     "--required-payload-file=qelvo_updater",
                     "--require-signed-payload-binaries= Yes ",
                     "--fallback-download-url=https://b.example/p.zip",
                     "--unknown=1"};
  const ryn::UpdaterLaunchRequest r = parse_updater_options(args);
  EXPECT_EQ(r.pid, 1234u);
  EXPECT_EQ(r.download_url, "");  // name and value as two arguments: ignored
  EXPECT_EQ(r.fallback_download_url, "https://b.example/p.zip");
  EXPECT_EQ(r.sha256, "abc");
  EXPECT_EQ(r.target_dir, "/opt/qelvo");
  EXPECT_EQ(r.restart_exe, "/opt/qelvo/qelvo_gui");
  EXPECT_EQ(r.required_payload_files, (Args{"qelvo_gui", "qelvo_updater"}));
  EXPECT_TRUE(r.require_signed_payload_binaries);

  struct Case {
    std::string pid;
    std::uint32_t value;
  };
  for (const Case& c : {Case{"abc", 0}, Case{" 42x", 42}, Case{"+7", 7}, Case{"4294967295", 4294967295u}}) {
    EXPECT_EQ(parse_updater_options({"u", "--pid=" + c.pid}).pid, c.value) << c.pid;
  }
  struct Flag {
    Args values;
    bool on;
  };
  for (const Flag& f : {Flag{{" Yes "}, true}, Flag{{"2"}, false}, Flag{{"on", "off"}, false},
                        Flag{{"TRUE"}, true}, Flag{{"1", ""}, true}}) {
    Args a = {"u"};
    for (const std::string& v : f.values) a.push_back("--require-signed-payload-binaries=" + v);
    EXPECT_EQ(parse_updater_options(a).require_signed_payload_binaries, f.on) << a.back();
  }
  EXPECT_EQ(read_option_value("--pid=5", "--pid"), "5");
  EXPECT_EQ(read_option_value("--pidx=5", "--pid"), "");
}

// The built program, run with a private home and no display.
class UpdaterProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updater_program"};
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"HOME=" + home.path().string(),
                                    "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                    "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                    "TMPDIR=" + (home.path() / "tmp").string()};
    fs::create_directories(home.path() / "tmp");
    for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    return env;
  }
  std::vector<nlohmann::json> pending_reports() const {
    std::vector<nlohmann::json> out;
    const fs::path folder = home.path() / "config" / "QELVO" / "crashes" / "pending_reports";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      out.push_back(nlohmann::json::parse(qelvo_test::read_all(entry.path())));
    }
    return out;
  }
};

TEST_F(UpdaterProgram, VersionJsonIsPrintedAmongOtherOptionsWithoutDiagnostics) {
  const ProgramRun run = run_program({"--pid=12", "--print-app-version-json", "--restart-args=x"},
                                     environment(), home.path() / "run");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ryn::build_identity_json() + "\n");
  EXPECT_EQ(run.out.size(), 89u);
  EXPECT_FALSE(fs::exists(home.path() / "config" / "QELVO"));  // diagnostics never started
}

TEST_F(UpdaterProgram, AnInvalidCommandLineIsReportedBoxedAndEndsWith2) {
  // A folder under /tmp, a place the reports take for a user's, wherever TMPDIR points.
  const qelvo_test::TempDir installed{"qelvo_updater_install", "/tmp"};
  const fs::path target = installed.path() / "install";
  write_file(target / "qelvo_gui", "#!/bin/sh\n", 0755);
  write_file(target / "qelvo_updater", "#!/bin/sh\n", 0755);
  const ProgramRun run = run_program(
      {"--download-url=https://downloads.qelvo.example/p.zip?token=secret",
       "--fallback-download-url=https://mirror.qelvo.example/p.zip#part", "--sha256=" + std::string(64, 'a'),
       "--target-dir=" + target.string(), "--restart-exe=" + (target / "qelvo_gui").string(),
       "--restart-args=--safe-mode"},
      environment(), home.path() / "run");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("QELVO Updater: Updater restart arguments are not supported."),
            std::string::npos)
      << run.err;
  const std::vector<nlohmann::json> reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  const nlohmann::json& report = reports[0];
  EXPECT_EQ(report["kind"], "updater_error");
  EXPECT_EQ(report["reason"], "Updater restart arguments are not supported.");
  EXPECT_EQ(report["details"]["stage"], "validate");
  EXPECT_EQ(report["details"]["download_url"], "https://downloads.qelvo.example/p.zip");
  EXPECT_EQ(report["details"]["fallback_download_url"], "https://mirror.qelvo.example/p.zip");
  EXPECT_EQ(report["details"]["target_dir"], "[redacted-path]");  // paths never leave the machine
}

// The start without arguments, in process with the updater's own path set by the test.
class UpdaterWithoutArguments : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updater_bare"};
  fs::path folder = home.path() / "install";
  FakeUi ui;
  void SetUp() override {
    fs::create_directories(folder);
    set_own_executable_path_for_testing((folder / "qelvo_updater").string());
  }
  void TearDown() override { set_own_executable_path_for_testing({}); }
};

TEST_F(UpdaterWithoutArguments, StartsTheLegacyProgramBesideIt) {
  const fs::path record = home.path() / "started.txt";
  write_recording_script(folder / "ryn_rip_gui", record);
  EXPECT_EQ(run_updater({"qelvo_updater"}, ui), 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(record); }));
  EXPECT_EQ(qelvo_test::read_all(record), "--show-update-status\n");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(UpdaterWithoutArguments, WithoutTheProgramItSaysWhereToUpdate) {
  fs::create_directories(folder / "qelvo_gui");  // a folder of that name is not the program
  EXPECT_EQ(run_updater({"qelvo_updater"}, ui), 2);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0],
            "QELVO Updater is launched automatically by QELVO.\n\nCannot find qelvo_gui next to "
            "the updater. Please open QELVO and use Settings > Update.");
  EXPECT_EQ(ui.icons[0], UpdaterBoxIcon::error);
}

TEST_F(UpdaterWithoutArguments, AnArchiveCopyAsksToMigrate) {
  write_file(folder / ryn::kArchiveMigrationMarkerName, "{}");
  write_recording_script(folder / "qelvo_gui", home.path() / "started.txt");
  EXPECT_EQ(run_updater({"qelvo_updater"}, ui), 18);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].rfind(ryn::archive_migration_message(), 0), 0u);
  EXPECT_EQ(ui.icons[0], UpdaterBoxIcon::information);
  EXPECT_FALSE(fs::exists(home.path() / "started.txt"));
}

}  // namespace
