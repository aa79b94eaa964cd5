#pragma once

// A runtime service with the preview hooks, a telemetry log the tests can read, a clock that
// moves only when told, and the hardware thread count the test chooses; pictures and rows as
// the previews' tests make them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/core/file_preview_meta.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_state.h"

namespace qelvo_test {

struct PreviewTestHooks : ryn::gui::runtime::RuntimePreviewHooks {
  std::mutex mutex;
  std::vector<std::string> telemetry;
  std::function<void(ryn::gui::runtime::ProductQtRuntimeService&)> rebuild;
  int rebuilds = 0;

  void write_runtime_perf_telemetry(ryn::gui::runtime::ProductQtRuntimeService&,
                                    const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex);
    telemetry.push_back(line);
  }
  void rebuild_preview(ryn::gui::runtime::ProductQtRuntimeService& s) override {
    ++rebuilds;
    if (rebuild) rebuild(s);
  }
  std::vector<std::string> lines_with(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const std::string& line : telemetry) {
      if (line.rfind(event, 0) == 0) out.push_back(line);
    }
    return out;
  }
};

// A picture of w x h pixels of one colour.
inline ryn::qtui::PreviewImage solid_image(std::int32_t w, std::int32_t h) {
  return ryn::gui::runtime::make_preview_image(
      w, h, std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(w) * h, 0xFF336699u));
}

// A file row of the list showing the picture at `path`.
inline ryn::qtui::PreparationRow file_row(std::string id, std::string path, std::string title = "art") {
  ryn::qtui::PreparationRow row;
  row.id = std::move(id);
  row.kind = "file";
  row.title = std::move(title);
  row.subtitle = row.thumbnail_path = std::move(path);
  row.quantity = 1;
  row.nest_mode = "box";
  return row;
}

// The metadata of a picture of w x h pixels at dpi, as a finished metadata task leaves it.
inline ryn::gui::runtime::RuntimeFilePreviewMeta loaded_meta(std::uint32_t w, std::uint32_t h, float dpi) {
  ryn::gui::runtime::RuntimeFilePreviewMeta meta;
  meta.pixel_width = w;
  meta.pixel_height = h;
  meta.dpi_x = meta.dpi_y = dpi;
  meta.print_width_in = static_cast<float>(w) / dpi;
  meta.print_height_in = static_cast<float>(h) / dpi;
  meta.loaded = true;
  return meta;
}

// A steady clock that moves only when the test moves it.
struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns =
      std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  std::function<std::int64_t()> function() const {
    return [ns = ns] { return ns->load(); };
  }
  void advance_ms(std::int64_t ms) { *ns += ms * 1'000'000; }
};

template <class Hooks = PreviewTestHooks>
struct PreviewService {
  std::shared_ptr<Hooks> hooks = std::make_shared<Hooks>();
  std::unique_ptr<ryn::gui::runtime::ProductQtRuntimeService> service;
  FakeClock clock;

  explicit PreviewService(unsigned hardware_threads = 8, ryn::RipSettings settings = {}) {
    ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    service = std::make_unique<ryn::gui::runtime::ProductQtRuntimeService>(
        std::move(settings), ryn::JobSettings{}, options);
    auto& state = ryn::gui::runtime::preview_state(*service);
    state.hardware_threads = [hardware_threads] { return hardware_threads; };
  }
  ryn::gui::runtime::ProductQtRuntimeService& operator*() { return *service; }
  ryn::gui::runtime::ProductQtRuntimeService* operator->() { return service.get(); }

  // Polls until `done` holds or about 60 s passed.
  template <class Done>
  bool poll_until(Done done) {
    for (int i = 0; i < 6000; ++i) {
      service->hooks().apply_file_preview_completions(*service);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace qelvo_test
