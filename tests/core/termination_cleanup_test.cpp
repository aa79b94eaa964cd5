#include "core/termination_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A child registers `kept` and `released`, lets the second go, reports ready and waits for the
// signal; the parent sends it and collects the wait status.
int end_child_with(int sig, const std::string& kept, const std::string& released) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::ofstream(kept) << "k";
    std::ofstream(released) << "r";
    ryn::TerminationCleanupGuard keep(kept);
    { ryn::TerminationCleanupGuard gone(released); }
    (void)!::write(fds[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char c = 0;
  const bool ready = ::read(fds[0], &c, 1) == 1;
  ::close(fds[0]);
  ::kill(pid, ready ? sig : SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Each of the three signals removes what is registered, leaves what was released, and still ends
// the process with that signal.
TEST(TerminationCleanup, SignalsRemoveRegisteredFilesAndEndTheProcess) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // started under nohup: ignored stays ignored
    qelvo_test::TempDir dir;
    const std::string kept = dir.file("registered.tmp");
    const std::string released = dir.file("released.tmp");
    const int status = end_child_with(sig, kept, released);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(released));
  }
}

TEST(TerminationCleanup, SlotsAreReusedAndBounded) {
  const int before = ryn::termination_cleanup_count();
  {
    ryn::TerminationCleanupGuard a("/nonexistent/a");
    ryn::TerminationCleanupGuard b(std::move(a));
    EXPECT_EQ(ryn::termination_cleanup_count(), before + 1);
  }
  EXPECT_EQ(ryn::termination_cleanup_count(), before);
  EXPECT_EQ(ryn::register_termination_cleanup(""), -1);
  EXPECT_EQ(ryn::register_termination_cleanup(std::string(5000, 'x')), -1);
  std::vector<int> slots;
  for (int i = 0; i < 100; ++i) slots.push_back(ryn::register_termination_cleanup("/nonexistent/f"));
  EXPECT_EQ(std::count(slots.begin(), slots.end(), -1), 100 - (64 - before));
  for (const int slot : slots) ryn::release_termination_cleanup(slot);
  EXPECT_EQ(ryn::termination_cleanup_count(), before);
}

}  // namespace
