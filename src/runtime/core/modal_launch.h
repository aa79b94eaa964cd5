#pragma once

// Modal launches of the dialogs the runtime opens for a window command. The owner (the native id
// of the window the command came from) is disabled while the dialog runs and enabled and made
// active again afterwards, unless it was null, no window, already disabled, or destroyed in the
// meantime. A dialog that cannot be shown ends as not accepted; Edit Size and Draft
// Linearization leave a trace of it. GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/core/runtime_desktop.h"

namespace ryn::gui::runtime {

// Runs `runner` with the owner disabled; answers the runner's answer. `windows` may be null (no
// window exists: the runner runs directly).
bool run_modal_with_owner_disabled(ModalOwnerWindowOps* windows, std::uint64_t owner,
                                   const std::function<bool()>& runner);

// The output-settings form: the result starts as a copy of the request, so a cancelled (or
// missing) dialog leaves it equal to the request. `refusal` goes to the dialog.
bool run_modal_with_owner_disabled(const ProductGuiRuntimeDesktop& desktop, std::uint64_t owner,
                                   const OutputSettingsDialogRequest& request,
                                   OutputSettingsDialogRequest& result, UiLanguage language,
                                   const OutputSettingsRefusal& refusal = {});

// Edit Size: the result is reset and preset with the request's size; when the dialog cannot run
// the line "[EditSizeDialog] Qt dialog unavailable in Qt release path; legacy fallback
// suppressed." goes to standard error and the answer is false. The owner is not touched.
bool run_edit_size_dialog(const ProductGuiRuntimeDesktop& desktop, std::uint64_t owner,
                          const EditSizeDialogRequest& request, EditSizeDialogResult& result);

// Draft Linearization (the dialog handles its owner itself). The job settings are consumed: the
// caller's optional is empty afterwards. An unavailable dialog logs the WARN line
// "[DraftLinearization] Qt dialog unavailable in Qt release path.".
bool run_draft_linearization_dialog(const ProductGuiRuntimeDesktop& desktop, std::uint64_t owner,
                                    RipSettings& settings, UiLanguage language,
                                    std::optional<JobSettings>& job_settings);

}  // namespace ryn::gui::runtime
