/*
 * Follows diagnostics from a program's start through a crash, kill, signal or hang to the report
 * files left for upload. Whole runs happen in forked children below a temporary folder, and the
 * parent then reads what they left: checkpoints in session_state, crash records, and JSON reports
 * in pending_reports. Session recovery, the hang watchdog and manual reports are called in the
 * test process itself. Those tests store the diagnostics folders globally and clear them at the
 * end, because later forked children inherit the process's state.
 */
#include "core/diagnostics_lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics_common.h"
#include "core/diagnostics_crash.h"
#include "core/diagnostics_previous.h"
#include "core/diagnostics_queue.h"
#include "core/diagnostics_session.h"
#include "core/diagnostics_watchdog.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/termination_cleanup.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ryn {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The segmentation fault test needs this: a sanitizer's own signal handler can turn a death by
// signal into an ordinary non-zero exit.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing folder gives an empty list, not an error, so an "empty" check also passes when the
// folder was never made. Sorted because directory order is unspecified. Temporary files that share
// the prefix are included; callers that need finished files filter by extension.
std::vector<fs::path> files_with_prefix(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A failed read is recorded but does not stop the test; the caller goes on with whatever document
// there is.
nlohmann::json read_doc(const fs::path& path) {
  nlohmann::json doc;
  EXPECT_EQ(read_json_file(path.string(), 1 << 22, doc).status, JsonReadStatus::ok) << path;
  return doc;
}

// Program start-ups run in forked children so that their crash handlers, log file and session
// never touch the test program itself. The child ends with _exit and never returns into
// GoogleTest.
class ProgramRuns : public ::testing::Test {
 protected:
  std::string app_data() const { return (dir_.path() / "appdata").string(); }
  // Only a path: no program is put there. Its parent folder is what matters, as the first choice
  // for the logs.
  std::string exe() const { return (dir_.path() / "bin" / "qelvo_gui").string(); }
  fs::path crash_dir() const { return dir_.path() / "appdata" / "QELVO" / "crashes"; }
  fs::path pending() const { return crash_dir() / "pending_reports"; }

  // Runs `body` after initialising and starting diagnostics in a child; returns the child's pid.
  template <class Body>
  pid_t spawn(Body body) {
    // The child starts as a copy of the test process. A body that returns ends it through
    // _exit(0), which runs no exit handlers or static destructors, so a body that wants an orderly
    // end has to call shutdown_diagnostics() itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The crash children's own reports (the sanitizer's, the terminate message) are noise here.
      const int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
      DiagnosticsOptions options;
      options.app_name = "QELVO GUI";
      options.log_base_name = "qelvo_gui";
      // Has to come before start_diagnostics(), which works with the folders and names set here.
      initialize_diagnostics_with(options, exe(), app_data());
      start_diagnostics();
      body();
      ::_exit(0);
    }
    return pid;
  }
  // Returns the raw wait status; read it with WIFEXITED, WIFSIGNALED and their partners, not as an
  // exit code.
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  // A start that only recovers earlier runs and shuts down cleanly.
  void next_start() {
    const int status = wait_for(spawn([] {
      // Drained before the shutdown, so reports queued by the recovery are on disk when the parent
      // looks for them.
      drain_diagnostics_uploader(15000);
      shutdown_diagnostics();
    }));
    // A failed ASSERT leaves only this helper; the calling test carries on and its later checks
    // run too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // GoogleTest builds a new fixture for each test, so no test sees another's sessions or reports.
  qelvo_test::TempDir dir_{"qelvo_diag_runs"};
};

TEST_F(ProgramRuns, SegmentationFaultLeavesARecordAndTheNextStartQueuesACrashReport) {
  const pid_t child = spawn([] { ::raise(SIGSEGV); });
  const int status = wait_for(child);
  // Our handler hands the signal on to the one before it. Plainly that is the default action and
  // the child dies of the signal; under AddressSanitizer without abort_on_error its handler ends
  // the child with exit code 1 instead. Either way the child must not end as a clean exit.
  ASSERT_TRUE(WIFSIGNALED(status) || (kAddressSanitizer && WIFEXITED(status) &&
                                      WEXITSTATUS(status) != 0))
      << status;
  // The crashed run writes only this plain text record, named by its pid; turning it into a JSON
  // report is left to the next start.
  const fs::path record =
      crash_dir() / ("qelvo_gui_crash_pid" + std::to_string(child) + ".crashrecord");
  ASSERT_TRUE(fs::exists(record));
  const std::string text = qelvo_test::read_all(record);
  // The newline in the searched text pins the end of the value as well as its beginning.
  EXPECT_NE(text.find("signal_name=SIGSEGV\n"), std::string::npos);
  EXPECT_NE(text.find("reason=Fatal signal SIGSEGV\n"), std::string::npos);
  EXPECT_NE(text.find("app_name=QELVO GUI\n"), std::string::npos);
  // Only the folder is matched, as the session file's full name is not known here.
  EXPECT_NE(text.find("session_file=" + (crash_dir() / "session_state").string()),
            std::string::npos);
  EXPECT_NE(text.find("=== backtrace ===\n"), std::string::npos);

  // The recovering start consumes the record: a JSON report goes to pending_reports, a .txt stays
  // in the crash folder, and the .crashrecord is gone.
  next_start();
  EXPECT_FALSE(fs::exists(record));
  const auto crashes = files_with_prefix(pending(), "qelvo_crash_");
  ASSERT_EQ(crashes.size(), 1u);
  const nlohmann::json report = read_doc(crashes[0]);
  EXPECT_EQ(report["kind"], "crash");
  EXPECT_EQ(report["reason"], "Fatal signal SIGSEGV");
  // Values under "details" are strings, so this is the text "false" and not a boolean.
  EXPECT_EQ(report["details"]["dump_written"], "false");
  EXPECT_NE(report["report_text"].get<std::string>().find("signal_name=SIGSEGV"),
            std::string::npos);
  // The crashed session was marked as captured, so it gives no unexpected-exit report too.
  EXPECT_TRUE(files_with_prefix(pending(), "qelvo_unexpected_exit_").empty());
  EXPECT_TRUE(files_with_prefix(crash_dir() / "session_state", "active_").empty());
  const auto texts = files_with_prefix(crash_dir(), "qelvo_gui_crash_");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].extension(), ".txt");
}

TEST_F(ProgramRuns, TerminateReasonReachesTheCrashRecord) {
  // An exception that leaves a thread's function calls std::terminate, so join() never returns and
  // the child aborts.
  const pid_t child =
      spawn([] { std::thread([] { throw std::runtime_error("worker failed"); }).join(); });
  ASSERT_TRUE(WIFSIGNALED(wait_for(child)));
  const fs::path record =
      crash_dir() / ("qelvo_gui_crash_pid" + std::to_string(child) + ".crashrecord");
  const std::string text = qelvo_test::read_all(record);
  // The record is written for SIGABRT, yet its reason must be the exception's message, which says
  // more than the signal's name.
  EXPECT_NE(text.find("reason=std::terminate: worker failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("signal_name=SIGABRT\n"), std::string::npos);
}

TEST_F(ProgramRuns, KilledProcessBecomesAnUnexpectedExitReport) {
  const pid_t child = spawn([] {
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
  });
  const fs::path sessions = crash_dir() / "session_state";
  const std::string prefix = "active_" + std::to_string(child) + "_";
  // The first checkpoint is complete once the file has its final name (its temporary name has
  // the same beginning).
  const auto checkpoint_written = [&] {
    const auto files = files_with_prefix(sessions, prefix);
    return std::any_of(files.begin(), files.end(),
                       [](const fs::path& p) { return p.extension() == ".json"; });
  };
  // Killing earlier could leave no checkpoint, and then the next start would have nothing to
  // report.
  ASSERT_TRUE(qelvo_test::wait_until(checkpoint_written));
  ::kill(child, SIGKILL);
  // SIGKILL cannot be caught, so no crash record exists; the checkpoint left behind is the only
  // evidence.
  ASSERT_TRUE(WIFSIGNALED(wait_for(child)));

  next_start();
  EXPECT_TRUE(files_with_prefix(sessions, prefix).empty());
  const auto reports = files_with_prefix(pending(), "qelvo_unexpected_exit_");
  ASSERT_EQ(reports.size(), 1u);
  const nlohmann::json report = read_doc(reports[0]);
  EXPECT_EQ(report["kind"], "unexpected_exit");
  // The machine has not restarted between the two runs, so the end is classed as abrupt within the
  // same boot.
  EXPECT_EQ(report["details"]["exit_evidence_class"], "abrupt_exit_same_host_boot");
  EXPECT_EQ(report["details"]["last_event"], "application_started");
  EXPECT_EQ(report["previous_session_forensics"]["classification"], "abrupt_exit_same_host_boot");
  EXPECT_EQ(report["privacy"]["last_session_forensics"], "bounded_sanitized_state_only");
  EXPECT_EQ(report["upload_contract"]["what_uploaded"].back(), "last_session_forensics");
  // The readable text version lies in the crash folder itself, beside the JSON one in
  // pending_reports.
  EXPECT_EQ(files_with_prefix(crash_dir(), "qelvo_unexpected_exit_").size(), 1u);
  EXPECT_TRUE(files_with_prefix(pending(), "qelvo_crash_").empty());
}

// A run that SIGTERM ends at once, without the orderly end or by a second signal after the one the
// orderly end took (the process ends by the signal), was asked to end: its log says so, at the
// local time (5 h 30 min east of UTC here), and the next start finds no unfinished session and
// files no report.
TEST_F(ProgramRuns, ASignalledEndIsLoggedAndIsNoCrash) {
  // Locals are destroyed in reverse order: the variable declared after this one restores TZ first,
  // and then this destructor makes the C library read it again.
  struct ZoneRead {
    ~ZoneRead() { ::tzset(); }  // after the zone below is set back
  } zone_read;
  // In this notation the sign is reversed: "-5:30" means five and a half hours ahead of UTC.
  const qelvo_test::ScopedEnv zone("TZ", std::string("QLV-5:30"));
  ::tzset();
  const auto local_seconds_of_day = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // 01:02:03 becomes 1 * 3600 + 2 * 60 + 3 = 3723.
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  };
  struct Case {
    const char* what;
    bool orderly;
    const char* line;
  };
  for (const Case c : {Case{"no orderly end", false, "[WARN ] QELVO received SIGTERM: it ends now."},
                       Case{"a second signal", true,
                            "[WARN ] QELVO received SIGTERM again while it was ending: it ends now."}}) {
    SCOPED_TRACE(c.what);
    // The child reports over this pipe: one byte when it is ready for a signal, and in the orderly
    // case another once it has taken the first one.
    int to_parent[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    const bool orderly = c.orderly;
    const int report = to_parent[1];
    const pid_t child = spawn([orderly, report] {
      const int fd = orderly ? enable_orderly_termination() : -1;
      (void)!::write(report, "r", 1);
      if (orderly) {
        pollfd watch{fd, POLLIN, 0};
        // The signal can interrupt poll() itself; the loop then polls again and finds the
        // descriptor readable.
        while (::poll(&watch, 1, 60000) < 0 && errno == EINTR) {
        }
        (void)!::write(report, "1", 1);  // the first signal was taken; the run goes on
      }
      for (;;) ::pause();
    });
    ::close(to_parent[1]);
    char c_read = 0;
    // The parent has closed its own write end, so a child that died early gives end of file here
    // instead of blocking the test.
    ASSERT_EQ(::read(to_parent[0], &c_read, 1), 1);
    const fs::path sessions = crash_dir() / "session_state";
    const std::string prefix = "active_" + std::to_string(child) + "_";
    // The checkpoint must exist before the signal; otherwise its absence afterwards would prove
    // nothing about the signalled end.
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      const auto files = files_with_prefix(sessions, prefix);
      return std::any_of(files.begin(), files.end(), [](const fs::path& p) { return p.extension() == ".json"; });
    }));
    ::kill(child, SIGTERM);
    if (c.orderly) {
      // The second SIGTERM waits for this byte, since two pending signals of the same kind merge
      // into one.
      ASSERT_EQ(::read(to_parent[0], &c_read, 1), 1);
      ::kill(child, SIGTERM);
    }
    ::close(to_parent[0]);
    const int status = wait_for(child);
    // Read after the child has ended, so it cannot lie before the time in the log line.
    const int ended_at = local_seconds_of_day();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(files_with_prefix(sessions, prefix).empty());

    std::size_t said = 0;
    // Searches the whole temporary folder, so the test does not depend on which log folder was
    // chosen.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.path().extension() != ".log") continue;
      std::istringstream lines(qelvo_test::read_all(entry.path()));
      for (std::string line; std::getline(lines, line);) {
        // "HH:MM:SS " before the level, as the logger's own lines.
        if (line.size() != 9 + std::strlen(c.line) || line.compare(9, std::string::npos, c.line) != 0) continue;
        // Counts whole-line matches: nine characters of time and then exactly the expected text,
        // so "it ends now" cannot match the longer "again" line.
        ++said;
        ASSERT_TRUE(line[2] == ':' && line[5] == ':' && line[8] == ' ') << line;
        const int at = std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60 + std::stoi(line.substr(6, 2));
        // Adding a day before the modulo covers midnight: written at 23:59:58 (86398) and seen at
        // 00:00:01 (1) gives (1 - 86398 + 86400) % 86400 = 3.
        const int behind = (ended_at - at + 86400) % 86400;  // the line comes before the end is seen
        // A line stamped in UTC would be 19800 seconds behind and fail here.
        EXPECT_LE(behind, 30) << line;
      }
    }
    EXPECT_EQ(said, 1u);
    next_start();
    EXPECT_TRUE(files_with_prefix(pending(), "qelvo_unexpected_exit_").empty());
    EXPECT_TRUE(files_with_prefix(pending(), "qelvo_crash_").empty());
    // Clears logs, sessions and reports, so the second case counts only its own.
    fs::remove_all(dir_.path() / "appdata");
    fs::remove_all(dir_.path() / "bin");
  }
}

TEST_F(ProgramRuns, WritableProgramFolderTakesTheLogs) {
  // Forked directly and not through spawn(), because the check needs the folders that initialising
  // returns. The result travels as the exit code: a failed assertion in the child would not reach
  // the parent's test result.
  const pid_t child = ::fork();
  if (child == 0) {
    DiagnosticsOptions options;
    const DiagnosticsFolders f = initialize_diagnostics_with(options, exe(), app_data());
    // Besides the chosen folders this checks that the file used to try out writing was removed,
    // and that the global folders agree with the returned ones.
    const bool ok =
        f.install_dir_logging && f.log_dir == (fs::path(exe()).parent_path() / "logs").string() &&
        f.crash_dir == crash_dir().string() && !fs::exists(fs::path(f.log_dir) / ".write_probe") &&
        diagnostics_folders().crash_dir == f.crash_dir;
    ::_exit(ok ? 0 : 1);
  }
  const int status = wait_for(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A program folder that cannot take a "logs" folder (as an installed, read-only one): the logs
// go to the configuration folder's "logs" and the log file is written there.
TEST_F(ProgramRuns, UnwritableProgramFolderSendsTheLogsToTheConfigurationFolder) {
  fs::create_directories(fs::path(exe()).parent_path());
  // A plain file in the folder's place makes creating "logs" fail for root as well, whom
  // permission bits would not stop.
  std::ofstream(fs::path(exe()).parent_path() / "logs") << "not a folder";
  const pid_t child = ::fork();
  if (child == 0) {
    DiagnosticsOptions options;
    options.log_base_name = "qelvo_gui";
    const DiagnosticsFolders f = initialize_diagnostics_with(options, exe(), app_data());
    // Gives the log file some content, so the size check below proves that logging really reaches
    // the fallback folder.
    Logger::instance().log(LogLevel::INFO, "kept");
    const fs::path logs = fs::path(app_data()) / "QELVO" / "logs";
    bool written = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) {
      written = written || entry.file_size() > 0;
    }
    const bool ok = !f.install_dir_logging && f.log_dir == logs.string() && written &&
                    fs::path(f.log_path).parent_path() == logs;
    ::_exit(ok ? 0 : 1);
  }
  const int status = wait_for(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Earlier runs' session files, examined in-process against a private crash folder.
class PreviousSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only crash_dir is set; the other folders stay empty. TearDown clears them again for tests
    // outside this fixture.
    DiagnosticsFolders folders;
    folders.crash_dir = dir_.path().string();
    store_diagnostics_folders(folders);
    fs::create_directories(sessions());
  }
  void TearDown() override { store_diagnostics_folders({}); }

  fs::path sessions() const { return dir_.path() / "session_state"; }
  void write(const std::string& name, const nlohmann::json& doc) const {
    std::ofstream(sessions() / name) << doc.dump(2);
  }
  // A session that recovery must report: pid 0 never counts as a live process, and "active" says
  // that it did not end cleanly.
  static nlohmann::json dead_session(int n) {
    return {{"session_id", "session_" + std::to_string(n)},
            {"pid", 0},
            {"termination_state", "active"},
            {"host_monotonic_ms", 5},
            {"breadcrumbs", nlohmann::json::array()}};
  }

  qelvo_test::TempDir dir_{"qelvo_diag_prev"};
};

TEST_F(PreviousSessions, ScanClassifiesClaimsAndKeepsLiveOwners) {
  // A clean shutdown needs no report; its file is simply removed.
  write("active_1_clean.json", {{"termination_state", "clean_shutdown"}, {"pid", 1}});
  // Without a termination state the session counts as unfinished.
  write("active_2_nostate.json", {{"pid", 0}});
  // Pid and identity both match this running process, so the file belongs to a live owner and
  // stays untouched.
  write("active_3_live.json",
        {{"pid", ::getpid()}, {"process_identity", current_process_identity()}});
  // The pid is alive but the identity differs: the number was given to a new process, and the
  // session's owner is gone.
  write("active_4_reused.json", {{"pid", ::getpid()}, {"process_identity", "other-boot:1"}});
  // A string where a boolean belongs: the file is valid JSON, but is set aside like a broken one
  // instead of being reported.
  write("active_5_bad_type.json",
        {{"pid", 0}, {"ui_heartbeat", {{"watchdog_reported_stall", "yes"}}}});
  // The extension is matched with its case, so this otherwise reportable session is left alone.
  write("active_6_upper.JSON", dead_session(6));
  std::ofstream(sessions() / "active_7_broken.json") << "{not json";

  EXPECT_EQ(recover_unfinished_sessions(dir_.path().string()), 2);  // nostate and reused
  // A file is renamed with the recovering process's pid before it is examined; one that cannot be
  // used keeps that name with ".invalid" added.
  const std::string claim = ".recovering." + std::to_string(::getpid());
  EXPECT_FALSE(fs::exists(sessions() / "active_1_clean.json"));
  EXPECT_FALSE(fs::exists(sessions() / "active_2_nostate.json"));
  EXPECT_TRUE(fs::exists(sessions() / "active_3_live.json"));
  EXPECT_FALSE(fs::exists(sessions() / "active_4_reused.json"));
  EXPECT_TRUE(fs::exists(sessions() / ("active_5_bad_type.json" + claim + ".invalid")));
  EXPECT_TRUE(fs::exists(sessions() / "active_6_upper.JSON"));
  EXPECT_TRUE(fs::exists(sessions() / ("active_7_broken.json" + claim + ".invalid")));
  EXPECT_EQ(files_with_prefix(dir_.path() / "pending_reports", "qelvo_unexpected_exit_").size(),
            2u);
}

// A checkpoint's temporary left by a writer killed while it wrote goes at the next start; one of a
// writer that still runs, and files of other names, stay.
TEST_F(PreviousSessions, TemporariesOfWritersThatEndedGoAndOthersStay) {
  // A child that has ended and been reaped gives a real pid that no longer has a process.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string live = std::to_string(::getpid());
  const std::vector<std::string> gone = {"active_" + dead + "_session_a.json.tmp." + dead};
  // Each name misses one condition: the writer still runs, the prefix is not "active_", or the pid
  // is followed by another character.
  const std::vector<std::string> kept = {"active_" + live + "_session_b.json.tmp." + live,
                                         "other_" + dead + ".json.tmp." + dead,
                                         "active_" + dead + "_session_c.json.tmp." + dead + "x"};
  for (const std::string& name : gone) std::ofstream(sessions() / name) << "{";
  for (const std::string& name : kept) std::ofstream(sessions() / name) << "{";
  // The name fits, but a folder is no writer's temporary and has to survive.
  fs::create_directory(sessions() / ("active_" + dead + "_folder.json.tmp." + dead));

  recover_unfinished_sessions(dir_.path().string());
  for (const std::string& name : gone) EXPECT_FALSE(fs::exists(sessions() / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(sessions() / name)) << name;
  EXPECT_TRUE(fs::is_directory(sessions() / ("active_" + dead + "_folder.json.tmp." + dead)));
}

TEST_F(PreviousSessions, TenReportsPerStart) {
  for (int i = 0; i < 11; ++i)
    write("active_" + std::to_string(100 + i) + ".json", dead_session(i));
  // Of eleven sessions ten are reported; the last one stays for the next start, and the third call
  // finds none.
  EXPECT_EQ(recover_unfinished_sessions(dir_.path().string()), 10);
  EXPECT_EQ(recover_unfinished_sessions(dir_.path().string()), 1);
  EXPECT_EQ(recover_unfinished_sessions(dir_.path().string()), 0);
}

TEST_F(PreviousSessions, LinkedSessionFolderIsIgnored) {
  qelvo_test::TempDir elsewhere("qelvo_diag_elsewhere");
  // Works because the folder is still empty; the link then takes its place.
  fs::remove(sessions());
  fs::create_directory_symlink(elsewhere.path(), sessions());
  std::ofstream(elsewhere.path() / "active_1.json") << dead_session(1).dump();
  // A linked folder is not followed: the session behind it is neither reported nor renamed.
  EXPECT_EQ(recover_unfinished_sessions(dir_.path().string()), 0);
  EXPECT_TRUE(fs::exists(elsewhere.path() / "active_1.json"));
}

TEST(PreviousProcess, Liveness) {
  EXPECT_FALSE(is_previous_process_alive(0, ""));
  // 4294967296 is 2^32, which would become 0 if cut to 32 bits; a pid out of range must count as
  // dead.
  EXPECT_FALSE(is_previous_process_alive(4294967296ull, ""));
  // With no identity recorded, the pid alone decides.
  EXPECT_TRUE(is_previous_process_alive(static_cast<std::uint64_t>(::getpid()), ""));
  EXPECT_TRUE(is_previous_process_alive(static_cast<std::uint64_t>(::getpid()),
                                        current_process_identity()));
  EXPECT_FALSE(is_previous_process_alive(static_cast<std::uint64_t>(::getpid()), "x:1"));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(is_previous_process_alive(static_cast<std::uint64_t>(child), ""));
}

// Atomic because the watchdog's thread reads the time while the test moves it forward.
std::atomic<std::uint64_t> g_steady{1000000};
std::uint64_t fake_steady() { return g_steady.load(); }

// The stall limit is checked by the test's own calls (the watchdog's thread waits a day between
// checks), so a limit that moved shows at once; then the thread itself reports a stall.
TEST(HangWatchdog, AStalledHeartbeatGivesExactlyOneHangReport) {
  qelvo_test::TempDir dir("qelvo_diag_hang");
  DiagnosticsFolders folders;
  folders.crash_dir = dir.path().string();
  store_diagnostics_folders(folders);
  set_diagnostics_clocks_for_testing(fake_steady, nullptr);
  // Set before the watchdog starts, so its thread already waits the long interval and makes no
  // check of its own between the calls below.
  set_hang_watchdog_interval_for_testing(86400000);
  open_diagnostics_session();
  start_hang_watchdog();
  const fs::path pending = dir.path() / "pending_reports";
  // Complete reports only: the writer's temporary file has the same beginning.
  const auto hang_reports = [&] {
    const auto files = files_with_prefix(pending, "qelvo_hang_");
    return static_cast<std::size_t>(std::count_if(
        files.begin(), files.end(), [](const fs::path& p) { return p.extension() == ".json"; }));
  };

  // A failed assertion leaves the lambda only: the watchdog and the clocks are restored below.
  [&] {
    // The heartbeat is now 44999 ms old, one short of the limit.
    g_steady += 44999;
    EXPECT_FALSE(hang_watchdog_check());
    g_steady += 1;  // 45000 ms: a stall
    ASSERT_TRUE(hang_watchdog_check()) << "a heartbeat 45000 ms old is no stall";
    // The report is written apart from the check that found the stall, so it has to be waited for.
    EXPECT_TRUE(qelvo_test::wait_until([&] { return hang_reports() != 0; }));
    g_steady += 60000;  // still stalled: no second report
    // True is returned only when a stall is first found; the flag for a reported stall holds back
    // repeats until a new beat.
    EXPECT_FALSE(hang_watchdog_check());
    EXPECT_EQ(hang_reports(), 1u);
    EXPECT_TRUE(diagnostics_heartbeat_state().watchdog_reported_stall.load());
    const nlohmann::json report = read_doc(files_with_prefix(pending, "qelvo_hang_")[0]);
    EXPECT_EQ(report["reason"], "UI heartbeat stalled for 45000 ms");
    EXPECT_EQ(report["details"]["stalled_ms"], "45000");
    EXPECT_EQ(build_session_document()["breadcrumbs"].back()["event"], "ui_heartbeat_stalled");
    EXPECT_EQ(files_with_prefix(dir.path(), "qelvo_gui_hang_").size(), 1u);

    // The beat takes the fake time, now 1000000 + 45000 + 60000 = 1105000, as its new starting
    // point.
    diagnostics_ui_heartbeat();  // a fresh beat clears the stall
    EXPECT_FALSE(hang_watchdog_check());
    EXPECT_FALSE(diagnostics_heartbeat_state().watchdog_reported_stall.load());
    // The watchdog's thread makes the checks in the program: a new stall is reported again.
    stop_hang_watchdog();
    set_hang_watchdog_interval_for_testing(5);
    start_hang_watchdog();
    // 50000 ms without a beat is past the 45000 limit, and the thread finds it at one of its
    // checks, 5 ms apart.
    g_steady += 50000;
    EXPECT_TRUE(qelvo_test::wait_until([&] { return hang_reports() >= 2; }));
    EXPECT_EQ(hang_reports(), 2u);
  }();

  // The thread is stopped first, so no check runs while the session, clocks and folders are taken
  // away.
  stop_hang_watchdog();
  EXPECT_FALSE(diagnostics_heartbeat_state().watchdog_running.load());
  diagnostics_heartbeat_state().watchdog_reported_stall = false;  // later forked runs inherit it
  // Pending reports are finished while their folder is still set and still exists.
  drain_diagnostics_uploader(15000);
  finish_diagnostics_session();
  set_hang_watchdog_interval_for_testing(0);
  set_diagnostics_clocks_for_testing(nullptr, nullptr);
  store_diagnostics_folders({});
}

TEST(SessionStateText, RendersPresentMembersOnly) {
  std::ostringstream out;
  // The missing uptime prints as 0 and the missing heartbeat section is left out. Spaces in names
  // and values become underscores and a path is redacted. Members that are not strings ("n",
  // "num") and a step that is not an object are skipped.
  write_session_state_text(out, {{"checkpoint_sequence", 3},
                                 {"runtime_state", {{"a b", "/home/jane/x"}, {"n", 5}}},
                                 {"breadcrumbs",
                                  {{{"sequence", 2},
                                    {"time_local", "t"},
                                    {"event", "e v"},
                                    {"details", {{"k", "v"}, {"num", 1}}}},
                                   "skipped"}}});
  EXPECT_EQ(out.str(),
            "checkpoint_sequence=3\nprocess_uptime_ms=0\n\n=== last known runtime state "
            "===\na_b=[redacted-path]\n"
            "\n=== recent structured steps ===\nstep=2 time=t event=e_v k=v\n");
  // A count of another kind, or one no count can hold, is a document of the wrong shape: never
  // cast (1e300 was an undefined conversion, -1 printed as 18446744073709551615).
  for (const nlohmann::json& bad_document :
       {nlohmann::json{{"checkpoint_sequence", "x"}}, nlohmann::json{{"checkpoint_sequence", 1e300}},
        nlohmann::json{{"process_uptime_ms", -1}}, nlohmann::json{{"ui_heartbeat", {{"age_ms", -2.5}}}},
        nlohmann::json{{"breadcrumbs", {{{"sequence", 1e20}}}}}}) {
    SCOPED_TRACE(bad_document.dump());
    std::ostringstream bad;
    EXPECT_THROW(write_session_state_text(bad, bad_document), nlohmann::json::type_error);
  }
}

TEST(ManualSupportReport, NeedsACrashFolderAndQueuesWithTheApprovedTail) {
  store_diagnostics_folders({});
  ManualSupportReportResult result = create_manual_support_report();
  // Without a crash folder there is nowhere to queue a report, so the call fails with a message
  // instead of throwing.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Diagnostics directory is unavailable");

  qelvo_test::TempDir dir("qelvo_diag_manual");
  DiagnosticsFolders folders;
  folders.crash_dir = dir.path().string();
  store_diagnostics_folders(folders);
  result = create_manual_support_report();
  // Creating the report only queues it; the file can be looked for after the drain.
  drain_diagnostics_uploader(15000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.client_report_id.rfind("manual_support_", 0), 0u);
  const auto reports = files_with_prefix(dir.path() / "pending_reports", "qelvo_manual_support_");
  ASSERT_EQ(reports.size(), 1u);
  const nlohmann::json report = read_doc(reports[0]);
  EXPECT_EQ(report["client_report_id"], result.client_report_id);
  EXPECT_EQ(report["privacy"]["report_text_policy"], "user_approved_redacted_log_tail");
  EXPECT_NE(report["report_text"].get<std::string>().find("=== recent log tail ==="),
            std::string::npos);
  store_diagnostics_folders({});
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

TEST(ProgramDiagnosticsScope, CleanRunLeavesNoSessionAndNoReport) {
  qelvo_test::TempDir dir("qelvo_diag_scope");
  const std::string exe = (dir.path() / "bin" / "qelvo_gui").string();
  const std::string app_data = (dir.path() / "appdata").string();
  const fs::path crashes = dir.path() / "appdata" / "QELVO" / "crashes";
  // The second run would report anything the first had left unfinished, so both must end cleanly
  // for the checks after the loop to hold.
  for (int run = 0; run < 2; ++run) {
    const pid_t child = ::fork();
    if (child == 0) {
      bool ok = false;
      {
        ScopedProgramDiagnostics diagnostics("QELVO GUI", "qelvo_gui", exe, app_data);
        // Evaluated while the scope is open: a session file exists, the watchdog runs and the
        // latest step is the one that marks the services as started.
        ok = !files_with_prefix(crashes / "session_state", "active_").empty() &&
             diagnostics_heartbeat_state().watchdog_running.load() &&
             breadcrumbs_json().back()["event"] == "diagnostics_services_started";
      }
      // Leaving the scope must have stopped the watchdog.
      ok = ok && !diagnostics_heartbeat_state().watchdog_running.load();
      Logger::instance().flush();  // _exit skips the stream's own flush
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;
  }
  EXPECT_TRUE(files_with_prefix(crashes / "session_state", "active_").empty());
  EXPECT_TRUE(files_with_prefix(crashes / "pending_reports", "qelvo_").empty());
  const auto logs = files_with_prefix(dir.path() / "bin" / "logs", "qelvo_gui_");
  // Both runs share one log file.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(qelvo_test::read_all(logs[0]).find("Diagnostics initialized: log='"),
            std::string::npos);
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

TEST_F(PreviousSessions, WrongMemberTypesInTheTextAreSetAsideToo) {
  // Valid JSON with a usable pid, but the start time is a number where the report's text needs a
  // string, so the fault appears only while the text is built.
  write("active_1.json", {{"pid", 0}, {"started_at_local", 5}});
  write("active_2.json", dead_session(2));
  // The unusable file does not stop the scan: the good session after it is still reported.
  EXPECT_EQ(recover_unfinished_sessions(dir_.path().string()), 1);
  EXPECT_TRUE(fs::exists(sessions() /
                         ("active_1.json.recovering." + std::to_string(::getpid()) + ".invalid")));
  // Neither file is picked up again, so a session set aside is not tried at each start.
  EXPECT_EQ(recover_unfinished_sessions(dir_.path().string()), 0);
}

}  // namespace
}  // namespace ryn
