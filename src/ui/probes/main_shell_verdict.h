#pragma once

// The main-shell probe's verdict: the window's acceptance rules kept as data (rule number, fact
// path, kind, required value or other fact, default for a missing field) and one evaluator that
// stops at the first rule that does not hold. It reads the report only and needs nothing but the
// JSON library, so the CI checker judges a written report with the same rules.

#include <nlohmann/json.hpp>

#include <vector>

namespace ryn::qtui {

struct MainShellVerdict {
  bool ok = true;
  int failed_rule = 0;  // the first rule that does not hold; 0 when all hold
};

// Evaluates the rules in their order, leaving out the numbers in `skipped`. A fact object that is
// missing, null or not an object reads as one without fields: the row's default applies.
MainShellVerdict evaluate_main_shell_rules(const nlohmann::json& report, const std::vector<int>& skipped = {});

// The rule that compares a measured duration: "polling_cost_probe" -> "max_refresh_ms" < 250.0.
inline constexpr int kMainShellTimedRule = 50;

// The number of rules in the table.
int main_shell_rule_count();

}  // namespace ryn::qtui
