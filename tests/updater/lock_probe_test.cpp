/*
 * Checks how a locked update target is traced to the processes that run it, and how the finding is
 * put into words. The first test starts real processes from copied binaries, waits until /proc
 * shows them and probes their files. The second feeds hand-built results and a hand-built parent
 * map to the functions that classify and describe. Both turn on the same split: owners inside the
 * main program's process tree against owners outside it.
 */
#include "updater/lock_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;

// Processes the test starts and ends itself.
class StandIns {
 public:
  ~StandIns() {
    // Each stand-in leads its own process group, so a shell's background child ends with it
    // (an orphan would keep the test's output pipe open for its whole sleep).
    for (const pid_t pid : pids_) {
      ::kill(-pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait comes to an end. It also reaps the leader,
      // which would otherwise stay a zombie of the test process.
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  // Starts argv_text[0] in a process group of its own and returns its pid. posix_spawn does not
  // search PATH, so the first element must be a usable path. The destructor ends and reaps the
  // process; callers leave that to it.
  pid_t start(const std::vector<std::string>& argv_text) {
    // posix_spawn wants writable char pointers, hence the copy. It is complete before the first
    // pointer is taken, so no reallocation can leave argv dangling.
    std::vector<std::string> args = argv_text;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child's own pid its group id, which is what lets the destructor address
    // the group as -pid. The attribute has no effect without the flag set next.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ), 0) << argv_text[0];
    posix_spawnattr_destroy(&attr);
    pids_.push_back(pid);
    return pid;
  }

 private:
  std::vector<pid_t> pids_;
};

// A process that has ended or cannot be read gives an empty path through ec instead of an
// exception, so a polling caller can simply try again.
fs::path exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

// A copy of a shell named qelvo_gui runs from the installation and starts a child from another
// file of it; an unrelated process runs a third file.
TEST(LockProbe, OwnersAreFoundByTheFileTheyRun) {
  qelvo_test::TempDir home{"qelvo_lock_probe"};
  const fs::path install = home.path() / "install";
  fs::create_directories(install);
  // Copies under new names give each process an exe link that points into the installation, which
  // is what the probe is asked about.
  fs::copy_file("/bin/sh", install / "qelvo_gui");
  fs::copy_file("/bin/sleep", install / "helper");
  fs::copy_file("/bin/sleep", install / "other_tool");
  write_file(install / "notes.txt", "not running");

  StandIns processes;
  // `& wait` keeps the shell alive as the helper's parent. A shell given one plain command may
  // replace itself with it, and then no process would run qelvo_gui any more.
  const pid_t main = processes.start(
      {(install / "qelvo_gui").string(), "-c", "'" + (install / "helper").string() + "' 600 & wait"});
  const pid_t other = processes.start({(install / "other_tool").string(), "600"});
  pid_t child = 0;
  // The shell needs time to start the helper. A freshly forked child still shows the shell's own
  // file, so the parent pid alone is not enough to pick it, and probing that early could find two
  // owners of qelvo_gui. The wait ends once all three exe links are as expected.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    const auto parents = build_parent_pid_map();
    for (const auto& [pid, parent] : parents) {
      if (parent == static_cast<std::uint32_t>(main) &&
          exe_of(static_cast<pid_t>(pid)) == install / "helper") {
        child = static_cast<pid_t>(pid);
      }
    }
    return child != 0 && exe_of(other) == install / "other_tool" && exe_of(main) == install / "qelvo_gui";
  }));

  LockProbeResult r;
  std::string error;
  // A target that does not exist and a file that no process runs both count as unlocked.
  EXPECT_TRUE(probe_target_lock((install / "missing").string(), main, r, &error));
  EXPECT_EQ(r.reason, "ok");
  EXPECT_TRUE(probe_target_lock((install / "notes.txt").string(), main, r, &error));
  EXPECT_EQ(r.reason, "ok");

  EXPECT_FALSE(probe_target_lock((install / "qelvo_gui").string(), main, r, &error));
  EXPECT_EQ(error, "Lock probe failed for '" + (install / "qelvo_gui").string() + "'");
  EXPECT_EQ(r.reason, "main_process_tree_still_alive");
  EXPECT_EQ(r.error_code, static_cast<std::uint32_t>(EBUSY));
  // The helper belongs to the same tree but is not listed: ownership goes by the file a process
  // runs, and the tree merely sets main_tree.
  ASSERT_EQ(r.owners.size(), 1u);
  EXPECT_EQ(r.owners[0].pid, static_cast<std::uint32_t>(main));
  EXPECT_EQ(r.owners[0].name, "qelvo_gui");
  EXPECT_TRUE(r.owners[0].main_tree);
  EXPECT_FALSE(r.owners[0].is_service);

  // r still holds the previous owner, so a size of 1 also shows that a probe replaces the old
  // list.
  EXPECT_FALSE(probe_target_lock((install / "helper").string(), main, r, &error));
  EXPECT_EQ(r.reason, "main_process_tree_still_alive");
  ASSERT_EQ(r.owners.size(), 1u);
  EXPECT_EQ(r.owners[0].pid, static_cast<std::uint32_t>(child));
  EXPECT_TRUE(r.owners[0].main_tree);

  // The test itself started this process, so it is a sibling of the main program and not a
  // descendant.
  EXPECT_FALSE(probe_target_lock((install / "other_tool").string(), main, r, &error));
  EXPECT_EQ(r.reason, "external_process_lock");
  ASSERT_EQ(r.owners.size(), 1u);
  EXPECT_FALSE(r.owners[0].main_tree);
  EXPECT_EQ(describe_lock_probe_failure((install / "other_tool").string(), r, 12),
            "pre-apply lock probe failed: target='" + (install / "other_tool").string() +
                "', reason=external_process_lock, code=" + std::to_string(EBUSY) + ", message='" +
                r.message + "', attempts=12, owners=[pid=" + std::to_string(other) +
                ",name='other_tool']");

  // Without a main program nothing is its tree.
  EXPECT_FALSE(probe_target_lock((install / "qelvo_gui").string(), 0, r, &error));
  EXPECT_EQ(r.reason, "external_process_lock");
}

TEST(LockProbe, ReasonsAndOwnerTexts) {
  EXPECT_EQ(describe_lock_owner({}), "none");
  // An empty name is left out, main_tree is printed when true, and owners are joined by "; ".
  EXPECT_EQ(describe_lock_owner({{7, "qelvo_gui", false, "", true}, {9, "", false, "", false}}),
            "pid=7,name='qelvo_gui',main_tree=true; pid=9");
  struct Case {
    int code;
    bool owner, main;
    const char* reason;
  };
  // A missing path wins over owners: ENOENT with an owner in the main tree is still missing_path.
  // For EBUSY the owners decide between main tree, external and unknown.
  for (const Case& c : {Case{ENOENT, true, true, "missing_path"}, Case{ENOTDIR, false, false, "missing_path"},
                        Case{EBUSY, true, true, "main_process_tree_still_alive"},
                        Case{EBUSY, true, false, "external_process_lock"},
                        Case{EACCES, false, false, "permission_issue"}, Case{EPERM, false, false, "permission_issue"},
                        Case{EBUSY, false, false, "unknown_lock_owner"}, Case{EIO, false, false, "filesystem_error"}}) {
    LockProbeResult r;
    r.ok = false;
    r.error_code = static_cast<std::uint32_t>(c.code);
    if (c.owner) r.owners.push_back({5, "x", false, "", c.main});
    EXPECT_EQ(lock_failure_reason(r), c.reason) << c.code;
  }
  LockProbeResult failed_query;
  failed_query.ok = false;
  failed_query.reason = "unknown_lock_owner";
  failed_query.error_code = EBUSY;
  failed_query.owner_query_error = "no /proc";
  // One attempt, no message and no owners leave those parts out of the text, while the failed
  // owner query is reported.
  EXPECT_EQ(describe_lock_probe_failure("/opt/q", failed_query, 1),
            "pre-apply lock probe failed: target='/opt/q', reason=unknown_lock_owner, code=" +
                std::to_string(EBUSY) + ", owner_query='no /proc'");
  // From 12 the walk goes to 11 and then 10, the main program. Pid 20 is its own parent, so the
  // walk has to stop at such a loop. Main pid 0 matches nothing, and 99 has no entry to start
  // from.
  const std::map<std::uint32_t, std::uint32_t> parents = {{10, 1}, {11, 10}, {12, 11}, {20, 20}};
  EXPECT_TRUE(in_main_tree(12, 10, parents));
  EXPECT_FALSE(in_main_tree(20, 10, parents));
  EXPECT_FALSE(in_main_tree(12, 0, parents));
  EXPECT_FALSE(in_main_tree(99, 10, parents));
}

}  // namespace
