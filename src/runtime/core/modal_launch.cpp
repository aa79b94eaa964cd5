#include "runtime/core/modal_launch.h"

#include <cstdio>
#include <utility>

#include "core/logger.h"

namespace ryn::gui::runtime {

bool run_modal_with_owner_disabled(ModalOwnerWindowOps* windows, std::uint64_t owner,
                                   const std::function<bool()>& runner) {
  const auto run = [&runner] { return runner ? runner() : false; };
  if (windows == nullptr || owner == 0 || !windows->is_window(owner) ||
      !windows->is_enabled(owner)) {
    return run();
  }
  windows->set_enabled(owner, false);
  bool answer = false;
  try {
    answer = run();
  } catch (...) {
    if (windows->is_window(owner)) windows->set_enabled(owner, true);
    throw;
  }
  if (windows->is_window(owner)) {
    windows->set_enabled(owner, true);
    windows->activate(owner);
  }
  return answer;
}

bool run_modal_with_owner_disabled(const ProductGuiRuntimeDesktop& desktop, std::uint64_t owner,
                                   const OutputSettingsDialogRequest& request,
                                   OutputSettingsDialogRequest& result, UiLanguage language,
                                   const OutputSettingsRefusal& refusal) {
  result = request;
  return run_modal_with_owner_disabled(desktop.windows.get(), owner, [&] {
    if (!desktop.show_output_dialog) return false;
    OutputSettingsDialogRequest edited = request;
    if (!desktop.show_output_dialog(request, edited, language, refusal)) return false;
    result = std::move(edited);
    return true;
  });
}

bool run_edit_size_dialog(const ProductGuiRuntimeDesktop& desktop, std::uint64_t /*owner*/,
                          const EditSizeDialogRequest& request, EditSizeDialogResult& result) {
  result = EditSizeDialogResult{};
  result.width_in = request.width_in;
  result.height_in = request.height_in;
  if (desktop.show_edit_size_dialog && desktop.show_edit_size_dialog(request, result)) {
    return result.accepted;
  }
  std::fputs("[EditSizeDialog] Qt dialog unavailable in Qt release path; legacy fallback "
             "suppressed.\n",
             stderr);
  std::fflush(stderr);
  result.accepted = false;
  return false;
}

bool run_draft_linearization_dialog(const ProductGuiRuntimeDesktop& desktop, std::uint64_t owner,
                                    RipSettings& settings, UiLanguage language,
                                    std::optional<JobSettings>& job_settings) {
  std::optional<JobSettings> local = std::move(job_settings);
  job_settings.reset();
  const int answer = desktop.show_draft_linearization_dialog
                         ? desktop.show_draft_linearization_dialog(owner, settings, language,
                                                                   std::move(local))
                         : kDraftLinearizationUnavailable;
  if (answer == kDraftLinearizationAccepted) return true;
  if (answer == kDraftLinearizationCancelled) return false;
  Logger::warn("[DraftLinearization] Qt dialog unavailable in Qt release path.");
  return false;
}

}  // namespace ryn::gui::runtime
