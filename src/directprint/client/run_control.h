#pragma once

// The one channel from the GUI thread into a running Direct Print operation: the GUI posts
// requests, the run takes them, oldest first, where it is able to act on them. A posted
// force_disconnect latches: nothing is accepted after it and the latch is never cleared.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ryn::direct_print {

enum class DirectPrintControlRequest : std::int32_t {
  pause = 0,
  resume = 1,
  stop = 2,              // the operator's cancel of the running print, feed or held motion
  force_disconnect = 3,  // latches; nothing is accepted after it
  release_motion = 4,
  step_decrease = 5,
  step_increase = 6,
  bidir_decrease = 7,
  bidir_increase = 8,
};

class DirectPrintRunControl {
 public:
  DirectPrintRunControl() = default;
  DirectPrintRunControl(const DirectPrintRunControl&) = delete;
  DirectPrintRunControl& operator=(const DirectPrintRunControl&) = delete;

  // Queues a request (GUI thread). Step/BiDir requests add up; pause, resume and release_motion
  // are queued at most once; stop and force_disconnect drop everything queued before them.
  void post(DirectPrintControlRequest request);
  // The oldest queued request, removed; none when the queue is empty (run thread).
  std::optional<DirectPrintControlRequest> take_request();
  // Readable from any thread without the mutex; once a post of force_disconnect has returned,
  // every later read sees it set.
  bool forced_disconnect_latched() const { return forced_disconnect_latched_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::deque<DirectPrintControlRequest> queue_;  // oldest first
  std::atomic<bool> forced_disconnect_latched_{false};
};

void post_control_request(DirectPrintRunControl& control, DirectPrintControlRequest request);
// A null control (no run to reach) takes nothing.
void post_control_request(const std::shared_ptr<DirectPrintRunControl>& control, DirectPrintControlRequest request);

}  // namespace ryn::direct_print
