#include "runtime/wiring/runtime_updates.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/build_identity.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "update/update_trace.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;
using ryn::gui::runtime::RuntimeEvent;
using ryn::gui::runtime::RuntimeEventKind;

ryn::UpdateCheckResult offered(bool mandatory) {
  ryn::UpdateCheckResult r;
  r.response_received = r.manifest_verified = r.ok = true;
  r.http_status = 200;
  r.update_available = true;
  r.mandatory = mandatory;
  r.latest_version = "2.0.0";
  r.latest_build_id = "b7";
  r.download_url = "https://downloads.example/qelvo-2.0.0.pkg";
  r.sha256 = std::string(64, 'a');
  r.release_notes =
      R"({"schema_version":1,"version":"2.0.0","build_id":"b7","title":{"default":"Faster RIP"},"body":{"default":"Sheets ripen sooner."}})";
  return r;
}

struct ScopedDesktop {
  explicit ScopedDesktop(ProductGuiRuntimeDesktop desktop) {
    install_product_gui_runtime_desktop(std::move(desktop));
  }
  ~ScopedDesktop() { install_product_gui_runtime_desktop({}); }
};

// Platform services with an app updater whose answers the test sets, and an updater start that
// records what it was asked (and whether the workspace was saved by then).
struct FakePlatform : HeadlessProductGuiPlatformServices {
  bool updater = true;
  ProductGuiPlatformUpdateResult status;
  ProductGuiPlatformUpdateResult check_start;
  ProductGuiPlatformUpdateResult open_check;
  ProductGuiPlatformUpdateResult app_start;
  ProductGuiPlatformUpdateResult updater_start;
  int check_starts = 0;
  int check_opens = 0;
  std::vector<ProductGuiUpdaterStartRequest> updater_starts;
  bool workspace_saved_at_start = false;

  bool has_platform_app_updater() override { return updater; }
  ProductGuiPlatformUpdateResult start_platform_app_updater() override { return app_start; }
  ProductGuiPlatformUpdateResult start_platform_update_check() override {
    ++check_starts;
    return check_start;
  }
  ProductGuiPlatformUpdateResult platform_update_status() override { return status; }
  ProductGuiPlatformUpdateResult open_platform_update_check() override {
    ++check_opens;
    return open_check;
  }
  ProductGuiPlatformUpdateResult start_updater_process(
      const ProductGuiUpdaterStartRequest& request) override {
    updater_starts.push_back(request);
    workspace_saved_at_start = fs::exists(workspace_session_path());
    return updater_start;
  }
};

struct ScopedPlatform {
  explicit ScopedPlatform(ProductGuiPlatformServices* services) {
    set_product_gui_platform_services(services);
  }
  ~ScopedPlatform() { set_product_gui_platform_services(nullptr); }
};

// The program's hooks with a printer task the test can hold running.
struct HooksWithPrinter : ProgramRuntimeHooks {
  bool printer_task = false;
  int printer_collections = 0;
  void apply_direct_print_run_status(ProductQtRuntimeService&) override { ++printer_collections; }
  DirectPrintRunView direct_print_run(ProductQtRuntimeService&) override {
    DirectPrintRunView view;
    view.task_active = printer_task;
    return view;
  }
};

// The updater category's lines while it lives.
struct UpdaterLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::uint64_t id = ryn::Logger::instance().add_sink([this](ryn::LogLevel, const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  ~UpdaterLog() { ryn::Logger::instance().remove_sink(id); }
  // True when a line ends with "[<level>] [updater] " + text.
  bool has(const std::string& level, const std::string& text) {
    const std::string tail = "[" + level + "] [updater] " + text;
    std::lock_guard lock(mutex);
    for (const std::string& line : lines) {
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
    return false;
  }
};

// The program's hooks and service; the update check answers from `answer`, the release notes
// come from a private folder, and the update and What's New dialogs are faked.
class ProgramUpdates : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updates"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  ryn::UpdateCheckResult answer;
  int checks = 0;
  std::vector<ryn::UpdateDialogViewModel> update_views;
  std::vector<ryn::WhatsNewViewModel> whats_new;
  bool dialog_checks = false;   // the fake update dialog presses "Check now" first
  bool dialog_installs = false;  // and then "Update now", returning what it answered
  std::vector<std::string> install_errors;
  int refreshes = 0;
  std::unique_ptr<ScopedDesktop> desktop;
  std::shared_ptr<HooksWithPrinter> hooks;
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  void SetUp() override {
    set_update_check_function_for_testing([this](const ryn::UpdateCheckRequest&) {
      ++checks;
      return answer;
    });
    set_release_notes_directory_for_testing(home.path().string());
    install_main_window_refresh_hook([this] { ++refreshes; });
    ProductGuiRuntimeDesktop table;
    table.show_update_dialog = [this](const ryn::UpdateDialogOps& ops) {
      if (dialog_checks) {
        std::string message;
        EXPECT_TRUE(ops.check_now(&message)) << message;
      }
      update_views.push_back(ops.view_model());
      if (!dialog_installs) return false;
      std::string error;
      const bool started = ops.update_now(&error);
      install_errors.push_back(error);
      return started;
    };
    table.show_whats_new_dialog = [this](const ryn::WhatsNewViewModel& content) {
      whats_new.push_back(content);
      return true;
    };
    desktop = std::make_unique<ScopedDesktop>(std::move(table));
    start();
  }
  void start() {
    hooks = std::make_shared<HooksWithPrinter>();
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks({}, {}, false, &service, options);
  }
  void stop() {
    callbacks = {};
    service.reset();
  }
  void TearDown() override {
    stop();
    desktop.reset();
    install_main_window_refresh_hook({});
    set_update_check_function_for_testing({});
    set_release_notes_directory_for_testing({});
  }
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // The last published update state key ("" when none was published).
  std::string update_phase() const {
    std::string phase;
    for (const RuntimeEvent& event : service->runtime_state.journal().events()) {
      if (event.kind == RuntimeEventKind::update_state) phase = event.text3;
    }
    return phase;
  }
  std::size_t update_state_events() const {
    std::size_t n = 0;
    for (const RuntimeEvent& event : service->runtime_state.journal().events()) {
      n += event.kind == RuntimeEventKind::update_state ? 1 : 0;
    }
    return n;
  }
  // A latched mandatory update of 2.0.0 (b7) with `used` seconds of its grace period spent;
  // a grace period used up is confirmed by one more check, which makes the guard block.
  void latch_mandatory(std::uint64_t used) {
    answer = offered(true);
    RuntimeUpdateManager& manager = update_state(*service).manager;
    manager.locked_run_update_check();
    if (used > 0) manager.locked_record_update_activity(used, false);
    if (used >= 86400) manager.locked_run_update_check();
  }
};

// Help > Update opens the dialog on the service's state: nothing checked at first, then, after
// the dialog's own check, the offered update with its notes and an enabled install; the
// mandatory offer latches and the main window's indicator shows it.
TEST_F(ProgramUpdates, UpdateCommandShowsTheDialogBeforeAndAfterACheck) {
  answer = offered(true);
  callbacks.run_command(MainWindowCommand::updates, 7);
  ASSERT_EQ(update_views.size(), 1u);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(update_views[0].latest_version, "<not checked>");
  EXPECT_EQ(update_views[0].latest_build_id, "<not checked>");
  EXPECT_EQ(update_views[0].status_label, "Not checked");
  EXPECT_FALSE(update_views[0].can_install);
  EXPECT_TRUE(update_views[0].release_notes.empty());
  EXPECT_EQ(callbacks.snapshot().update_visible, false);

  dialog_checks = true;
  callbacks.run_command(MainWindowCommand::updates, 7);
  ASSERT_EQ(update_views.size(), 2u);
  EXPECT_EQ(checks, 1);
  const ryn::UpdateDialogViewModel& view = update_views[1];
  EXPECT_EQ(view.latest_version, "2.0.0");
  EXPECT_EQ(view.latest_build_id, "b7");
  EXPECT_TRUE(view.update_available);
  EXPECT_TRUE(view.can_install);
  EXPECT_EQ(view.release_notes, "Faster RIP\r\n\r\nSheets ripen sooner.");
  EXPECT_TRUE(has_log("Update dialog completed."));

  const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
  EXPECT_TRUE(snapshot.update_visible);
  EXPECT_TRUE(snapshot.update_enabled);
  EXPECT_EQ(snapshot.update_phase, "blue");
  EXPECT_EQ(snapshot.update_button_text, "Update · 24h 00m");
  EXPECT_EQ(snapshot.update_details,
            "Latest mandatory update: 2.0.0 (b7). Active app time remaining: 24h 00m.");
}

// The view model's release notes: parsed notes, plain text as it is, and the fallback text for
// empty or unparsable JSON-looking text; install needs a URL and a SHA-256.
TEST_F(ProgramUpdates, ReleaseNotesAndInstallabilityOfTheOfferedUpdate) {
  struct Case {
    std::string notes;
    std::string sha256;
    std::string shown;
    bool can_install;
  };
  const std::string fallback = "Release notes are not available for this build.";
  const Case cases[] = {
      {"Plain words.", std::string(64, 'a'), "Plain words.", true},
      {"", std::string(64, 'a'), fallback, true},
      {"{broken", std::string(64, 'a'), fallback, true},
      {"Plain words.", "", "Plain words.", false},
  };
  for (const Case& c : cases) {
    answer = offered(false);
    answer.release_notes = c.notes;
    answer.sha256 = c.sha256;
    update_state(*service).manager.locked_run_update_check();
    const ryn::UpdateDialogViewModel view = build_update_dialog_view_model(*service);
    EXPECT_EQ(view.release_notes, c.shown) << c.notes;
    EXPECT_EQ(view.can_install, c.can_install) << c.sha256;
  }
}

// A mandatory update whose grace period is used up blocks the guarded action, explains why and
// opens the update dialog once; after an accepted launch the guard keeps quiet.
TEST_F(ProgramUpdates, GuardBlocksAnOverdueMandatoryUpdateAndOpensTheDialogOnce) {
  answer = offered(true);
  RuntimeUpdateManager& manager = update_state(*service).manager;
  manager.locked_run_update_check();
  manager.locked_record_update_activity(86400, false);
  manager.locked_run_update_check();
  ASSERT_EQ(manager.locked_mandatory_grace_state().level, 4);

  const ryn::qtui::CommandResult blocked =
      mandatory_update_block_result(*service, 7, "AI pack install");
  EXPECT_EQ(blocked.status, 3);
  EXPECT_EQ(blocked.code, "product_gui_runtime.mandatory_update_required");
  EXPECT_EQ(update_views.size(), 1u);
  EXPECT_TRUE(has_log("[WARN] AI pack install blocked by mandatory update: " + blocked.message));
  EXPECT_EQ(service->runtime_state.notice.title, "Update required");
  EXPECT_EQ(service->runtime_state.notice.message,
            blocked.message + " Install the update before continuing.");
  EXPECT_TRUE(service->runtime_state.notice.blocking && service->runtime_state.notice.warning);
  EXPECT_EQ(callbacks.snapshot().update_phase, "expired");

  service->updater_launching = true;
  const ryn::qtui::CommandResult closing = mandatory_update_block_result(*service, 7, "");
  EXPECT_EQ(closing.code, "product_gui_runtime.updater_already_closing");
  EXPECT_EQ(closing.message, "Updater helper is already running. QELVO is closing for the update.");
  EXPECT_EQ(update_views.size(), 1u);
  service->updater_launching = false;

  answer = offered(false);
  manager.locked_run_update_check();
  EXPECT_EQ(mandatory_update_block_result(*service, 7, "RIP").status, 0);
}

// The launch refusals in the designed order, each leaving the flag as it was, saving nothing
// and starting nothing: no metadata, no update, a printer task still running, no payload, a
// launch already under way.
TEST_F(ProgramUpdates, LaunchRefusalsComeInOrderAndChangeNothing) {
  FakePlatform platform;
  platform.updater = false;
  platform.updater_start.handled = platform.updater_start.ok = true;
  ScopedPlatform scoped(&platform);
  struct Case {
    bool ok;
    bool available;
    bool printer_task;
    std::string sha256;
    bool launching;
    std::string error;
  };
  const std::string printer =
      "The update cannot start while a printer operation is active. Wait for its confirmed "
      "terminal state, then retry.";
  const Case cases[] = {
      {false, false, true, "", false, "Update metadata is not ready. Run update check first."},
      {true, false, true, "", false, "No update is currently available."},
      {true, true, true, "", false, printer},
      {true, true, false, "", false, "Update payload is incomplete."},
      {true, true, false, "x", true,
       "Update launch is already in progress. QELVO is closing for the updater."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RuntimeUpdateCheckOutcome outcome;
    outcome.check = offered(false);
    outcome.check.ok = c.ok;
    outcome.check.update_available = c.available;
    outcome.check.sha256 = c.sha256;
    hooks->printer_task = c.printer_task;
    service->updater_launching = c.launching;
    std::string error = "stale";
    EXPECT_FALSE(launch_updater_helper(*service, 7, outcome, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(service->updater_launching.load(), c.launching);
    EXPECT_FALSE(fs::exists(workspace_session_path()));
    EXPECT_TRUE(platform.updater_starts.empty());
  }
  // The printer's finished task is collected before the question is asked.
  EXPECT_GT(hooks->printer_collections, 0);
}

// An accepted launch saves the workspace first, then starts the updater with the offer's
// package and says the program is closing; a refused start clears the flag again and passes
// the platform's text on, or the standard one when it has none.
TEST_F(ProgramUpdates, LaunchStartsTheUpdaterAfterSavingOrReportsWhyNot) {
  FakePlatform platform;
  platform.updater = false;
  ScopedPlatform scoped(&platform);
  UpdaterLog log;
  RuntimeUpdateCheckOutcome outcome;
  outcome.check = offered(true);
  outcome.check.fallback_download_url = "https://mirror.example/qelvo-2.0.0.pkg";
  outcome.check.required_files = {"qelvo_gui", "qelvo_updater"};

  const std::pair<std::string, std::string> refusals[] = {
      {"", "Cannot launch updater helper."}, {"Spawn refused.", "Spawn refused."}};
  for (const auto& [detail, shown] : refusals) {
    platform.updater_start = {};
    platform.updater_start.handled = true;
    platform.updater_start.message = detail;
    std::string error;
    EXPECT_FALSE(launch_updater_helper(*service, 7, outcome, &error));
    EXPECT_EQ(error, shown);
    EXPECT_FALSE(service->updater_launching.load());
    EXPECT_TRUE(log.has("ERROR", "Updater helper launch failed: " +
                                     (detail.empty() ? "platform service returned no detail" : detail)));
  }
  fs::remove(workspace_session_path());
  platform.updater_starts.clear();

  platform.updater_start = {};
  platform.updater_start.handled = platform.updater_start.ok = true;
  std::string error = "stale";
  ASSERT_TRUE(launch_updater_helper(*service, 7, outcome, &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(service->updater_launching.load());
  ASSERT_EQ(platform.updater_starts.size(), 1u);
  EXPECT_TRUE(platform.workspace_saved_at_start);
  const ProductGuiUpdaterStartRequest& request = platform.updater_starts[0];
  EXPECT_EQ(request.parent_window_id, 7u);
  EXPECT_EQ(request.download_url, outcome.check.download_url);
  EXPECT_EQ(request.fallback_download_url, outcome.check.fallback_download_url);
  EXPECT_EQ(request.sha256, outcome.check.sha256);
  EXPECT_EQ(request.required_payload_files, outcome.check.required_files);
  EXPECT_TRUE(has_log("[INFO] Update helper diagnostics log: " + ryn::update_trace_log_path()));
  EXPECT_TRUE(has_log("[INFO] Updater helper launched. Closing application for update."));
  EXPECT_TRUE(log.has("INFO ", "Update launch accepted; persisting runtime state before helper start."));
  EXPECT_TRUE(log.has("INFO ", "Updater helper launched successfully; main-process shutdown handoff started."));
  EXPECT_EQ(update_phase(), "updater_started_closing");
  EXPECT_EQ(service->runtime_state.update_message, "Updater started. Closing...");
  EXPECT_TRUE(service->runtime_state.update_launch_in_progress);
  EXPECT_EQ(service->runtime_state.status_text(), "Updater started. Closing...");

  // From now on the guard keeps quiet and a second launch is refused.
  latch_mandatory(86400);
  const ryn::qtui::CommandResult quiet = mandatory_update_block_result(*service, 7, "");
  EXPECT_EQ(quiet.code, "product_gui_runtime.updater_already_closing");
  EXPECT_TRUE(log.has("INFO ", "Mandatory-update guard observed while updater shutdown is already in "
                               "progress; duplicate dialog suppressed. action=Action"));
  EXPECT_TRUE(update_views.empty());
  EXPECT_FALSE(launch_updater_helper(*service, 7, outcome, &error));
  EXPECT_EQ(platform.updater_starts.size(), 1u);
}

// The dialog ends accepted after "Update now" started the updater: the main window is asked to
// close and the event loop's end is queued; a window that refuses the close is logged, and the
// queued exit stays (its own line comes when it runs).
TEST_F(ProgramUpdates, AnAcceptedDialogClosesTheWindowAndQueuesTheExit) {
  FakePlatform platform;
  platform.updater = false;
  platform.updater_start.handled = platform.updater_start.ok = true;
  ScopedPlatform scoped(&platform);
  UpdaterLog log;
  int close_requests = 0;
  std::vector<std::function<void()>> exits;
  install_main_window_close_hook([&] {
    ++close_requests;
    return false;
  });
  install_application_exit_hook([&](std::function<void()> before) {
    exits.push_back(std::move(before));
    return true;
  });
  answer = offered(true);
  dialog_installs = true;
  callbacks.run_command(MainWindowCommand::updates, 7);
  install_main_window_close_hook({});
  install_application_exit_hook({});

  ASSERT_EQ(install_errors, std::vector<std::string>{""});
  EXPECT_EQ(platform.updater_starts.size(), 1u);
  EXPECT_EQ(close_requests, 1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(log.has("INFO ", "Update dialog returned after helper launch; main-window close "
                               "result=rejected_or_unavailable. Queuing unconditional Qt event-loop exit."));
  EXPECT_TRUE(has_log("[WARN] Updater started, but the main-window close request could not be "
                      "delivered; application quit remains queued."));
  EXPECT_FALSE(has_log("Update dialog completed."));
  exits[0]();
  EXPECT_TRUE(log.has("INFO ", "Executing updater shutdown handoff via QCoreApplication::exit(0)."));
}

// True when the thread sits in the futex system call (a lock or condition wait).
bool waits_on_futex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == SYS_futex;
}

// Two checks never overlap, and while one waits on the network the state readers answer: the
// second check enters its check function only after the first one's result was recorded.
TEST_F(ProgramUpdates, ASecondCheckWaitsForTheFirstWhileReadersAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int entered = 0;
  std::vector<std::string> order;
  RuntimeUpdateManager* self = nullptr;
  RuntimeUpdateManager manager([&](const ryn::UpdateCheckRequest&) {
    std::unique_lock lock(mutex);
    const int n = ++entered;
    order.push_back("enter " + std::to_string(n));
    changed.notify_all();
    if (n == 1) {
      changed.wait(lock, [&] { return release; });
      return offered(true);
    }
    lock.unlock();
    const RuntimeUpdateStateSnapshot seen = self->locked_update_state_snapshot();
    lock.lock();
    order.push_back(seen.last_check && seen.last_check->latest_version == "2.0.0" ? "sees first"
                                                                                  : "sees nothing");
    ryn::UpdateCheckResult second = offered(false);
    second.latest_version = "2.0.1";
    return second;
  });
  self = &manager;

  std::thread first([&] { manager.locked_run_update_check(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered == 1; });
  }
  // The first check holds only the check lock: every reader of the state answers.
  EXPECT_FALSE(manager.locked_mandatory_grace_state().update_available);
  EXPECT_FALSE(manager.locked_update_status_text().empty());
  EXPECT_EQ(manager.locked_current_update_guard_result().kind, ryn::UpdateGuardKind::up_to_date);

  // The second check runs until it either enters its check function (the fault) or sleeps in
  // the kernel waiting for a lock; only then is the first one released.
  std::atomic<pid_t> second_tid{0};
  std::thread second([&] {
    second_tid = static_cast<pid_t>(syscall(SYS_gettid));
    manager.locked_run_update_check();
  });
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    {
      std::lock_guard lock(mutex);
      if (entered == 2) return true;
    }
    return second_tid.load() != 0 && waits_on_futex(second_tid.load());
  }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"enter 1", "enter 2", "sees first"}));
  EXPECT_EQ(manager.locked_update_state_snapshot().last_check->latest_version, "2.0.1");
}

// The activity tick's three answers: nothing latched; the grace period over and its check
// already asked for; otherwise the seconds are counted and the guard comes along.
TEST_F(ProgramUpdates, ActivityTickAnswersByTheMandatoryLatch) {
  ProductQtRuntimeHooks& h = service->hooks();
  EXPECT_EQ(h.locked_update_menu_state(*service, 60, false).kind, 0);
  answer = offered(false);
  update_state(*service).manager.locked_run_update_check();
  EXPECT_EQ(h.locked_update_menu_state(*service, 60, true).kind, 0);  // optional: no grace

  latch_mandatory(0);
  UpdateActivityState counted = h.locked_update_menu_state(*service, 60, true);
  EXPECT_EQ(counted.kind, 2);
  EXPECT_EQ(counted.grace_level, 1);
  EXPECT_EQ(counted.guard_status, "optional_update_available");
  EXPECT_EQ(update_state(*service).manager.locked_mandatory_grace_state().remaining_seconds,
            86400u - 60u);

  counted = h.locked_update_menu_state(*service, 86400, false);
  EXPECT_EQ(counted.kind, 2);
  EXPECT_EQ(counted.grace_level, 4);
  EXPECT_FALSE(counted.guard_message.empty());
  EXPECT_EQ(h.locked_update_menu_state(*service, 60, false).kind, 2);
  const UpdateActivityState expired = h.locked_update_menu_state(*service, 60, true);
  EXPECT_EQ(expired.kind, 1);
  EXPECT_EQ(expired.guard_status, "");
}

// The update button by grace level, kind of update and language.
TEST_F(ProgramUpdates, IndicatorFollowsTheGracePeriodInEitherLanguage) {
  struct Case {
    bool mandatory;
    std::uint64_t used;
    std::string language;
    std::string phase;
    std::string text;
    std::string tooltip;
  };
  const Case cases[] = {
      {true, 86400 - 4000, "en", "orange", "Update · 1h 07m",
       "Latest mandatory update: 2.0.0 (b7). Active app time remaining: 1h 07m."},
      {true, 86400 - 3600, "en", "red", "Update · 1h 00m",
       "Latest mandatory update: 2.0.0 (b7). Active app time remaining: 1h 00m."},
      {true, 86400, "en", "expired", "Update now",
       "Latest mandatory update: 2.0.0 (b7). The grace period expired; update is required when "
       "online."},
      {false, 0, "en", "blue", "Update available", "Latest available update: 2.0.0 (b7)"},
      {true, 86400 - 4000, "ru", "orange", "Обновить · 1ч 07м",
       "Последнее обязательное обновление: 2.0.0 (b7). Осталось активного времени: 1ч 07м."},
      {true, 86400, "ru", "expired", "Обновить сейчас",
       "Последнее обязательное обновление: 2.0.0 (b7). Срок истёк; обновление обязательно при "
       "доступной сети."},
      {false, 0, "ru", "blue", "Доступно обновление", "Последнее доступное обновление: 2.0.0 (b7)"},
  };
  const ryn::qtui::MainWindowSnapshot idle = callbacks.snapshot();
  EXPECT_FALSE(idle.update_visible);
  EXPECT_FALSE(idle.update_enabled);
  EXPECT_EQ(idle.update_phase, "none");
  EXPECT_EQ(idle.update_button_text, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    stop();
    fs::remove_all(home.path() / "QELVO");  // the saved latch
    start();
    service->rip_settings.ui_language = c.language;
    if (c.mandatory) {
      latch_mandatory(c.used);
    } else {
      answer = offered(false);
      update_state(*service).manager.locked_run_update_check();
    }
    const ryn::qtui::MainWindowSnapshot s = callbacks.snapshot();
    EXPECT_TRUE(s.update_visible);
    EXPECT_TRUE(s.update_enabled);
    EXPECT_EQ(s.update_phase, c.phase);
    EXPECT_EQ(s.update_button_text, c.text);
    EXPECT_EQ(s.update_details, c.tooltip);
    EXPECT_EQ(s.update_remaining_seconds, c.mandatory ? 86400 - c.used : 0u);
  }
}

// The dialog names both service origins.
TEST_F(ProgramUpdates, UpdateServerNamesTheFallbackOrigin) {
  ryn::net::set_service_base_urls_for_testing({"https://a.example", "https://b.example"});
  const ryn::UpdateDialogViewModel two = build_update_dialog_view_model(*service);
  ryn::net::set_service_base_urls_for_testing({"https://a.example"});
  const ryn::UpdateDialogViewModel one = build_update_dialog_view_model(*service);
  ryn::net::set_service_base_urls_for_testing({});
  EXPECT_EQ(two.update_server, "https://a.example (fallback: https://b.example)");
  EXPECT_EQ(one.update_server, "https://a.example");
}

// The platform app updater's probe: each answer of the platform gives its result and its
// published update state.
TEST_F(ProgramUpdates, PlatformProbeOutcomes) {
  FakePlatform platform;
  ScopedPlatform scoped(&platform);
  struct Case {
    bool handled, busy, ready, start_ok;
    std::string start_message;
    int status;
    std::string code, message, phase, state_message;
    bool in_progress;
  };
  const Case cases[] = {
      {false, false, false, false, "", 3, "product_gui_runtime.platform_update_probe_unavailable",
       "Platform update status is unavailable.", "check_unavailable",
       "Platform update status is unavailable.", false},
      {true, true, true, true, "", 0, "product_gui_runtime.platform_update_probe_inflight",
       "Platform update check is already running.", "", "", false},
      {true, false, true, true, "", 0, "product_gui_runtime.platform_update_probe_started",
       "Platform background update check started.", "checking", "Checking for updates...", true},
      {true, false, true, false, "Store offline.", 3,
       "product_gui_runtime.platform_update_probe_failed", "Store offline.", "check_unavailable",
       "Store offline.", false},
      {true, false, true, false, "", 3, "product_gui_runtime.platform_update_probe_failed",
       "Platform background update check failed to start.", "check_unavailable",
       "Platform background update check failed to start.", false},
      {true, false, false, false, "", 0, "product_gui_runtime.platform_update_probe_queued",
       "Platform update check queued until the updater is ready.", "checking",
       "Waiting for the platform updater to become ready.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    stop();
    start();
    platform.status = {};
    platform.status.handled = c.handled;
    platform.status.busy = c.busy;
    platform.status.ready = c.ready;
    platform.check_start = {};
    platform.check_start.handled = true;
    platform.check_start.ok = c.start_ok;
    platform.check_start.message = c.start_message;
    const ryn::qtui::CommandResult r = start_platform_update_probe_with_result(*service, 9);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(update_phase(), c.phase);
    if (!c.phase.empty()) {
      EXPECT_EQ(service->runtime_state.update_message, c.state_message);
      EXPECT_EQ(service->runtime_state.update_launch_in_progress, c.in_progress);
    }
    EXPECT_EQ(update_state(*service).platform_update_probe_queued,
              c.code == "product_gui_runtime.platform_update_probe_queued");
  }
}

// The platform's finished checks on the snapshot poll: a queued probe starts once the updater
// is ready; results are taken once per new sequence; an offer latches as a mandatory update; a
// verdict past the grace period runs the guard for "Update deadline".
TEST_F(ProgramUpdates, PlatformResultsAreTakenOnceAndAnOfferLatches) {
  FakePlatform platform;
  ScopedPlatform scoped(&platform);
  stop();
  start();
  RuntimeUpdateManager& manager = update_state(*service).manager;
  platform.status.handled = true;  // not ready yet
  ASSERT_EQ(start_platform_update_probe_with_result(*service, 9).code,
            "product_gui_runtime.platform_update_probe_queued");
  (void)callbacks.snapshot();
  EXPECT_EQ(platform.check_starts, 0);
  platform.status.ready = true;
  platform.check_start.handled = platform.check_start.ok = true;
  (void)callbacks.snapshot();
  EXPECT_EQ(platform.check_starts, 1);
  EXPECT_FALSE(update_state(*service).platform_update_probe_queued);
  (void)callbacks.snapshot();
  EXPECT_EQ(platform.check_starts, 1);

  platform.status.has_result = platform.status.ok = platform.status.update_available = true;
  platform.status.latest_version = "2.0.0";
  platform.status.latest_build_id = "b7";
  platform.status.message = "Version 2.0.0 is ready.";
  platform.status.result_serial = 0;  // no result yet
  (void)callbacks.snapshot();
  EXPECT_FALSE(manager.locked_mandatory_grace_state().update_available);

  platform.status.result_serial = 5;
  (void)callbacks.snapshot();
  const ryn::MandatoryUpdateGraceState grace = manager.locked_mandatory_grace_state();
  EXPECT_TRUE(grace.mandatory);
  EXPECT_EQ(grace.level, 1);
  EXPECT_EQ(grace.latest_version, "2.0.0");
  EXPECT_EQ(update_phase(), "optional_update_available");
  EXPECT_EQ(service->runtime_state.update_message, "Version 2.0.0 is ready.");

  platform.status.message = "Seen again.";
  (void)callbacks.snapshot();
  EXPECT_EQ(service->runtime_state.update_message, "Version 2.0.0 is ready.");

  manager.locked_record_update_activity(86400, false);
  platform.status.result_serial = 6;
  platform.status.message = "";
  platform.open_check.handled = platform.open_check.ok = true;
  (void)callbacks.snapshot();
  EXPECT_EQ(update_phase(), "ready");  // the guard's update command opened the platform check
  EXPECT_EQ(platform.check_opens, 1);
  bool deadline_line = false;
  for (const std::string& line : service->runtime_state.log_lines()) {
    deadline_line |= line.rfind("[WARN] Update deadline blocked by mandatory update: ", 0) == 0;
  }
  EXPECT_TRUE(deadline_line);
  EXPECT_EQ(service->runtime_state.notice.title, "Update required");
}

// Without a platform app updater (this platform) the probe is unavailable and the constructor
// and completion steps publish nothing.
TEST_F(ProgramUpdates, WithoutAPlatformUpdaterThePlatformStepsChangeNothing) {
  const std::size_t before = update_state_events();
  apply_platform_update_check_completion(*service);
  start_platform_app_updater(*service);
  (void)callbacks.snapshot();
  EXPECT_EQ(update_state_events(), before);
  EXPECT_FALSE(update_state(*service).manager.locked_mandatory_grace_state().update_available);
  EXPECT_EQ(start_platform_update_probe_with_result(*service, 9).code,
            "product_gui_runtime.platform_update_probe_unavailable");
}

// Through the program's own hooks: an overdue mandatory update stops Send to RIP at the pre-RIP
// check, which runs the guard (its dialog once) and queues no job.
TEST_F(ProgramUpdates, SendToRipStopsAtAnOverdueMandatoryUpdate) {
  latch_mandatory(86400);
  const fs::path png = home.path() / "alpha.png";
  std::vector<std::uint8_t> rgba(16 * 16 * 4, 200);
  std::string error;
  ASSERT_TRUE(ryn::write_png_file(png.string(), 16, 16, 300.0f, rgba, &error)) << error;
  ASSERT_EQ(callbacks.import_paths({png.string()}, 7).status, 0);
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  const std::string id = service->preparation_rows[0].id;
  const int checks_before = checks;

  callbacks.send_to_rip({id}, 7);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    (void)callbacks.snapshot();
    return !update_views.empty();
  }));
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    (void)callbacks.snapshot();
    return !service->background_work_active();
  }));
  EXPECT_EQ(checks, checks_before + 1);  // the pre-RIP check asked the service
  EXPECT_EQ(update_views.size(), 1u);
  bool warned = false;
  for (const std::string& line : service->runtime_state.log_lines()) {
    warned |= line.rfind("[WARN] RIP blocked by mandatory update: ", 0) == 0;
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(update_phase(), "ready");  // the dialog closed without an install
  EXPECT_EQ(service->runtime_state.notice.code, "product_gui_runtime.mandatory_update_required");
  EXPECT_TRUE(queued_rip_row_ids(*service).empty());
  EXPECT_TRUE(service->hooks().running_rip_jobs(*service).empty());
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  EXPECT_TRUE(service->rip_outputs.rows.empty());
}

// Through the program's own hooks: the start-up check that finds an optional update publishes
// it and refreshes the window, without a prompt.
TEST_F(ProgramUpdates, StartupCheckPublishesAnOptionalUpdateQuietly) {
  answer = offered(false);
  answer.release_notes = "Version 2.0.0 is available.";
  callbacks.run_command(MainWindowCommand::startup_update_check, 7);
  EXPECT_EQ(update_phase(), "checking");
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    (void)callbacks.snapshot();
    return update_phase() != "checking";
  }));
  const int refreshes_after = refreshes;
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(update_phase(), "optional_update_available");
  EXPECT_GT(refreshes_after, 0);
  EXPECT_TRUE(update_views.empty());
  EXPECT_FALSE(service->runtime_state.notice.blocking);
  EXPECT_EQ(callbacks.snapshot().update_phase, "blue");
}

// Help > What's New: notes of the running build, notes of another build, no notes at all.
TEST_F(ProgramUpdates, WhatsNewShowsTheRunningBuildsNotesOrWhyNot) {
  const ryn::BuildIdentity id = ryn::build_identity();
  const fs::path file = home.path() / "release_notes.json";
  auto write = [&](const std::string& version) {
    std::ofstream(file) << R"({"schema_version":1,"version":")" << version
                        << R"(","build_id":")" << id.build_id
                        << R"(","title":{"default":"New here"},"body":{"default":"Better nests."}})";
  };
  write(id.version);
  callbacks.run_command(MainWindowCommand::whats_new, 7);
  write("0.0.0-other");
  callbacks.run_command(MainWindowCommand::whats_new, 7);
  fs::remove(file);
  callbacks.run_command(MainWindowCommand::whats_new, 7);
  ASSERT_EQ(whats_new.size(), 3u);
  EXPECT_EQ(whats_new[0].title, "New here");
  EXPECT_EQ(whats_new[0].body, "Better nests.");
  EXPECT_EQ(whats_new[1].body, "Release notes do not match current app build.");
  EXPECT_EQ(whats_new[2].body.rfind("Cannot open release notes file: ", 0), 0u) << whats_new[2].body;
  EXPECT_TRUE(has_log("What's New dialog completed."));
}

}  // namespace
