#pragma once

// The program's main window over a runtime service with the program's own hooks, shown at
// 1366 x 768 (offscreen), for the benchmarks that measure the window's road. The Qt application
// must exist first. Neither copied nor moved: the callbacks hold the service's address.

#include <memory>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "ui/mainwindow/main_window.h"

namespace qelvo_bench {

struct ProgramWindow {
  explicit ProgramWindow(const ryn::RipSettings& settings = {}, const ryn::JobSettings& job = {}) {
    ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
    options.hooks = ryn::gui::runtime::make_program_runtime_hooks();
    callbacks =
        ryn::gui::runtime::make_product_qt_callbacks(settings, job, false, &service, options);
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  ProgramWindow(const ProgramWindow&) = delete;
  ProgramWindow& operator=(const ProgramWindow&) = delete;

  std::shared_ptr<ryn::gui::runtime::ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;
};

}  // namespace qelvo_bench
