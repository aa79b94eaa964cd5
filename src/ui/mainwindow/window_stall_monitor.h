#pragma once

// The window thread's heartbeat in the running program: a timer due every few tens of
// milliseconds on the window thread. When a beat comes kWindowStallMs or more late, the thread
// was held that long: one line in the performance telemetry ("event=window_stall") names what
// it was doing (the noted window activity, core/window_activity.h) and a diagnostics breadcrumb
// keeps it for a later hang report. At most kLinesPerMinute lines are written in a minute; the
// stalls left out are counted in the next line.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <string>

namespace ryn::qtui {

class WindowStallMonitor : public QObject {
 public:
  static constexpr int kBeatMs = 50;
  static constexpr int kLinesPerMinute = 12;

  // Starts beating on the calling thread, which becomes the window-activity thread.
  explicit WindowStallMonitor(QObject* parent = nullptr);

  // Beats so far, and the stalls among them.
  std::uint64_t beats() const { return beats_; }
  std::uint64_t stalls_seen() const { return stalls_; }
  std::uint64_t lines_written() const { return lines_; }
  // The last line written (without its time stamp), for tests.
  const std::string& last_line() const { return last_line_; }

 private:
  void beat();

  QTimer timer_;
  QElapsedTimer clock_;
  QElapsedTimer minute_;
  int lines_this_minute_ = 0;
  std::uint64_t left_out_ = 0;
  std::uint64_t beats_ = 0;
  std::uint64_t stalls_ = 0;
  std::uint64_t lines_ = 0;
  std::string last_line_;
};

}  // namespace ryn::qtui
