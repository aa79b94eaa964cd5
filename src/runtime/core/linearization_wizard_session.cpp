/*
 * Carries the wizard's settings from step to step: the draft analysis sets the current correction,
 * the final print freezes a copy of it, the final analysis replaces it and apply hands it out. The
 * recording methods do not check their order; only apply is gated.
 */
#include "runtime/core/linearization_wizard_session.h"

#include <utility>

namespace ryn {

LinearizationWizardSession::LinearizationWizardSession(const RipSettings& settings, const JobSettings& job)
    : system_settings(settings), job_settings(job), draft_print_settings(settings) {
  // Must run before the copy below, so that the current correction also starts from the reset
  // channels; `system_settings` keeps the original ones.
  for (LinearizationChannel& channel : draft_print_settings.channels) channel = LinearizationChannel{255.0f, 1.0f, {}};
  result_settings = draft_print_settings;
}

void LinearizationWizardSession::record_draft_print(std::vector<std::string> outputs) {
  draft_output_files = std::move(outputs);
  state = 1;
}

void LinearizationWizardSession::save_draft_analysis(const RipSettings& analysed) {
  result_settings = analysed;
  // The final targets were printed with the old correction: they must be printed again.
  final_printed = false;
  draft_analysis_saved = true;
  state = 2;
}

void LinearizationWizardSession::record_final_print(std::vector<std::string> outputs) {
  final_output_files = std::move(outputs);
  // Copied because save_final_analysis overwrites `result_settings`, which would lose the
  // baseline.
  final_print_settings = result_settings;
  final_printed = true;
  state = 3;
}

void LinearizationWizardSession::save_final_analysis(const RipSettings& analysed) {
  result_settings = analysed;
  final_analysis_saved = true;
}

bool LinearizationWizardSession::can_apply_to_system() const {
  return state == 3 && draft_analysis_saved && final_analysis_saved;
}

// Success moves the state to 4, so a second call leaves its target alone.
RipSettings& LinearizationWizardSession::apply_result_to_settings(RipSettings& target) {
  if (!can_apply_to_system()) return target;
  target = result_settings;
  applied = true;
  state = 4;
  return target;
}

}  // namespace ryn
