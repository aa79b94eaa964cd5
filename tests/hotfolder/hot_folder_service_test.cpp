// The hot-folder service: its worker loop with the sleep and thread seams, the readiness test on
// Linux, the journal operations, the checked source deletion and the free functions.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lock_file.h"
#include "core/platform_paths.h"
#include "hotfolder/hot_folder_lock.h"
#include "hotfolder/hot_folder_service.h"
#include "input/import/import_cache.h"
#include "input/import/import_cache_prune.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/without_dac_override.h"

namespace {

namespace fs = std::filesystem;
using ryn::HotFolderReadyFile;
using ryn::HotFolderService;
using ryn::HotFolderServiceStatus;
using ryn::HotFolderSettings;
using qelvo_test::wait_until;

// The stream is a temporary, so it is flushed and closed at the end of this statement. When the
// helper returns the bytes are in the file and no write descriptor stays open, which matters
// because the readiness test looks for a file still held open for writing.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the access and the modification time to the same whole second. A fatal assertion in a
// helper like this one ends the helper alone; the calling test goes on and is marked as failed.
void set_mtime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Collects what the worker hands over, in order.
struct Recorder {
  // Guards `calls`: the service's worker thread adds to it while the test thread looks into it.
  std::mutex mutex;
  std::vector<std::string> calls;  // "log:", "event:", "ready:", "missing:" + text
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  // Compares the whole string, so a test has to spell out the prefix and the exact message, path
  // included.
  bool has(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // Returns a copy made under the lock, so a caller can walk or slice it while the worker goes on
  // adding.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // The lambdas keep a pointer to this recorder. It has to outlive the service that gets them,
  // which is why tests declare their recorders before their services: locals are destroyed in
  // reverse order.
  ryn::HotFolderServiceCallbacks callbacks() {
    ryn::HotFolderServiceCallbacks c;
    c.on_log_line = [this](const std::string& line) { add("log:" + line); };
    c.on_event = [this](const ryn::HotFolderEvent& e) { add("event:" + e.message); };
    c.on_ready_file = [this](const HotFolderReadyFile& f) { add("ready:" + f.path); };
    c.on_missing_source = [this](const ryn::HotFolderMissingSource& m) {
      add("missing:" + m.normalized_path);
    };
    return c;
  }
};

// Passes counted through the clock probe, with the sleep steps at each pass's start.
struct PassLog {
  std::mutex mutex;
  // Entry i is the number of sleep steps taken before pass i began, so the difference of two
  // neighbours is the length of the wait between those passes in steps, whatever the machine's
  // speed. Guarded by `mutex`; `steps` is atomic instead, as the sleep step raises it without the
  // lock.
  std::vector<std::uint64_t> steps_at_pass;
  std::atomic<std::uint64_t> steps{0};
  // Counts passes that have begun, not finished, because the entry is made when the pass asks for
  // the time. Tests that read a pass's figures wait for `scan_pass_count` in the status instead.
  std::size_t passes() {
    std::lock_guard<std::mutex> lock(mutex);
    return steps_at_pass.size();
  }
  std::uint64_t at(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return steps_at_pass.at(i);
  }
  // Sleep steps that sleep `ms` milliseconds; the clock probe records the pass.
  ryn::HotFolderServiceEnvironment environment(int ms) {
    ryn::HotFolderServiceEnvironment env;
    // Counting comes before sleeping, so a step is counted as soon as it begins. With 0
    // milliseconds the thread just yields, and a wait of many steps takes next to no time. Both
    // lambdas capture `this`, so the log has to outlive the service.
    env.sleep_step = [this, ms] {
      steps.fetch_add(1);
      if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      } else {
        std::this_thread::yield();
      }
    };
    // Relies on a pass asking the clock once. A second question in the same pass would add an
    // entry and shift the indexes that the tests pass to `at`. The answer itself is the real time,
    // so ages of files are judged as usual.
    env.probes.now_unix_seconds = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      steps_at_pass.push_back(steps.load());
      return now_seconds();
    };
    return env;
  }
};

class ServiceTest : public ::testing::Test {
 protected:
  // The order of these members matters, since they are initialised from top to bottom: the config
  // path and the watched folder are both made from `dir`.
  qelvo_test::TempDir dir{"hot_service"};
  // Points the program's configuration at the temporary folder, so the journal tests that use the
  // default store read and write there and not in the user's own configuration.
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", dir.file("config")};
  // The comma expression creates the folder first and then yields its path as the string to store.
  std::string folder = (fs::create_directories(dir.path() / "in"), dir.file("in"));
  HotFolderSettings settings;
  Recorder recorder;
  PassLog log;

  void SetUp() override {
    settings.enabled = true;
    settings.folder_path = folder;
    // With no settling time a file is detected in one pass and can be handed over in the next.
    // Tests that need a file to stay a candidate raise this value.
    settings.settle_seconds = 0;
  }
  // Joined as plain text with a slash, because the result is compared letter by letter with the
  // paths in the service's messages.
  std::string file(const std::string& name) const { return folder + "/" + name; }
};

TEST_F(ServiceTest, StartStopPauseAndAFailedThread) {
  int threads = 0;
  ryn::HotFolderServiceEnvironment env = log.environment(1);
  // Stands in for the creation of the worker thread and counts it. The body has to be moved into
  // `t`, as that is the thread object the service gets back, and true reports that it runs.
  env.start_thread = [&threads](std::thread& t, std::function<void()> body) {
    ++threads;
    t = std::thread(std::move(body));
    return true;
  };
  {
    // A service that was not started takes pause and stop without effect: it does not remember the
    // pause, makes no thread, and still reports the folder it would watch.
    HotFolderService never(settings, {}, {}, nullptr, env);
    never.pause();
    EXPECT_FALSE(never.status().paused);
    never.stop();
    const HotFolderServiceStatus s = never.status();
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(never.started());
    EXPECT_EQ(s.watched_path, folder);
  }
  EXPECT_EQ(threads, 0);
  HotFolderService service(settings, {}, {}, nullptr, env);
  service.start();
  // A second start while the worker runs is ignored, so the count stays at 1. After a stop, the
  // next start makes a new thread and the count becomes 2.
  service.start();
  EXPECT_EQ(threads, 1);
  EXPECT_TRUE(service.started());
  EXPECT_TRUE(service.status().running);
  service.pause();
  EXPECT_TRUE(service.status().paused);
  service.stop();
  EXPECT_FALSE(service.started());
  EXPECT_FALSE(service.status().running);
  EXPECT_FALSE(service.status().paused);
  // Started again: the pause flag is clear.
  service.start();
  EXPECT_EQ(threads, 2);
  EXPECT_FALSE(service.status().paused);
  service.stop();

  // The same exception that std::thread throws when the system has no thread left to give. It must
  // not leave `start`, and the service must count as not started afterwards, just as when the seam
  // returns false below.
  env.start_thread = [](std::thread&, std::function<void()>) -> bool {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  HotFolderService failing(settings, {}, {}, nullptr, env);
  EXPECT_NO_THROW(failing.start());
  EXPECT_FALSE(failing.started());
  EXPECT_FALSE(failing.status().running);
  env.start_thread = [](std::thread&, std::function<void()>) { return false; };
  HotFolderService refused(settings, {}, {}, nullptr, env);
  refused.start();
  EXPECT_FALSE(refused.started());
  EXPECT_FALSE(refused.status().running);
}

TEST_F(ServiceTest, IntervalsBelowOneWaitTenSteps) {
  // Zero and a negative interval both wait as long as an interval of one second would, ten steps.
  // If the first pass sees n steps, the second sees n + 10 and the third n + 20; without that
  // lower bound the worker would scan without a pause.
  for (const std::int32_t interval : {0, -3}) {
    PassLog passes;
    settings.scan_interval_seconds = interval;
    HotFolderService service(settings, {}, {}, nullptr, passes.environment(0));
    service.start();
    ASSERT_TRUE(wait_until([&] { return passes.passes() >= 3; }));
    // The worker may have made more than three passes by now. That does no harm, as the checks
    // compare the first three entries and these no longer change.
    service.stop();
    EXPECT_EQ(passes.at(1) - passes.at(0), 10u) << interval;
    EXPECT_EQ(passes.at(2) - passes.at(1), 10u) << interval;
  }
}

TEST_F(ServiceTest, ScanNowEndsTheWaitOnce) {
  // An interval this long keeps the timer out of the test: each pass after the first comes from a
  // request.
  settings.scan_interval_seconds = 3600;
  HotFolderService service(settings, {}, {}, nullptr, log.environment(1));
  service.start();
  ASSERT_TRUE(wait_until([&] { return log.passes() == 1; }));
  service.request_scan_now();
  ASSERT_TRUE(wait_until([&] { return log.passes() == 2; }));
  // The steps counted when the requested pass began. If this is 7, the wait below ends at 58 steps
  // or more; a request that was not used up would have started a third pass long before that.
  const std::uint64_t second = log.at(1);
  // Consumed: the wait goes on without another pass.
  ASSERT_TRUE(wait_until([&] { return log.steps.load() > second + 50; }));
  EXPECT_EQ(log.passes(), 2u);

  // Asked for while paused: after resume two passes run back to back.
  service.pause();
  // Two sleep steps later the worker idles in its pause loop.
  const std::uint64_t paused_at = log.steps.load();
  // The worker may still be in a step of its normal wait when `pause` returns, so one more step
  // proves nothing. Without this wait the request could end the normal wait instead of being kept
  // through the pause.
  ASSERT_TRUE(wait_until([&] { return log.steps.load() >= paused_at + 2; }));
  service.request_scan_now();
  service.resume();
  ASSERT_TRUE(wait_until([&] { return log.passes() == 4; }));
  // Equal counts mean that no sleep step lies between the third and the fourth pass. Resuming
  // gives the one, and the request kept from the pause ends the following wait before its first
  // step.
  EXPECT_EQ(log.at(3), log.at(2));
  service.stop();
}

TEST_F(ServiceTest, StopWaitsForThePassAndItsCallbacksInOrder) {
  settings.scan_interval_seconds = 3600;
  std::mutex latch_mutex;
  std::condition_variable latch_cv;
  bool release = false;
  std::atomic<int> clock_calls{0};
  std::atomic<bool> in_third{false};
  ryn::HotFolderServiceEnvironment env = log.environment(1);
  // Replaces the probe that `log` installed, so passes are counted by `clock_calls` here and
  // `log.passes()` stays at 0. `fetch_add` returns the value before the addition, so 2 means the
  // third call, and the third pass stops at the latch before it has handed anything over.
  env.probes.now_unix_seconds = [&] {
    if (clock_calls.fetch_add(1) == 2) {
      in_third.store(true);
      std::unique_lock<std::mutex> lock(latch_mutex);
      // The predicate covers both a spurious wake-up and a latch that was opened before the worker
      // got here.
      latch_cv.wait(lock, [&] { return release; });
    }
    return now_seconds();
  };
  // Declared before the callbacks because `on_event` asks this object for its status. The pointer
  // is set before `start`, so it is in place by the time the worker can call back.
  std::unique_ptr<HotFolderService> service;
  auto open_latch = [&] {
    {
      // The flag changes under the mutex that the waiting thread checks it with. Otherwise the
      // change could fall between that check and the start of the wait, and the notification would
      // be lost.
      std::lock_guard<std::mutex> lock(latch_mutex);
      release = true;
    }
    latch_cv.notify_all();
  };
  // However the test ends, the latch opens before the service is destroyed (its destructor waits
  // for the pass that may stand at the latch).
  struct OpenOnExit {
    // Declared after `service` and so destroyed before it, which gives the order described above
    // also when an ASSERT returns early. Opening the latch twice is harmless.
    std::function<void()> open;
    ~OpenOnExit() { open(); }
  } open_on_exit{open_latch};
  ryn::HotFolderServiceCallbacks callbacks = recorder.callbacks();
  callbacks.on_event = [&](const ryn::HotFolderEvent& e) {
    recorder.add("event:" + e.message);
    (void)service->status();  // no deadlock: the callbacks run outside the lock
  };
  write_file(file("x.png"), "x");
  service = std::make_unique<HotFolderService>(settings, ryn::HotFolderState{}, callbacks, nullptr, env);
  service->start();
  ASSERT_TRUE(wait_until([&] { return recorder.has("event:Hot Folder detected new file: " + file("x.png")); }));
  // The files are staggered over three passes: the first detects x, the second detects y and hands
  // over x, and the third detects z, hands over y and finds x missing. The third thus has a
  // callback of each kind to deliver.
  write_file(file("y.png"), "y");
  service->request_scan_now();
  ASSERT_TRUE(wait_until([&] { return recorder.has("ready:" + file("x.png")); }));
  fs::remove(file("x.png"));
  write_file(file("z.png"), "z");
  // The hand-over of x is the last callback of the second pass, since detections come before it,
  // so whatever follows this index belongs to the third pass.
  const std::size_t before = recorder.all().size();
  service->request_scan_now();
  ASSERT_TRUE(wait_until([&] { return in_third.load(); }));
  // `stop` blocks until the pass has ended, so it runs on a thread of its own. With
  // `launch::async` the future can't be deferred, and a wait of zero seconds reports a timeout as
  // long as `stop` has not returned.
  std::future<void> stopped = std::async(std::launch::async, [&] { service->stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  open_latch();
  stopped.get();
  const std::vector<std::string> all = recorder.all();
  // The order is part of the contract: first the detection as a log line and as an event, then the
  // ready file, then the missing source. All four entries must be there once `stop` has returned,
  // although it was called while the pass was still at its start.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"log:[INFO] Hot Folder detected new file: " + file("z.png"),
                                      "event:Hot Folder detected new file: " + file("z.png"),
                                      "ready:" + file("y.png"), "missing:" + file("x.png")}));
  EXPECT_FALSE(service->status().running);
}

TEST_F(ServiceTest, StatusFiguresWarningsAndResets) {
  settings.scan_interval_seconds = 3600;
  // A settling time of more than eleven days keeps the new file a pending candidate, so the
  // pending count stays at 1 through all the passes.
  settings.settle_seconds = 1000000;
  fs::remove_all(folder);
  HotFolderService service(settings, {}, {}, nullptr, log.environment(1));
  service.start();
  // The first pass comes from `start`, later ones from a request. The wait is for exactly n, so it
  // also requires that one request gives one pass; overshooting would leave it waiting until it
  // fails.
  auto next_pass = [&](std::size_t n) {
    if (n > 1) service.request_scan_now();
    EXPECT_TRUE(wait_until([&] { return service.status().scan_pass_count == n; }));
    return service.status();
  };
  const HotFolderServiceStatus first = next_pass(1);
  const std::string warning = "[WARN] Hot Folder path is not available: " + folder;
  EXPECT_EQ(first.last_warning_or_error, warning);
  EXPECT_FALSE(first.path_available);
  const HotFolderServiceStatus second = next_pass(2);
  EXPECT_EQ(second.last_warning_or_error, warning);  // kept while the folder is away
  // The average runs over the passes counted so far. Passes of 2 and 4 milliseconds would give 3.
  EXPECT_DOUBLE_EQ(second.avg_scan_duration_ms,
                   (first.last_scan_duration_ms + second.last_scan_duration_ms) / 2.0);
  fs::create_directories(folder);
  write_file(file("a.png"), "a");
  HotFolderServiceStatus third = next_pass(3);
  EXPECT_TRUE(third.path_available);
  EXPECT_EQ(third.last_warning_or_error, "");
  EXPECT_EQ(third.pending_candidates_count, 1u);
  EXPECT_EQ(third.files_enumerated_last_scan, 1u);
  // Two passes found the folder away, yet the counter stands at 1: it counts the loss of the
  // folder, not each pass that meets it.
  EXPECT_EQ(third.telemetry.path_unavailable_events, 1u);
  EXPECT_EQ(third.telemetry.detected, 1u);
  EXPECT_GT(third.last_scan_unix_seconds, 0);
  service.stop();

  // Counters are addressed by number, and 3 is the one for processed files. The other two calls,
  // with number 11 and with an amount of zero, must leave both figures checked below as they are.
  service.add_counter(3, 5);
  service.add_counter(11, 5);
  service.add_counter(4, 0);
  HotFolderServiceStatus s = service.status();
  EXPECT_EQ(s.telemetry.processed, 5u);
  EXPECT_EQ(s.telemetry.deleted_source, 0u);
  // Clears what describes the scans (passes, durations, time of the last scan, files seen) and
  // keeps what describes the work, that is the pending candidates and the event counters.
  service.reset_performance_stats();
  s = service.status();
  EXPECT_EQ(s.scan_pass_count, 0u);
  EXPECT_EQ(s.avg_scan_duration_ms, 0.0);
  EXPECT_EQ(s.last_scan_unix_seconds, 0);
  EXPECT_EQ(s.files_enumerated_last_scan, 0u);
  EXPECT_EQ(s.pending_candidates_count, 1u);
  EXPECT_EQ(s.telemetry.processed, 5u);
  s.last_warning_or_error = "x";
  // The counterpart of the reset above: it clears the counters and the pending candidates but
  // keeps the availability of the folder, which is a present fact and not a statistic.
  service.reset_runtime_diagnostics();
  s = service.status();
  EXPECT_EQ(s.telemetry, ryn::HotFolderTelemetryCounters{});
  EXPECT_EQ(s.pending_candidates_count, 0u);
  EXPECT_TRUE(s.path_available);
  service.add_counter(0, 2);
  service.reset_counters();
  EXPECT_EQ(service.status().telemetry, ryn::HotFolderTelemetryCounters{});
}

TEST_F(ServiceTest, AFileHeldOpenForWritingIsNotReady) {
  settings.scan_interval_seconds = 3600;
  // The same file state gives opposite results with the check on and off, which shows that the
  // setting decides and not the time that has passed.
  for (const bool checks : {true, false}) {
    SCOPED_TRACE(checks);
    settings.ready_checks_enabled = checks;
    Recorder seen;
    HotFolderService service(settings, {}, seen.callbacks(), nullptr, log.environment(1));
    service.start();
    ASSERT_TRUE(wait_until([&] { return service.status().scan_pass_count >= 1; }));
    const std::string path = file(checks ? "held.png" : "held_unchecked.png");
    // The descriptor stays open for writing after the six bytes are in, so size and time stand
    // still while the writer is not done. Nothing but the check for open writers can hold such a
    // file back.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "pixels", 6), 6);
    // Keep scanning until the file is past its first sighting and has been judged.
    const std::string locked = "event:Hot Folder: " + path +
                               " is still being written; it is taken once the writing ends";
    // Ends on either outcome, so that a wrong one shows up at once in the two checks below and not
    // as a timeout. Each try asks for another scan, since the interval would not bring one in
    // time.
    ASSERT_TRUE(wait_until([&] {
      service.request_scan_now();
      return seen.has(locked) || seen.has("ready:" + path);
    }));
    EXPECT_EQ(seen.has(locked), checks);
    EXPECT_EQ(seen.has("ready:" + path), !checks);
    ::close(fd);
    // Once the writer has closed the file it must be handed over without any further change to it.
    // With the checks off this holds already at the first try.
    ASSERT_TRUE(wait_until([&] {
      service.request_scan_now();
      return seen.has("ready:" + path);
    }));
    service.stop();
  }
  // An empty path, a missing file and a folder all count as not readable. The folder is the
  // special case, since Linux does let a process open one for reading.
  EXPECT_FALSE(ryn::can_open_for_reading(""));
  EXPECT_FALSE(ryn::can_open_for_reading(file("missing.png")));
  EXPECT_FALSE(ryn::can_open_for_reading(folder));
}

// Two copies of the program on one folder. A lock file that a killed copy left holds nothing: the
// first copy takes the folder without a word, keeps its lock there (naming itself) and takes the
// files. The second says at once, and once, which copy holds the folder, in its status too, and
// takes none of its files; once the first lets go, the second's next pass takes the folder over.
// The lock file goes with the last copy.
TEST_F(ServiceTest, AFolderAnotherCopyWatchesIsLeftToIt) {
  settings.scan_interval_seconds = 3600;
  const fs::path lock = fs::path(folder) / ryn::kHotFolderLockName;
  write_file(lock.string(), "4194303\nelsewhere\n");
  write_file(file("a.png"), "a");
  Recorder first_seen;
  // Held by pointer so that the first copy can be destroyed in the middle of the test, which is
  // how it lets go of the folder.
  auto first = std::make_unique<HotFolderService>(settings, ryn::HotFolderState{}, first_seen.callbacks(), nullptr,
                                                  log.environment(1));
  first->start();
  ASSERT_TRUE(wait_until([&] {
    first->request_scan_now();
    return first_seen.has("ready:" + file("a.png"));
  }));
  // The lock file holds the process number and the host name, one to a line. Both copies run in
  // this process and write the same words, so who holds the lock has to be told from their status
  // and messages. A lock owned by the process as a whole would not keep them apart either.
  const std::string me = std::to_string(::getpid()) + "\n" + ryn::local_host_name() + "\n";
  EXPECT_EQ(qelvo_test::read_all(lock), me);
  EXPECT_EQ(first->status().files_enumerated_last_scan, 1u);  // the lock file is no file of the folder's
  EXPECT_EQ(first->status().held_by, "");
  for (const std::string& call : first_seen.all()) EXPECT_EQ(call.find("another copy"), std::string::npos) << call;

  Recorder second_seen;
  PassLog second_log;
  HotFolderService second(settings, {}, second_seen.callbacks(), nullptr, second_log.environment(1));
  second.start();
  // Each round waits for one pass and asks for the next, so at least three are done when the
  // checks begin and a fourth may be under way. That changes nothing, as a copy that is kept out
  // repeats neither its warning nor its event.
  for (std::uint64_t pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(wait_until([&] { return second.status().scan_pass_count >= pass; }));
    second.request_scan_now();
  }
  const std::string holder = "process " + std::to_string(::getpid()) + " on host " + ryn::local_host_name();
  const std::string held = "Hot Folder " + folder + " is watched by another copy of QELVO (" + holder +
                           "); this copy takes none of its files while that copy watches it.";
  // The whole list is compared, so this also proves that the second copy neither detected nor
  // handed over `a.png`, which lies in the folder all the time.
  EXPECT_EQ(second_seen.all(), (std::vector<std::string>{"log:[WARN] " + held, "event:" + held}));
  const HotFolderServiceStatus waiting = second.status();
  EXPECT_EQ(waiting.held_by, holder);
  EXPECT_EQ(waiting.last_warning_or_error, "[WARN] " + held);
  EXPECT_EQ(waiting.files_enumerated_last_scan, 0u);

  first.reset();
  ASSERT_TRUE(wait_until([&] {
    second.request_scan_now();
    return second_seen.has("ready:" + file("a.png"));
  }));
  EXPECT_TRUE(second_seen.has("event:Hot Folder " + folder +
                              " is no longer watched by another copy of QELVO; this copy takes its files from now on."));
  EXPECT_EQ(second.status().held_by, "");
  EXPECT_EQ(second.status().last_warning_or_error, "");
  EXPECT_EQ(qelvo_test::read_all(lock), me);
  second.stop();
  EXPECT_FALSE(fs::exists(lock));
}

// Passes of `service` until it has made `passes` more, each asked for at once.
void run_passes(HotFolderService& service, std::uint64_t passes) {
  const std::uint64_t until = service.status().scan_pass_count + passes;
  ASSERT_TRUE(wait_until([&] {
    service.request_scan_now();
    return service.status().scan_pass_count >= until;
  }));
}

// A hot folder in which no copy can keep the lock, for each way that happens to a user (root
// meets file modes as another user does while the copies run: tests/support/without_dac_override.h).
struct BrokenLock {
  // Also the suffix of the test's name, and the key by which the test picks the remedy it expects.
  const char* name;
  // Puts the cause in place in `folder`; returns the cause as the words name it.
  std::function<std::string(const fs::path& folder)> make;
  // Takes it away again.
  std::function<void(const fs::path& folder)> mend;
};

fs::path lock_in(const fs::path& folder) { return folder / ryn::kHotFolderLockName; }

const BrokenLock kBrokenLocks[] = {
    {"AFolderAtItsName",
     [](const fs::path& folder) {
       // A folder at the lock's name can't be opened as a lock file, whatever the user's rights
       // are.
       fs::create_directory(lock_in(folder));
       return lock_in(folder).string() + " is a folder, not a file";
     },
     [](const fs::path& folder) { fs::remove(lock_in(folder)); }},
    {"AFileOfMode000",
     [](const fs::path& folder) {
       write_file(lock_in(folder).string(), "");
       // With no mode bits set, even the owner can't open the file, though its name is there and
       // can be seen.
       fs::permissions(lock_in(folder), fs::perms::none);
       return "this user may not open " + lock_in(folder).string() + " (Permission denied)";
     },
     [](const fs::path& folder) {
       fs::permissions(lock_in(folder), fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"AFolderThisUserMayNotWrite",
     [](const fs::path& folder) {
       // Read and execute let the user list the folder and open what is in it, but making a new
       // entry needs the write bit. The files could therefore be read while the lock file can't be
       // created.
       fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
       return "this user may not create " + lock_in(folder).string() + " (Permission denied)";
     },
     [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_all); }},
};

// GoogleTest finds this overload by the type's namespace and prints the name; otherwise it would
// show the raw bytes of the struct.
void PrintTo(const BrokenLock& broken, std::ostream* out) { *out << broken.name; }

class BrokenLockTest : public ServiceTest, public ::testing::WithParamInterface<BrokenLock> {};

// Two copies on a folder whose lock neither can keep: each says once why, naming the cause and
// what to do, and takes none of its files however many passes it makes (both took every file).
// Once the cause is gone, the next passes take the folder: one copy holds it and takes the file,
// the other leaves it to that one.
TEST_P(BrokenLockTest, NeitherCopyTakesTheFolderUntilOneCanKeepTheLock) {
  settings.scan_interval_seconds = 3600;
  // Written before the cause is put in place, because in one of the cases the folder takes no new
  // files afterwards.
  write_file(file("a.png"), "a");
  const std::string cause = GetParam().make(folder);
  const std::string remedy = std::string(GetParam().name) == "AFolderAtItsName"
                                 ? " Remove what stands at that name, so that this copy can make its lock file there."
                             : std::string(GetParam().name) == "AFileOfMode000"
                                 ? " Let this user read that file, or remove it."
                                 : " Let this user create files in the folder, or put there a file of that name "
                                   "that this user may read.";
  const std::string said = "Hot Folder " + folder + ": this copy cannot keep its lock there (" + cause +
                           "), so it takes none of the folder's files (another copy of QELVO could be taking "
                           "them unseen); it tries again at each scan." + remedy;
  // Root passes over file modes by a capability, which on Linux belongs to each thread and is
  // handed on to the threads it creates. This object must therefore exist before either copy is
  // started.
  const qelvo_test::WithoutDacOverride as_another_user;  // the copies' threads take it
  Recorder first_seen;
  Recorder second_seen;
  PassLog second_log;
  HotFolderService first(settings, {}, first_seen.callbacks(), nullptr, log.environment(1));
  HotFolderService second(settings, {}, second_seen.callbacks(), nullptr, second_log.environment(1));
  first.start();
  second.start();
  for (HotFolderService* copy : {&first, &second}) run_passes(*copy, 3);
  for (Recorder* seen : {&first_seen, &second_seen}) {
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"log:[WARN] " + said, "event:" + said}));
  }
  for (HotFolderService* copy : {&first, &second}) {
    const HotFolderServiceStatus status = copy->status();
    EXPECT_EQ(status.lock_refusal, cause);
    EXPECT_EQ(status.last_warning_or_error, "[WARN] " + said);
    EXPECT_EQ(status.files_enumerated_last_scan, 0u);
    // A lock that can't be kept is told apart from one that another copy holds: the cause is in
    // `lock_refusal`, and no holder is named.
    EXPECT_EQ(status.held_by, "");
  }

  GetParam().mend(folder);
  // Both copies are asked in each round, and either of them may win, so the checks below first
  // find out which one took the file.
  ASSERT_TRUE(wait_until([&] {
    first.request_scan_now();
    second.request_scan_now();
    return first_seen.has("ready:" + file("a.png")) || second_seen.has("ready:" + file("a.png"));
  }));
  // Three more passes for each give the loser time to notice the holder and report it, and would
  // also bring out a second hand-over of the file if it happened.
  for (HotFolderService* copy : {&first, &second}) run_passes(*copy, 3);
  const bool first_took = first_seen.has("ready:" + file("a.png"));
  Recorder& taker = first_took ? first_seen : second_seen;
  Recorder& other = first_took ? second_seen : first_seen;
  EXPECT_FALSE(other.has("ready:" + file("a.png")));
  EXPECT_TRUE(taker.has("event:Hot Folder " + folder + ": this copy holds its lock now and takes its files from now on."));
  const std::string holder = "process " + std::to_string(::getpid()) + " on host " + ryn::local_host_name();
  EXPECT_TRUE(other.has("event:Hot Folder " + folder + " is watched by another copy of QELVO (" + holder +
                        "); this copy takes none of its files while that copy watches it."));
  EXPECT_EQ((first_took ? first : second).status().lock_refusal, "");
  first.stop();
  second.stop();
}

// The generator turns `name` into the end of the test's name. GoogleTest wants these unique and
// made of letters, digits and underscores, so a new entry in the table has to keep to that.
INSTANTIATE_TEST_SUITE_P(Causes, BrokenLockTest, ::testing::ValuesIn(kBrokenLocks),
                         [](const ::testing::TestParamInfo<BrokenLock>& info) { return info.param.name; });

// The lock file removed while two copies watch (a clean-up tool): the holder notices that the
// name no longer names the file it locked, says so and takes nothing until it holds the lock
// again, so a file dropped then is taken by one copy only (both took every new file: the second
// locked a new file of that name while the first still took its lock for held).
TEST_F(ServiceTest, ALockFileRemovedWhileTwoCopiesWatchLeavesOneTakingTheFiles) {
  settings.scan_interval_seconds = 3600;
  const fs::path lock = lock_in(folder);
  write_file(file("a.png"), "a");
  Recorder first_seen;
  Recorder second_seen;
  PassLog second_log;
  HotFolderService first(settings, {}, first_seen.callbacks(), nullptr, log.environment(1));
  first.start();
  ASSERT_TRUE(wait_until([&] {
    first.request_scan_now();
    return first_seen.has("ready:" + file("a.png"));
  }));
  HotFolderService second(settings, {}, second_seen.callbacks(), nullptr, second_log.environment(1));
  second.start();
  // Makes sure the second copy has met the lock and is waiting before the file is taken away; the
  // check on `held_by` confirms it.
  run_passes(second, 2);
  ASSERT_NE(second.status().held_by, "");

  // On Linux a removed file lives on while it is open, and so does the lock on it. The first
  // copy's lock would still look held although the name is free, so it has to compare the name
  // with the file it locked.
  ASSERT_TRUE(fs::remove(lock));
  write_file(file("b.png"), "b");
  ASSERT_TRUE(wait_until([&] {
    first.request_scan_now();
    second.request_scan_now();
    return first_seen.has("ready:" + file("b.png")) || second_seen.has("ready:" + file("b.png"));
  }));
  for (HotFolderService* copy : {&first, &second}) run_passes(*copy, 3);
  // Two booleans that differ: exactly one copy took the file. Which one it is depends on who locks
  // the new file first, so the test does not ask.
  EXPECT_NE(first_seen.has("ready:" + file("b.png")), second_seen.has("ready:" + file("b.png")));
  const std::string lost = "Hot Folder " + folder + ": its lock file " + ryn::kHotFolderLockName +
                           " was removed or replaced while this copy watched the folder (by a clean-up tool?); "
                           "another copy of QELVO may take its files now, so this copy takes none until it holds "
                           "the lock again. Leave that file in the folder.";
  EXPECT_TRUE(first_seen.has("log:[WARN] " + lost));
  EXPECT_TRUE(first_seen.has("event:" + lost));
  // The one that holds the lock now is named in the other's status.
  EXPECT_NE(first.status().held_by.empty(), second.status().held_by.empty());
  first.stop();
  second.stop();
}

// A hard link at the lock's name to another file of the user's (the file's bytes were
// overwritten with the holder's words): the copy still holds the folder and takes its files, a
// second copy leaves them to it, and the other file keeps its bytes, also once the copy has let go.
TEST_F(ServiceTest, ALockFileOfTwoNamesIsLockedButNotWrittenInto) {
  settings.scan_interval_seconds = 3600;
  const fs::path elsewhere = dir.path() / "notes.txt";
  write_file(elsewhere.string(), "the customer's order\n");
  // Both names lead to the same file, so anything written or truncated through the lock's name
  // would show in `notes.txt`. A hard link needs both names on one file system, which the shared
  // temporary folder provides.
  fs::create_hard_link(elsewhere, lock_in(folder));
  write_file(file("a.png"), "a");
  Recorder first_seen;
  HotFolderService first(settings, {}, first_seen.callbacks(), nullptr, log.environment(1));
  first.start();
  ASSERT_TRUE(wait_until([&] {
    first.request_scan_now();
    return first_seen.has("ready:" + file("a.png"));
  }));
  Recorder second_seen;
  PassLog second_log;
  HotFolderService second(settings, {}, second_seen.callbacks(), nullptr, second_log.environment(1));
  second.start();
  run_passes(second, 3);
  EXPECT_FALSE(second_seen.has("ready:" + file("a.png")));
  EXPECT_EQ(second.status().files_enumerated_last_scan, 0u);
  EXPECT_EQ(qelvo_test::read_all(elsewhere), "the customer's order\n");
  second.stop();
  first.stop();
  // Checked again after both copies have stopped, because letting go of the lock is another moment
  // at which the file could be changed.
  EXPECT_EQ(qelvo_test::read_all(elsewhere), "the customer's order\n");
}

TEST_F(ServiceTest, JournalOperations) {
  HotFolderReadyFile ready;
  ready.normalized_path = file("a.png");
  ready.size_bytes = 3;
  ready.last_write_unix_seconds = 9;
  ryn::HotFolderState journal;
  // One entry to begin with, so the counts tell the outcomes apart: 2 when the new source was
  // added, 1 when a failed save left the journal as it was.
  ryn::hotfolder_state_mark_processed(journal, "/old.png", 1, 2, "");
  struct Case {
    std::function<bool(const ryn::HotFolderState&)> save;
    bool ok;
    std::string error;
  };
  // A save that returns false and one that throws give different messages, and the exception's own
  // text is not passed on. In both cases the service must not keep an entry that was not saved, or
  // memory and disk would disagree.
  for (const Case& c : std::vector<Case>{
           {[](const ryn::HotFolderState&) { return false; }, false, "Cannot save hotfolder_state.json"},
           {[](const ryn::HotFolderState&) -> bool { throw std::runtime_error("disk"); }, false,
            "Failed to mark processed source"},
           {[](const ryn::HotFolderState&) { return true; }, true, ""}}) {
    // The service is not started: the journal operations work on the calling thread and need no
    // worker.
    HotFolderService service(settings, journal, {}, c.save);
    std::string error;
    EXPECT_EQ(service.mark_source_processed(ready, &error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(service.status().processed_entries_count, c.ok ? 2u : 1u);
    EXPECT_EQ(service.processed_sources().size(), c.ok ? 2u : 1u);
  }
  {
    HotFolderService service(settings, journal, {}, [](const ryn::HotFolderState&) -> bool {
      throw std::runtime_error("disk");
    });
    std::string error;
    EXPECT_FALSE(service.clear_processed_journal(&error));
    EXPECT_EQ(error, "Failed to clear processed journal");
    EXPECT_EQ(service.processed_sources().size(), 1u);
  }
  // The default store writes hotfolder_state.json beside settings.json.
  HotFolderService service(settings, journal, {}, nullptr);
  // Passing null instead of a save function selects the default store, and null for the error
  // means that the caller does not want the text.
  ASSERT_TRUE(service.mark_source_processed(ready, nullptr));
  EXPECT_EQ(ryn::load_hotfolder_state().processed_sources.size(), 2u);
  ASSERT_TRUE(service.clear_processed_journal(nullptr));
  EXPECT_EQ(service.status().processed_entries_count, 0u);
  EXPECT_TRUE(service.processed_sources().empty());
  EXPECT_TRUE(ryn::load_hotfolder_state().processed_sources.empty());

  // Without a service: the cleared copy is adopted only once saved.
  std::string error;
  // A plain file where the path needs a folder makes the save fail for any user, root included.
  write_file(dir.file("blocker"), "x");
  EXPECT_FALSE(ryn::clear_processed_journal_store(journal, &error, dir.file("blocker") + "/state.json"));
  EXPECT_EQ(error, "Cannot save hotfolder_state.json");
  EXPECT_EQ(journal.processed_sources.size(), 1u);
  EXPECT_TRUE(ryn::clear_processed_journal_store(journal, &error, dir.file("state.json")));
  EXPECT_TRUE(journal.processed_sources.empty());
}

// A batch of sources (a nest's) is journalled in one save, each as a mark of its own would have
// journalled it (a path already there updated in place, the first of twins), or not at all.
TEST_F(ServiceTest, ABatchOfSourcesIsJournalledInOneSave) {
  ryn::HotFolderState journal;
  ryn::hotfolder_state_mark_processed(journal, "/old.png", 1, 2, "");
  ryn::hotfolder_state_mark_processed(journal, "/kept.png", 5, 6, "sig");
  std::vector<HotFolderReadyFile> batch;
  for (int i = 0; i < 100; ++i) {
    HotFolderReadyFile ready;
    ready.normalized_path = "/new" + std::to_string(i) + ".png";
    ready.size_bytes = static_cast<std::uint64_t>(i);
    ready.last_write_unix_seconds = 10 + i;
    batch.push_back(ready);
  }
  // This path is in the journal already, so its entry must be updated in place and not added
  // again.
  batch[50].normalized_path = "/old.png";  // changed since it was journalled
  // Entries 10 and 60 now share one path. The later one wins, so the journal must keep size 60 and
  // time 70 and not size 10 and time 20.
  batch[60].normalized_path = batch[10].normalized_path;  // twice in one batch: the later wins
  // The expected journal, built by marking the sources one at a time on a copy. The batch must end
  // with the same entries in the same order.
  ryn::HotFolderState one_by_one = journal;
  for (const HotFolderReadyFile& r : batch) {
    ryn::hotfolder_state_mark_processed(one_by_one, r.normalized_path, r.size_bytes, r.last_write_unix_seconds,
                                        r.content_signature);
  }
  for (const bool saves : {true, false}) {
    int saved = 0;
    HotFolderService service(settings, journal, {}, [&](const ryn::HotFolderState&) {
      ++saved;
      return saves;
    });
    std::string error;
    EXPECT_EQ(service.mark_sources_processed(batch, &error), saves);
    // One save for a hundred sources, also when it fails: there is no second try, and the journal
    // in memory then stays as it was before the batch.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(service.processed_sources(), saves ? one_by_one.processed_sources : journal.processed_sources);
    EXPECT_EQ(error, saves ? "" : "Cannot save hotfolder_state.json");
  }
}

// The checked deletion removes only the file that was imported.
TEST_F(ServiceTest, DeleteSourceFileRemovesOnlyTheImportedFile) {
  // Records what the file looks like at the moment of the call, as an import would. Each case
  // below changes the file afterwards, or leaves it alone, and then asks for its deletion.
  auto ready_for = [](const std::string& path) {
    const ryn::SourceIdentitySnapshot identity =
        ryn::snapshot_from_observation(path, ryn::snapshot_source_identity(path));
    HotFolderReadyFile ready = ryn::hotfolder_ready_file_from_identity(identity);
    ready.path = path;
    return ready;
  };
  HotFolderService service(settings, {}, {}, nullptr);
  std::string error;

  write_file(file("same.png"), "same");
  EXPECT_TRUE(service.delete_source_file(ready_for(file("same.png")), &error));
  EXPECT_FALSE(fs::exists(file("same.png")));

  // Taken when the file is already gone. Deleting a source that no longer exists counts as
  // success, as there is nothing left to do.
  const HotFolderReadyFile gone = ready_for(file("same.png"));
  EXPECT_TRUE(service.delete_source_file(gone, &error));

  write_file(file("replaced.png"), "aaaa");
  set_mtime(file("replaced.png"), 1700000000);
  const HotFolderReadyFile replaced = ready_for(file("replaced.png"));
  write_file(file("replaced.png"), "bbbb");
  // Old and new content are both four bytes long and carry the same time, so size and time alone
  // would let the wrong file be deleted. The content signature is what tells them apart.
  set_mtime(file("replaced.png"), 1700000000);
  EXPECT_FALSE(service.delete_source_file(replaced, &error));
  EXPECT_EQ(error, "Source content signature changed.");
  EXPECT_TRUE(fs::exists(file("replaced.png")));

  write_file(file("touched.png"), "t");
  set_mtime(file("touched.png"), 1700000000);
  const HotFolderReadyFile touched = ready_for(file("touched.png"));
  // Same bytes, but 50 seconds later. A changed time is reason enough to keep the file, even where
  // the content would still match.
  set_mtime(file("touched.png"), 1700000050);
  EXPECT_FALSE(service.delete_source_file(touched, &error));
  EXPECT_EQ(error, "Source metadata changed (size or last_write_time).");
  EXPECT_TRUE(fs::exists(file("touched.png")));

  write_file(file("dir.png"), "d");
  const HotFolderReadyFile was_file = ready_for(file("dir.png"));
  fs::remove(file("dir.png"));
  fs::create_directory(file("dir.png"));
  EXPECT_FALSE(service.delete_source_file(was_file, &error));
  // The wording is left open here; what counts is that a reason is given and that the folder
  // stays.
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(file("dir.png")));

  // A link to a file outside the folder: the link goes, never its target.
  write_file(dir.file("outside.png"), "outside");
  fs::create_symlink(dir.file("outside.png"), file("link.png"));
  EXPECT_TRUE(service.delete_source_file(ready_for(file("link.png")), &error)) << error;
  // `is_symlink` looks at the link itself and does not follow it, unlike `exists` in the check of
  // the target.
  EXPECT_FALSE(fs::is_symlink(file("link.png")));
  EXPECT_TRUE(fs::exists(dir.file("outside.png")));
}

TEST(HotFolderFreeFunctions, StaleRuleAndWatchPath) {
  struct Stale {
    std::int64_t created, now, ttl;
    bool stale;
  };
  // An intent goes stale when its age exceeds the limit: from 100 to 200 is an age of 100 and
  // still within a limit of 100, while 201 makes it 101. A zero or negative creation time, clock
  // or limit means that no age can be told, and the intent is kept.
  for (const Stale& c : std::vector<Stale>{{100, 200, 100, false},
                                           {100, 201, 100, true},
                                           {0, 201, 100, false},
                                           {100, 0, 100, false},
                                           {100, 201, 0, false},
                                           {-5, 201, 100, false},
                                           {100, 201, -1, false}}) {
    EXPECT_EQ(ryn::hot_folder_intent_is_stale(c.created, c.now, c.ttl), c.stale)
        << c.created << " " << c.now << " " << c.ttl;
  }
  qelvo_test::TempDir dir("hot_watch");
  write_file(dir.file("file"), "x");
  HotFolderSettings s;
  s.folder_path = dir.file("missing");
  // The service is still disabled here, and then a missing folder is no reason to warn. Once it is
  // enabled, the path has to be an existing folder; a plain file is not enough.
  EXPECT_TRUE(ryn::hot_folder_watch_path_available(s));
  s.enabled = true;
  EXPECT_FALSE(ryn::hot_folder_watch_path_available(s));
  s.folder_path = dir.file("file");
  EXPECT_FALSE(ryn::hot_folder_watch_path_available(s));
  s.folder_path = dir.path().string();
  EXPECT_TRUE(ryn::hot_folder_watch_path_available(s));
  // A limit of 0 is raised to 1, so a single intent can still wait: the backlog is full with one
  // intent and has room with none.
  s.max_pending_auto_rip_intents = 0;
  EXPECT_EQ(ryn::effective_max_pending_intents(s), 1);
  EXPECT_TRUE(ryn::hot_folder_intent_backlog_full(s, 1));
  EXPECT_FALSE(ryn::hot_folder_intent_backlog_full(s, 0));
}

TEST(HotFolderFreeFunctions, MaintenanceButtonRules) {
  using D = ryn::HotFolderDialogDiagnostics;
  using A = ryn::HotFolderMaintenanceActions;
  HotFolderSettings with_folder;
  with_folder.folder_path = "/hot";
  const HotFolderSettings no_folder;
  // Builds an expected set from the two actions that are on in each case plus the ones listed. The
  // pointers to members let a case name its flags directly.
  auto actions = [](std::initializer_list<bool A::*> on) {
    A a;
    a.open_managed = true;
    a.prune_cache = true;
    for (bool A::*flag : on) a.*flag = true;
    return a;
  };
  struct Case {
    const char* name;
    HotFolderSettings settings;
    std::function<void(D&)> fill;
    A expected;
  };
  // Each row starts from default diagnostics and changes just what it names, so a row shows what
  // that one value switches on. Pause and resume exclude each other, a scan is offered when
  // running with a folder and not paused, and dropping intents needs a time limit as well as
  // waiting intents.
  const std::vector<Case> cases = {
      {"idle, no folder", no_folder, [](D&) {}, actions({})},
      {"running", with_folder, [](D& d) { d.running = true; },
       actions({&A::pause, &A::scan_now, &A::open_watched})},
      {"paused", with_folder, [](D& d) { d.running = d.paused = true; },
       actions({&A::resume, &A::open_watched})},
      {"running without folder", no_folder, [](D& d) { d.running = true; }, actions({&A::pause})},
      {"journal", no_folder, [](D& d) { d.processed_entries_count = 1; }, actions({&A::clear_processed})},
      {"deferred archive", no_folder, [](D& d) { d.deferred_archive_removals_count = 1; },
       actions({&A::flush_deferred})},
      {"intents without ttl", no_folder, [](D& d) { d.pending_intents_count = 2; }, actions({})},
      {"intents with ttl", no_folder,
       [](D& d) {
         d.pending_intents_count = 2;
         d.stale_intent_ttl_seconds = 60;
       },
       actions({&A::drop_stale_intents})},
      {"a counter", no_folder, [](D& d) { d.telemetry.path_unavailable_events = 1; },
       actions({&A::reset_counters, &A::reset_runtime})},
      {"dropped by limits", no_folder, [](D& d) { d.dropped_by_limits_total = 1; },
       actions({&A::reset_perf, &A::reset_runtime})},
      {"a duration", no_folder, [](D& d) { d.avg_scan_duration_ms = 0.5; },
       actions({&A::reset_perf, &A::reset_runtime})},
      {"pending candidates only", no_folder, [](D& d) { d.pending_candidates_count = 9; }, actions({})},
  };
  for (const Case& c : cases) {
    D d;
    c.fill(d);
    // The whole struct is compared, so an action that is on without being listed fails the row
    // too.
    EXPECT_EQ(ryn::hot_folder_maintenance_action_availability(c.settings, d), c.expected) << c.name;
  }
}

TEST(HotFolderFreeFunctions, PruneUsesTheJournalsProcessedSources) {
  qelvo_test::TempDir dir("hot_prune");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  ryn::HotFolderState journal;
  ryn::hotfolder_state_mark_processed(journal, "/hot/a.zip", 10, 20, "sig");
  // The prune calls below get no journal as an argument, so it has to be on disk before them; the
  // environment variable above leads both sides to the same place.
  ASSERT_TRUE(ryn::save_hotfolder_state(journal));
  // The key joins path, size, time and signature of the entry marked above: 10 is the size, 20 the
  // time, and the signature follows its own "sig:" prefix.
  const std::string key = "/hot/a.zip|10|20|sig:sig";
  const std::string root = ryn::managed_import_cache_root();
  ASSERT_FALSE(root.empty());
  const std::set<std::string> names = ryn::managed_folder_names_for_keys({key});
  ASSERT_EQ(names.size(), 1u);
  auto make_ready_folder = [&] {
    const fs::path folder = fs::path(root) / *names.begin();
    fs::create_directories(folder);
    // The folder is made to look like a finished import: its name is derived from the key, and the
    // marker file holds the text expected of a ready one.
    write_file((folder / ".ready").string(), ryn::kManagedZipReadyMarker);
    return folder;
  };
  const fs::path folder = make_ready_folder();
  // With the key passed in, the folder stays, also for a negative number as the last argument. The
  // second call passes no key, and the same folder is then removed and counted once.
  ryn::ManagedImportPruneResult kept = ryn::prune_hot_folder_managed_imports({key}, {}, -5);
  EXPECT_EQ(kept.removed_archive_dirs, 0);
  EXPECT_TRUE(fs::exists(folder));
  ryn::ManagedImportPruneResult removed = ryn::prune_hot_folder_managed_imports({}, {}, 60);
  EXPECT_EQ(removed.removed_archive_dirs, 1);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
