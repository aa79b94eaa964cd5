#include "core/process_runner.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/process_spawn.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

ryn::ProcessRequest shell(const std::string& script) {
  ryn::ProcessRequest r;
  r.executable = "/bin/sh";
  r.arguments = {"-c", script};
  return r;
}

TEST(ProcessRunner, QuotingTable) {
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"abc", "abc"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"dir\\", "dir\\"},
      {"my dir\\", "\"my dir\\\\\""},
      {"\n", "\n"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ryn::quote_argument(c.in), c.out) << c.in;
  ryn::ProcessRequest r;
  r.executable = "/usr/bin/my tool";
  r.arguments = {"-x", "", "a b"};
  EXPECT_EQ(ryn::display_command_line(r), "\"/usr/bin/my tool\" -x \"\" \"a b\"");
}

TEST(ProcessRunner, CapturesOutputAndExitCode) {
  auto request = shell("printf out; printf err >&2; exit 3");
  request.capture_output = true;
  request.max_output_bytes = 1024;
  const auto r = ryn::ProcessRunner::run(request);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "outerr");
  EXPECT_FALSE(r.output_truncated);
  EXPECT_EQ(r.command_line, "/bin/sh -c \"printf out; printf err >&2; exit 3\"");

  auto ok_request = shell("exit 0");
  EXPECT_TRUE(ryn::ProcessRunner::run(ok_request).ok);
}

TEST(ProcessRunner, OutputCapKeepsExactlyTheLimit) {
  // Far more than a pipe buffer: the child must never block on a full pipe.
  auto request = shell("head -c 300000 /dev/zero | tr '\\0' x");
  request.capture_output = true;
  request.max_output_bytes = 1000;
  auto r = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, std::string(1000, 'x'));
  EXPECT_TRUE(r.output_truncated);
  request.max_output_bytes = 0;
  r = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(r.output_truncated);
}

// True once the process is gone (or only waits to be reaped).
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

TEST(ProcessRunner, TimeOutEndsTheWholeProcessGroup) {
  qelvo_test::TempDir dir;
  const std::string pid_file = dir.file("grandchild.pid");
  // The shell starts a second sleeper of its group and names it, then sleeps itself; both would
  // run for 30 s unless the group is killed.
  auto request = shell("sleep 30 & echo $! > '" + pid_file + ".tmp' && mv '" + pid_file + ".tmp' '" +
                       pid_file + "'; sleep 30");
  request.timeout_seconds = 1;
  request.capture_output = true;
  request.max_output_bytes = 100;
  const auto r = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exit_code, 124u);
  EXPECT_EQ(r.error, "");
  EXPECT_GE(r.elapsed_ms, 1000u);
  EXPECT_LT(r.elapsed_ms, 30000u);  // the time-out, not the shell's own end
  // A machine loaded enough may reach the time-out before the shell started its sleeper; when it
  // was started, the kill must have reached it.
  if (std::filesystem::exists(pid_file)) {
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> grandchild);
    EXPECT_TRUE(qelvo_test::wait_until([&] { return process_gone(grandchild); }, std::chrono::seconds(20)));
  }
}

TEST(ProcessRunner, CancellationWhileRunningAndBeforeStart) {
  std::atomic<int> polls{0};
  auto request = shell("sleep 30");
  request.is_cancelled = [&] { return ++polls > 3; };
  auto r = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.exit_code, 1223u);
  EXPECT_EQ(r.error, "Process cancelled.");
  EXPECT_FALSE(r.ok);
  EXPECT_LT(r.elapsed_ms, 30000u);  // ended by the cancellation, not by the sleep

  qelvo_test::TempDir dir;
  auto never = shell("echo x > '" + dir.file("started") + "'");
  never.is_cancelled = [] { return true; };
  r = ryn::ProcessRunner::run(never);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("started")));
}

TEST(ProcessRunner, StartFailures) {
  ryn::ProcessRequest empty;
  EXPECT_EQ(ryn::ProcessRunner::run(empty).error, "Process executable path is empty.");
  ryn::ProcessRequest missing;
  missing.executable = "/nonexistent/qelvo-tool";
  const auto r = ryn::ProcessRunner::run(missing);
  EXPECT_EQ(r.error, "posix_spawn failed.");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exit_code, 0u);
}

TEST(ProcessRunner, WorkingDirectoryAndNoTimeoutSentinel) {
  qelvo_test::TempDir dir;
  auto request = shell("pwd");
  request.working_directory = dir.path().string();
  request.capture_output = true;
  request.max_output_bytes = 4096;
  request.timeout_seconds = 4294967;  // means no time-out
  const auto r = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, dir.path().string() + "\n");
}

// The process `pid` once it runs `program` (its start has replaced this program's image).
bool runs(int pid, const std::string& program) {
  return qelvo_test::wait_until([&] {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == program;
  });
}

// A child holds only the descriptors it is given: none of the files and pipes this program holds
// open without close-on-exec (a log file; a library's pipe, which a child that held it once kept
// the window's start waiting on), whichever way it is started. Descriptors handed over arrive at
// their numbers even when their number here is one of the child's (the socket is this program's
// descriptor 3 while the child's 3 is another one).
TEST(ProcessSpawn, AChildHoldsOnlyTheDescriptorsItIsGiven) {
  qelvo_test::TempDir dir;
  const qelvo_test::InheritableDescriptors held(dir.file("program.log"));
  const std::map<int, std::string> mine = qelvo_test::open_descriptors(::getpid());

  ryn::ProcessRequest captured;
  captured.executable = "/bin/sleep";
  captured.arguments = {"60"};
  captured.capture_output = true;
  ryn::ProcessStart start = ryn::ProcessRunner::start(captured);
  ASSERT_TRUE(start.child.started()) << start.error;
  ASSERT_TRUE(runs(start.child.pid(), "sleep"));
  const std::map<int, std::string> child = qelvo_test::open_descriptors(start.child.pid());
  const std::string output = qelvo_test::open_descriptors(::getpid()).at(start.output_fd);
  EXPECT_EQ(child, (std::map<int, std::string>{{0, "/dev/null"}, {1, output}, {2, output}}));
  EXPECT_FALSE(held.among(child));
  start.child.kill_group();
  ::close(start.output_fd);

  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  // The socket at this program's descriptor 3 (whatever held 3 comes back after).
  const int kept_three = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
  ASSERT_EQ(::dup3(sockets[1], 3, O_CLOEXEC), 3);
  const std::string socket = qelvo_test::open_descriptors(::getpid()).at(3);
  const int pipe_end = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ryn::SpawnPlan plan;
  plan.executable = "/bin/sleep";
  plan.argv = {"sleep", "60"};
  plan.passed = {pipe_end, 3};
  pid_t pid = -1;
  ASSERT_EQ(ryn::spawn_process(plan, pid), 0);
  ASSERT_TRUE(runs(pid, "sleep"));
  const std::map<int, std::string> passed = qelvo_test::open_descriptors(pid);
  EXPECT_EQ(passed, (std::map<int, std::string>{
                        {0, mine.at(0)}, {1, mine.at(1)}, {2, mine.at(2)}, {3, "/dev/zero"}, {4, socket}}));
  EXPECT_FALSE(held.among(passed));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(pipe_end);
  ::close(sockets[0]);
  ::close(sockets[1]);
  if (kept_three >= 0) {
    ::dup3(kept_three, 3, O_CLOEXEC);
    ::close(kept_three);
  } else {
    ::close(3);
  }
}

}  // namespace
