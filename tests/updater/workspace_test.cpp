#include "updater/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;

TEST(UpdaterWorkspace, EachCallMakesANewPrivateFolder) {
  qelvo_test::TempDir tmp{"qelvo_updater_tmp"};
  qelvo_test::ScopedEnv env{"TMPDIR", tmp.path().string()};
  const std::string a = create_updater_workspace();
  const std::string b = create_updater_workspace();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const std::string& folder : {a, b}) {
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(folder).filename().string().rfind("qelvo_updater_", 0), 0u) << folder;
    EXPECT_EQ(fs::path(folder).parent_path().parent_path(), tmp.path());
  }
}

// An installation whose updater records how it was started.
class UpdaterRelaunch : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updater_relaunch"};
  qelvo_test::ScopedEnv tmp_env{"TMPDIR", (home.path() / "tmp").string()};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  fs::path target = home.path() / "install";
  fs::path record = home.path() / "relaunched.txt";
  ryn::UpdaterLaunchRequest request;

  void SetUp() override {
    fs::create_directories(home.path() / "tmp");
    write_file(target / "qelvo_gui", "#!/bin/sh\n", 0755);
    write_recording_script(target / "qelvo_updater", record);
    request.target_dir = target.string();
    request.restart_exe = (target / "qelvo_gui").string();
    request.download_url = "https://downloads.example/p.zip";
    request.sha256 = std::string(64, 'a');
  }
  void TearDown() override { set_own_executable_path_for_testing({}); }
};

TEST_F(UpdaterRelaunch, AnUpdaterInsideTheTargetStartsAStagedCopy) {
  fs::create_symlink(target, home.path() / "link");
  const std::string ways[] = {(target / "qelvo_updater").string(),
                              (target / "." / "qelvo_updater").string(),
                              (home.path() / "link" / "qelvo_updater").string()};
  for (const std::string& own : ways) {
    SCOPED_TRACE(own);
    fs::remove(record);
    set_own_executable_path_for_testing(own);
    bool relaunched = false;
    std::string error;
    ASSERT_TRUE(relaunch_installed_helper(request, relaunched, &error)) << error;
    EXPECT_TRUE(relaunched);
    ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(record); }));
    const std::string args = qelvo_test::read_all(record);
    EXPECT_NE(args.find("--target-dir=" + target.string()), std::string::npos) << args;
  }
  // The same folder written with a trailing separator.
  request.target_dir = target.string() + "/";
  set_own_executable_path_for_testing((target / "qelvo_updater").string());
  fs::remove(record);
  bool relaunched = false;
  ASSERT_TRUE(relaunch_installed_helper(request, relaunched, nullptr));
  EXPECT_TRUE(relaunched);
  // The staged copy ran: waited for, so that it writes nothing after the folder is gone.
  EXPECT_TRUE(qelvo_test::wait_until([&] { return fs::exists(record); }));
}

TEST_F(UpdaterRelaunch, AnUpdaterElsewhereOrBelowTheTargetRunsItself) {
  for (const fs::path& own : {target / "sub" / "qelvo_updater", home.path() / "qelvo_updater"}) {
    set_own_executable_path_for_testing(own.string());
    bool relaunched = true;
    EXPECT_TRUE(relaunch_installed_helper(request, relaunched, nullptr));
    EXPECT_FALSE(relaunched);
  }
  EXPECT_FALSE(fs::exists(record));
}

TEST(UpdaterRestart, LegacyNamesMapToTheCurrentFileOnlyWhenItExists) {
  qelvo_test::TempDir home{"qelvo_updater_restart"};
  const fs::path target = home.path();
  const std::string legacy_gui = (target / "ryn_rip_gui").string();
  const std::string legacy_cli = (target / "RYN_RIP").string();
  EXPECT_EQ(resolve_restart_executable(legacy_gui, target.string()), legacy_gui);
  fs::create_directories(target / "qelvo");  // a folder does not count
  EXPECT_EQ(resolve_restart_executable(legacy_cli, target.string()), legacy_cli);
  write_file(target / "qelvo_gui", "x", 0755);
  EXPECT_EQ(resolve_restart_executable(legacy_gui, target.string()), (target / "qelvo_gui").string());
  const std::string current = (target / "qelvo_gui").string();
  EXPECT_EQ(resolve_restart_executable(current, target.string()), current);
}

TEST(UpdaterRestart, TheProgramStartsWithItsArgumentsAsOneElement) {
  qelvo_test::TempDir home{"qelvo_updater_start"};
  const fs::path record = home.path() / "args.txt";
  write_recording_script(home.path() / "dir with blank" / "qelvo_gui", record);
  std::string error;
  ASSERT_TRUE(restart_application((home.path() / "dir with blank" / "qelvo_gui").string(),
                                  "--show-update-status x", &error))
      << error;
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(record); }));
  EXPECT_EQ(qelvo_test::read_all(record), "--show-update-status x\n");
  EXPECT_FALSE(restart_application("", "", &error));
  EXPECT_EQ(error, "Invalid executable path.");
  EXPECT_FALSE(restart_application((home.path() / "missing").string(), "", &error));
  EXPECT_EQ(error, "Cannot restart application after update.");
}

}  // namespace
