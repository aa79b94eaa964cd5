#include "directprint/client/run_control.h"

#include <algorithm>

namespace ryn::direct_print {

void DirectPrintRunControl::post(DirectPrintControlRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (forced_disconnect_latched_.load(std::memory_order_relaxed)) return;
  switch (request) {
    case DirectPrintControlRequest::force_disconnect:
      forced_disconnect_latched_.store(true, std::memory_order_release);
      queue_.clear();
      queue_.push_back(request);
      return;
    case DirectPrintControlRequest::stop:
      queue_.clear();
      queue_.push_back(request);
      return;
    case DirectPrintControlRequest::step_decrease:
    case DirectPrintControlRequest::step_increase:
    case DirectPrintControlRequest::bidir_decrease:
    case DirectPrintControlRequest::bidir_increase:
      queue_.push_back(request);
      return;
    default:
      if (std::find(queue_.begin(), queue_.end(), request) == queue_.end()) queue_.push_back(request);
      return;
  }
}

std::optional<DirectPrintControlRequest> DirectPrintRunControl::take_request() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  const DirectPrintControlRequest request = queue_.front();
  queue_.pop_front();
  return request;
}

void post_control_request(DirectPrintRunControl& control, DirectPrintControlRequest request) { control.post(request); }

void post_control_request(const std::shared_ptr<DirectPrintRunControl>& control, DirectPrintControlRequest request) {
  if (control) control->post(request);
}

}  // namespace ryn::direct_print
