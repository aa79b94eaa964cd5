#pragma once

// The record the four-step linearisation wizard works on: copies of the settings taken when it
// opened, the settings of each print, the correction found by each analysis, the files chosen and
// produced, and how far the operator has come. Nothing here touches the system's settings: the
// runtime's apply handler takes the result out through apply_result_to_settings. Steps are 0 Draft
// Print, 1 Draft Analyze, 2 Final Print, 3 Final Analyze, and 4 once the result was taken over.
// A plain value used on the GUI thread only.

#include <string>
#include <vector>

#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn {

struct LinearizationWizardSession {
  LinearizationWizardSession(const RipSettings& settings, const JobSettings& job);

  int state = 0;
  RipSettings system_settings;
  JobSettings job_settings;
  // The given settings with identity linearisation: draft prints and the draft analysis baseline.
  RipSettings draft_print_settings;
  // The current correction; what apply writes.
  RipSettings result_settings;
  std::vector<std::string> draft_input_files;
  std::vector<std::string> final_input_files;
  std::vector<std::string> draft_output_files;
  std::vector<std::string> final_output_files;
  // result_settings when the final targets were printed: the final analysis baseline.
  RipSettings final_print_settings;
  bool final_printed = false;
  bool draft_analysis_saved = false;
  bool final_analysis_saved = false;
  bool applied = false;

  void record_draft_print(std::vector<std::string> outputs);
  void save_draft_analysis(const RipSettings& analysed);
  void record_final_print(std::vector<std::string> outputs);
  void save_final_analysis(const RipSettings& analysed);
  // In Step 4 with both analyses saved.
  bool can_apply_to_system() const;
  // The whole result record into `target` (state 4) when it can apply; otherwise nothing changes.
  RipSettings& apply_result_to_settings(RipSettings& target);
};

}  // namespace ryn
