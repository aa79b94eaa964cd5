#pragma once

// The CI judgement of the probes whose pass rules hold timed parts: every untimed rule is
// checked and the first that does not hold is named; the timed figures are only collected, as
// "<probe> <key>=<value>" lines, and never judged (CI machines differ in speed).

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ui/probes/main_shell_verdict.h"

namespace qelvo_probe_checker {

struct Verdict {
  bool passed = true;
  std::string failed_rule;  // the first untimed rule that did not hold
  std::vector<std::string> timed_figures;
};

inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

inline bool is_true(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

inline void fail(Verdict& verdict, const std::string& rule) {
  if (!verdict.passed) return;
  verdict.passed = false;
  verdict.failed_rule = rule;
}

// The UI responsiveness report: its keys, every accessibility sub-report's "ok", and the untimed
// facts of the autotune sub-report.
inline Verdict check_ui_responsiveness(const nlohmann::json& report) {
  Verdict v;
  static const char* const kSubReports[] = {
      "performance_accessibility",   "job_settings_accessibility",        "printer_settings_accessibility",
      "output_settings_accessibility", "hot_folder_settings_accessibility", "filename_copies_accessibility",
      "sheet_annotations_accessibility"};
  for (const char* key : {"schema_version", "probe", "generated_at_utc", "policy", "qpa_platform", "autotune",
                          "performance_accessibility", "job_settings_accessibility", "printer_settings_accessibility",
                          "output_settings_accessibility", "hot_folder_settings_accessibility",
                          "filename_copies_accessibility", "sheet_annotations_accessibility", "ok", "details"}) {
    if (!report.is_object() || !report.contains(key)) fail(v, std::string("key ") + key);
  }
  for (const char* key : kSubReports) {
    if (!is_true(member(member(report, key), "ok"))) fail(v, std::string(key) + ".ok");
  }
  const nlohmann::json& autotune = member(report, "autotune");
  const nlohmann::json expected_thresholds = {{"fake_delay_ms", 350},
                                              {"heartbeat_interval_ms", 25},
                                              {"max_heartbeat_gap_ms", 500},
                                              {"min_heartbeat_ticks", 3},
                                              {"timeout_ms", 5000}};
  if (member(autotune, "thresholds") != expected_thresholds) fail(v, "autotune.thresholds");
  if (member(autotune, "runner_calls") != 1) fail(v, "autotune.runner_calls");
  for (const char* key : {"status_callbacks", "log_callbacks"}) {
    const nlohmann::json& count = member(autotune, key);
    if (!count.is_number_integer() || count.get<long long>() <= 0) fail(v, std::string("autotune.") + key);
  }
  if (is_true(member(autotune, "controls_sampled_during_worker"))) {
    for (const char* key : {"run_button_disabled", "ok_button_disabled", "cancel_button_enabled"}) {
      if (!is_true(member(autotune, key))) fail(v, std::string("autotune.") + key);
    }
  }
  for (const char* key : {"heartbeat_count", "first_heartbeat_ms", "max_heartbeat_gap_ms", "completed_ms", "elapsed_ms",
                          "timed_out", "accepted", "completed", "controls_sampled_during_worker", "ok"}) {
    v.timed_figures.push_back(std::string("qt_ui_responsiveness autotune.") + key + "=" + member(autotune, key).dump());
  }
  return v;
}

// The main-shell report: the product's own rule table without its one timed rule, whose
// duration and the other refresh-cost figures are collected.
inline Verdict check_main_shell(const nlohmann::json& report) {
  Verdict v;
  // The written "ok" is the product's verdict, the timed rule included; rule 1 reads the
  // structure check, which the report keeps as "structure_ok".
  nlohmann::json facts = report;
  if (facts.is_object()) facts["ok"] = member(report, "structure_ok");
  const ryn::qtui::MainShellVerdict verdict =
      ryn::qtui::evaluate_main_shell_rules(facts, {ryn::qtui::kMainShellTimedRule});
  if (!verdict.ok) fail(v, "rule " + std::to_string(verdict.failed_rule));
  const nlohmann::json& cost = member(report, "polling_cost_probe");
  for (const char* key : {"max_refresh_ms", "avg_refresh_ms", "last_refresh_ms", "max_gap_ms", "last_gap_ms"}) {
    v.timed_figures.push_back(std::string("qt_main_shell polling_cost_probe.") + key + "=" + member(cost, key).dump());
  }
  return v;
}

}  // namespace qelvo_probe_checker
