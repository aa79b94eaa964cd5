/*
 * Starts real /bin/sh children through ProcessRunner::start and checks what the returned handle
 * reports: exit code, start error, captured output and the end of the whole process group. Helpers
 * started by a child pass their pid back through a file in a temporary folder, and /proc then
 * shows whether they still run.
 */
#include "core/process_runner.h"

#include "core_test_util.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Arguments a caller appends after the script become $0, $1 and so on, so the first one is only
// the shell's name.
ryn::ProcessRequest shell(const std::string& script) {
  ryn::ProcessRequest r;
  r.executable = "/bin/sh";
  r.arguments = {"-c", script};
  return r;
}

// A process counts as gone once it no longer exists or is a zombie waiting for its reaper.
bool process_running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold spaces or ')', so the last ')'
  // counts. In "123 (sh) S 1" it is at index 7 and the state letter at 9.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls, because a helper is the child's process and cannot be waited for from here.
bool wait_until_gone(int pid) {
  return qelvo_test::wait_until([pid] { return !process_running(pid); });
}

// The file may be missing or still empty at first, so reading is repeated. Returns 0 if no pid
// turned up, which callers must check.
int read_pid_file(const std::string& path) {
  int pid = 0;
  qelvo_test::wait_until([&] {
    std::ifstream in(path);
    return in >> pid && pid > 0;
  });
  return pid;
}

TEST(ChildProcess, RunsWithArgumentsInItsWorkingFolderAndReportsTheExitCode) {
  qelvo_test::TempDir dir;
  auto request = shell("pwd > out.txt; printf '%s|' \"$@\" >> out.txt; exit 7");
  // "sh" is $0; printf repeats its format for the other three, so the empty argument shows as two
  // bars side by side.
  request.arguments.insert(request.arguments.end(), {"sh", "a b", "", "/X=\"q\""});
  request.working_directory = dir.path().string();
  auto start = ryn::ProcessRunner::start(request);
  ASSERT_TRUE(start.child.started()) << start.error;
  EXPECT_TRUE(start.error.empty());
  ASSERT_TRUE(start.child.wait_for(10s));
  EXPECT_TRUE(start.child.finished());
  EXPECT_EQ(start.child.exit_code(), 7u);
  std::ifstream in(dir.file("out.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, dir.path().string() + "\na b||/X=\"q\"|");
}

TEST(ChildProcess, StartFailuresCarryTheSpawnError) {
  ryn::ProcessRequest empty;
  auto start = ryn::ProcessRunner::start(empty);
  EXPECT_FALSE(start.child.started());
  EXPECT_EQ(start.error, "Process executable path is empty.");

  ryn::ProcessRequest missing;
  missing.executable = "/nonexistent/qelvo-installer";
  start = ryn::ProcessRunner::start(missing);
  EXPECT_FALSE(start.child.started());
  EXPECT_EQ(start.error, "posix_spawn failed.");
  // The message is the same for any failed spawn; errno tells the cause.
  EXPECT_EQ(start.spawn_errno, ENOENT);
}

// Waiting in slices, then killing: the child and a helper it started in the background both end.
TEST(ChildProcess, KillGroupEndsTheChildAndItsHelpers) {
  qelvo_test::TempDir dir;
  auto start = ryn::ProcessRunner::start(
      shell("sleep 300 & echo $! > '" + dir.file("helper.pid") + "'; sleep 300"));
  ASSERT_TRUE(start.child.started());
  const int helper = read_pid_file(dir.file("helper.pid"));
  ASSERT_GT(helper, 0);
  // A wait that runs out leaves the child running.
  EXPECT_FALSE(start.child.wait_for(20ms));
  EXPECT_FALSE(start.child.finished());
  const int pid = start.child.pid();
  start.child.kill_group();
  EXPECT_TRUE(start.child.finished());
  // Death by a signal is reported as 128 plus its number: SIGKILL is 9, giving 137.
  EXPECT_EQ(start.child.exit_code(), 128u + 9u);
  EXPECT_FALSE(process_running(pid));
  EXPECT_TRUE(wait_until_gone(helper));
}

// A child that ends on its own does not leave a helper running behind it.
TEST(ChildProcess, HelpersLeftRunningEndWithTheChild) {
  qelvo_test::TempDir dir;
  auto start = ryn::ProcessRunner::start(shell("sleep 300 & echo $! > '" + dir.file("helper.pid") + "'; exit 0"));
  ASSERT_TRUE(start.child.started());
  const int helper = read_pid_file(dir.file("helper.pid"));
  ASSERT_GT(helper, 0);
  ASSERT_TRUE(start.child.wait_for(10s));
  EXPECT_EQ(start.child.exit_code(), 0u);
  EXPECT_TRUE(wait_until_gone(helper));
}

TEST(ChildProcess, DestroyingARunningChildKillsIt) {
  int pid = 0;
  {
    auto start = ryn::ProcessRunner::start(shell("sleep 300"));
    ASSERT_TRUE(start.child.started());
    pid = start.child.pid();
    // Moving hands over the duty to kill: only `moved` ends the process when the scope closes.
    ryn::ChildProcess moved = std::move(start.child);
    EXPECT_FALSE(start.child.started());
    EXPECT_EQ(moved.pid(), pid);
  }
  // Checked without polling, so the destructor has to see the child's end before it returns.
  EXPECT_FALSE(process_running(pid));
}

// With capture_output the caller reads stdout and stderr from one pipe; a given environment
// replaces the caller's whole environment.
TEST(ChildProcess, CapturedOutputAndAnEnvironmentOfItsOwn) {
  ::setenv("QELVO_CHILD_TEST_INHERITED", "yes", 1);
  auto request = shell("echo \"a=$A inherited=$QELVO_CHILD_TEST_INHERITED\"; echo err >&2");
  request.capture_output = true;
  request.environment = std::vector<std::string>{"A=1", "PATH=/usr/bin:/bin"};
  auto start = ryn::ProcessRunner::start(request);
  ::unsetenv("QELVO_CHILD_TEST_INHERITED");
  ASSERT_TRUE(start.child.started()) << start.error;
  ASSERT_GE(start.output_fd, 0);
  std::string output;
  char buffer[256];
  // Reads until each write end is closed, and before waiting, so a child with much output could
  // not block on a full pipe.
  for (ssize_t n; (n = ::read(start.output_fd, buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(start.output_fd);
  ASSERT_TRUE(start.child.wait_for(10s));
  EXPECT_EQ(output, "a=1 inherited=\nerr\n");
  EXPECT_EQ(start.child.exit_code(), 0u);
}

}  // namespace
