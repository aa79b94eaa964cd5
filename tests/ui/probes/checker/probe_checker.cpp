// probe_checker <probe> <report.json> <timed-figures.txt>: judges a probe report by its untimed
// rules (exit 0 when they hold, 1 naming the first that does not) and appends its timed figures.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "probe_checker_rules.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: probe_checker <probe> <report.json> <timed-figures.txt>\n";
    return 2;
  }
  const std::string probe = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const nlohmann::json report = nlohmann::json::parse(text.str(), nullptr, false);
  if (report.is_discarded() || !report.is_object()) {
    std::cerr << probe << ": the report at " << argv[2] << " is missing or not a JSON object\n";
    return 1;
  }
  qelvo_probe_checker::Verdict verdict;
  if (probe == "qt_ui_responsiveness") {
    verdict = qelvo_probe_checker::check_ui_responsiveness(report);
  } else if (probe == "qt_main_shell") {
    verdict = qelvo_probe_checker::check_main_shell(report);
  } else {
    std::cerr << "probe_checker: no rules for " << probe << "\n";
    return 2;
  }
  std::ofstream figures(argv[3], std::ios::app);
  for (const std::string& line : verdict.timed_figures) figures << line << '\n';
  if (!verdict.passed) {
    std::cerr << probe << ": rule does not hold: " << verdict.failed_rule << "\n";
    return 1;
  }
  std::cout << probe << ": every untimed rule holds\n";
  return 0;
}
