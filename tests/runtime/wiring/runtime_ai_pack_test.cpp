/*
 * Drives the AI pack install at two depths: directly through the worker, which returns a
 * completion, and through the runtime hooks, where the worker runs in the background and snapshot
 * polls carry its progress and result into the status line, log, journal and notices. The fixture
 * points the program at private folders and two loopback HTTPS servers. A worker test scripts the
 * servers, sets `answer`, and only then calls run_worker(), because the update check reads
 * `answer` when it runs. The real installer file is executed, so the results are checked on disk
 * as well as in texts.
 */
#include "runtime/wiring/runtime_ai_pack.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_pack_location.h"
#include "core/http_client.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "runtime/wiring/runtime_updates.h"
#include "support/ai_pack_installer_fixture.h"
#include "support/file_bytes.h"
#include "support/https_test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "update/manifest_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using qelvo_test::LoopbackHttpsServer;
using qelvo_test::ScriptedHttpAnswer;
using qelvo_test::TestInstallerKind;
using qelvo_test::test_ai_pack_component;
using qelvo_test::test_ai_pack_installer;
using qelvo_test::test_component_list;
using Strings = std::vector<std::string>;

// The program's hooks and service with private data, temp and configuration folders; the
// update check answers `answer`; installers are served over HTTPS on the loopback by `primary`
// and `mirror`, whose certificates the download trusts.
class AiPackInstall : public ::testing::Test {
 protected:
  // Declared before the environment overrides because their values are built from it; members are
  // destroyed in reverse order, so the folder also outlives the variables that point into it.
  qelvo_test::TempDir home{"qelvo_ai_pack"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv data{"XDG_DATA_HOME", home.file("data")};
  qelvo_test::ScopedEnv tmp{"TMPDIR", home.path().string()};
  qelvo_test::ScopedEnv no_override{"QELVO_BG_AI_PACK_DIR"};
  LoopbackHttpsServer primary;
  LoopbackHttpsServer mirror;
  // Copied out by the update check function on each call, so a test may change it between runs,
  // but not while a check could be reading it.
  ryn::UpdateCheckResult answer;
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  // Guards `progress` while a worker reports. Tests that read the vector directly do so after
  // run_worker() has returned.
  std::mutex progress_mutex;
  Strings progress;

  void SetUp() override {
    const std::string bundle = home.file("cas.pem");
    // Both servers' certificates go into one file because a single bundle path is set for the
    // client. The temporary stream closes at the end of this statement, so the bundle is complete
    // before its path is handed over.
    std::ofstream(bundle) << qelvo_test::read_all(primary.ca_file()) << qelvo_test::read_all(mirror.ca_file());
    ryn::net::set_http_ca_bundle_for_testing(bundle);
    ryn::UpdateServiceTestConfig trust;
    trust.download_hosts = {"127.0.0.1", "localhost"};
    ryn::set_update_service_for_testing(std::move(trust));
    // The function captures the fixture, so it must be replaced before the fixture dies;
    // TearDown() does that.
    set_update_check_function_for_testing([this](const ryn::UpdateCheckRequest&) { return answer; });
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks({}, {}, false, &service, options);
  }
  // The callbacks and the service go first, while the check function, trusted hosts and CA bundle
  // are still the test's own. The process-wide settings are put back afterwards so that the next
  // test doesn't inherit them.
  void TearDown() override {
    callbacks = {};
    service.reset();
    set_update_check_function_for_testing({});
    ryn::reset_update_service_for_testing();
    ryn::net::set_http_ca_bundle_for_testing("");
  }

  // The folder name carries the numeric user id: for uid 1000 under TMPDIR it is QELVO-1000. The
  // program must arrive at the same path by itself; nothing here creates it.
  fs::path temp_folder() const { return home.path() / ("QELVO-" + std::to_string(::getuid())); }
  fs::path installer_file() const { return temp_folder() / "qelvo_background-removal.ben2-winml_1.4.0.exe"; }
  fs::path pack_model() const {
    return home.path() / "data/QELVO/components/background-removal.ben2-winml/background_removal_models/"
                         "ben2_base_fp16.onnx";
  }

  // Runs the worker on the calling thread and returns once it has finished. The result of
  // update_state() is dropped, so that call counts only for its effect on the service before
  // `service->updates` goes into the context. The default predicate never cancels.
  ProductGuiBackgroundAiPackInstallCompletion run_worker(std::function<bool()> cancelled = [] { return false; }) {
    update_state(*service);
    AiPackInstallContext context{service->updates};
    return run_background_ai_pack_install_worker(context, cancelled, [this](std::string text) {
      std::lock_guard lock(progress_mutex);
      progress.push_back(std::move(text));
    });
  }
  // Compares whole texts, so a progress line with a changing percentage has to be searched for by
  // prefix instead.
  bool reported(const std::string& text) {
    std::lock_guard lock(progress_mutex);
    return std::find(progress.begin(), progress.end(), text) != progress.end();
  }
  // The texts that are not download percentages, in order.
  Strings steps() {
    std::lock_guard lock(progress_mutex);
    Strings out;
    for (const std::string& t : progress) {
      // rfind with position 0 is a prefix test. "AI pack download primary 50% ..." is dropped,
      // while "Downloading AI pack from ..." and "AI pack installer writing model ..." stay.
      if (t.rfind("AI pack download ", 0) != 0) out.push_back(t);
    }
    return out;
  }
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // Counts exact matches, where has_log() stops at the first; this is what shows that a repeated
  // poll doesn't log the same text twice.
  int log_count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : service->runtime_state.log_lines()) n += l == line ? 1 : 0;
    return n;
  }
};

TEST(AiPackDownloadProgress, TextsAgainstTheTotalOrTheEntrySize) {
  struct Case {
    const char* label;
    std::uint64_t done, total, speed, size;
    const char* text;
  };
  // Row 1 divides by the announced total: 1048576 / 2097152 is 50%. Row 2 has no total, so the
  // entry size 4194304 serves and gives 25%; speed 0 prints as "?". Row 3 would be 125% and is
  // held at 100, and a speed of 1 byte/s rounds to 0.00 rather than "?". Row 4 knows neither total
  // nor size, so it shows no percentage, and its unknown label reads as primary.
  const Case cases[] = {
      {"primary", 1048576, 2097152, 3145728, 0, "AI pack download primary 50% (1.0 MB / 2.0 MB) 3.00 MB/s"},
      {"rf_fallback", 1048576, 0, 0, 4194304, "AI pack download mirror 25% (1.0 MB / 4.0 MB) ? MB/s"},
      {"primary", 5242880, 0, 1, 4194304, "AI pack download primary 100% (5.0 MB / 4.0 MB) 0.00 MB/s"},
      {"other", 524288, 0, 1572864, 0, "AI pack download primary 0.5 MB 1.50 MB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ai_pack_download_progress_text(c.label, c.done, c.total, c.speed, c.size), c.text);
  }
}

// The whole road: metadata, download from the primary, size and checksum, the installer run
// with mode 0700, the model found afterwards; the installer stays in the private temp folder.
TEST_F(AiPackInstall, WorkerInstallsFromThePrimary) {
  const std::string installer = test_ai_pack_installer(TestInstallerKind::installs, 3 * 1048576);
  primary.script({{200, installer, {}}});
  // The query is part of the requested address but must not appear in the completion's
  // download_url, which is expected to end at /pack.exe.
  answer = test_component_list({test_ai_pack_component(installer, primary.origin() + "/pack.exe?t=1")});
  // Without this precondition the "installed" status at the end would prove nothing. It also means
  // that a lookup result kept from here would make the later check fail.
  ASSERT_EQ(ryn::locate_ai_pack().status, "AI pack missing - not installed");

  const ProductGuiBackgroundAiPackInstallCompletion done = run_worker();
  EXPECT_TRUE(done.success) << done.message;
  EXPECT_EQ(done.message, "AI pack installed.");
  EXPECT_FALSE(done.downloaded_from_mirror || done.cancelled);
  EXPECT_EQ(done.download_url, primary.origin() + "/pack.exe");
  EXPECT_EQ(done.installer_path, installer_file().string());
  // The installer's run watches the model file the entry lists and reports it complete.
  Strings s = steps();
  // Four fixed steps plus at least one report of the model being written. The check must stop the
  // test, because back() needs an element and resize(4) would pad a shorter list with empty
  // strings.
  ASSERT_GE(s.size(), 5u);
  // The test model is so small that both sizes round to 0.0 MB, yet the percentage still has to
  // reach 100.
  EXPECT_EQ(s.back(), "AI pack installer writing model 100% (0.0 MB / 0.0 MB)");
  s.resize(4);
  EXPECT_EQ(s, (Strings{"Checking AI pack metadata...",
                        "Downloading AI pack from 127.0.0.1:" + primary.origin().substr(18) + "...",
                        "Validating AI pack checksum...", "Installing AI pack..."}));
  bool some_percent = false;
  for (const std::string& t : progress) {
    // "% (" appears only when a total is known, so this tells a real percentage from the text
    // without one.
    if (t.rfind("AI pack download primary ", 0) == 0 && t.find("% (") != std::string::npos) some_percent = true;
  }
  EXPECT_TRUE(some_percent);
  EXPECT_EQ(qelvo_test::read_all(temp_folder() / "installer_mode.txt"), "700\n");
  EXPECT_EQ(qelvo_test::read_all(installer_file()), installer);
  EXPECT_EQ(ryn::locate_ai_pack().status, "AI pack installed");
  EXPECT_EQ(qelvo_test::read_all(pack_model()), qelvo_test::kTestPackModelBytes);
}

// A primary download of the wrong size is deleted and the mirror serves the good installer; a
// download without a declared length counts against the entry's size and never passes 100 %.
TEST_F(AiPackInstall, WorkerFallsBackToTheMirrorAfterABadPrimary) {
  const std::string installer = test_ai_pack_installer(TestInstallerKind::installs, 2 * 1048576);
  // The first 1000 bytes arrive as a complete 200 answer, so the transfer itself succeeds and only
  // the size check can reject the file.
  primary.script({{200, installer.substr(0, 1000), {}}});
  ScriptedHttpAnswer unannounced{200, installer + std::string(100000, '#'), {}};
  unannounced.omit_content_length = true;
  mirror.script({{200, installer, {}}});
  answer = test_component_list(
      {test_ai_pack_component(installer, primary.origin() + "/pack.exe", mirror.origin() + "/pack.exe")});
  const ProductGuiBackgroundAiPackInstallCompletion done = run_worker();
  EXPECT_TRUE(done.success) << done.message;
  EXPECT_EQ(done.message, "AI pack installed. Downloaded from mirror.");
  EXPECT_TRUE(done.downloaded_from_mirror);
  EXPECT_EQ(done.download_url, mirror.origin() + "/pack.exe");
  const Strings s = steps();
  ASSERT_GE(s.size(), 3u);
  // Index 2 follows the metadata and primary download steps, since steps() leaves the percentages
  // out.
  EXPECT_EQ(s[2], "Primary AI pack validation failed; trying mirror...");
  EXPECT_TRUE(reported("Installing AI pack..."));
  // One request each: the bad primary file isn't fetched a second time before the mirror is tried.
  EXPECT_EQ(primary.requests().size(), 1u);
  EXPECT_EQ(mirror.requests().size(), 1u);
}

TEST_F(AiPackInstall, UnannouncedLengthCountsAgainstTheEntrySize) {
  const std::string installer = test_ai_pack_installer(TestInstallerKind::installs, 3 * 1048576);
  // The body is 1 MiB longer than the entry says. With no announced length the percentage is taken
  // against the entry's 3.0 MB, so the last bytes would pass 100% if it weren't capped. The
  // surplus then ends the run as a size mismatch, as the entry names no mirror.
  ScriptedHttpAnswer unannounced{200, installer + std::string(1048576, '#'), {}};
  unannounced.omit_content_length = true;
  primary.script({unannounced});
  answer = test_component_list({test_ai_pack_component(installer, primary.origin() + "/pack.exe")});
  const ProductGuiBackgroundAiPackInstallCompletion done = run_worker();
  const std::string expected_size = "expected=" + std::to_string(installer.size());
  EXPECT_EQ(done.message, "AI pack download size mismatch: " + expected_size + " actual=" +
                              std::to_string(installer.size() + 1048576));
  const std::string total = " / 3.0 MB)";
  int with_total = 0;
  for (const std::string& t : progress) {
    if (t.rfind("AI pack download primary ", 0) != 0) continue;
    ++with_total;
    EXPECT_NE(t.find(total), std::string::npos) << t;
    // The prefix matched above is 25 characters long, so the number starts here, and stoi stops at
    // the percent sign: "50% (" gives 50.
    const int percent = std::stoi(t.substr(25));
    EXPECT_LE(percent, 100) << t;
  }
  // Keeps the loop from passing without having checked a single text.
  EXPECT_GT(with_total, 0);
}

// Each failure ends with its own text and nothing more is downloaded than the case allows.
TEST_F(AiPackInstall, WorkerFailures) {
  // `none` gives the entry an empty fallback address and `same` repeats the primary's. Both must
  // end after one request, because a mirror equal to the primary isn't worth a second try.
  enum class Mirror { none, same, separate };
  struct Case {
    const char* name;
    TestInstallerKind kind;
    bool short_primary;  // the primary serves a truncated file
    Mirror mirror;
    bool wrong_sha;
    bool listed;
    bool check_ok;
    // The real text contains the installer's size, which is known only once the loop has built the
    // installer.
    std::string message;  // "size" builds the size-mismatch text
    std::size_t primary_requests;
  };
  const std::string page = ryn::ai_pack_download_page_url();
  const Case cases[] = {
      {"no mirror", TestInstallerKind::installs, true, Mirror::none, false, true, true, "size", 1},
      {"mirror equal to primary", TestInstallerKind::installs, true, Mirror::same, false, true, true, "size", 1},
      {"wrong checksum", TestInstallerKind::installs, false, Mirror::none, true, true, true,
       "AI pack checksum validation failed: Downloaded package checksum mismatch.", 1},
      {"not listed", TestInstallerKind::installs, false, Mirror::none, false, false, true,
       "AI pack component is not available in update metadata: background-removal.ben2-winml. Fallback: " + page,
       0},
      {"check failed", TestInstallerKind::installs, false, Mirror::none, false, true, false,
       "AI pack metadata unavailable: origin unreachable", 0},
      {"no model", TestInstallerKind::leaves_no_model, false, Mirror::none, false, true, true,
       "AI pack installer finished, but the local model was not found.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string installer = test_ai_pack_installer(c.kind);
    const std::string served = c.short_primary ? installer.substr(0, 20) : installer;
    primary.script({{200, served, {}}});
    // The server's request list keeps growing through the loop, so each case is judged by the
    // difference.
    const std::size_t before = primary.requests().size();
    const std::string url = primary.origin() + "/pack.exe";
    ryn::UpdateComponent entry = test_ai_pack_component(
        installer, url, c.mirror == Mirror::same ? url : c.mirror == Mirror::separate ? mirror.origin() : "");
    // The length is that of a SHA-256 in hex and the size in the entry still fits, so the run gets
    // past the size check and fails at the checksum.
    if (c.wrong_sha) entry.sha256 = std::string(64, '0');
    if (!c.listed) entry.id = "background-removal.other";
    answer = test_component_list({entry});
    if (!c.check_ok) {
      // Clears the component list and the success flags of the listed answer, leaving just the
      // error, which must reappear in the worker's message.
      answer = {};
      answer.error = "origin unreachable";
    }
    progress.clear();
    const ProductGuiBackgroundAiPackInstallCompletion done = run_worker();
    EXPECT_FALSE(done.success);
    EXPECT_FALSE(done.cancelled);
    EXPECT_EQ(done.message, c.message == "size" ? "AI pack download size mismatch: expected=" +
                                                      std::to_string(installer.size()) + " actual=20"
                                                : c.message);
    EXPECT_EQ(primary.requests().size() - before, c.primary_requests);
    // The installer may start only in the case where it runs and leaves no model; the other cases
    // must fail before that step.
    EXPECT_FALSE(reported("Installing AI pack...") && c.kind != TestInstallerKind::leaves_no_model);
    // Cases that fail on metadata never fetch their scripted answer, so it is removed before the
    // next case.
    primary.script({});
  }
  EXPECT_TRUE(mirror.requests().empty());
  EXPECT_FALSE(fs::exists(pack_model()));
}

// A cancel while the installer runs kills it and ends with the installer's cancel text.
TEST_F(AiPackInstall, CancelDuringTheInstallerLeavesNoInstallerProcess) {
  const std::string installer = test_ai_pack_installer(TestInstallerKind::hangs);
  primary.script({{200, installer, {}}});
  answer = test_component_list({test_ai_pack_component(installer, primary.origin() + "/pack.exe")});
  const fs::path pid_file = temp_folder() / "installer_pid.txt";
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // The file can exist before its content is written, so a non-empty file is awaited; the pid is
    // then readable. The wait's result is ignored and the cancel is set either way, so a missing
    // pid file doesn't leave the worker waiting on a hanging installer.
    qelvo_test::wait_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
    cancel = true;
  });
  const ProductGuiBackgroundAiPackInstallCompletion done = run_worker([&] { return cancel.load(); });
  // The thread uses locals by reference and must be joined before they go; destroying a joinable
  // std::thread would end the process.
  canceller.join();
  EXPECT_EQ(done.message, "AI pack installer cancelled.");
  EXPECT_TRUE(done.cancelled);
  EXPECT_FALSE(done.success);
  const pid_t pid = std::stoi(qelvo_test::read_all(pid_file));
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that hasn't
  // been reaped still counts as existing, so ESRCH shows that it was both ended and collected.
  EXPECT_TRUE(qelvo_test::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

// Through the command and snapshot polls: started, refused while running, each progress text in
// the status line and once in the log, success logged and published, the session cache cleared.
TEST_F(AiPackInstall, RuntimeStartPollsAndSuccess) {
  // This installer waits for the `release` file, which holds the install in its running state
  // while the test looks at the second start and the repeated polls.
  const std::string installer = test_ai_pack_installer(TestInstallerKind::installs_after_release);
  primary.script({{200, installer, {}}});
  answer = test_component_list({test_ai_pack_component(installer, primary.origin() + "/pack.exe")});
  Strings events;
  service->runtime_state.journal().subscribe([&](const RuntimeEvent& e) {
    if (e.kind == RuntimeEventKind::ai_pack_install) events.push_back(e.text3);
  });
  ProductQtRuntimeHooks& hooks = service->hooks();
  const ryn::qtui::CommandResult started = hooks.start_background_ai_pack_install_with_result(*service, {});
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.code, "product_gui_runtime.background_ai_pack_install");
  EXPECT_EQ(started.message, "AI pack install started.");
  // Checked before the first snapshot, so the start call itself must publish the event.
  EXPECT_EQ(events, Strings{"background_ai_pack_install_inflight"});
  EXPECT_TRUE(hooks.ai_pack_install_running(*service));

  const ryn::qtui::CommandResult again = hooks.start_background_ai_pack_install_with_result(*service, {});
  // A second start isn't an error: the status stays 0 and only the message differs.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.message, "AI pack install is already running.");

  // Wait (polling snapshots) until the installer runs, then release it.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    // The poll is what moves the worker's latest text into the status line; waiting without it
    // would never see a change.
    callbacks.snapshot();
    return service->runtime_state.status_text() == "Installing AI pack...";
  }));
  EXPECT_EQ(log_count("[INFO] Background removal AI pack install: Installing AI pack..."), 1);
  callbacks.snapshot();  // the same text again: not logged again
  EXPECT_EQ(service->runtime_state.status_text(), "Installing AI pack...");
  EXPECT_EQ(log_count("[INFO] Background removal AI pack install: Installing AI pack..."), 1);
  std::ofstream(temp_folder() / "release") << "go";
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    callbacks.snapshot();
    return !hooks.ai_pack_install_running(*service);
  }));
  EXPECT_TRUE(has_log("[INFO] Background removal AI pack install complete: AI pack installed."));
  EXPECT_EQ(service->runtime_state.status_text(), "AI pack installed.");
  // Exactly two events: neither the second start nor the many polls publish one.
  EXPECT_EQ(events, (Strings{"background_ai_pack_install_inflight", "background_ai_pack_install_idle"}));
  EXPECT_FALSE(service->runtime_state.notice_pending);
}

TEST_F(AiPackInstall, RuntimeFailureAndCancelNotices) {
  // An empty component list makes the worker fail on metadata, with no server involved.
  answer = test_component_list({});
  ProductQtRuntimeHooks& hooks = service->hooks();
  ASSERT_EQ(hooks.start_background_ai_pack_install_with_result(*service, {}).status, 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    callbacks.snapshot();
    return !hooks.ai_pack_install_running(*service);
  }));
  // The worker's own failure text with an error id added by the runtime. The log, the status line
  // and the notice must all carry this longer form.
  const std::string text = "AI pack component is not available in update metadata: background-removal.ben2-winml. "
                           "Fallback: " + ryn::ai_pack_download_page_url() +
                           " [Error ID: QELVO-AI-RUNTIME-UNAVAILABLE]";
  EXPECT_TRUE(has_log("[ERROR] Background removal AI pack install failed: " + text));
  EXPECT_EQ(service->runtime_state.status_text(), text);
  EXPECT_EQ(service->runtime_state.notice.code, "product_gui_runtime.background_ai_pack_install_failed");
  EXPECT_EQ(service->runtime_state.notice.title, "AI Background Removal Pack");
  EXPECT_EQ(service->runtime_state.notice.message, text);

  // A cancelled install (only the service's own shutdown cancels, so a worker that says so).
  service->ai_pack_install = std::make_unique<ProductGuiBackgroundAiPackInstallSession>();
  // The replacement session runs a worker that returns a cancelled completion at once, so the
  // polls below exercise only how the runtime handles it.
  ASSERT_TRUE(service->ai_pack_install->start("x", [](auto, auto) {
    ProductGuiBackgroundAiPackInstallCompletion c;
    c.cancelled = true;
    c.message = "AI pack installer cancelled.";
    return c;
  }));
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    callbacks.snapshot();
    return !hooks.ai_pack_install_running(*service);
  }));
  // A cancel is logged with the same "failed" wording but without an error id; the notice code is
  // what sets it apart from a failure.
  EXPECT_TRUE(has_log("[ERROR] Background removal AI pack install failed: AI pack installer cancelled."));
  EXPECT_EQ(service->runtime_state.notice.code, "product_gui_runtime.background_ai_pack_cancelled");
  EXPECT_EQ(service->runtime_state.notice.message, "AI pack installer cancelled.");
}

TEST_F(AiPackInstall, OverdueMandatoryUpdateStartsNothing) {
  answer = test_component_list({});
  answer.update_available = answer.mandatory = true;
  answer.latest_version = "2.0.0";
  answer.latest_build_id = "b7";
  answer.download_url = "https://127.0.0.1/qelvo-2.0.0.pkg";
  answer.sha256 = std::string(64, 'a');
  RuntimeUpdateManager& manager = update_state(*service).manager;
  // The first check latches the mandatory offer, 86400 seconds of activity use up its 24 hours,
  // and the second check confirms the expiry. The level is asserted because the guard blocks only
  // in that state.
  manager.locked_run_update_check();
  manager.locked_record_update_activity(86400, false);
  manager.locked_run_update_check();
  ASSERT_EQ(manager.locked_mandatory_grace_state().level, 4);
  // The guard is asked directly with the same window id and action name, so the hook's answer is
  // compared with the guard's rather than with a copied text.
  const ryn::qtui::CommandResult expected = mandatory_update_block_result(*service, 7, "AI pack install");
  const ryn::qtui::CommandResult blocked =
      service->hooks().start_background_ai_pack_install_with_result(*service, {7, ""});
  EXPECT_EQ(blocked.status, 3);
  EXPECT_EQ(blocked.code, expected.code);
  EXPECT_EQ(blocked.message, expected.message);
  EXPECT_FALSE(service->hooks().ai_pack_install_running(*service));
}

}  // namespace
