#include "updater/closing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;
using nlohmann::json;

// Stand-in programs copied into an installation folder; the test starts and ends them.
class Closing : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updater_closing"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  fs::path install = home.path() / "install";
  StandIns stand_ins;
  std::vector<int> sleeps;
  std::function<void(int)> on_sleep;
  FakeUi ui;

  void SetUp() override {
    fs::create_directories(install);
    set_closing_sleep_for_testing([this](int ms) {
      sleeps.push_back(ms);
      if (on_sleep) on_sleep(ms);
    });
  }
  void TearDown() override { set_closing_sleep_for_testing({}); }
  pid_t start(const fs::path& program, std::vector<std::string> args, bool ignore_term = false) {
    const pid_t pid = stand_ins.start(program, std::move(args), ignore_term);
    EXPECT_NE(pid, 0);
    EXPECT_EQ(query_process_image_path(static_cast<std::uint32_t>(pid)), fs::weakly_canonical(program).string());
    return pid;
  }
  std::vector<json> trace(const std::string& stage) const {
    std::vector<json> out;
    std::istringstream in(qelvo_test::read_all(home.path() / "config" / "QELVO" / "logs" / "update_trace.log"));
    for (std::string line; std::getline(in, line);) {
      json record = json::parse(line);
      if (record.at("stage") == stage) out.push_back(record);
    }
    return out;
  }
};

TEST_F(Closing, AFreeTargetPassesAtOnceAndHidesForceClose) {
  write_file(install / "notes.txt", "x");
  ui.force_available = true;
  std::string error;
  EXPECT_TRUE(close_running_app((install / "missing").string(), install.string(), 0, &ui, &error));
  EXPECT_TRUE(close_running_app((install / "notes.txt").string(), install.string(), 0, &ui, &error));
  EXPECT_FALSE(ui.force_available);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(Closing, AMainProgramIsAskedToCloseAndEndsOnSigterm) {
  fs::copy_file("/bin/sleep", install / "qelvo_gui");
  const pid_t main = start(install / "qelvo_gui", {"600"});
  std::string error;
  EXPECT_TRUE(close_running_app((install / "qelvo_gui").string(), install.string(), main, &ui, &error))
      << error;
  const std::vector<json> requests = trace("apply_request_close_locking_ryn_process");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("wm_close_messages"), "1");
  EXPECT_EQ(requests[0].at("pids"), std::to_string(main));
  EXPECT_TRUE(trace("apply_force_close_locking_ryn_process").empty());
  ASSERT_FALSE(ui.phases.empty());
  EXPECT_EQ(ui.phases[0].status, "Waiting for QELVO to close...");
  EXPECT_FALSE(ui.force_available);  // hidden again once the file is free
}

TEST_F(Closing, OneThatIgnoresSigtermIsEndedAfterForceClose) {
  fs::copy_file("/bin/sleep", install / "qelvo_gui");
  const pid_t main = start(install / "qelvo_gui", {"600"}, true);
  int rounds = 0;
  on_sleep = [&](int ms) {
    if (ms == 500 && ++rounds == 12) {
      EXPECT_TRUE(ui.force_available);
      ui.force_requested = true;  // the user presses Force close
    }
  };
  std::string error;
  EXPECT_TRUE(close_running_app((install / "qelvo_gui").string(), install.string(), main, &ui, &error))
      << error;
  // Asked once: a second SIGTERM would end the program at once, cutting its own end short.
  const std::vector<json> asked = trace("apply_request_close_locking_ryn_process");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].at("wm_close_messages"), "1");
  const std::vector<json> forced = trace("apply_force_close_locking_ryn_process");
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].at("terminated"), "1");
  EXPECT_EQ(forced[0].at("error"), "");
  EXPECT_EQ(rounds, 13);  // pressed during the twelfth pause, ended in the thirteenth round
}

TEST_F(Closing, OtherHoldersAreProbedTwelveTimesThenReported) {
  fs::copy_file("/bin/sh", install / "qelvo_gui");
  fs::copy_file("/bin/sleep", install / "helper");
  fs::copy_file("/bin/sleep", install / "other_tool");
  const pid_t other = start(install / "other_tool", {"600"});
  std::string error;
  EXPECT_FALSE(close_running_app((install / "other_tool").string(), install.string(), 0, &ui, &error));
  EXPECT_EQ(sleeps, std::vector<int>(11, 250));
  EXPECT_NE(error.find("reason=external_process_lock"), std::string::npos) << error;
  EXPECT_NE(error.find(", attempts=12, owners=[pid=" + std::to_string(other) + ",name='other_tool']"),
            std::string::npos)
      << error;

  // A child of the main program that is not the main program itself: probed like any holder.
  const pid_t main = start(install / "qelvo_gui", {"-c", "'" + (install / "helper").string() + "' 600 & wait"});
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    LockProbeResult r;
    return !probe_target_lock((install / "helper").string(), main, r, nullptr);
  }));
  sleeps.clear();
  EXPECT_FALSE(close_running_app((install / "helper").string(), install.string(), main, &ui, &error));
  EXPECT_EQ(sleeps.size(), 11u);
  EXPECT_NE(error.find("reason=main_process_tree_still_alive"), std::string::npos) << error;
  EXPECT_NE(error.find(",main_tree=true]"), std::string::npos) << error;
  EXPECT_TRUE(trace("apply_request_close_locking_ryn_process").empty());
}

TEST_F(Closing, ForceCloseAndTheWaitForTheMainProgram) {
  std::string error;
  EXPECT_FALSE(force_close_process(static_cast<std::uint32_t>(::getpid()), &error));
  EXPECT_EQ(error, "Refusing to terminate invalid updater process id.");
  EXPECT_FALSE(force_close_process(0, &error));

  pid_t done = 0;
  char true_name[] = "/bin/true";
  char* true_argv[] = {true_name, nullptr};
  ASSERT_EQ(posix_spawn(&done, true_name, nullptr, nullptr, true_argv, environ), 0);
  int status = 0;
  ::waitpid(done, &status, 0);  // exited and reaped: gone
  EXPECT_TRUE(force_close_process(static_cast<std::uint32_t>(done), &error));
  EXPECT_TRUE(wait_for_process_exit(static_cast<std::uint32_t>(done), 1000, &error, nullptr));
  EXPECT_TRUE(wait_for_process_exit(0, 1000, &error, nullptr));

  const pid_t lasting = start("/bin/sleep", {"600"});
  EXPECT_FALSE(wait_for_process_exit(static_cast<std::uint32_t>(lasting), 100, &error, &ui));
  EXPECT_EQ(error, "Timed out waiting for main process to exit.");
  EXPECT_TRUE(force_close_process(static_cast<std::uint32_t>(lasting), &error)) << error;
  EXPECT_TRUE(wait_for_process_exit(static_cast<std::uint32_t>(lasting), 1000, &error, nullptr));
}

}  // namespace
