#include "core/process_runner.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
