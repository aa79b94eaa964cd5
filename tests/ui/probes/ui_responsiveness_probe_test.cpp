/*
 * Checks the accessibility and responsiveness probes at three levels: the bookkeeping rules on
 * plain records, the reports read from real dialogs, and the composite report that merges eight
 * sub-reports. The checker's verdict on that composite is tested too, with a hand-built passing
 * report that is changed one rule at a time. Tests that create widgets skip themselves when there
 * is no QApplication, and one test runs only in that situation. Timing results are treated apart,
 * because a slow machine can change them.
 */
#include "ui/probes/ui_responsiveness_probe.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "checker/probe_checker_rules.h"
#include "settings/job_settings.h"
#include "ui/dialogs/dialog_accessibility.h"
#include "ui/dialogs/printer_settings_dialog.h"

namespace {

using nlohmann::json;

// The cast gives null both when no application exists and when it is a plain QCoreApplication,
// which cannot carry widgets.
bool have_application() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Feeds controls with chosen accessible names into a tally and compares its three flags, which are
// independent: a name in another language is non-empty and unique but not exact, while two equal
// names can be exact and still not unique.
TEST(DialogAccessibilityTally, FlagsFollowTheRecordedNames) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  struct Case {
    const char* what;
    std::vector<const char*> names;  // nullptr: a missing control
    std::vector<const char*> expected;
    bool non_empty, exact, unique;
  };
  // Empty names do not count as duplicates, so two of them clear all_non_empty and all_exact but
  // leave all_unique true. A missing control gives the same flags as an empty name.
  const Case cases[] = {
      {"exact", {"Markers:", "New marker:"}, {"Markers:", "New marker:"}, true, true, true},
      {"other language", {"\xD0\x9C\xD0\xB0\xD1\x80\xD0\xBA\xD0\xB5\xD1\x80\xD1\x8B:"}, {"Markers:"}, true, false, true},
      {"equal names", {"Folder:", "Folder:"}, {"Folder:", "Folder:"}, true, true, false},
      {"two empty names", {"", ""}, {"A", "B"}, false, false, true},
      {"missing control", {nullptr, "B"}, {"A", "B"}, false, false, true},
  };
  for (const Case& c : cases) {
    // Owns the line edits until the report has been built. A missing control adds nothing here, so
    // positions can differ from those in `names`, and the code takes back() instead of indexing
    // with i.
    std::vector<std::unique_ptr<QLineEdit>> controls;
    ryn::DialogAccessibilityTally tally;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      QLineEdit* control = nullptr;
      if (c.names[i] != nullptr) {
        controls.push_back(std::make_unique<QLineEdit>());
        control = controls.back().get();
        control->setAccessibleName(QString::fromUtf8(c.names[i]));
      }
      // The key holds the position, so field_0 stands for the first name. The field is recorded
      // for a null control too, which keeps fields.size() equal to names.size().
      ryn::record_dialog_field_accessibility(tally, "field_" + std::to_string(i), control, c.expected[i]);
    }
    EXPECT_EQ(tally.all_non_empty, c.non_empty) << c.what;
    EXPECT_EQ(tally.all_exact, c.exact) << c.what;
    EXPECT_EQ(tally.all_unique, c.unique) << c.what;
    EXPECT_EQ(tally.fields.size(), c.names.size()) << c.what;
    const json report = ryn::dialog_accessibility_report("probe", tally);
    // A missing control shows up in the report as an empty string, not as an absent key.
    EXPECT_EQ(report["fields"]["field_0"], c.names[0] == nullptr ? "" : c.names[0]) << c.what;
  }
}

// The plain dialog reports exactly nine fields and is ok. Turning on the extra channels adds
// fields, and the report stops being ok even though all names are still exact, so `ok` depends on
// more than all_exact.
TEST(DialogAccessibility, PrinterDialogWithExtraChannelsIsNotOk) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  ryn::PrinterSettingsQtDialog dialog(ryn::JobSettings{}, ryn::UiLanguage::English);
  const json plain = dialog.accessibility_probe_json();
  EXPECT_TRUE(plain["ok"].get<bool>()) << plain.dump();
  EXPECT_EQ(plain["field_count"], 9);
  QCheckBox* extra = nullptr;
  for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
    if (box->text().startsWith("Enable extra")) extra = box;
  }
  // The dialog is never shown, so isVisible() would be false for its children; isVisibleTo() tells
  // whether the box would appear together with the dialog.
  if (extra == nullptr || !extra->isVisibleTo(&dialog)) GTEST_SKIP() << "the default head offers no extra channels";
  extra->setChecked(true);
  const json more = dialog.accessibility_probe_json();
  EXPECT_GT(more["field_count"].get<int>(), 9) << more.dump();
  EXPECT_EQ(more["fields"].size(), more["field_count"].get<std::size_t>());
  EXPECT_TRUE(more["all_exact"].get<bool>());
  EXPECT_FALSE(more["ok"].get<bool>());
}

// A first heartbeat of -1 means none has arrived. The first beat sets the time but no gap, so 40
// leaves the maximum at 0. The beats at 70, 160 and 180 then give gaps of 30, 90 and 20, and the
// largest, 90, is kept.
TEST(AutotuneProbeRecord, HeartbeatBookkeeping) {
  ryn::AutotuneProbeRecord record;
  EXPECT_EQ(record.first_heartbeat_ms, -1);
  EXPECT_EQ(record.max_heartbeat_gap_ms, 0);
  ryn::record_autotune_heartbeat(record, 40);
  EXPECT_EQ(record.first_heartbeat_ms, 40);
  EXPECT_EQ(record.max_heartbeat_gap_ms, 0);
  ryn::record_autotune_heartbeat(record, 70);
  ryn::record_autotune_heartbeat(record, 160);
  ryn::record_autotune_heartbeat(record, 180);
  EXPECT_EQ(record.heartbeat_count, 4);
  EXPECT_EQ(record.max_heartbeat_gap_ms, 90);
}

// Starts from a record that just passes and breaks one condition per case, so a failing
// expectation points to one rule.
TEST(AutotuneProbeRecord, PassRule) {
  ryn::AutotuneProbeRecord good;
  good.accepted = good.completed = true;
  good.runner_calls = good.status_callbacks = good.log_callbacks = 1;
  good.controls_sampled_during_worker = good.run_button_disabled = good.ok_button_disabled = true;
  good.cancel_button_enabled = true;
  // Both values sit exactly on their limits: three beats and a gap of 500 ms still pass, while the
  // cases below use two beats and 501 ms.
  good.heartbeat_count = 3;
  good.max_heartbeat_gap_ms = 500;
  EXPECT_TRUE(ryn::autotune_probe_passes(good));
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas capture nothing.
    void (*change)(ryn::AutotuneProbeRecord&);
  };
  const Case cases[] = {
      {"two ticks", [](ryn::AutotuneProbeRecord& r) { r.heartbeat_count = 2; }},
      {"gap 501", [](ryn::AutotuneProbeRecord& r) { r.max_heartbeat_gap_ms = 501; }},
      {"worker never sampled", [](ryn::AutotuneProbeRecord& r) { r.controls_sampled_during_worker = false; }},
      {"run button enabled", [](ryn::AutotuneProbeRecord& r) { r.run_button_disabled = false; }},
      {"OK button enabled", [](ryn::AutotuneProbeRecord& r) { r.ok_button_disabled = false; }},
      {"timed out", [](ryn::AutotuneProbeRecord& r) { r.timed_out = true; }},
      {"no log callback", [](ryn::AutotuneProbeRecord& r) { r.log_callbacks = 0; }},
      {"two runner calls", [](ryn::AutotuneProbeRecord& r) { r.runner_calls = 2; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one change does not carry over and hide whether the next
    // one fails by itself.
    ryn::AutotuneProbeRecord r = good;
    c.change(r);
    EXPECT_FALSE(ryn::autotune_probe_passes(r)) << c.what;
  }
}

// Runs the autotune probe from start to end. Exact values are expected where the run fixes them,
// such as one runner call and the thresholds; for cancel queries any positive number will do, as
// it depends on timing.
TEST(AutotuneResponsivenessProbe, DrivesTheRealDialogWithTheFakeBackend) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json r = json::parse(ryn::ProbePerformanceAutotuneResponsivenessJson());
  EXPECT_EQ(r["probe"], "performance_autotune_responsiveness");
  // Comparing the dumped text is stable because nlohmann::json keeps object keys sorted; an added
  // or renamed threshold would fail here as well.
  EXPECT_EQ(r["thresholds"].dump(),
            R"({"fake_delay_ms":350,"heartbeat_interval_ms":25,"max_heartbeat_gap_ms":500,"min_heartbeat_ticks":3,"timeout_ms":5000})");
  EXPECT_EQ(r["fake_delay_ms"], 350);
  EXPECT_EQ(r["heartbeat_interval_ms"], 25);
  EXPECT_EQ(r["runner_calls"], 1);
  EXPECT_EQ(r["status_callbacks"], 1);
  EXPECT_EQ(r["log_callbacks"], 1);
  EXPECT_GT(r["cancel_queries"].get<int>(), 0);
  // The same count is published under two keys, and they must agree.
  EXPECT_EQ(r["heartbeat_count"], r["heartbeat_ticks"]);
  EXPECT_EQ(r["policy"], "measurement_only_no_optimization");
  EXPECT_EQ(r["details"], "Performance autotune responsiveness probe used a fake delayed autotune backend.");
  // The button states mean something only if they were sampled while the worker ran. On a slow
  // machine the sample can be missed, and then these checks are left out.
  if (r["controls_sampled_during_worker"].get<bool>()) {
    EXPECT_TRUE(r["run_button_disabled"].get<bool>());
    EXPECT_TRUE(r["ok_button_disabled"].get<bool>());
    EXPECT_TRUE(r["cancel_button_enabled"].get<bool>());
  }
}

// Replaces the sub-probes with canned results to see how the composite handles bad ones. Each bad
// result must stay within its own row, with the other rows still filled in and the total turning
// false.
TEST(UiResponsivenessComposite, SubReportsThatCannotBeReadBecomeTheirRowsFailure) {
  // The inner lambda holds its own copy of the text, so the runner stays valid after the call to
  // `fixed` has returned.
  const auto fixed = [](std::string text) { return [text] { return text; }; };
  std::vector<ryn::UiResponsivenessSubProbe> subs = ryn::ui_responsiveness_sub_probes();
  // The tests below address the rows by position, so the count is asserted before any index is
  // used.
  ASSERT_EQ(subs.size(), 8u);
  for (auto& s : subs) s.run = fixed(R"({"ok":true,"probe":"x"})");
  json all_ok = json::parse(ryn::ProbeQtUiResponsivenessJson(subs));
  EXPECT_EQ(all_ok["ok"], true);
  EXPECT_EQ(all_ok["details"], "Qt UI responsiveness probes completed.");

  // Five different failures: no ok key, ok given as a string, an array instead of an object,
  // malformed text, and an exception. Rows 5 to 7 keep the passing text from above.
  subs[0].run = fixed(R"({"probe":"no ok here"})");
  subs[1].run = fixed(R"({"ok":"true"})");
  subs[2].run = fixed("[1,2]");
  subs[3].run = fixed("{not json");
  subs[4].run = [] () -> std::string { throw std::runtime_error("boom"); };
  const json r = json::parse(ryn::ProbeQtUiResponsivenessJson(subs));
  // An object without an ok key is passed through unchanged, although it still makes the total
  // false. An ok of the wrong type is treated like unreadable JSON, and the whole row is replaced.
  EXPECT_EQ(r["autotune"].dump(), R"({"probe":"no ok here"})");
  EXPECT_EQ(r["performance_accessibility"].dump(),
            R"({"details":"Performance dialog accessibility probe JSON parse failed.","ok":false})");
  EXPECT_EQ(r["job_settings_accessibility"]["details"], "Job settings dialog accessibility probe JSON parse failed.");
  EXPECT_EQ(r["printer_settings_accessibility"]["details"],
            "Printer settings dialog accessibility probe JSON parse failed.");
  // An exception from the runner ends up with the same parse-failed text as malformed JSON and
  // does not leave the composite call.
  EXPECT_EQ(r["output_settings_accessibility"]["details"], "Output settings dialog accessibility probe JSON parse failed.");
  EXPECT_EQ(r["hot_folder_settings_accessibility"]["ok"], true);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["details"], "One or more Qt UI responsiveness probes failed.");
  for (const char* key : {"schema_version", "probe", "generated_at_utc", "policy", "qpa_platform"}) {
    EXPECT_TRUE(r.contains(key)) << key;
  }
  EXPECT_EQ(r["probe"], "qt_ui_responsiveness");
  EXPECT_EQ(r["policy"], "measurement_only_no_optimization");
}

// Run by its own CTest entry in a process without a Qt application.
// The Hot Folder sub-report reads the real settings dialog: its folder field and Browse button.
TEST(DialogAccessibility, HotFolderSubReportReadsTheSettingsDialog) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json r = json::parse(ryn::ProbeHotFolderSettingsDialogAccessibilityJson());
  EXPECT_EQ(r["probe"], "hot_folder_settings_dialog_accessibility");
  // A list of pairs whose first items are strings becomes a JSON object, so this compares the
  // complete set of fields and their names.
  EXPECT_EQ(r["fields"], json({{"folder", "Folder:"}, {"browse", "Folder: Browse..."}}));
  EXPECT_EQ(r["field_count"], 2);
  EXPECT_EQ(r["ok"], true) << r.dump();
}

// The counterpart of the skipped tests: without a QApplication the composite must still return all
// eight rows, each with the reason and ok false, instead of creating widgets.
TEST(UiResponsivenessWithoutApplication, EverySubReportSaysSo) {
  if (have_application()) GTEST_SKIP() << "runs without a Qt application";
  const json r = json::parse(ryn::ProbeQtUiResponsivenessJson());
  int sub_reports = 0;
  for (const auto& s : ryn::ui_responsiveness_sub_probes()) {
    // Counted in the loop so that an empty list of sub-probes cannot let the test pass without
    // checking a row.
    ++sub_reports;
    EXPECT_EQ(r[s.key]["details"], "Qt application could not be created.") << s.key;
    EXPECT_EQ(r[s.key]["ok"], false) << s.key;
  }
  EXPECT_EQ(sub_reports, 8);
  EXPECT_EQ(r["ok"], false);
}

// Builds a composite report that the checker accepts, as the base for the cases below. It returns
// a new object on each call, so a test may change its copy freely. Seven rows need no more than
// ok; the autotune row carries the full set of figures.
json passing_ui_report() {
  json r = {{"schema_version", 1}, {"probe", "qt_ui_responsiveness"}, {"generated_at_utc", "t"},
            {"policy", "measurement_only_no_optimization"}, {"qpa_platform", "offscreen"}, {"ok", true},
            {"details", "Qt UI responsiveness probes completed."}};
  for (const char* key : {"performance_accessibility", "job_settings_accessibility", "printer_settings_accessibility",
                          "output_settings_accessibility", "hot_folder_settings_accessibility",
                          "filename_copies_accessibility", "sheet_annotations_accessibility"}) {
    r[key] = {{"ok", true}};
  }
  r["autotune"] = {{"thresholds",
                    {{"fake_delay_ms", 350}, {"heartbeat_interval_ms", 25}, {"max_heartbeat_gap_ms", 500},
                     {"min_heartbeat_ticks", 3}, {"timeout_ms", 5000}}},
                   {"runner_calls", 1}, {"status_callbacks", 1}, {"log_callbacks", 1},
                   {"controls_sampled_during_worker", true}, {"run_button_disabled", true},
                   {"ok_button_disabled", true}, {"cancel_button_enabled", true}, {"heartbeat_count", 14},
                   {"max_heartbeat_gap_ms", 40}, {"timed_out", false}, {"ok", true}};
  return r;
}

// Wrong structure or wrong behaviour must fail and name the rule that broke, whereas figures that
// depend on machine speed may be bad without failing the report.
TEST(ProbeChecker, JudgesOnlyTheUntimedRules) {
  EXPECT_TRUE(qelvo_probe_checker::check_ui_responsiveness(passing_ui_report()).passed);
  struct Case {
    const char* rule;
    void (*change)(json&);
  };
  // `rule` is the exact text expected in failed_rule. A value rule is named by its path in the
  // report, and a missing top-level key by the word key and its name.
  const Case failing[] = {
      {"hot_folder_settings_accessibility.ok", [](json& r) { r["hot_folder_settings_accessibility"]["ok"] = false; }},
      {"autotune.runner_calls", [](json& r) { r["autotune"]["runner_calls"] = 0; }},
      {"autotune.ok_button_disabled", [](json& r) { r["autotune"]["ok_button_disabled"] = false; }},
      {"key policy", [](json& r) { r.erase("policy"); }},
  };
  for (const Case& c : failing) {
    json r = passing_ui_report();
    c.change(r);
    const auto v = qelvo_probe_checker::check_ui_responsiveness(r);
    EXPECT_FALSE(v.passed) << c.rule;
    EXPECT_EQ(v.failed_rule, c.rule);
  }
  // Heartbeat and watchdog rules are timed: they are recorded, not judged.
  json slow = passing_ui_report();
  slow["autotune"]["heartbeat_count"] = 1;
  slow["autotune"]["max_heartbeat_gap_ms"] = 900;
  slow["autotune"]["timed_out"] = true;
  slow["autotune"]["ok"] = false;
  // With no sample taken during the worker, an enabled run button is accepted. In the failing
  // cases above the sample flag stays true, and there an enabled OK button does fail.
  slow["autotune"]["controls_sampled_during_worker"] = false;
  slow["autotune"]["run_button_disabled"] = false;
  const auto v = qelvo_probe_checker::check_ui_responsiveness(slow);
  EXPECT_TRUE(v.passed) << v.failed_rule;
  const std::vector<std::string>& f = v.timed_figures;
  // A tolerated figure is not lost: it appears in timed_figures as probe name, path and value,
  // here 900 for the gap.
  EXPECT_NE(std::find(f.begin(), f.end(), "qt_ui_responsiveness autotune.max_heartbeat_gap_ms=900"), f.end());
  EXPECT_NE(std::find(f.begin(), f.end(), "qt_ui_responsiveness autotune.ok=false"), f.end());
}

}  // namespace
