#pragma once

// How late the window thread answers while a test drives the program: a timer due every few
// milliseconds on the thread that makes it (the window's), and the longest delay past its due
// time while it runs. A handler that blocks the window thread for 300 ms makes one tick 300 ms
// late, whatever the test was waiting for. The test must keep the event loop turning
// (processEvents in its waits); time the test itself spends off the loop is excluded with
// pause() and resume(). Header only.
//
// What a verdict reads (worst_ms) is the window's own lateness: the delay less the time the thread
// stood ready to run while every core was taken by other work (the kernel's run-queue delay of the
// thread, /proc/thread-self/schedstat). Work the window does, a lock or a file it waits for, all
// count; a machine loaded by other programs does not, so the verdict is the same on a quiet machine
// and a busy one. The delay as the clock saw it is kept beside it (worst_wall_ms) for the record.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace qelvo_test {

// Nanoseconds the calling thread has spent ready to run but waiting for a core, since it started;
// -1 where the kernel does not say (no schedstat), and lateness then falls back to the clock's.
inline std::int64_t thread_run_queue_delay_ns() {
  std::ifstream in("/proc/thread-self/schedstat");
  std::int64_t on_cpu = 0, waiting = -1;
  if (!(in >> on_cpu >> waiting)) return -1;
  return waiting;
}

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

  // The longest delay past a tick's due time since the start or the last reset, less the time
  // the window thread waited for a core in that interval.
  std::int64_t worst_ms() const { return worst_ms_; }
  // The same delay as the clock saw it, the machine's load included.
  std::int64_t worst_wall_ms() const { return worst_wall_ms_; }
  std::int64_t ticks() const { return ticks_; }
  void reset() {
    worst_ms_ = 0;
    worst_wall_ms_ = 0;
    ticks_ = 0;
    restart_clocks();
  }

  // While paused, time off the event loop (a blocking step of the test itself) is not counted.
  // A tick due before the pause counts as late as it is by then: a handler that held the loop
  // just before the test looks would otherwise go unseen, its tick dropped by the pause.
  void pause() {
    if (timer_.isActive()) note(clock_.elapsed());
    timer_.stop();
  }
  void resume() {
    restart_clocks();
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
    note(clock_.elapsed());
    restart_clocks();
    ++ticks_;
  }

  void note(std::int64_t elapsed_ms) {
    const std::int64_t late_ms = elapsed_ms - interval_ms_;
    worst_wall_ms_ = std::max(worst_wall_ms_, late_ms);
    const std::int64_t delay_ns = thread_run_queue_delay_ns();
    const std::int64_t waited_ms =
        delay_ns >= 0 && delay_at_start_ns_ >= 0 ? (delay_ns - delay_at_start_ns_) / 1000000 : 0;
    worst_ms_ = std::max(worst_ms_, late_ms - waited_ms);
  }

  void restart_clocks() {
    clock_.restart();
    delay_at_start_ns_ = thread_run_queue_delay_ns();
  }

  int interval_ms_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::int64_t delay_at_start_ns_ = -1;
  std::int64_t worst_ms_ = 0;
  std::int64_t worst_wall_ms_ = 0;
  std::int64_t ticks_ = 0;
};

}  // namespace qelvo_test
