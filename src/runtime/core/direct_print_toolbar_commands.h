#pragma once

// The Direct Print toolbar's commands, one row each: the window builds its buttons from this
// table, the runtime starts the profile operation a row names, and the probes report the buttons
// under the row's probe key. A new button that starts a profile operation is one row here and
// its text in the catalogue.

#include <span>
#include <string_view>

#include "core/ui_text_tables.h"

namespace ryn::qtui {

// What pressing the button does.
enum class DirectPrintPress {
  send,          // sends `name`
  hold,          // sends `name` + "_start" when pressed and `name` + "_release" when let go
  confirm,       // asks first (`confirm_title`, `confirm_message`), then sends `name`
  pause_resume,  // sends "pause", or "resume" while the job is paused
  retry,         // force disconnect, the anti-collision prompt or retry, by the run's state
};

// What enables the button from a snapshot.
enum class DirectPrintEnable {
  profile_operation,  // the profile offers `name` and the printer is idle (or holds this motion)
  job_control,        // a job runs and the profile lets the run carry the control out
  direct_output,      // Direct Print is the output
  run_state,  // shown and enabled while a task runs, a recovery is blocked or an alarm is on
};

struct DirectPrintToolbarCommand {
  const char* name;         // the command sent; for a profile operation also the operation's name
  const char* object_name;  // the button's object name
  const char* probe_key;    // the button's name in the probes' report
  UiTextId text;
  int icon;  // tool glyph kind
  DirectPrintPress press;
  DirectPrintEnable enable;
  bool gap_before;  // a 5-pixel gap in the bar before the button
  UiTextId confirm_title = 0;
  UiTextId confirm_message = 0;
};

// The toolbar's buttons, left to right.
std::span<const DirectPrintToolbarCommand> direct_print_toolbar_commands();
// The row named `name`; null when none is.
const DirectPrintToolbarCommand* find_direct_print_toolbar_command(std::string_view name);
// How the runtime carries out a command a toolbar button sent.
struct DirectPrintToolbarDispatch {
  std::string_view operation;  // the profile operation it starts; empty: none
  bool held = false;           // the start of a held motion, which runs until its release
  bool release = false;        // the release of a held motion
};
// A send or confirm row that enables by profile operation starts the operation of its own name;
// a held motion's name + "_start" starts the motion and its name + "_release" ends it. Any other
// command gives an empty dispatch.
DirectPrintToolbarDispatch direct_print_toolbar_dispatch(std::string_view command);

}  // namespace ryn::qtui
