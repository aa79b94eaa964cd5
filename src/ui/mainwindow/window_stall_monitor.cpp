#include "ui/mainwindow/window_stall_monitor.h"

#include "core/diagnostics_session.h"
#include "core/window_activity.h"
#include "ui/mainwindow/log_panel.h"

namespace ryn::qtui {

WindowStallMonitor::WindowStallMonitor(QObject* parent) : QObject(parent) {
  set_window_activity_thread();
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kBeatMs);
  connect(&timer_, &QTimer::timeout, this, [this] { beat(); });
  clock_.start();
  minute_.start();
  timer_.start();
}

void WindowStallMonitor::beat() {
  ++beats_;
  const std::int64_t since = clock_.restart();
  const std::int64_t late = since - kBeatMs;
  // Taken at every beat: a note belongs to the stall that holds it, not to a later one. Open
  // scopes name the stall only when they were open before it (a nested loop runs in them).
  WindowActivityNote note = take_window_activity_note(since);
  if (late < kWindowStallMs) return;
  ++stalls_;
  if (minute_.elapsed() >= 60000) {
    minute_.restart();
    lines_this_minute_ = 0;
  }
  if (lines_this_minute_ >= kLinesPerMinute) {
    ++left_out_;
    return;
  }
  ++lines_this_minute_;
  const std::string doing = note.doing.empty() ? std::string("unnamed") : note.doing;
  std::string line = "event=window_stall late_ms=" + std::to_string(late) + " doing=" + doing;
  if (note.ms > 0) line += " doing_ms=" + std::to_string(note.ms);
  if (left_out_ > 0) line += " left_out=" + std::to_string(left_out_);
  left_out_ = 0;
  write_qt_perf_telemetry(line);
  record_diagnostics_breadcrumb("window_stall",
                                {{"late_ms", std::to_string(late)}, {"doing", doing}});
  ++lines_;
  last_line_ = std::move(line);
}

}  // namespace ryn::qtui
