/*
 * Makes the service's preview state on first use and reads the clock and the thread count through
 * it, preferring a replacement function when one is set. These accessors call preview_state
 * themselves, so nothing has to be set up before them.
 */
#include "runtime/previews/preview_state.h"

#include <chrono>
#include <thread>

#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

RuntimePreviewState& preview_state(ProductQtRuntimeService& service) {
  if (!service.previews) {
    service.previews = std::make_shared<RuntimePreviewState>();
    RuntimePreviewState* state = service.previews.get();
    // The session is a member of the state, so a raw pointer lives long enough; a shared_ptr held
    // here would keep the state alive for ever. steady_now_ns is looked at on each call, so a
    // clock replaced later still counts.
    state->nesting_preview.set_clock([state] {
      if (state->steady_now_ns) return state->steady_now_ns();
      return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
    });
  }
  return *service.previews;
}

std::int64_t preview_now_ns(ProductQtRuntimeService& service) {
  const RuntimePreviewState& state = preview_state(service);
  if (state.steady_now_ns) return state.steady_now_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PreviewTelemetryWriter preview_telemetry_writer(ProductQtRuntimeService& service) {
  ProductQtRuntimeService* owner = &service;
  return [owner](const std::string& line) {
    // The hook is fetched for each line, not when the writer is made.
    owner->hooks().write_runtime_perf_telemetry(*owner, line);
  };
}

unsigned preview_hardware_threads(ProductQtRuntimeService& service) {
  const RuntimePreviewState& state = preview_state(service);
  if (state.hardware_threads) return state.hardware_threads();
  // Asked for every task started and for lines of the log: read once (the C library reads it
  // from /sys at each call).
  static const unsigned hardware = std::thread::hardware_concurrency();
  return hardware;
}

std::size_t file_preview_task_limit(ProductQtRuntimeService& service) {
  return file_preview_task_limit(preview_hardware_threads(service));
}

}  // namespace ryn::gui::runtime
