/*
 * Checks the JSON report of the Qt main window probe, then the code that judges such reports and
 * the hooks the probe relies on. The report is built once and shared read-only, so tests that need
 * a broken report alter a copy and pass it to the rule evaluator, the report finisher or the
 * checker. The later tests build their own windows with hand-made callbacks and drive the hooks
 * directly. No test here creates the QApplication, so all but the one that works on bare JSON skip
 * themselves when none exists.
 */
#include "ui/probes/main_shell_verdict.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checker/probe_checker_rules.h"
#include "core/ui_text.h"
#include "ui/mainwindow/main_window.h"
#include "ui/probes/main_shell_probe.h"
#include "ui/probes/settings_menu_layout_probe.h"

namespace {

using nlohmann::json;
using ryn::qtui::MainWindowCallbacks;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;

// The cast gives null both when no application object exists and when the instance is a plain
// QCoreApplication, which cannot host widgets. Either way the calling test skips.
bool have_application() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The first call runs the probe, so callers test have_application() beforehand. Later calls return
// the same object. It is const, so operator[] cannot add a missing key: reading a key the report
// lacks breaks a precondition of the JSON library instead of yielding null.
const json& probe_report() {
  static const json report = json::parse(ryn::qtui::ProbeQtMainWindowPreviewJson());
  return report;
}

TEST(MainShellProbe, PassesEveryRuleOfTheWindow) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  // Rule numbers start at 1, which leaves 0 to mean that no rule failed.
  EXPECT_EQ(ryn::qtui::evaluate_main_shell_rules(r).failed_rule, 0);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["details"], "Qt main shell structure and callback seams are valid");
  // Pins the size of the rule table, so adding or removing a rule means changing this number too.
  EXPECT_EQ(ryn::qtui::main_shell_rule_count(), 230);
}

// Exact counts catch a callback that runs twice as well as one that never runs.
TEST(MainShellProbe, CallbackSeamsReachTheirCallbacks) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  EXPECT_EQ(r["callback_send_count"], 1);
  EXPECT_EQ(r["callback_send_return"], 1);
  EXPECT_EQ(r["callback_first_id"], "file:replacement");
  EXPECT_EQ(r["menu_callback_expected"], 23);
  EXPECT_EQ(r["menu_callback_count"], 23);
  EXPECT_EQ(r["menu_actions_triggered"], 23);
  EXPECT_EQ(r["menu_callback_first"], "add_files");
  EXPECT_EQ(r["menu_callback_last"], "about");
  EXPECT_EQ(r["preferences_action_triggered"], false);
  EXPECT_EQ(r["drop_callback_count"], 1);
  EXPECT_EQ(r["drop_callback_first_path"], "C:/probe/file.png");
  EXPECT_EQ(r["context_menu_callback_count"], 1);
  EXPECT_EQ(r["context_menu_clicked_id"], "file:replacement");
  // Only a lower bound here, while the two-item menu below must report exactly 2.
  EXPECT_GE(r["context_menu_selected_count"].get<int>(), 1);
  EXPECT_EQ(r["context_menu_multi_callback_count"], 1);
  EXPECT_EQ(r["context_menu_multi_clicked_id"], "file:multi-2");
  EXPECT_EQ(r["context_menu_multi_selected_count"], 2);
  EXPECT_GE(r["preparation_shift_range_selected_count"].get<int>(), 3);
  EXPECT_EQ(r["runtime_service_command_count"], 1);
  EXPECT_EQ(r["runtime_service_command_last"], "about");
  EXPECT_EQ(r["runtime_service_send_return"], 1);
  EXPECT_EQ(r["runtime_service_send_command"], "send_to_rip");
  EXPECT_EQ(r["runtime_service_send_id_count"], 1);
  EXPECT_EQ(r["runtime_service_send_first_id"], "file:replacement");
  const json& layout = r["settings_menu_long_string_layout"];
  EXPECT_EQ(layout["matched_count"], 13);
  EXPECT_EQ(r["settings_menu_long_string_ok"], true);
}

TEST(MainShellProbe, RefreshPollingAndTheInterlockWatch) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  EXPECT_EQ(r["explicit_log_update_seen"], true);
  // A log update must not cost a snapshot query, while an explicit snapshot update costs exactly
  // one.
  EXPECT_EQ(r["explicit_log_update_snapshot_queries"], 0);
  EXPECT_EQ(r["explicit_snapshot_update_snapshot_queries"], 1);
  EXPECT_EQ(r["explicit_snapshot_update_title"], "FILES (2)  |  NESTS (0)");
  // The interval goes with the mode: 750 ms under active_work and 30000 ms under
  // recovery_watchdog, 40 times longer.
  EXPECT_EQ(r["runtime_polling_active_metrics"]["current_interval_ms"], 750);
  EXPECT_EQ(r["runtime_polling_active_metrics"]["current_mode"], "active_work");
  EXPECT_EQ(r["runtime_polling_idle_metrics"]["current_interval_ms"], 30000);
  EXPECT_EQ(r["runtime_polling_idle_metrics"]["current_mode"], "recovery_watchdog");
  EXPECT_EQ(r["polling_cost_probe"]["refresh_count"], 2);
  EXPECT_EQ(r["polling_cost_probe"]["interval_ms"], 30000);
  EXPECT_EQ(r["polling_cost_probe"]["active_work_interval_ms"], 750);
  // With polling off, an explicit update must still work: one query and the same title as above,
  // while the timer figures further down stay at 0.
  EXPECT_EQ(r["polling_disabled_explicit_update_polling_trigger"], false);
  EXPECT_EQ(r["polling_disabled_explicit_update_snapshot_queries"], 1);
  EXPECT_EQ(r["polling_disabled_explicit_update_title"], "FILES (2)  |  NESTS (0)");
  EXPECT_EQ(r["polling_disabled_metrics"]["fallback_enabled"], false);
  EXPECT_EQ(r["polling_disabled_metrics"]["timer_attempt_count"], 0);
  EXPECT_EQ(r["polling_disabled_metrics"]["refresh_count"], 0);
  // Expected both at the start and while blocked. The whole object is compared, so an extra or
  // missing key fails as well as a wrong value.
  const json active = {{"active", true}, {"available", true}, {"interval_ms", 1000}};
  EXPECT_EQ(r["direct_print_interlock_watch_initial"], active);
  // The probe count goes from 1 while blocked to 2 once cleared, and the snapshot queries from 0
  // to 1. A blocked check therefore fetches nothing, and the check that finds the block gone
  // fetches once and leaves the watch inactive.
  EXPECT_EQ(r["direct_print_interlock_watch_blocked_probe_count"], 1);
  EXPECT_EQ(r["direct_print_interlock_watch_blocked_snapshot_queries"], 0);
  EXPECT_EQ(r["direct_print_interlock_watch_blocked_state"], active);
  EXPECT_EQ(r["direct_print_interlock_watch_cleared_probe_count"], 2);
  EXPECT_EQ(r["direct_print_interlock_watch_cleared_snapshot_queries"], 1);
  EXPECT_EQ(r["direct_print_interlock_watch_cleared_state"],
            json({{"active", false}, {"available", true}, {"interval_ms", 1000}}));
}

TEST(MainShellProbe, AnnouncementsMenuBarAndCardUpdates) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  // The rows follow the order of events. The count runs 0, 1, 1, 2, 2: each deduped row keeps the
  // count and priority of the row before it, so a repeat that was announced again would show up as
  // one too many.
  const struct {
    const char* key;
    int count;
    const char* priority;
  } announcements[] = {{"accessibility_announcement_initial", 0, ""},
                       {"accessibility_announcement_progress", 1, "polite"},
                       {"accessibility_announcement_progress_deduped", 1, "polite"},
                       {"accessibility_announcement_failure", 2, "assertive"},
                       {"accessibility_announcement_failure_deduped", 2, "assertive"}};
  for (const auto& a : announcements) {
    EXPECT_EQ(r[a.key]["count"], a.count) << a.key;
    EXPECT_EQ(r[a.key]["priority"], a.priority) << a.key;
  }
  EXPECT_EQ(r["native_menu_bar"], false);
  EXPECT_EQ(r["platform_menu_contract_ok"], true);
  // The first fill makes 96 updates, one changed item makes 1 and an unchanged snapshot makes 0,
  // so code that redraws every card on each refresh fails here.
  EXPECT_EQ(r["preparation_incremental_initial_updates"], 96);
  EXPECT_EQ(r["preparation_incremental_single_change_updates"], 1);
  EXPECT_EQ(r["preparation_incremental_noop_updates"], 0);
  EXPECT_EQ(r["preparation_incremental_structure_change_updates"], 95);
  EXPECT_EQ(r["queue_probe_row"], -1);
}

// One fact of a passing report changed at a time.
TEST(MainShellVerdict, OneBrokenBehaviourFailsTheVerdict) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& passing = probe_report();
  // Stops at once if the starting report does not pass, because a false verdict below would then
  // say nothing about the change that was made.
  ASSERT_EQ(passing["ok"], true);
  // Each row changes one fact, and its ok is the verdict expected afterwards. The last two rows
  // must still pass: 4 selected meets a minimum, and a missing max_refresh_ms is tolerated
  // although 250.0 fails. A missing announcement count is not tolerated. The overlay row adds 1 to
  // the width in the report itself, so it holds for any window size.
  const struct {
    const char* what;
    std::function<void(json&)> change;
    bool ok;
  } cases[] = {
      {"a menu command lost", [](json& r) { r["menu_callback_count"] = 22; }, false},
      {"three selected", [](json& r) { r["context_menu_multi_selected_count"] = 3; }, false},
      {"slow refresh", [](json& r) { r["polling_cost_probe"]["max_refresh_ms"] = 250.0; }, false},
      {"announcement without count", [](json& r) { r["accessibility_announcement_progress"].erase("count"); }, false},
      {"zoom unchanged", [](json& r) { r["preview_zoom_after_in"] = r["preview_zoom_initial"]; }, false},
      {"structure", [](json& r) { r["ok"] = false; }, false},
      {"log toggle null", [](json& r) { r["log_toggle_accessibility_initial"] = nullptr; }, false},
      {"overlay wider than the preview",
       [](json& r) { r["preview_overlay_shell_width_many"] = r["preview_stack_width_many"].get<int>() + 1; }, false},
      {"four in the range", [](json& r) { r["preparation_shift_range_selected_count"] = 4; }, true},
      {"no refresh figure", [](json& r) { r["polling_cost_probe"].erase("max_refresh_ms"); }, true},
  };
  for (const auto& c : cases) {
    json report = passing;
    // Has to come before the change, because the "structure" case sets this value to false and a
    // later reset would undo it.
    report["ok"] = true;  // the structural value the verdict reads as rule 1
    c.change(report);
    // Counts top-level keys only, and is taken after the change so that just the finisher's effect
    // is measured. ok and details are already in the report, so rewriting them leaves the size as
    // it was.
    const std::size_t facts = report.size();
    ryn::qtui::finish_main_shell_report(report);
    EXPECT_EQ(report["ok"], c.ok) << c.what;
    EXPECT_EQ(report["details"], c.ok ? "Qt main shell structure and callback seams are valid"
                                      : "Qt main shell structure or callback seam is incomplete")
        << c.what;
    EXPECT_EQ(report.size(), facts) << c.what;  // every fact kept; ok, details and the time replaced
  }
}

// Needs no QApplication, since the evaluator works on JSON alone.
TEST(MainShellVerdict, NullOrScalarFactObjectsReadAsEmpty) {
  // Nothing throws: a null or scalar where an object is expected gives the rows' defaults.
  json report = json::object();
  report["ok"] = true;
  // With ok true, rule 1 holds, and the first rule to miss its fact is rule 2.
  EXPECT_EQ(ryn::qtui::evaluate_main_shell_rules(report).failed_rule, 2);
  // Looking up a string key in a number makes the JSON library throw, so the evaluator has to
  // check the type before it reads a nested fact.
  report["polling_cost_probe"] = 7;
  report["rip_output_header_initial"] = nullptr;
  EXPECT_NO_THROW(ryn::qtui::evaluate_main_shell_rules(report, {1, 2, 3}));
}

TEST(ProbeChecker, MainShellLeavesOutOnlyTheTimedRule) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  json report = probe_report();
  report["ok"] = true;
  json broken = report;
  broken["callback_send_count"] = 0;
  ryn::qtui::finish_main_shell_report(broken);
  const auto failed = qelvo_probe_checker::check_main_shell(broken);
  EXPECT_FALSE(failed.passed);
  // The checker names the rule as text, while evaluate_main_shell_rules returns the bare number.
  EXPECT_EQ(failed.failed_rule, "rule 12");

  // A slow refresh: the product's verdict (the written "ok") fails on rule 50 alone.
  json slow = report;
  slow["polling_cost_probe"]["max_refresh_ms"] = 900.5;
  // Evaluated before finishing, because the finisher overwrites ok with false and rule 1 would
  // then fail ahead of rule 50.
  EXPECT_EQ(ryn::qtui::evaluate_main_shell_rules(slow).failed_rule, 50);
  ryn::qtui::finish_main_shell_report(slow);
  // Makes sure the written verdict really is false, so the pass below shows that the checker does
  // not rely on it.
  ASSERT_EQ(slow["ok"], false);
  const auto judged = qelvo_probe_checker::check_main_shell(slow);
  EXPECT_TRUE(judged.passed);
  const std::vector<std::string>& f = judged.timed_figures;
  // A figure is reported as text in the form name, path, equals sign, value. 900.5 is exact in
  // binary, so it prints without rounding noise.
  EXPECT_NE(std::find(f.begin(), f.end(), "qt_main_shell polling_cost_probe.max_refresh_ms=900.5"), f.end());
  EXPECT_EQ(f.size(), 5u);

  // ok is still true in this copy, yet rule 1 fails: the checker takes the structural result from
  // structure_ok, not from ok.
  json no_structure = report;
  no_structure["structure_ok"] = false;
  EXPECT_EQ(qelvo_probe_checker::check_main_shell(no_structure).failed_rule, "rule 1");
}

TEST(MainWindowProbeHooks, SeamHooksWithoutTheirCallbacks) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  // No reachable window (one without a snapshot source is not reachable): the line goes nowhere.
  QtMainWindowPreview bare(MainWindowSnapshot{}, {});
  EXPECT_FALSE(ryn::qtui::append_main_window_log_line("nobody listens"));
  EXPECT_EQ(bare.log_view()->toPlainText().indexOf("nobody listens"), -1);
  const json stats = bare.refresh_timer_stats_for_probe();
  // The mode reads recovery_watchdog even though the refresh is disabled and the interval is 0, so
  // the mode alone does not tell whether a timer is running.
  EXPECT_EQ(stats["enabled"], false);
  EXPECT_EQ(stats["current_interval_ms"], 0);
  EXPECT_EQ(stats["current_mode"], "recovery_watchdog");
  EXPECT_FALSE(bare.run_refresh_timer_tick_for_probe());
  EXPECT_FALSE(bare.run_interlock_watch_tick_for_probe());
  EXPECT_EQ(bare.interlock_watch_state_for_probe(), json({{"active", false}, {"available", false}, {"interval_ms", 0}}));

  // One item with an id: no two-item context menu; an empty drop: nothing imported.
  int calls = 0;
  // Both callbacks raise the same counter, so 0 after the two refused hooks shows that neither
  // ran.
  MainWindowCallbacks callbacks;
  callbacks.edit_nest_sizes = [&calls](std::string, std::vector<std::string>, int, int, ryn::qtui::NativeWindowId) {
    ++calls;
  };
  callbacks.import_paths = [&calls](std::vector<std::string>, ryn::qtui::NativeWindowId) {
    ++calls;
    return ryn::qtui::CommandResult{};
  };
  QtMainWindowPreview single(ryn::qtui::main_shell_probe_replacement_snapshot(), callbacks);
  EXPECT_FALSE(single.open_preparation_multi_context_menu_for_probe());
  EXPECT_FALSE(single.deliver_dropped_paths_for_probe({}));
  EXPECT_EQ(calls, 0);
  // Two paths arrive in a single import call, so the counter goes to 1 and not 2, while the log
  // line gives the number of paths.
  EXPECT_TRUE(single.deliver_dropped_paths_for_probe({"/probe/a.png", "/probe/b.png"}));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(single.log_view()->toPlainText().endsWith("Dropped 2 path(s) into QELVO."));

  // A service window whose fallback refresh is off refuses the timer tick.
  auto stub = ryn::qtui::make_probe_runtime_service(MainWindowSnapshot{});
  MainWindowCallbacks quiet;
  // The test keeps its own handle to the service so that it can read the fetch counter after the
  // window has been built.
  quiet.runtime_service = stub;
  quiet.auto_refresh = false;
  QtMainWindowPreview window(MainWindowSnapshot{}, quiet);
  EXPECT_FALSE(window.run_refresh_timer_tick_for_probe());
  // A refused tick is not counted as an attempt. enabled is true here even with auto_refresh off,
  // unlike in the window above that has no callbacks.
  EXPECT_EQ(window.refresh_timer_stats_for_probe()["timer_attempt_count"], 0);
  EXPECT_EQ(window.refresh_timer_stats_for_probe()["enabled"], true);
  // Read after construction, so fetches made while the window was set up do not count against the
  // log line.
  const int fetches = stub->snapshot_count;
  // The two earlier windows are still alive, so this also shows that the line reaches the one with
  // a service.
  EXPECT_TRUE(ryn::qtui::append_main_window_log_line("Line for the live window"));
  EXPECT_TRUE(window.log_view()->toPlainText().endsWith("Line for the live window"));
  EXPECT_EQ(stub->snapshot_count, fetches);
}

TEST(MainWindowProbeHooks, CommandActionTriggersOnlyTheFirstBoundAction) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  std::vector<ryn::qtui::MainWindowCommand> seen;
  MainWindowCallbacks callbacks;
  callbacks.run_command = [&seen](ryn::qtui::MainWindowCommand command, ryn::qtui::NativeWindowId) {
    seen.push_back(command);
  };
  QtMainWindowPreview window(MainWindowSnapshot{}, callbacks);
  EXPECT_TRUE(window.trigger_command_action_for_probe(ryn::qtui::MainWindowCommand::about));
  // Comparing the whole vector proves that the command ran exactly once and that no other command
  // ran with it.
  EXPECT_EQ(seen, std::vector<ryn::qtui::MainWindowCommand>{ryn::qtui::MainWindowCommand::about});
  // A command without a menu action.
  EXPECT_FALSE(window.trigger_command_action_for_probe(ryn::qtui::MainWindowCommand::quit));
  // Still 1: the refused command did not reach run_command by another route.
  EXPECT_EQ(seen.size(), 1u);
}

TEST(SettingsMenuLayoutProbe, MatchesInEveryLanguageAndStopsWithoutMenus) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  for (const ryn::UiLanguage language : {ryn::UiLanguage::English, ryn::UiLanguage::Russian}) {
    MainWindowCallbacks callbacks;
    // Captures the language by value, so the window gets the same answer whenever it asks.
    callbacks.language = [language] { return language; };
    QtMainWindowPreview window(MainWindowSnapshot{}, callbacks);
    const json r = ryn::qtui::probe_settings_menu_long_string_layout(window);
    EXPECT_EQ(r["probe"], "qt_settings_menu_long_string_layout");
    EXPECT_EQ(r["expected_count"], 13);
    EXPECT_EQ(r["matched_count"], 13) << static_cast<int>(language);
    EXPECT_EQ(r["has_newline"], false);
    EXPECT_GT(r["max_text_width_px"].get<int>(), 0);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_FALSE(r.contains("reason"));
  }

  // Without the "&Printer" menu the "&Settings" menu gives the metric; its three rows miss.
  QtMainWindowPreview without_printer(MainWindowSnapshot{}, {});
  QMenu* printer = ryn::qtui::find_top_level_menu(without_printer, 12);
  // Must stop the test on null, because the next lines dereference the menu.
  ASSERT_NE(printer, nullptr);
  // The menu owns its action, so the action has to be fetched and taken off the bar while the menu
  // still exists.
  without_printer.menuBar()->removeAction(printer->menuAction());
  delete printer;
  ASSERT_EQ(ryn::qtui::find_top_level_menu(without_printer, 12), nullptr);
  const json r = ryn::qtui::probe_settings_menu_long_string_layout(without_printer);
  // 13 expected rows less the 3 of the removed menu leaves 10, and the shortfall makes ok false.
  EXPECT_EQ(r["matched_count"], 10);
  EXPECT_GT(r["max_text_width_px"].get<int>(), 0);
  EXPECT_EQ(r["ok"], false);

  QtMainWindowPreview without_bar(MainWindowSnapshot{}, {});
  // Do not call menuBar() on this window afterwards: QMainWindow creates an empty bar when it has
  // none, and the missing-bar case would be lost.
  delete without_bar.menuWidget();
  const json stopped = ryn::qtui::probe_settings_menu_long_string_layout(without_bar);
  EXPECT_EQ(stopped["reason"], "missing_menu_bar");
  // The probe stops before it counts any rows, so 0 here sets this case apart from the 13 expected
  // with 10 matched above.
  EXPECT_EQ(stopped["expected_count"], 0);
  EXPECT_EQ(stopped["ok"], false);
}

}  // namespace
