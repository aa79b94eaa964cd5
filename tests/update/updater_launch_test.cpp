/*
 * Covers the way from an update request to a running updater: validation, the command line,
 * staging a copy of the helper in a private folder, removal of old staging folders, and repeated
 * copying. The fixture builds a small installation whose updater is a shell script, and redirects
 * the temporary and configuration folders. The script reports its arguments and working folder in
 * a file, so the main test can see what really got started. The copy tests replace the copy and
 * the pause by functions of their own, and have to put the defaults back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest_signing.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "update/updater_launch.h"

namespace fs = std::filesystem;

namespace {

using namespace ryn;
using nlohmann::json;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(qelvo_test::read_all(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A test installation: a stand-in qelvo_gui and a stand-in updater script that waits for the
// launching process to end and then writes its arguments and working folder.
class UpdaterLaunch : public ::testing::Test {
 protected:
  // The body runs after all members are initialized, including install_ and report_ declared
  // further down, so their paths can be used here.
  UpdaterLaunch() {
    fs::create_directories(install_);
    std::ofstream(install_ / "qelvo_gui") << "stand-in";
    write_script(install_ / "qelvo_updater");
  }
  void write_script(const fs::path& path) {
    // The script takes the process id from its own arguments and polls until that process is gone.
    // It writes to a .tmp name and renames it at the end, so once the report exists it is
    // complete.
    std::ofstream(path) << "#!/bin/sh\n"
                           "for a in \"$@\"; do case \"$a\" in --pid=*) pid=${a#--pid=};; esac; done\n"
                           "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done\n"
                           "{ printf '%s\\n' \"$0\" \"$@\"; pwd; } > '" + report_.string() + ".tmp'\n"
                           "mv '" + report_.string() + ".tmp' '" + report_.string() + "'\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  // A request that passes validation as it stands. Tests change single fields of it, so an error
  // can be put down to that change. No fallback URL and no required files are set, which is
  // accepted.
  UpdaterLaunchRequest valid_request() const {
    UpdaterLaunchRequest r;
    r.pid = 4242;
    r.download_url = "https://dl.example.test/p.tar.gz";
    r.sha256 = std::string(64, 'a');
    r.target_dir = install_.string();
    r.restart_exe = (install_ / "qelvo_gui").string();
    return r;
  }
  // Holds the effective user id, so staging folders of different users do not share a parent
  // folder.
  fs::path temp_folder() const { return tmp_.path() / ("QELVO-" + std::to_string(::geteuid())); }

  // Order matters from here on: the two environment settings and the install and report paths are
  // made from the two temporary folders, which therefore come first.
  qelvo_test::TempDir root_{"qelvo_launch"};
  qelvo_test::TempDir tmp_{"qelvo_launch_tmp"};
  qelvo_test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  qelvo_test::ScopedEnv home_{"QELVO_CONFIG_HOME", root_.path().string()};
  qelvo_test::TrustedUpdateService service_;
  fs::path install_ = root_.path() / "install";
  fs::path report_ = root_.path() / "report.txt";
};

TEST_F(UpdaterLaunch, ValidationMessagesInOrder) {
  fs::create_directories(install_ / "sub");
  std::ofstream(install_ / "sub" / "qelvo_gui") << "x";
  std::ofstream(root_.path() / "file") << "x";
  using Change = std::function<void(UpdaterLaunchRequest&)>;
  struct Case {
    Change change;
    std::string error;  // empty: accepted
  };
  const std::vector<std::string> sixty_five(65, "a");
  // Several rows break more than one rule, and the message shows which check comes first. The file
  // "other" does not exist, yet its name is reported, and 65 equal file names are reported as too
  // many before being seen as duplicates. Digits of a hash may be upper case and have a blank in
  // front. Duplicate names are found without regard to case and reported as the later one was
  // spelled.
  const std::vector<Case> cases = {
      {[](auto& r) { r.download_url.clear(); }, "Update payload is incomplete."},
      {[](auto& r) { r.restart_args = "--x"; }, "Updater restart arguments are not supported."},
      {[](auto& r) { r.target_dir = "/tmp/\xff"; }, "Update target directory path is not valid UTF-8."},
      {[](auto& r) { r.target_dir = "install"; }, "Update target directory must be an absolute path."},
      {[](auto& r) { r.restart_exe = "qelvo_gui"; }, "Restart executable path must be absolute."},
      {[](auto& r) { r.target_dir = "/"; }, "Update target directory cannot be a filesystem root."},
      {[this](auto& r) { r.restart_exe = (install_ / "other").string(); },
       "Restart executable must be qelvo_gui, qelvo, ryn_rip_gui, or ryn_rip."},
      {[this](auto& r) { r.target_dir = (root_.path() / "file").string(); },
       "Update target directory must exist and be a directory."},
      {[this](auto& r) { r.restart_exe = (install_ / "ryn_rip").string(); },
       "Restart executable must exist and be a regular file."},
      {[this](auto& r) { r.restart_exe = (install_ / "sub" / "qelvo_gui").string(); },
       "Restart executable must be directly inside the update target directory."},
      {[](auto& r) { r.download_url = "http://dl.example.test/p"; }, "Update URL must use HTTPS"},
      {[](auto& r) { r.fallback_download_url = "https://evil.test/p"; },
       "Update download host is not allowed: evil.test"},
      {[](auto& r) { r.sha256 = std::string(63, 'a'); }, "Update SHA-256 must be a 64-character hex string."},
      {[](auto& r) { r.sha256 = std::string(65, 'a'); }, "Update SHA-256 must be a 64-character hex string."},
      {[](auto& r) { r.sha256 = std::string(63, 'a') + "g"; },
       "Update SHA-256 must be a 64-character hex string."},
      {[](auto& r) { r.sha256 = std::string(64, 'A'); }, ""},
      {[](auto& r) { r.sha256 = " " + std::string(64, 'a'); }, ""},
      {[&](auto& r) { r.required_payload_files = sixty_five; },
       "Update package required file contract is empty or too large."},
      {[](auto& r) { r.required_payload_files = {".."}; }, "Update package required file name is unsafe: .."},
      {[](auto& r) { r.required_payload_files = {"a/b"}; }, "Update package required file name is unsafe: a/b"},
      {[](auto& r) { r.required_payload_files = {"a b"}; }, "Update package required file name is unsafe: a b"},
      {[](auto& r) { r.required_payload_files = {std::string(129, 'n')}; },
       "Update package required file name is unsafe: " + std::string(129, 'n')},
      {[](auto& r) { r.required_payload_files = {"qelvo_gui", "lib", "QELVO_GUI"}; },
       "Update package required file name is duplicated: QELVO_GUI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    UpdaterLaunchRequest r = valid_request();
    c.change(r);
    std::string error;
    // The return value and the text have to agree: an accepted request leaves the error empty.
    EXPECT_EQ(validate_update_request(r, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  // A restart name differing only in letter case passes the name check.
  fs::create_directories(root_.path() / "other");
  // This folder has no updater in it and the request still passes, so validate_update_request
  // alone does not show that a helper is installed.
  std::ofstream(root_.path() / "other" / "Qelvo_GUI") << "x";
  UpdaterLaunchRequest r = valid_request();
  r.target_dir = (root_.path() / "other").string();
  r.restart_exe = (root_.path() / "other" / "Qelvo_GUI").string();
  std::string error;
  EXPECT_TRUE(validate_update_request(r, &error)) << error;
}

TEST_F(UpdaterLaunch, StagedUpdaterOutlivesTheLauncher) {
  UpdaterLaunchRequest r = valid_request();
  r.sha256 = " " + std::string(64, 'b');
  r.required_payload_files = {"qelvo_gui", "qelvo_updater"};
  // The launch happens in a child process because the helper waits for its launcher to end, and
  // the test itself has to live on to read the report.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The pid is set after the fork, so it names the child, which is the process the script waits
    // for. Leaving through _exit keeps the child from deleting the fixture's folders.
    r.pid = static_cast<std::uint32_t>(::getpid());
    std::string error;
    ::_exit(launch_updater(r, &error) ? 0 : 1);
  }
  int status = 0;
  // This wait must come before the one for the report. An ended child that is not yet collected
  // still answers kill -0, so the script would go on waiting.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(report_); }));

  const std::vector<std::string> lines = lines_of(report_);
  // Nine lines: the path of the script, seven arguments and the working folder.
  ASSERT_EQ(lines.size(), 9u);
  const fs::path staged(lines[0]);
  EXPECT_EQ(staged.filename(), "ryn_updater");
  const fs::path dir = staged.parent_path();
  EXPECT_EQ(dir.parent_path(), temp_folder());
  EXPECT_TRUE(dir.filename().string().starts_with("ryn_updater_launch_"));
  EXPECT_EQ(lines[8], dir.string());  // the working folder
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Only the owner can enter the staging folder, so other users cannot replace the helper between
  // the copy and the start.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string target = fs::canonical(install_).string();
  // The hash arrives with its leading blank, so validation accepts the blank but does not rewrite
  // the request. The folders also arrive as they were given, while the trace event below has the
  // canonical path of the installed helper.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 8),
            (std::vector<std::string>{"--pid=" + std::to_string(child),
                                      "--download-url=https://dl.example.test/p.tar.gz",
                                      "--sha256= " + std::string(64, 'b'), "--target-dir=" + r.target_dir,
                                      "--restart-exe=" + r.restart_exe,
                                      "--required-payload-file=qelvo_gui",
                                      "--required-payload-file=qelvo_updater"}));
  // The child inherited the configuration folder through the fork, so its trace record lands under
  // root_, where the parent can read it.
  const std::vector<std::string> trace = lines_of(root_.path() / "QELVO" / "logs" / "update_trace.log");
  ASSERT_EQ(trace.size(), 1u);
  const json event = json::parse(trace[0]);
  EXPECT_EQ(event.at("stage"), "launch_isolated_updater_helper");
  EXPECT_EQ(event.at("installed_helper"), target + "/qelvo_updater");
  EXPECT_EQ(event.at("isolated_helper"), staged.string());
  EXPECT_EQ(event.at("runtime_dir"), dir.string());
  EXPECT_EQ(event.at("copied_runtime_dlls"), "0");
}

// Options without a value are left out instead of being passed empty, so the helper can tell "not
// given" from "given".
TEST_F(UpdaterLaunch, CommandLineLeavesOutEmptyOptions) {
  UpdaterLaunchRequest r = valid_request();
  EXPECT_EQ(build_updater_command_line("/t/ryn_updater", r),
            (std::vector<std::string>{"/t/ryn_updater", "--pid=4242",
                                      "--download-url=https://dl.example.test/p.tar.gz",
                                      "--sha256=" + std::string(64, 'a'), "--target-dir=" + r.target_dir,
                                      "--restart-exe=" + r.restart_exe}));
  r.fallback_download_url = "https://dl2.example.test/p";
  r.require_signed_payload_binaries = true;
  const std::vector<std::string> full = build_updater_command_line("/t/ryn_updater", r);
  // The fallback comes right after the main URL: the program is at 0, the pid at 1, the download
  // URL at 2. The signature option is written only when the flag is set, and then stands last.
  EXPECT_EQ(full[3], "--fallback-download-url=https://dl2.example.test/p");
  EXPECT_EQ(full.back(), "--require-signed-payload-binaries=1");
}

// Unlike the name of the restart executable, the helper name must match in letter case too, so
// QELVO_UPDATER does not count. Either of the two exact names will do, and the path found is
// returned through the second argument.
TEST_F(UpdaterLaunch, InstalledUpdaterNameIsExact) {
  fs::remove(install_ / "qelvo_updater");
  write_script(install_ / "QELVO_UPDATER");
  std::string helper;
  std::string error;
  EXPECT_FALSE(validate_restart_executable((install_ / "qelvo_gui").string(), helper, &error));
  EXPECT_EQ(error, "Updater helper must be named qelvo_updater or ryn_updater.");
  write_script(install_ / "ryn_updater");
  EXPECT_TRUE(validate_restart_executable((install_ / "qelvo_gui").string(), helper, &error)) << error;
  EXPECT_EQ(fs::path(helper).filename(), "ryn_updater");
}

TEST_F(UpdaterLaunch, SweepRemovesOnlyWeekOldStagingFolders) {
  fs::create_directories(temp_folder());
  const auto now = fs::file_time_type::clock::now();
  const fs::path young = temp_folder() / "ryn_updater_launch_1_1_aaaaaa";
  const fs::path old = temp_folder() / "ryn_updater_launch_2_2_bbbbbb";
  const fs::path other = temp_folder() / "something_else";
  // The inner folder makes each one non-empty, so removal has to be recursive. Creating it also
  // changes the modification time of its parent, so the ages are set only afterwards.
  for (const fs::path& p : {young, old, other}) fs::create_directories(p / "inner");
  fs::last_write_time(young, now - std::chrono::hours(24 * 6));
  fs::last_write_time(old, now - std::chrono::hours(24 * 8));
  fs::last_write_time(other, now - std::chrono::hours(24 * 8));
  // Both the name and the age have to fit: six days is too young, eight days is old enough, and a
  // folder with another name stays however old it is.
  remove_stale_updater_launch_dirs();
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(UpdaterLaunch, BusyCopiesAreRetried) {
  // Counts down to zero in the copy function below: with 3, the first three calls return EBUSY and
  // the fourth returns 0 for success.
  int failures_left = 3;
  int pauses = 0;
  int attempts = 0;
  set_updater_copy_operations_for_testing(
      {[&](const std::string&, const std::string&) {
         ++attempts;
         return failures_left-- > 0 ? EBUSY : 0;
       },
       [&] { ++pauses; }});
  std::string error;
  EXPECT_TRUE(copy_file_with_retries("/s", "/t", "helper staging copy failed", &error));
  EXPECT_EQ(attempts, 4);
  // A pause comes only between two attempts, so four attempts make three pauses. The replaced
  // pause merely counts, which keeps the test from really waiting.
  EXPECT_EQ(pauses, 3);

  // More failures than there are attempts, so the copy never succeeds and the limit of eight
  // attempts ends the loop.
  failures_left = 100;
  attempts = 0;
  EXPECT_FALSE(copy_file_with_retries("/s", "/t", "helper staging copy failed", &error));
  // The replacements refer to local variables of this test, so they are taken out before it
  // returns; a later copy would otherwise use variables that are gone.
  set_updater_copy_operations_for_testing({});
  EXPECT_EQ(attempts, 8);
  EXPECT_EQ(error,
            "helper staging copy failed: source='/s', target='/t', reason=lock, code=16, "
            "message='Device or resource busy', attempts=8");
  // An empty source is left out of the message, and so is the number of attempts when there was
  // just one.
  EXPECT_EQ(describe_copy_failure("l", "", "/t", ENOENT, 1),
            "l: target='/t', reason=missing_path, code=2, message='No such file or directory'");
}

}  // namespace
