#include "core/termination_cleanup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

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

// With the orderly end on, the first signal only wakes the program (its descriptor turns readable
// and names the signal) and the process lives on with its files; a second one ends it at once,
// by that signal, the registered file removed.
TEST(TerminationCleanup, TheOrderlyEndTakesTheFirstSignalAndASecondEndsAtOnce) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    qelvo_test::TempDir dir;
    const std::string kept = dir.file("registered.tmp");
    int to_parent[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(to_parent[0]);
      const int fd = ryn::enable_orderly_termination();
      std::ofstream(kept) << "k";
      ryn::TerminationCleanupGuard keep(kept);
      (void)!::write(to_parent[1], "r", 1);
      pollfd watch{fd, POLLIN, 0};
      int ready = -1;
      do {
        ready = ::poll(&watch, 1, 60000);  // the signal's handler may cut the wait short
      } while (ready < 0 && errno == EINTR);
      if (fd < 0 || ready != 1) ::_exit(10);
      std::uint64_t count = 0;
      if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count) || count != 1) ::_exit(11);
      const char noted = static_cast<char>(ryn::orderly_termination_signal());
      (void)!::write(to_parent[1], &noted, 1);
      for (;;) ::pause();
    }
    ::close(to_parent[1]);
    char c = 0;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ::kill(pid, sig);
    const bool woken = ::read(to_parent[0], &c, 1) == 1;
    EXPECT_TRUE(woken);
    EXPECT_EQ(c, static_cast<char>(sig));
    EXPECT_TRUE(fs::exists(kept));
    ::kill(pid, woken ? sig : SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(to_parent[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(fs::exists(kept));
  }
}

// With a hold, the signal after the orderly end's waits: the process lives on until the hold goes
// (then that signal ends it at once, the registered file removed), or until the hold's time is up
// when it never goes (a peer that answers nothing cannot keep the process up).
TEST(TerminationCleanup, AHoldKeepsALaterSignalWaitingUntilItGoesOrItsTimeIsUp) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "the hold goes" : "the hold stays");
    qelvo_test::TempDir dir;
    const std::string kept = dir.file("registered.tmp");
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      const int fd = ryn::enable_orderly_termination();
      std::ofstream(kept) << "k";
      ryn::TerminationCleanupGuard keep(kept);
      auto hold = std::make_unique<ryn::SecondSignalHold>();
      (void)!::write(to_parent[1], "r", 1);
      pollfd watch{fd, POLLIN, 0};
      int ready = -1;
      do {
        ready = ::poll(&watch, 1, 60000);
      } while (ready < 0 && errno == EINTR);
      if (fd < 0 || ready != 1) ::_exit(10);
      (void)!::write(to_parent[1], "1", 1);
      // The second signal: the process is still here, and says so once the signal waits.
      for (int i = 0; i < 60000 && ryn::held_termination_signal() == 0; ++i) ::usleep(1000);
      const char held = static_cast<char>(ryn::held_termination_signal());
      (void)!::write(to_parent[1], &held, 1);
      char go = 0;
      while (::read(to_child[0], &go, 1) < 0 && errno == EINTR) {
      }
      if (go == 'g') hold.reset();
      for (;;) ::pause();
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    char c = 0;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ::kill(pid, SIGTERM);
    const bool held = ::read(to_parent[0], &c, 1) == 1;
    EXPECT_TRUE(held) << "the second signal ended the process at once";
    EXPECT_EQ(c, static_cast<char>(SIGTERM));
    EXPECT_TRUE(fs::exists(kept));
    (void)!::write(to_child[1], released ? "g" : "s", 1);
    int status = 0;
    // Far beyond the hold's limit; a process still up then is ended and the case fails.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) ::usleep(10000);
    if (ended == 0) {
      ADD_FAILURE() << "the held signal did not end the process";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ::close(to_parent[0]);
    ::close(to_child[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(fs::exists(kept));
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
