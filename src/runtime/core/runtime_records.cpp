/*
 * Turns pass counts into the whole percent a Direct Print row shows, and allocates the shared
 * state a RIP worker starts with.
 */
#include "runtime/core/runtime_records.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ryn::gui::runtime {

std::int32_t direct_print_pass_percent(std::uint32_t accepted, std::uint32_t total) {
  if (total == 0 || accepted == 0) return 0;
  if (accepted >= total) return 100;
  // 1 of 1000 rounds to 0 and is lifted to 1; 999 of 1000 rounds to 100 and is held at 99.
  const double percent = std::round(static_cast<double>(accepted) * 100.0 / static_cast<double>(total));
  return static_cast<std::int32_t>(std::clamp(percent, 1.0, 99.0));
}

RipJobWorkerState make_worker_state(std::string initial_text) {
  RipJobWorkerState state;
  state.cancel_requested = std::make_shared<std::atomic<bool>>(false);
  state.percent = std::make_shared<std::atomic<int>>(0);
  state.text_mutex = std::make_shared<std::mutex>();
  state.operation_text = std::make_shared<std::string>(std::move(initial_text));
  return state;
}

}  // namespace ryn::gui::runtime
