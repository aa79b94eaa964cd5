#pragma once

// The Direct Print toolbar's buttons, the Move buttons of the Direct Print queue header and the
// state the controls keep between snapshots.

#include <QIcon>
#include <QList>
#include <QPointer>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class QToolButton;
class QWidget;

#include "ui/mainwindow/guarded_widget.h"

namespace ryn::qtui {

struct DirectPrintControls {
  GuardedWidget<QWidget> toolbar;
  // The toolbar's buttons, one per row of direct_print_toolbar_commands(), by command name.
  std::map<std::string, GuardedWidget<QToolButton>, std::less<>> buttons;
  GuardedWidget<QToolButton> move_up;
  GuardedWidget<QToolButton> move_down;
  GuardedWidget<QWidget> title;

  // The toolbar button of command `name`; null when there is none.
  QToolButton* button(std::string_view name) const;

  // The motion held down ("jog_left", "jog_right", "feed_forward", "feed_back"); empty when none.
  std::string held_command;
  // Action name -> reason it is blocked; an empty reason means available.
  std::map<std::string, std::string> action_reasons;
  std::uint64_t protective_alarm_sequence = 0;
  // The alarm the printer reported, as the runtime names and words it; the prompt shows both.
  std::string protective_alarm_summary;
  std::string protective_alarm_message;
  // The profile's cause and remedy of the alarm, and whether it is the anti-collision protection.
  std::string protective_alarm_cause;
  std::string protective_alarm_remedy;
  bool protective_alarm_anti_collision = false;
  std::uint64_t last_prompted_alarm_sequence = 0;
  bool alarm_prompt_pending = false;
  // The window is restoring the list selection from a snapshot: nothing is reported back.
  bool selection_syncing = false;
  // Main splitter sizes saved while the Direct Print panel is shown.
  QList<int> saved_splitter_sizes;
};

// The toolbar and queue-header buttons' icon: #b8c7d6, with #34404a pixmaps for the disabled mode.
QIcon direct_print_button_icon(int kind);
// The style sheet of the toolbar's and the queue header's tool buttons.
QString direct_print_button_style();

// Empty when the profile lets the operator use a job control ("pause", "resume", "cancel"),
// else why not (the run refuses it by the same rule); `controls` may be null.
std::string direct_print_job_control_refusal(const DirectPrintControls* controls, const std::string& control);

}  // namespace ryn::qtui
