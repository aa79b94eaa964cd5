#include "runtime/core/runtime_records.h"

#include <utility>

namespace ryn::gui::runtime {

RipJobWorkerState make_worker_state(std::string initial_text) {
  RipJobWorkerState state;
  state.cancel_requested = std::make_shared<std::atomic<bool>>(false);
  state.percent = std::make_shared<std::atomic<int>>(0);
  state.text_mutex = std::make_shared<std::mutex>();
  state.operation_text = std::make_shared<std::string>(std::move(initial_text));
  return state;
}

}  // namespace ryn::gui::runtime
