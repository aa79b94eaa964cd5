#pragma once

// How late the window thread answers while a test drives the program: a timer due every few
// milliseconds on the thread that makes it (the window's), and the longest delay past its due
// time while it runs. A handler that blocks the window thread for 300 ms makes one tick 300 ms
// late, whatever the test was waiting for. The test must keep the event loop turning
// (processEvents in its waits); time the test itself spends off the loop is excluded with
// pause() and resume(). Header only.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdint>

namespace qelvo_test {

// The most the window thread may be late: an operator's click must show its effect within it.
inline constexpr std::int64_t kWindowLatenessLimitMs = 200;
// What a program test holds the window thread to. The tests run in the sanitizer build beside
// other test programs, often on two loaded cores, where the window's own work of a refresh takes
// several times what it takes in the Release program; the faults they guard against (a file read,
// a save or a render on the window thread) hold it for seconds. So a test holds this bound, records
// the worst lateness it saw (RecordProperty), and the 200 ms above is measured in the Release
// program with clicks timed as an operator clicks (docs/PERFORMANCE.md).
inline constexpr std::int64_t kLoadedMachineLatenessLimitMs = 5 * kWindowLatenessLimitMs;

class WindowLateness {
 public:
  explicit WindowLateness(int interval_ms = 10) : interval_ms_(interval_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_ms_);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    resume();
  }

  // The longest delay past a tick's due time since the start or the last reset.
  std::int64_t worst_ms() const { return worst_ms_; }
  std::int64_t ticks() const { return ticks_; }
  void reset() {
    worst_ms_ = 0;
    ticks_ = 0;
    clock_.restart();
  }

  // While paused, time off the event loop (a blocking step of the test itself) is not counted.
  // A tick due before the pause counts as late as it is by then: a handler that held the loop
  // just before the test looks would otherwise go unseen, its tick dropped by the pause.
  void pause() {
    if (timer_.isActive()) worst_ms_ = std::max<std::int64_t>(worst_ms_, clock_.elapsed() - interval_ms_);
    timer_.stop();
  }
  void resume() {
    clock_.restart();
    timer_.start();
  }

  // `condition` as a check whose own time is left out of the lateness.
  template <typename Condition>
  auto unclocked(Condition condition) {
    return [this, condition]() mutable {
      pause();
      const bool holds = condition();
      resume();
      return holds;
    };
  }

 private:
  void tick() {
    const std::int64_t elapsed = clock_.restart();
    ++ticks_;
    worst_ms_ = std::max(worst_ms_, elapsed - interval_ms_);
  }

  int interval_ms_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::int64_t worst_ms_ = 0;
  std::int64_t ticks_ = 0;
};

}  // namespace qelvo_test
