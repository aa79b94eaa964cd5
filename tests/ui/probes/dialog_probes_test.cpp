/*
 * Runs the dialog and wizard probes and checks the JSON reports they return, once by calling them
 * in this process and once by starting the built program with its command-line options. Both ways
 * feed the same two helpers, expect_members_pass and expect_wizard_passes, so a report has to meet
 * the same facts however it was produced. The in-process tests depend on whether a QApplication
 * exists: most skip without one, and the test of the error reports skips with one. The size limits
 * of the wizard are checked apart from any window, on plain numbers.
 */
#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/probes/dialog_geometry_probes.h"
#include "ui/probes/linearization_wizard_rebuild_probe.h"

namespace {

using nlohmann::json;

// A null instance and a plain QCoreApplication both give false, since the cast succeeds for a
// QApplication alone; widgets cannot be created without one.
bool have_application() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The facts the program's own dialogs must show, checked on each member's report.
void expect_members_pass(const json& r) {
  const json& draft = r.at("draft_linearization");
  EXPECT_EQ(draft.at("ok"), true) << draft.dump();
  // A failed ASSERT leaves this helper but not the test that called it. It stands before the loop
  // because the loop reads entries 0 and 1 by index.
  ASSERT_EQ(draft.at("dialogs").size(), 2u);
  const char* names[] = {"draft_linearization", "draft_linearization_graph_zoom"};
  for (int i = 0; i < 2; ++i) {
    const json& d = draft["dialogs"][i];
    EXPECT_EQ(d.at("name"), names[i]);
    EXPECT_EQ(d.at("ok"), true) << d.dump();
    EXPECT_EQ(d.at("timed_out"), false);
    // The size keys differ between the reports: here they are spelled "width", in the image
    // processing report below "w".
    EXPECT_TRUE(d.at("size_hint").contains("width"));
  }
  const json& image = r.at("image_processing");
  EXPECT_EQ(image.at("ok"), true) << image.dump();
  EXPECT_FALSE(image.contains("probe"));
  EXPECT_EQ(image.at("resized_larger"), true);
  EXPECT_EQ(image.at("details"), "Image processing dialog is layout-minimum resizable.");
  EXPECT_TRUE(image.at("initial_size").contains("w"));

  const json& choices = r.at("settings_recovery_choices");
  EXPECT_EQ(choices.at("ok"), true) << choices.dump();
  EXPECT_EQ(choices.at("recovery_button_count"), 5);
  ASSERT_EQ(choices.at("button_widths").size(), 5u);
  for (const json& w : choices["button_widths"]) {
    ASSERT_EQ(w.size(), 3u);
    // nlohmann::json keeps object keys sorted, so with the three keys actual, minimum and required
    // the first one is "actual".
    EXPECT_EQ(w.begin().key(), "actual");
    EXPECT_GE(w.at("minimum").get<int>(), w.at("required").get<int>());
    EXPECT_GE(w.at("actual").get<int>(), w.at("required").get<int>());
    // Without this check a report of all zeros would pass the two comparisons above.
    EXPECT_GT(w.at("required").get<int>(), 0);
  }
  EXPECT_EQ(choices.at("labels_preserved"), true);
  EXPECT_EQ(choices.at("natural_policy_unchanged"), true);

  const json& about = r.at("about_accessibility");
  EXPECT_EQ(about.at("ok"), true) << about.dump();
  EXPECT_EQ(about.at("object_name"), "aboutNotices");
  EXPECT_EQ(about.at("accessible_name"), "About notices");
  EXPECT_EQ(about.at("read_only"), true);
  // 11 is Qt::StrongFocus, which takes focus both by Tab and by click.
  EXPECT_EQ(about.at("focus_policy"), 11);
  EXPECT_EQ(about.at("focus_received"), true);
  EXPECT_EQ(about.at("keyboard_selection_worked"), true);
  EXPECT_EQ(about.at("minimum_height"), 96);
  EXPECT_EQ(about.at("maximum_height"), 132);
  EXPECT_EQ(about.at("arrow_cursor_preserved"), true);
}

void expect_wizard_passes(const json& r) {
  EXPECT_EQ(r.at("ok"), true) << r.dump();
  EXPECT_EQ(r.at("probe"), "linearization_wizard_rebuild");
  // The walk ends on the step it began with, so draft_print is built twice. That makes five builds
  // for four different steps, which is the rebuild_count expected next.
  EXPECT_EQ(r.at("steps_visited"),
            json::array({"draft_print", "draft_analyze", "final_analyze", "final_print", "draft_print"}));
  EXPECT_EQ(r.at("rebuild_count"), 5);
  for (const char* key : {"draft_print_count", "draft_analyze_count", "final_analyze_count", "final_print_count",
                          "final_draft_print_count"})
    EXPECT_GT(r.at(key).get<int>(), 0) << key;
  for (const char* key : {"draft_print_initial_compact", "analyze_step_expanded", "return_print_step_compact",
                          "stale_draft_print_widget_cleared", "stale_draft_analyze_widget_cleared",
                          "stale_final_analyze_widget_cleared", "final_apply_timer_started",
                          "final_apply_timer_deleted_on_rebuild", "apply_timer_started",
                          "apply_timer_stopped_after_rebuild", "qpointer_guards_cleared"})
    EXPECT_EQ(r.at(key), true) << key;
  // These two flags are expected false, unlike the "cleared" flags above: they report content of
  // the step just left that is still there.
  EXPECT_EQ(r.at("stale_files_list_after_analyze"), false);
  EXPECT_EQ(r.at("stale_analyze_panel_after_print"), false);
}

TEST(DialogGeometryProbes, TheProgramsDialogsPass) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  json r;
  // The four reports are put under the member names that the program's combined report uses, so
  // the same helper can judge both.
  r["draft_linearization"] = json::parse(ryn::ProbeDraftLinearizationDialogGeometryJson());
  r["image_processing"] = json::parse(ryn::ProbeImageProcessingDialogGeometryJson());
  r["settings_recovery_choices"] = json::parse(ryn::qtui::ProbeQtChoiceButtonSizingJson());
  r["about_accessibility"] = json::parse(ryn::ProbeAboutDialogAccessibilityJson());
  expect_members_pass(r);
  // Every dialog of the probes is gone again.
  const QWidgetList windows = QApplication::topLevelWidgets();
  // topLevelWidgets() also lists hidden windows, so the check asks for visible ones instead of an
  // empty list.
  EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }));
}

TEST(LinearizationWizardRebuildProbe, EveryStepRebuildsAndLeftContentIsDeleted) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  expect_wizard_passes(json::parse(ryn::ProbeLinearizationWizardRebuildJson()));
}

TEST(LinearizationWizardRebuildProbe, SizeThresholds) {
  using ryn::WizardRebuildSizes;
  // Every size here sits exactly on its limit: print steps may be at most 1040 x 420 and analyze
  // steps must be at least 1160 x 740. One pixel in the wrong direction is then enough to flip a
  // verdict.
  const WizardRebuildSizes passing{{1040, 420}, {1160, 740}, {1160, 740}, {1040, 420}, {1040, 420}};
  struct Case {
    const char* what;
    WizardRebuildSizes sizes;
    bool compact_first, expanded, compact_return;
  };
  // Changes a copy of the passing sizes, so each case differs from the first in one number and a
  // changed verdict can be traced to it.
  auto with = [&](const std::function<void(WizardRebuildSizes&)>& change) {
    WizardRebuildSizes s = passing;
    change(s);
    return s;
  };
  // The three flags follow the order compact_first, expanded, compact_return. In the last two
  // cases draft analyze is 620 or 621 high against a print height of 420: the drop is 200 or 201,
  // and only the second counts as a return to compact. Both heights are under 740, so expanded is
  // false in both.
  const Case cases[] = {
      {"limits exactly", passing, true, true, true},
      {"first print one wider", with([](auto& s) { s.draft_print.width = 1041; }), false, true, true},
      {"final analyze one lower", with([](auto& s) { s.final_analyze.height = 739; }), true, false, true},
      {"draft analyze one narrower", with([](auto& s) { s.draft_analyze.width = 1159; }), true, false, true},
      {"final print one higher", with([](auto& s) { s.final_print.height = 421; }), true, true, false},
      // The drop is strict: exactly 200 pixels lower is not enough.
      {"return exactly 200 below", with([](auto& s) { s.draft_analyze.height = 620; }), true, false, false},
      {"return 201 below", with([](auto& s) { s.draft_analyze.height = 621; }), true, false, true},
  };
  for (const Case& c : cases) {
    const ryn::WizardSizeVerdicts v = ryn::judge_wizard_rebuild_sizes(c.sizes);
    EXPECT_EQ(v.draft_print_initial_compact, c.compact_first) << c.what;
    EXPECT_EQ(v.analyze_step_expanded, c.expanded) << c.what;
    EXPECT_EQ(v.return_print_step_compact, c.compact_return) << c.what;
  }
}

// Run by its own CTest entry in a process without a Qt application.
TEST(DialogProbesWithoutApplication, EachReportSaysSo) {
  // The reverse of the skip in the tests above: with an application present these probes would do
  // their real work and not return the error text.
  if (have_application()) GTEST_SKIP() << "runs without a Qt application";
  struct Case {
    std::function<std::string()> probe;
    const char* details;
  };
  const Case cases[] = {
      {ryn::ProbeDraftLinearizationDialogGeometryJson, "Qt application could not be created."},
      {ryn::ProbeImageProcessingDialogGeometryJson, "QApplication is unavailable"},
      {ryn::qtui::ProbeQtChoiceButtonSizingJson, "Qt application is not available."},
      {ryn::ProbeAboutDialogAccessibilityJson, "Qt application could not be created."},
      {ryn::ProbeLinearizationWizardRebuildJson, "QApplication is unavailable."},
  };
  // The wording of "details" differs from probe to probe, down to a full stop at the end, and is
  // compared exactly.
  for (const Case& c : cases) {
    const json r = json::parse(c.probe());
    EXPECT_EQ(r.at("details"), c.details) << r.dump();
    EXPECT_EQ(r.at("ok"), false) << r.dump();
  }
  // The wizard's report is only these three keys.
  EXPECT_EQ(json::parse(ryn::ProbeLinearizationWizardRebuildJson()),
            json({{"ok", false}, {"probe", "linearization_wizard_rebuild"}, {"details", "QApplication is unavailable."}}));
}

// qelvo_gui started by a script: offscreen, a fresh home; exit code and written report.
struct ProgramRun {
  // Stays -1 when the program cannot be started, and is set to -1 again when a signal ends it, so
  // a crash cannot pass for exit code 0.
  int code = -1;
  std::string printed;
  // Empty when the program wrote no report file, which includes each run without a path argument.
  std::string written;
};

// With `write` the report path follows the option; otherwise the printed line is the report.
ProgramRun run_probe_option(const std::string& option, bool write) {
  // The folder is removed when this function returns, so both files are read into strings before
  // that.
  qelvo_test::TempDir home{"dialog_probes"};
  const std::string report = home.file("report.json");
  const std::string printed = home.file("stdout.txt");
  // This list is the child's whole environment. Settings of the user who runs the tests do not
  // reach the program, and the offscreen platform lets it run without a display.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                  "XDG_CONFIG_HOME=" + home.path().string(), "TMPDIR=" + home.path().string(),
                                  "QT_QPA_PLATFORM=offscreen"};
  // The sanitizer options are the exception: they are passed on when set, so an instrumented
  // program runs under the same options as the tests.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<std::string> argv = {std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui", option};
  if (write) argv.push_back(report);
  // These arrays point into the strings of argv and env, as posix_spawn wants null-terminated
  // lists of char*. The two string vectors must not change from here until the spawn call.
  std::vector<char*> argv_c, env_c;
  for (auto& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  for (auto& e : env) env_c.push_back(e.data());
  env_c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 goes to a file that is read after the program ends, so a long report cannot block
  // it as a full pipe would. Error output is dropped.
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data()) == 0) {
    int status = 0;
    // Waits without a time limit; the output files are complete once this returns.
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // A file that cannot be opened reads as an empty string. Parsing that as JSON throws, which
  // fails the calling test.
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.printed = read(printed);
  run.written = read(report);
  return run;
}

TEST(DialogProbesProgram, DialogGeometryReportIsWrittenAndPasses) {
  const ProgramRun run = run_probe_option("--write-qt-dialog-geometry-probe-json", true);
  EXPECT_EQ(run.code, 0) << run.printed;
  // The program prints the same report it writes, plus one line end.
  EXPECT_EQ(run.printed, run.written + "\n");
  const json r = json::parse(run.written);
  EXPECT_EQ(r.at("probe"), "qt_dialog_geometry");
  EXPECT_EQ(r.at("details"), "Qt dialog probe checked geometry, settings recovery choices, and About accessibility.");
  EXPECT_EQ(r.at("ok"), true);
  expect_members_pass(r);
}

TEST(DialogProbesProgram, WizardRebuildReportUnderEachOption) {
  struct Case {
    const char* option;
    bool write;
  };
  // The two write options take a path and the third prints only. The printed text is parsed for
  // all three, since it holds the report either way and the parser accepts the line end.
  for (const Case c : {Case{"--write-linearization-wizard-rebuild-probe-json", true},
                       Case{"--write-qt-linearization-wizard-rebuild-probe-json", true},
                       Case{"--probe-qt-linearization-wizard-rebuild-json", false}}) {
    const ProgramRun run = run_probe_option(c.option, c.write);
    EXPECT_EQ(run.code, 0) << c.option << "\n" << run.printed;
    if (c.write) { EXPECT_EQ(run.printed, run.written + "\n") << c.option; }
    expect_wizard_passes(json::parse(run.printed));
  }
}

}  // namespace
