#include "runtime/core/direct_print_toolbar_commands.h"

#include "core/ui_text_ids.h"

namespace ryn::qtui {

namespace {

namespace id = ui_text_id;
using Press = DirectPrintPress;
using Enable = DirectPrintEnable;

constexpr DirectPrintToolbarCommand kCommands[] = {
    {"pause", "directPrintPauseButton", "pause", id::DirectPrintPause, 25, Press::pause_resume,
     Enable::job_control, false},
    {"cancel", "directPrintCancelButton", "cancel", id::QueueCancel, 27, Press::send,
     Enable::job_control, false},
    {"nozzle_check", "directPrintNozzleButton", "nozzle_check", id::DirectPrintNozzleCheck, 28,
     Press::send, Enable::profile_operation, true},
    {"clean_small", "directPrintCleanButton", "clean_small", id::DirectPrintClean, 29, Press::send,
     Enable::profile_operation, false},
    {"clean_medium", "directPrintCleanMediumButton", "clean_medium", id::DirectPrintCleanMedium, 30,
     Press::send, Enable::profile_operation, false},
    {"clean_large", "directPrintCleanLargeButton", "clean_large", id::DirectPrintCleanLarge, 31,
     Press::send, Enable::profile_operation, false},
    {"jog_left", "directPrintLeftButton", "left", id::DirectPrintMoveLeft, 21, Press::hold,
     Enable::profile_operation, true},
    {"jog_right", "directPrintRightButton", "right", id::DirectPrintMoveRight, 22, Press::hold,
     Enable::profile_operation, false},
    {"feed_forward", "directPrintForwardButton", "forward", id::DirectPrintFeedForward, 24,
     Press::hold, Enable::profile_operation, false},
    {"feed_back", "directPrintBackButton", "back", id::DirectPrintFeedBack, 23, Press::hold,
     Enable::profile_operation, false},
    {"home", "directPrintZeroButton", "set_zero", id::DirectPrintSetZero, 32, Press::send,
     Enable::profile_operation, true},
    {"x_offset", "directPrintXOffsetButton", "x_offset", id::DirectPrintXOffset, 33, Press::confirm,
     Enable::profile_operation, false, id::DirectPrintMarginConfirmTitle,
     id::DirectPrintMarginConfirmMessage},
    {"settings", "directPrintSettingsButton", "settings", id::DirectPrintSettings, 34, Press::send,
     Enable::direct_output, false},
    {"retry", "directPrintRetryButton", "retry", id::DirectPrintRetry, 35, Press::retry,
     Enable::run_state, false},
};

constexpr std::string_view kStart = "_start";
constexpr std::string_view kRelease = "_release";

// The held motion whose name is `command` without `suffix`; null when none is.
const DirectPrintToolbarCommand* held_motion(std::string_view command, std::string_view suffix) {
  if (command.size() <= suffix.size() || command.substr(command.size() - suffix.size()) != suffix)
    return nullptr;
  const DirectPrintToolbarCommand* row =
      find_direct_print_toolbar_command(command.substr(0, command.size() - suffix.size()));
  return row != nullptr && row->press == Press::hold ? row : nullptr;
}

}  // namespace

std::span<const DirectPrintToolbarCommand> direct_print_toolbar_commands() { return kCommands; }

const DirectPrintToolbarCommand* find_direct_print_toolbar_command(std::string_view name) {
  for (const DirectPrintToolbarCommand& row : kCommands) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

DirectPrintToolbarDispatch direct_print_toolbar_dispatch(std::string_view command) {
  if (const DirectPrintToolbarCommand* row = held_motion(command, kStart))
    return {row->name, true, false};
  if (held_motion(command, kRelease) != nullptr) return {{}, false, true};
  const DirectPrintToolbarCommand* row = find_direct_print_toolbar_command(command);
  if (row == nullptr || row->enable != Enable::profile_operation || row->press == Press::hold)
    return {};
  return {row->name, false, false};
}

}  // namespace ryn::qtui
