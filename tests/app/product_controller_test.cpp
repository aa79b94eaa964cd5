/*
 * Drives the product controller through hooks that write their names into a list, so a test can
 * compare which modes and services ran, and in what order, along with the exit code and both
 * output streams. A test owns its list and lends it to recording_hooks; run then builds the launch
 * and gathers the result. Other tests call the parser, the probe reports and the startup services
 * directly. The program tests start the built executable as a child process whose directories lie
 * below a temporary root, and judge it by status, output and the files it left. They skip
 * themselves when the executable has not been built.
 */
#include "app/product_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/build_identity.h"
#include "nesting/solvers/nest_bench.h"
#include "support/file_bytes.h"
#include "support/run_quiet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using ryn::app::parse_product_controller_options;
using ryn::app::ProductControllerHooks;
using ryn::app::ProductControllerLaunch;
using ryn::app::ProductControllerOptions;
using Calls = std::vector<std::string>;

// Compared with the whole of standard output, so spacing, the order of options and the final line
// feed all count. The parser accepts more options than are listed here, for example --nest-bench
// and --seed-raster.
const char* const kHelp =
    "QELVO shared Qt runtime\n"
    "\n"
    "Usage:\n"
    "  qelvo [options]\n"
    "\n"
    "Options:\n"
    "  --help                                      Show this help and exit.\n"
    "  --version                                   Print version and exit.\n"
    "  --print-app-version-json                    Print version JSON and exit.\n"
    "  --write-app-version-json <path>             Write version JSON and exit.\n"
    "  --print-distribution-mode-json              Print distribution mode JSON and exit.\n"
    "  --write-qt-runtime-smoke-json <path>        Write shared Qt runtime smoke JSON.\n"
    "  --write-qt-main-shell-probe-json <path>     Write shared Qt shell probe JSON.\n"
    "  --write-qt-preview-cache-probe-json <path>  Write shared Qt preview cache probe JSON.\n"
    "  --write-qt-dialog-geometry-probe-json <path>\n"
    "                                              Write focused Qt dialog geometry probe JSON.\n";

// The text after "migration:" is the manifest path given to the services; it is empty here because
// run sets none. One heartbeat is expected: the recorded session and about dialog return at once,
// while the timer's first beat is due after 1000 ms.
const Calls kStartup = {"initialize_diagnostics",
                        "start_diagnostics_services",
                        "start_ui_hang_watchdog",
                        "heartbeat",
                        "breadcrumb:diagnostics_services_started",
                        "migration:",
                        "prune:512"};
// The watchdog goes first and diagnostics last, the reverse of their start. Runs that end with 17
// must still pass through both steps.
const Calls kTeardown = {"stop_ui_hang_watchdog", "shutdown_diagnostics"};

// Joins the parts in the order given, so an expected run reads as startup, mode, teardown. The
// parts are copied, which leaves the shared constants as they were.
Calls concat(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every mode and service recorded by name; probes pass unless told otherwise.
ProductControllerHooks recording_hooks(Calls& calls) {
  // The closures refer to the caller's list, so that list must outlive the hooks and any copy of
  // them. Clearing it between two phases of a test is fine, because the list object stays the
  // same.
  ProductControllerHooks hooks;
  auto probe = [&calls](std::string name) {
    // The name is captured by value: the parameter is gone once probe returns, and the hook runs
    // later.
    return [&calls, name] {
      calls.push_back(name);
      return std::string("{\"ok\":true}");
    };
  };
  hooks.probe_qt_application_lifecycle = probe("lifecycle");
  hooks.probe_qt_runtime_smoke = probe("runtime_smoke");
  hooks.probe_qt_preview_cache = probe("preview_cache");
  hooks.probe_qt_ui_responsiveness = probe("ui_responsiveness");
  hooks.probe_draft_linearization_dialog_geometry = probe("draft_linearization");
  hooks.probe_image_processing_dialog_geometry = probe("image_processing");
  hooks.probe_qt_choice_button_sizing = probe("choice_buttons");
  hooks.probe_about_dialog_accessibility = probe("about_accessibility");
  hooks.probe_linearization_wizard_rebuild = probe("wizard_rebuild");
  hooks.probe_qt_top_menu_ownership = probe("top_menu");
  hooks.probe_qt_main_window_preview = probe("main_shell");
  // Returns an exit code instead of a JSON report, so there is no "ok" to read from it. The about
  // dialog and the GUI session work the same way.
  hooks.probe_filename_copies = [&calls] {
    calls.push_back("filename_copies");
    return 0;
  };
  hooks.show_about_dialog = [&calls] {
    calls.push_back("about");
    return 0;
  };
  // Arguments are folded into the recorded text, for example "prune:512", so one comparison of
  // lists checks both the order of the steps and what they were given.
  auto& s = hooks.startup_steps;
  s.initialize_diagnostics = [&calls] { calls.push_back("initialize_diagnostics"); };
  s.start_diagnostics_services = [&calls] { calls.push_back("start_diagnostics_services"); };
  s.start_ui_hang_watchdog = [&calls] { calls.push_back("start_ui_hang_watchdog"); };
  s.ui_heartbeat = [&calls] { calls.push_back("heartbeat"); };
  s.record_breadcrumb = [&calls](const std::string& name) {
    calls.push_back("breadcrumb:" + name);
  };
  s.report_first_run_archive_migration = [&calls](const std::string& m) {
    calls.push_back("migration:" + m);
  };
  s.prune_processed_preview_cache = [&calls](std::size_t limit) {
    calls.push_back("prune:" + std::to_string(limit));
  };
  s.stop_ui_hang_watchdog = [&calls] { calls.push_back("stop_ui_hang_watchdog"); };
  s.shutdown_diagnostics = [&calls] { calls.push_back("shutdown_diagnostics"); };
  hooks.run_gui_session = [&calls](const ProductControllerOptions&, std::ostream&) {
    calls.push_back("gui");
    return 0;
  };
  return hooks;
}

struct RunOutput {
  int code;
  std::string out;
  std::string err;
};

// The hooks are not rebuilt here, so several runs with the same hooks add to one list, and a test
// can check at the end that none of them reached a hook. The default guard is an empty function.
RunOutput run(std::vector<std::string> args, const ProductControllerHooks& hooks,
              bool archive = false, std::function<int()> guard = nullptr) {
  ProductControllerLaunch launch;
  launch.args = std::move(args);
  // Index 0 is the program name, as in argv and in the parser tests, so callers pass just the
  // options.
  launch.args.insert(launch.args.begin(), "qelvo_gui");
  launch.archive_guard_required = archive;
  launch.archive_guard = std::move(guard);
  std::ostringstream out;
  std::ostringstream err;
  const int code = ryn::app::run_product_controller(std::move(launch), out, err, hooks);
  return {code, out.str(), err.str()};
}

TEST(ProductCommandLine, ParsingRules) {
  // The parser passes over --unknown. After that --output-dir takes the next argument as it
  // stands, even though it looks like an option.
  auto o = parse_product_controller_options(
      {"qelvo_gui", "--version", "--unknown", "--output-dir", "--help"});
  EXPECT_TRUE(o.version);
  EXPECT_FALSE(o.help);  // consumed as the value of --output-dir
  EXPECT_EQ(o.output_dir, "--help");

  // A repeated value option keeps the last value, so "b" replaces "a".
  o = parse_product_controller_options(
      {"qelvo_gui", "--write-app-version-json", "a", "--write-app-version-json", "b"});
  EXPECT_EQ(o.write_app_version_json, "b");
  // With nothing after it, the option leaves its path empty. The mode table shows that such a run
  // then goes on as a plain start.
  o = parse_product_controller_options({"qelvo_gui", "--write-app-version-json"});
  EXPECT_EQ(o.write_app_version_json, "");
  o = parse_product_controller_options({"qelvo_gui", "-h", "--HELP"});
  EXPECT_TRUE(o.help);

  // Write forms set their probe and path; both wizard spellings reach one probe.
  o = parse_product_controller_options(
      {"qelvo_gui", "--write-qt-linearization-wizard-rebuild-probe-json", "w.json",
       "--seed-nest-mode", "vector", "--qt-main-shell", "--create-seed-nest-on-start"});
  EXPECT_TRUE(o.probe_linearization_wizard_rebuild);
  EXPECT_EQ(o.write_linearization_wizard_rebuild_probe, "w.json");
  EXPECT_EQ(o.seed_nest_mode, "vector");
  EXPECT_TRUE(o.create_seed_nest_on_start);
  EXPECT_TRUE(ryn::app::any_probe_requested(o));
  // These belong to an ordinary session and must not count as probes: probe mode decides whether
  // the startup services are left out and whether an archive copy gets past its guard.
  o = parse_product_controller_options({"qelvo_gui", "--show-qt-about-dialog", "--seed-raster",
                                        "s.png", "--run-seed-rip-on-start",
                                        "--qt-main-shell-sample", "--show-update-status"});
  EXPECT_FALSE(ryn::app::any_probe_requested(o));
  EXPECT_TRUE(o.show_qt_about_dialog && o.run_seed_rip_on_start && o.qt_main_shell_sample &&
              o.show_update_status);
  EXPECT_EQ(o.seed_raster, "s.png");
  // UTF-8 stays as it is.
  o = parse_product_controller_options(
      {"qelvo_gui", "--output-dir", "/tmp/Bl\xC3\xA4tter \xE4\xB8\x96"});
  EXPECT_EQ(o.output_dir, "/tmp/Bl\xC3\xA4tter \xE4\xB8\x96");
}

// One command line with the exit code and the hook calls it must lead to.
struct ModeCase {
  const char* label;
  std::vector<std::string> args;
  // Value of RYN_LEGACY_MAIN_SHELL for the run. No value is kept apart from the empty string,
  // which has a case of its own.
  std::optional<std::string> legacy_env;
  int code;
  // The complete list in order, so a service that starts when it should not fails the case just as
  // a missing one does.
  Calls calls;
};

// Where a case names two modes, the one that must lose is given first, so taking simply the first
// option on the command line would fail.
TEST(ProductCommandLine, ModeTable) {
  const Calls gui = concat({kStartup, {"gui"}, kTeardown});
  // The legacy shell is refused with 17 after the services are up, so those lists hold startup and
  // teardown with nothing between. A value that is empty or begins with 0, such as "0yes", still
  // opens the session; "1" and "yes" do not. In probe mode no service starts, and the list holds
  // the one mode alone, even for the about dialog.
  const std::vector<ModeCase> cases = {
      {"plain start", {}, std::nullopt, 0, gui},
      {"value option as last argument is ignored",
       {"--write-app-version-json"},
       std::nullopt,
       0,
       gui},
      {"unknown options are ignored", {"--frobnicate", "-x"}, std::nullopt, 0, gui},
      {"--qt-main-shell changes nothing", {"--qt-main-shell"}, std::nullopt, 0, gui},
      {"legacy variable 0", {}, std::string("0"), 0, gui},
      {"legacy variable 00", {}, std::string("0yes"), 0, gui},
      {"legacy variable empty", {}, std::string(""), 0, gui},
      {"legacy variable 1", {}, std::string("1"), 17, concat({kStartup, kTeardown})},
      {"legacy variable yes", {}, std::string("yes"), 17, concat({kStartup, kTeardown})},
      {"--legacy-main-shell",
       {"--legacy-main-shell"},
       std::nullopt,
       17,
       concat({kStartup, kTeardown})},
      {"about dialog",
       {"--show-qt-about-dialog"},
       std::nullopt,
       0,
       concat({kStartup, {"about"}, kTeardown})},
      {"lifecycle before all",
       {"--probe-qt-runtime-smoke-json", "--probe-qt-application-lifecycle-json"},
       std::nullopt,
       0,
       {"lifecycle"}},
      {"runtime smoke before main shell",
       {"--probe-qt-main-shell-json", "--probe-qt-runtime-smoke-json"},
       std::nullopt,
       0,
       {"runtime_smoke"}},
      {"preview cache before responsiveness",
       {"--probe-qt-ui-responsiveness-json", "--probe-qt-preview-cache-json"},
       std::nullopt,
       0,
       {"preview_cache"}},
      {"wizard before top menu",
       {"--probe-qt-top-menu-ownership-json", "--probe-linearization-wizard-rebuild-json"},
       std::nullopt,
       0,
       {"wizard_rebuild"}},
      {"top menu before about",
       {"--show-qt-about-dialog", "--probe-qt-top-menu-ownership-json"},
       std::nullopt,
       0,
       {"top_menu"}},
      {"about before main shell, without services in probe mode",
       {"--probe-qt-main-shell-json", "--show-qt-about-dialog"},
       std::nullopt,
       0,
       {"about"}},
      {"main shell before file-name copies",
       {"--probe-filename-copies-full-persistence-json", "--probe-qt-main-shell-json"},
       std::nullopt,
       0,
       {"main_shell"}},
      {"file-name copies",
       {"--probe-filename-copies-full-persistence-json"},
       std::nullopt,
       0,
       {"filename_copies"}},
      {"legacy shell is not asked in probe mode",
       {"--probe-qt-main-shell-json"},
       std::string("1"),
       0,
       {"main_shell"}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Lives for one pass of the loop, around the run that depends on it. A value of "1" reaching a
    // later plain case would turn its 0 into 17.
    const qelvo_test::ScopedEnv legacy("RYN_LEGACY_MAIN_SHELL", c.legacy_env);
    Calls calls;
    const RunOutput r = run(c.args, recording_hooks(calls));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(ProductCommandLine, BenchmarkAndReportsComeFirst) {
  Calls calls;
  const ProductControllerHooks hooks = recording_hooks(calls);
  std::ostringstream bench_out;
  std::ostringstream bench_err;
  // The expected result comes from calling the benchmark directly, so this checks the hand-over
  // (arguments, exit code, both streams) and does not pin the benchmark's own wording.
  const int help_code = ryn::run_nest_bench({"--help"}, bench_out, bench_err);
  RunOutput r = run({"--nest-bench", "--help"}, hooks);
  EXPECT_EQ(r.code, help_code);
  EXPECT_EQ(r.out, bench_out.str());
  EXPECT_EQ(r.err, bench_err.str());

  std::ostringstream x_out;
  std::ostringstream x_err;
  const int x_code = ryn::run_nest_bench({"/no/such/folder"}, x_out, x_err);
  // Code and error text must equal those of a direct call with the folder alone, so the --help in
  // front of --nest-bench is not answered by the controller.
  r = run({"--help", "--nest-bench", "/no/such/folder"}, hooks);
  EXPECT_EQ(r.code, x_code);
  EXPECT_EQ(r.err, x_err.str());

  // Help wins over the version although it comes second, and in the next run the version wins over
  // its JSON form.
  r = run({"--version", "--help"}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHelp);
  r = run({"--version", "--print-app-version-json"}, hooks);
  EXPECT_EQ(r.out, "0.1.8\n");
  r = run({"--print-app-version-json"}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, ryn::build_identity_json() + "\n");
  // One list served all the runs above. It is still empty, so none of them started a service, a
  // probe or the session.
  EXPECT_EQ(calls, Calls{});
}

TEST(ProductCommandLine, VersionJsonWrite) {
  qelvo_test::TempDir dir;
  Calls calls;
  const ProductControllerHooks hooks = recording_hooks(calls);
  // Asking for the file alone prints nothing; the next test run shows that printing needs its own
  // option.
  RunOutput r = run({"--write-app-version-json", dir.file("v.json")}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(qelvo_test::read_all(dir.file("v.json")), ryn::build_identity_json());  // no line feed
  // Both requests are served in one run. The folder "missing" does not exist, so the write fails
  // and sets the code to 1, yet the printed report still comes out whole.
  r = run({"--print-app-version-json", "--write-app-version-json", dir.file("missing/v.json")},
          hooks);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, ryn::build_identity_json() + "\n");
}

TEST(ProductCommandLine, ArchiveCopyRunsTheGuardOnlyOutsideProbeMode) {
  Calls calls;
  const ProductControllerHooks hooks = recording_hooks(calls);
  int guards = 0;
  // Counts its calls, so the test can tell a guard that ran from a run that ended with 18 without
  // one.
  auto guard = [&guards] {
    ++guards;
    return 18;
  };
  EXPECT_EQ(run({}, hooks, true, guard).code, 18);
  EXPECT_EQ(run({"--show-qt-about-dialog"}, hooks, true, guard).code, 18);
  // An archive copy that has no guard to ask is refused as well: the code is 18 again, while the
  // count stays at the 2 of the runs before.
  EXPECT_EQ(run({}, hooks, true, nullptr).code, 18);
  EXPECT_EQ(guards, 2);
  // The guard's answer comes before the startup steps, so a refused start, about dialog included,
  // leaves no service to stop.
  EXPECT_EQ(calls, Calls{});
  // Reports and probes get past the guard. The count checked at the end is still 2, and the one
  // recorded call is the probe's.
  EXPECT_EQ(run({"--version"}, hooks, true, guard).out, "0.1.8\n");
  EXPECT_EQ(run({"--probe-qt-preview-cache-json"}, hooks, true, guard).code, 0);
  EXPECT_EQ(calls, Calls{"preview_cache"});
  EXPECT_EQ(guards, 2);
}

TEST(ProductCommandLine, WithoutAQtApplication) {
  Calls calls;
  ProductControllerHooks hooks = recording_hooks(calls);
  hooks.create_qt_application = [] { return false; };
  // A probe without an application still owes its caller a report, so the failure comes as JSON
  // with "ok" false and code 1. The plain start below prints nothing to standard output and ends
  // with 2.
  RunOutput r = run({"--probe-qt-runtime-smoke-json"}, hooks);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "{\"details\":\"QApplication could not be created or was not a "
            "QApplication.\",\"ok\":false}\n");
  r = run({}, hooks);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // The file-name copies probe needs no application.
  EXPECT_EQ(run({"--probe-filename-copies-full-persistence-json"}, hooks).code, 0);
  // Neither the runtime smoke probe nor a startup step was reached in the failed runs; the single
  // entry comes from the last run.
  EXPECT_EQ(calls, Calls{"filename_copies"});
}

TEST(ProbeReport, EmitProbeJson) {
  qelvo_test::TempDir dir;
  struct Case {
    const char* text;
    bool write;
    const char* path;
    int code;
  };
  // Success takes the JSON value true under "ok": the string "true", a missing key and text that
  // does not parse each give 1. The last case has a good verdict but a folder that does not exist,
  // so the failed write alone makes it 1.
  const Case cases[] = {
      {"{\"ok\":true}", false, "", 0},
      {"{\"ok\":true,\"details\":\"x\"}", true, "a.json", 0},
      {"{\"ok\":false}", true, "b.json", 1},
      {"{\"ok\":\"true\"}", false, "", 1},
      {"{\"details\":\"no ok\"}", false, "", 1},
      {"{not json", true, "c.json", 1},
      {"{\"ok\":true}", true, "missing/d.json", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream out;
    const std::string path = c.write ? dir.file(c.path) : std::string();
    EXPECT_EQ(ryn::app::emit_probe_json(out, c.text, path), c.code);
    // The text is echoed unchanged with a line feed added, even when it is not valid JSON. The
    // file gets the same text without the line feed.
    EXPECT_EQ(out.str(), std::string(c.text) + "\n");
    // Leaves out the case whose folder is missing, where there is no file to read back.
    if (c.write && fs::exists(fs::path(path).parent_path())) {
      EXPECT_EQ(qelvo_test::read_all(path), c.text);
    }
  }
  // A probe that is not part of the build reports "ok" false.
  Calls calls;
  ProductControllerHooks hooks = recording_hooks(calls);
  hooks.probe_qt_ui_responsiveness = nullptr;
  const RunOutput r = run({"--write-qt-ui-responsiveness-probe-json", dir.file("u.json")}, hooks);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos);
  EXPECT_EQ(qelvo_test::read_all(dir.file("u.json")) + "\n", r.out);
}

TEST(ProbeReport, CompositeDialogGeometryProbe) {
  Calls calls;
  ProductControllerHooks hooks = recording_hooks(calls);
  std::string text = ryn::app::qt_dialog_geometry_probe_json(hooks);
  // The order of the calls matters further down, where a failure in the second probe must keep the
  // third from being reported.
  EXPECT_EQ(calls, (Calls{"draft_linearization", "image_processing", "choice_buttons",
                          "about_accessibility"}));
  // The choice button report is filed under settings_recovery_choices. Keys stand in alphabetical
  // order, not in the order the probes ran, which makes the whole text comparable.
  EXPECT_EQ(text,
            "{\"about_accessibility\":{\"ok\":true},\"details\":\"Qt dialog probe checked "
            "geometry, settings recovery "
            "choices, and About "
            "accessibility.\",\"draft_linearization\":{\"ok\":true},\"image_processing\":{\"ok\":"
            "true},\"ok\":true,\"probe\":\"qt_dialog_geometry\",\"settings_recovery_choices\":{"
            "\"ok\":true}}");

  hooks.probe_qt_choice_button_sizing = [] {
    return std::string("{\"ok\":false,\"details\":\"tight\"}");
  };
  text = ryn::app::qt_dialog_geometry_probe_json(hooks);
  // One failed part makes the whole fail. The search includes the "probe" key because that key
  // follows the outer verdict, so the nested "ok":false cannot satisfy it.
  EXPECT_NE(text.find("\"ok\":false,\"probe\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"settings_recovery_choices\":{\"details\":\"tight\",\"ok\":false}"),
            std::string::npos);

  // This text cannot be parsed, which ends the collection at the second probe. The report keeps
  // what was stored before, here draft_linearization, and has no key for the broken part or for
  // the choices after it.
  hooks.probe_image_processing_dialog_geometry = [] { return std::string("{broken"); };
  text = ryn::app::qt_dialog_geometry_probe_json(hooks);
  EXPECT_NE(text.find("\"details\":\"Qt dialog geometry probe failed: "), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"ok\":false"), std::string::npos);
  EXPECT_NE(text.find("\"draft_linearization\":{\"ok\":true}"),
            std::string::npos);  // stored before the failure
  EXPECT_EQ(text.find("image_processing"), std::string::npos);
  EXPECT_EQ(text.find("settings_recovery_choices"), std::string::npos);

  qelvo_test::TempDir dir;
  // The same broken hook through the command line: the failure report is still written and
  // printed, and the exit code follows its verdict.
  const RunOutput r = run({"--write-qt-dialog-geometry-probe-json", dir.file("g.json")}, hooks);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(qelvo_test::read_all(dir.file("g.json")) + "\n", r.out);
}

TEST(StartupServices, HeartbeatTimerAndTeardownOrder) {
  Calls calls;
  ProductControllerHooks hooks = recording_hooks(calls);
  // Held in an optional so the test can choose when the services are built and destroyed, and so
  // the hook below can look at them while they are being torn down.
  std::optional<ryn::app::ProductStartupServices> services;
  bool timer_gone_before_watchdog = false;
  // Runs during the destruction of the services and notes whether the timer has gone by then. A
  // timer that lived longer could still beat for a watchdog that has stopped.
  hooks.startup_steps.stop_ui_hang_watchdog = [&] {
    timer_gone_before_watchdog = services->heartbeat_timer() == nullptr;
    calls.push_back("stop_ui_hang_watchdog");
  };
  services.emplace(hooks.startup_steps, "/m/manifest.json");
  EXPECT_EQ(calls,
            (Calls{"initialize_diagnostics", "start_diagnostics_services", "start_ui_hang_watchdog",
                   "heartbeat", "breadcrumb:diagnostics_services_started",
                   "migration:/m/manifest.json", "prune:512"}));
  QTimer* timer = services->heartbeat_timer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_TRUE(timer->isActive());
  EXPECT_FALSE(timer->isSingleShot());
  // The timer's beat reaches the heartbeat (faster here, so the test need not wait a second).
  timer->setInterval(1);
  // Counted after the interval is shortened but before any event is handled. The timer fires only
  // through event processing, so no beat can slip in before the count.
  const std::size_t before = calls.size();
  // No event loop runs in this test, so each poll handles pending events by hand; without that the
  // timer would never fire.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QCoreApplication::processEvents();
    return calls.size() != before;
  }));
  EXPECT_EQ(calls.back(), "heartbeat");
  // Drops the startup entries and however many beats came in. No events are handled between here
  // and the reset, so what follows is the teardown alone.
  calls.clear();
  services.reset();
  EXPECT_TRUE(timer_gone_before_watchdog);
  EXPECT_EQ(calls, kTeardown);
}

// The program itself.
const std::string kProgram = std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui";

// Puts home, temporary, data, configuration, cache and log directories below root, so one walk of
// that tree finds what a run left there. No display is named; a run that needs a Qt application
// passes QT_QPA_PLATFORM through extra.
std::vector<std::string> program_environment(const fs::path& root,
                                             const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "LC_ALL=C.UTF-8",
                                  "HOME=" + (root / "home").string(),
                                  "TMPDIR=" + (root / "tmp").string(),
                                  "XDG_DATA_HOME=" + (root / "data").string(),
                                  "QELVO_CONFIG_HOME=" + (root / "cfg").string(),
                                  "QELVO_CACHE_HOME=" + (root / "cache").string(),
                                  "QELVO_LOG_HOME=" + (root / "logs").string()};
  // Passes on the sanitizer settings that are set for the test itself, so a child built with
  // sanitizers runs under the same ones.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A probe run ends with 0 exactly when its report says "ok": true (and a requested write
// worked), else with 1; -1 for output without a verdict.
int probe_status_for(const std::string& output) {
  if (output.find("\"ok\":true") != std::string::npos) return 0;
  if (output.find("\"ok\":false") != std::string::npos) return 1;
  return -1;
}

// The files a run left, apart from the main window's own performance telemetry, which a window
// that a probe builds writes like any other (a slow preview update under the sanitizers).
std::vector<std::string> regular_files_below(const fs::path& root) {
  std::vector<std::string> files;
  // The root must exist, or the iterator throws; the tests create it first. Directories are walked
  // but not listed, so an empty one left behind does not show up here.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() || entry.path().filename() == "runtime_perf_telemetry.log") continue;
    files.push_back(entry.path().string());
  }
  return files;
}

TEST(ProductProgram, ProbeLeavesNoDiagnosticsBehind) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "qelvo_gui is not built";
  qelvo_test::TempDir dir;
  const fs::path root = dir.path() / "run";
  // The directories cfg, cache and logs are not made here, so finding logs after the run would
  // mean that the program created it.
  for (const char* sub : {"home", "tmp", "data"}) fs::create_directories(root / sub);
  // Lies beside the run tree and not inside it, so the captured output is not counted among the
  // files left behind.
  const std::string report = dir.file("report.txt");
  const int status = qelvo_test::run_with_environment(
      {kProgram, "--write-qt-runtime-smoke-json", (root / "tmp" / "smoke.json").string()},
      program_environment(root, {"QT_QPA_PLATFORM=offscreen"}), report);
  // Passing or not (the probe itself comes with its library), it reports and ends as a probe.
  const std::string output = qelvo_test::read_all(report);
  // Makes sure there is a verdict at all before the exit status is compared with it.
  EXPECT_NE(probe_status_for(output), -1) << output;
  EXPECT_EQ(status, probe_status_for(output)) << output;
  // This file was asked for, so it is taken away before the search for leftovers. If the write
  // failed and there is none, remove just returns false.
  fs::remove(root / "tmp" / "smoke.json");
  EXPECT_EQ(regular_files_below(root), std::vector<std::string>{});
  // The list above holds no directories, so an empty log directory would go unnoticed without this
  // check.
  EXPECT_FALSE(fs::exists(root / "logs"));
  EXPECT_FALSE(fs::exists(root / "home" / ".config" / "QELVO" / "crashes"));
}

TEST(ProductProgram, ArchiveCopyAnswersReportsAndProbesButNeverTheGui) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "qelvo_gui is not built";
  qelvo_test::TempDir dir;
  const fs::path root = dir.path() / "run";
  for (const char* sub : {"home", "tmp", "data"}) fs::create_directories(root / sub);
  // The space in the name also puts the path handling to the test: the JSON below must give this
  // directory unchanged.
  const fs::path copy_dir = dir.path() / "portable copy";
  fs::create_directories(copy_dir);
  const fs::path copy = copy_dir / "qelvo_gui";
  fs::copy_file(kProgram, copy);
  // The marker beside the executable is what makes this copy report itself as an archive. The
  // stream is a temporary, closed at the end of the statement, so the file is complete before the
  // program starts.
  std::ofstream(copy_dir / "qelvo_archive_migration_required.json") << "{}";
  const std::string report = dir.file("report.txt");
  const std::vector<std::string> env = program_environment(root);

  EXPECT_EQ(qelvo_test::run_with_environment({copy.string(), "--version"}, env, report), 0);
  EXPECT_EQ(qelvo_test::read_all(report), "0.1.8\n");

  EXPECT_EQ(qelvo_test::run_with_environment({copy.string(), "--print-distribution-mode-json"}, env,
                                             report),
            0);
  EXPECT_EQ(qelvo_test::read_all(report),
            "{\"executable_dir\":\"" + copy_dir.string() +
                "\",\"kind\":\"archive\",\"migration_required\":true,\"productive_use_allowed\":"
                "false,\"reason\":"
                "\"archive migration marker "
                "present\",\"schema\":\"qelvo.distribution_mode_probe.v1\"}\n");

  // Probes run in an archive copy.
  std::vector<std::string> with_display = env;
  // Added to a copy of the environment, because the guard run further down needs env without a
  // platform so that its question goes to standard error.
  with_display.push_back("QT_QPA_PLATFORM=offscreen");
  const int probe_status = qelvo_test::run_with_environment(
      {copy.string(), "--probe-qt-preview-cache-json"}, with_display, report);
  const std::string probe_output = qelvo_test::read_all(report);
  EXPECT_NE(probe_status_for(probe_output), -1) << probe_output;
  // The probe may pass or fail here; what counts is that it ran and that the status agrees with
  // its report, instead of the guard's 18.
  EXPECT_EQ(probe_status, probe_status_for(probe_output)) << probe_output;

  // A plain start runs the guard; without a display its question goes to standard error.
  EXPECT_EQ(qelvo_test::run_with_environment({copy.string()}, env, report), 18);
  const std::string text = qelvo_test::read_all(report);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check; the wording after it is left open.
  EXPECT_EQ(
      text.rfind(
          "QELVO installer migration required\n\nQELVO now uses the standard Windows installer.",
          0),
      0u)
      << text;
  // Covers all the runs above: the reports, the probe and the refused start may leave no file
  // below root. The copy and the captured output lie outside it.
  EXPECT_EQ(regular_files_below(root), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST(ProductProgram, GuiModeWithoutADisplayEndsBeforeAnyService) {
  // The desktop program opens its main window and runs until the operator closes it; with no
  // display to reach, no application can be made and it ends with 2 before any service starts.
  // (The services and the session with a faked window are driven through the library.)
  if (!fs::exists(kProgram)) GTEST_SKIP() << "qelvo_gui is not built";
  qelvo_test::TempDir dir;
  const fs::path root = dir.path() / "run";
  for (const char* sub : {"home", "tmp", "data"}) fs::create_directories(root / sub);
  const std::string report = dir.file("report.txt");
  // Neither a display nor QT_QPA_PLATFORM is given, unlike in the probe tests. The 2 is the code
  // that a plain start gives in the hook test where the application cannot be created.
  const int status = qelvo_test::run_with_environment({kProgram}, program_environment(root), report);
  EXPECT_EQ(status, 2) << qelvo_test::read_all(report);
  EXPECT_FALSE(fs::exists(root / "home" / ".config" / "QELVO" / "crashes")) << qelvo_test::read_all(report);
  // No settings file either, so the run ended before anything was saved to its configuration
  // directory.
  EXPECT_FALSE(fs::exists(root / "cfg" / "settings.json"));
}

}  // namespace

namespace {

TEST(StartupServices, AFailingHousekeepingStepDoesNotStopTheStart) {
  Calls calls;
  ProductControllerHooks hooks = recording_hooks(calls);
  // Replaces the recording step, so "migration:" does not appear in the list for this test.
  hooks.startup_steps.report_first_run_archive_migration = [](const std::string&) {
    throw std::runtime_error("manifest exploded");
  };
  {
    // Pruning comes right after the step that throws, so finding it last shows that the exception
    // was held back and the start went on. The inner scope destroys the services before the final
    // check.
    const ryn::app::ProductStartupServices services(hooks.startup_steps, "");
    EXPECT_EQ(calls.back(), "prune:512");
  }
  // Teardown still runs to its last step after a start in which one step failed.
  EXPECT_EQ(calls.back(), "shutdown_diagnostics");
}

}  // namespace
