#pragma once

// The linearisation wizard rebuild probe: the wizard, shown but never run, is put on the steps
// draft print, draft analyze, final analyze, final print and draft print again, and rebuilt each
// time. Each step must build content, print steps keep the window compact and analyze steps make
// it large, the widgets of a step that was left must be deleted, and the final-analyze apply timer
// must be deleted on the next rebuild. The empty callbacks run no RIP and no analysis.

#include <string>

namespace ryn {

struct WizardWindowSize {
  int width = 0;
  int height = 0;
};

// Window sizes after the five visits.
struct WizardRebuildSizes {
  WizardWindowSize draft_print;
  WizardWindowSize draft_analyze;
  WizardWindowSize final_analyze;
  WizardWindowSize final_print;
  WizardWindowSize return_draft_print;
};

struct WizardSizeVerdicts {
  bool draft_print_initial_compact = false;
  bool analyze_step_expanded = false;
  bool return_print_step_compact = false;
};

// Print steps at most 1040 x 420; analyze steps at least 1160 x 740; the second draft print more
// than 200 pixels lower than the draft analyze step.
WizardSizeVerdicts judge_wizard_rebuild_sizes(const WizardRebuildSizes& sizes);

std::string ProbeLinearizationWizardRebuildJson();

}  // namespace ryn
