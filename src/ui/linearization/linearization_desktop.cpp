#include "ui/linearization/linearization_desktop.h"

#include <utility>

#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/linearization_dialog.h"
#include "ui/linearization/linearization_wizard.h"

namespace ryn::qtui {

void add_linearization_dialogs(gui::runtime::ProductGuiRuntimeDesktop& desktop) {
  desktop.show_draft_linearization_dialog = [](std::uint64_t owner, RipSettings& settings, UiLanguage language,
                                               std::optional<JobSettings> job_settings) {
    return show_draft_linearization_dialog(owner, settings, language, std::move(job_settings));
  };
  // The slot answers whether the operator applied.
  desktop.show_linearization_dialog = [](std::uint64_t owner, RipSettings& settings,
                                         std::optional<JobSettings> job_settings, UiLanguage language) {
    const int answer = job_settings ? show_linearization_dialog(owner, settings, *job_settings, language)
                                    : show_linearization_dialog(owner, settings, language);
    return answer == 0;
  };
  // The wizard works on a session of its own made of the two settings; the runtime learns of an
  // applied result through the callbacks.
  desktop.show_linearization_wizard = [](std::uint64_t, const RipSettings& settings, const JobSettings& job,
                                         const gui::runtime::LinearizationWizardCallbacks& callbacks,
                                         UiLanguage language) {
    (void)show_linearization_wizard(LinearizationWizardSession(settings, job), callbacks, language);
  };
}

}  // namespace ryn::qtui
