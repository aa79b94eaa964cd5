#include "core/file_ops.h"
#include "core/file_time.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qelvo_test::TempDir;
namespace fs = std::filesystem;

int count_temp_files(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find(".tmp.") != std::string::npos) ++n;
  }
  return n;
}

TEST(FileOps, AtomicWriteCreatesAndReplaces) {
  TempDir dir;
  const std::string target = dir.file("settings.json");
  auto r = ryn::atomic_write_file(target, "first");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.error, ryn::FileOpError::none);
  EXPECT_EQ(r.path, target);
  ::chmod(target.c_str(), 0600);
  r = ryn::atomic_write_file(target, "second");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(qelvo_test::read_all(target), "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a replaced file keeps its permissions
  r = ryn::atomic_write_file(target, "");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

TEST(FileOps, ParentFolderCreationOnlyWhenAsked) {
  TempDir dir;
  const std::string target = dir.file("a/b/c.json");
  auto r = ryn::atomic_write_file(target, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ryn::FileOpError::invalid_path);
  EXPECT_EQ(r.system_error, static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(r.message, "Cannot create unique temp file for atomic write: No such file or directory");
  EXPECT_EQ(r.temp_path, "");
  r = ryn::atomic_write_file(target, "x", {true, true});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(qelvo_test::read_all(target), "x");

  qelvo_test::write_all(dir.file("file"), "x");
  r = ryn::atomic_write_file(dir.file("file/inner.json"), "x", {true, false});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ryn::FileOpError::parent_create_failed);
  EXPECT_EQ(r.message.rfind("Cannot create parent directory: ", 0), 0u) << r.message;
}

TEST(FileOps, ReplaceOntoDirectoryFailsAndCleansUp) {
  TempDir dir;
  fs::create_directories(dir.file("target/inner"));
  const auto r = ryn::atomic_write_file(dir.file("target"), "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind("Cannot atomically replace file: ", 0), 0u) << r.message;
  EXPECT_NE(r.temp_path.find(".tmp."), std::string::npos);
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

TEST(FileOps, PublishNewFileNeverReplaces) {
  TempDir dir;
  const std::string target = dir.file("gang_0001.json");
  auto r = ryn::publish_new_file(target, "mine");
  ASSERT_TRUE(r.ok) << r.message;
  r = ryn::publish_new_file(target, "theirs", {true, true});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ryn::FileOpError::already_exists);
  EXPECT_STREQ(ryn::file_op_error_name(r.error), "already_exists");
  EXPECT_EQ(r.message, "Cannot atomically publish new file: File exists");
  EXPECT_EQ(r.system_error, static_cast<std::uint32_t>(EEXIST));
  EXPECT_EQ(qelvo_test::read_all(target), "mine");
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

// Several processes publish the same new name at the same moment: one wins, the rest learn
// that the name is taken, and the winner's bytes are the file's bytes.
TEST(FileOps, PublishRaceBetweenProcessesHasExactlyOneWinner) {
  TempDir dir;
  constexpr int kProcesses = 6;
  for (int round = 0; round < 10; ++round) {
    const std::string target = dir.file("reservation_" + std::to_string(round));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char c;
        if (::read(go[0], &c, 1) != 0) ::_exit(90);  // wait for the start signal (EOF)
        const auto r = ryn::publish_new_file(target, "process " + std::to_string(p));
        if (r.ok) ::_exit(0);
        if (r.error == ryn::FileOpError::already_exists &&
            r.message == "Cannot atomically publish new file: File exists") {
          ::_exit(1);
        }
        ::_exit(2);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // releases every child at once
    int winners = 0;
    int losers = 0;
    int winner = -1;
    for (int p = 0; p < kProcesses; ++p) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[p], &status, 0), children[p]);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) {
        ++winners;
        winner = p;
      } else if (WEXITSTATUS(status) == 1) {
        ++losers;
      }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(losers, kProcesses - 1);
    EXPECT_EQ(qelvo_test::read_all(target), "process " + std::to_string(winner));
  }
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

// A writer killed at any moment leaves the old or the new complete content, never a mix or a
// truncated file.
TEST(FileOps, AtomicWriteKilledAtRandomMomentsNeverLeavesPartialTarget) {
  TempDir dir;
  const std::string target = dir.file("state.json");
  const std::string a(200000, 'A');
  const std::string b(300000, 'B');
  ASSERT_TRUE(ryn::atomic_write_file(target, a).ok);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) ryn::atomic_write_file(target, (i % 2) ? a : b);
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string content = qelvo_test::read_all(target);
    ASSERT_TRUE(content == a || content == b) << "round " << round << " size " << content.size();
  }
  // A killed writer may leave its temporary file, but never under the target's name.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "state.json" || name.rfind("state.json.tmp.", 0) == 0) << name;
  }
}

TEST(FileOps, ExclusiveWrite) {
  TempDir dir;
  const std::string target = dir.file("out.prn");
  auto r = ryn::write_exclusive_file(target, "abc", 3, {});
  ASSERT_TRUE(r.ok) << r.message;
  r = ryn::write_exclusive_file(target, "zzz", 3, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ryn::FileOpError::temp_create_failed);
  EXPECT_EQ(r.message, "Cannot create exclusive output file: File exists");
  EXPECT_EQ(qelvo_test::read_all(target), "abc");
  r = ryn::write_exclusive_file(dir.file("null.prn"), nullptr, 3, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ryn::FileOpError::invalid_path);
  EXPECT_EQ(r.message, "Exclusive output payload is null.");
  EXPECT_EQ(r.system_error, 0u);
  EXPECT_FALSE(fs::exists(dir.file("null.prn")));
  // A symbolic link at the target is never followed.
  fs::create_symlink(dir.file("elsewhere"), dir.file("link.prn"));
  r = ryn::write_exclusive_file(dir.file("link.prn"), "x", 1, {});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
}

TEST(FileOps, ExclusiveFileHandle) {
  TempDir dir;
  std::string error;
  {
    auto file = ryn::make_exclusive_file(dir.file("kept"));
    ASSERT_EQ(ryn::exclusive_file_create(file.get(), &error), ryn::ExclusiveCreateStatus::created);
    EXPECT_EQ(ryn::exclusive_file_create(file.get(), &error), ryn::ExclusiveCreateStatus::failed);
    EXPECT_EQ(error, "exclusive file creation was already attempted");
    EXPECT_TRUE(ryn::exclusive_file_write(file.get(), "data", 4, &error));
    EXPECT_FALSE(ryn::exclusive_file_write(file.get(), nullptr, 1, &error));
    EXPECT_EQ(error, "exclusive file write buffer is null");
    EXPECT_TRUE(ryn::exclusive_file_write(file.get(), nullptr, 0, &error));
    EXPECT_TRUE(ryn::exclusive_file_flush(file.get(), &error));
    EXPECT_TRUE(ryn::exclusive_file_close(file.get(), &error));
    EXPECT_FALSE(ryn::exclusive_file_write(file.get(), "x", 1, &error));
    EXPECT_EQ(error, "exclusive file is not open");
    ryn::exclusive_file_keep(file.get());
  }
  EXPECT_EQ(qelvo_test::read_all(dir.file("kept")), "data");
  {
    auto file = ryn::make_exclusive_file(dir.file("dropped"));
    ASSERT_EQ(ryn::exclusive_file_create(file.get(), &error), ryn::ExclusiveCreateStatus::created);
    EXPECT_TRUE(ryn::exclusive_file_write(file.get(), "partial", 7, &error));
  }
  EXPECT_FALSE(fs::exists(dir.file("dropped")));
  {
    auto file = ryn::make_exclusive_file(dir.file("kept"));
    EXPECT_EQ(ryn::exclusive_file_create(file.get(), &error), ryn::ExclusiveCreateStatus::exists);
    EXPECT_EQ(error, "");
  }
  EXPECT_TRUE(fs::exists(dir.file("kept")));  // someone else's file is left alone
  EXPECT_EQ(ryn::exclusive_file_create(nullptr, &error), ryn::ExclusiveCreateStatus::failed);
  EXPECT_EQ(error, "exclusive file state is unavailable");
}

TEST(FileOps, ReplaceStepForCallersOwnTemporaryFile) {
  TempDir dir;
  const std::string target = dir.file("sheet.prn");
  qelvo_test::write_all(target, "old");
  qelvo_test::write_all(dir.file("sheet.prn.part"), "new");
  auto r = ryn::replace_file_atomically(dir.file("sheet.prn.part"), target, {false, true});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(qelvo_test::read_all(target), "new");
  EXPECT_FALSE(fs::exists(dir.file("sheet.prn.part")));
  // On failure the caller's temporary file stays for the caller to remove.
  fs::create_directories(dir.file("busy_target/inner"));
  qelvo_test::write_all(dir.file("other.part"), "x");
  r = ryn::replace_file_atomically(dir.file("other.part"), dir.file("busy_target"), {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.temp_path, dir.file("other.part"));
  EXPECT_TRUE(fs::exists(dir.file("other.part")));
}

// A child process that starts an atomic write and blocks once its temporary file exists, as a
// writer does that is killed mid-write. The parent learns the temporary's name; the child is
// killed when the object goes, so a failed assertion leaves no process behind.
class BlockedWriter {
 public:
  explicit BlockedWriter(const std::string& target) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ryn::set_atomic_write_temp_hook([fd = fds[1]](const std::string& temp) {
        const std::string line = temp + "\n";
        (void)!::write(fd, line.data(), line.size());
        for (;;) ::pause();
      });
      ryn::atomic_write_file(target, "never published");
      ::_exit(1);
    }
    ::close(fds[1]);
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') temp_ += c;
    ::close(fds[0]);
  }
  ~BlockedWriter() { kill(); }
  BlockedWriter(const BlockedWriter&) = delete;
  BlockedWriter& operator=(const BlockedWriter&) = delete;

  // kill -9, then reap.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // kill -9 and wait for the end, but leave the writer a zombie until kill().
  void kill_unreaped() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    siginfo_t info {};
    (void)::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  pid_t pid() const { return pid_; }
  const std::string& temp() const { return temp_; }

 private:
  pid_t pid_ = -1;
  std::string temp_;
};

TEST(FileOps, TemporariesOfKilledWritersAreRemovedNeverThoseOfLiveOnes) {
  TempDir dir;
  const std::string target = dir.file("settings.json");
  qelvo_test::write_all(target, "old");
  BlockedWriter killed(target);
  BlockedWriter live(target);
  ASSERT_GT(killed.pid(), 0);
  ASSERT_GT(live.pid(), 0);
  ASSERT_TRUE(fs::exists(killed.temp())) << killed.temp();
  ASSERT_TRUE(fs::exists(live.temp())) << live.temp();
  const pid_t killed_pid = killed.pid();
  killed.kill();
  // Another target's temporary, and look-alikes that no writer made, are never touched.
  const std::string other = dir.file("other.json.tmp.999999999.1.2.3.0");
  const std::string odd = dir.file("settings.json.tmp.999999999.x.2.3.0");
  qelvo_test::write_all(other, "x");
  qelvo_test::write_all(odd, "x");
  ASSERT_EQ(count_temp_files(dir.path()), 4);

  ASSERT_TRUE(ryn::atomic_write_file(target, "new").ok);
  EXPECT_EQ(qelvo_test::read_all(target), "new");
  EXPECT_FALSE(fs::exists(killed.temp()));
  EXPECT_TRUE(fs::exists(live.temp()));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(odd));
  // A writer killed and not reaped yet (a zombie) writes no more either.
  live.kill_unreaped();
  EXPECT_FALSE(ryn::process_is_alive(live.pid()));
  // publish_new_file clears them the same way before it writes.
  ASSERT_TRUE(ryn::publish_new_file(dir.file("fresh.json"), "x").ok);
  EXPECT_TRUE(fs::exists(live.temp()));  // another target
  ASSERT_TRUE(ryn::atomic_write_file(target, "newer").ok);
  EXPECT_FALSE(fs::exists(live.temp()));
  live.kill();
  EXPECT_TRUE(ryn::process_is_alive(::getpid()));
  EXPECT_TRUE(ryn::process_is_alive(1));
  EXPECT_FALSE(ryn::process_is_alive(0));
  EXPECT_FALSE(ryn::process_is_alive(killed_pid));
}

// A copy killed while it still tears down gigabytes of memory is ending before it turns zombie:
// each of its threads shows PF_EXITING (0x4) in its flags, in whatever state it is, and such a
// copy runs no more (a restart that took it for running said "QELVO is already running" and
// closed). The lines as /proc gives them.
TEST(FileOps, AThreadEndingOrEndedRunsNoMoreByItsStatLine) {
  const struct {
    const char* line;
    bool runs;
  } cases[] = {
      {"4242 (qelvo_gui) R 1 4242 4242 0 -1 4194304 100 0 0 0 0 0 0 0 20 0 1 0 138620 3133440 412", true},
      {"4242 (qelvo_gui) S 1 4242 4242 0 -1 4194560 100 0 0 0", true},
      {"4242 (qelvo_gui) D 1 4242 4242 0 -1 4194560 100 0 0 0", true},
      // Ending: flags 0x400104 and 0x400144 (PF_EXITING with others), running or waiting.
      {"4242 (qelvo_gui) R 1 4242 4242 0 -1 4194564 100 0 0 0", false},
      {"4243 (QThread) D 1 4242 4242 0 -1 4194628 3 0 0 0", false},
      {"4243 (QThread) S 1 4242 4242 0 -1 4 3 0 0 0", false},
      {"4242 (qelvo_gui) Z 1 4242 4242 0 -1 4227084 100 0 0 0", false},
      {"4242 (qelvo_gui) X 1 4242 4242 0 -1 4194304 100 0 0 0", false},
      // A name holding blanks and ") ": the fields are counted from its last ')'.
      {"4242 (a) R 1 (b) S 1 4242 4242 0 -1 4194564 100", false},
      {"4242 (a) Z (b) R 1 4242 4242 0 -1 4194304 100", true},
      // Lines that cannot be read leave the thread running.
      {"4242 (qelvo_gui) R 1 4242 4242", true},
      {"4242 (qelvo_gui) R 1 4242 4242 0 -1 x", true},
      {"4242 (qelvo_gui", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ryn::thread_stat_line_runs(c.line), c.runs) << c.line;
  // This test's own thread, read as process_is_alive reads it.
  const std::string own = qelvo_test::read_all("/proc/self/task/" + std::to_string(::gettid()) + "/stat");
  EXPECT_TRUE(ryn::thread_stat_line_runs(own)) << own;
}

// A store's save never writes through a link at its name: the new file takes the link's place, and
// the file the link points to (outside the store's folder) keeps its bytes, its inode and its mode.
TEST(FileOps, AtomicWriteReplacesASymbolicLinkUnlessTold) {
  TempDir dir;
  fs::create_directories(dir.file("outside"));
  fs::create_directories(dir.file("store"));
  const std::string outside = dir.file("outside/queue.json");
  qelvo_test::write_all(outside, "theirs");
  ::chmod(outside.c_str(), 0600);
  struct stat before {};
  ASSERT_EQ(::stat(outside.c_str(), &before), 0);
  const std::string store = dir.file("store/queue.json");
  fs::create_symlink("../outside/queue.json", store);
  const auto r = ryn::atomic_write_file(store, "ours");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(fs::is_symlink(store));
  EXPECT_EQ(qelvo_test::read_all(store), "ours");
  struct stat after {};
  ASSERT_EQ(::stat(outside.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(qelvo_test::read_all(outside), "theirs");
  struct stat written {};
  ASSERT_EQ(::stat(store.c_str(), &written), 0);
  EXPECT_NE(written.st_mode & 0777, 0600u);  // not the mode of what the link pointed to
  EXPECT_EQ(count_temp_files(dir.file("outside")), 0);
  EXPECT_EQ(count_temp_files(dir.file("store")), 0);
  // A dangling link is replaced the same way: nothing is made where it points.
  fs::create_symlink("made.json", dir.file("store/dangling.json"));
  ASSERT_TRUE(ryn::atomic_write_file(dir.file("store/dangling.json"), "made").ok);
  EXPECT_FALSE(fs::is_symlink(dir.file("store/dangling.json")));
  EXPECT_FALSE(fs::exists(dir.file("store/made.json")));
}

TEST(FileOps, AtomicWriteThroughASymbolicLinkKeepsTheLink) {
  ryn::FileWriteOptions through;
  through.follow_symbolic_link = true;
  TempDir dir;
  fs::create_directories(dir.file("real"));
  fs::create_directories(dir.file("links"));
  const std::string real = dir.file("real/settings.json");
  qelvo_test::write_all(real, "old");
  ::chmod(real.c_str(), 0640);
  const std::string relative_link = dir.file("links/settings.json");
  fs::create_symlink("../real/settings.json", relative_link);
  const std::string chained = dir.file("chained.json");
  fs::create_symlink(relative_link, chained);  // a link to a link, absolute

  for (const std::string& link : {relative_link, chained}) {
    const std::string text = "through " + link;
    const auto r = ryn::atomic_write_file(link, text, through);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.path, link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(qelvo_test::read_all(real), text);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  EXPECT_EQ(fs::read_symlink(relative_link), fs::path("../real/settings.json"));
  // The temporary lived beside the real file; nothing is left in either folder.
  EXPECT_EQ(count_temp_files(dir.file("real")), 0);
  EXPECT_EQ(count_temp_files(dir.file("links")), 0);
  // A dangling link gets its file created where it points.
  fs::create_symlink("made.json", dir.file("real/dangling.json"));
  ASSERT_TRUE(ryn::atomic_write_file(dir.file("real/dangling.json"), "made", through).ok);
  EXPECT_TRUE(fs::is_symlink(dir.file("real/dangling.json")));
  EXPECT_EQ(qelvo_test::read_all(dir.file("real/made.json")), "made");
}

TEST(FileOps, ErrorNames) {
  EXPECT_STREQ(ryn::file_op_error_name(ryn::FileOpError::none), "none");
  EXPECT_STREQ(ryn::file_op_error_name(ryn::FileOpError::busy), "busy");
  EXPECT_STREQ(ryn::file_op_error_name(ryn::FileOpError::unknown), "unknown");
  EXPECT_STREQ(ryn::file_op_error_name(static_cast<ryn::FileOpError>(99)), "unknown");
}

// The file-time count of every cache key: 100-ns ticks since 1601, never the file system's own
// clock. 2021-01-01 00:00:00.5 UTC is 1609459200.5 s after 1970.
TEST(FileTime, WriteTimeIsTheFileTimeCount) {
  TempDir dir;
  const std::string file = dir.file("five.bin");
  std::ofstream(file, std::ios::binary) << "12345";
  const timespec times[2] = {{1609459200, 500000000}, {1609459200, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::uint64_t size = 0;
  std::int64_t ticks = 0;
  ASSERT_TRUE(ryn::file_size_and_write_time(file, size, ticks));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(ticks, 1609459200LL * 10000000LL + 5000000LL + 116444736000000000LL);

  size = 7;
  ticks = 9;
  EXPECT_FALSE(ryn::file_size_and_write_time(dir.file("missing.bin"), size, ticks));
  EXPECT_FALSE(ryn::file_size_and_write_time("", size, ticks));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(ticks, 9);
}

}  // namespace
