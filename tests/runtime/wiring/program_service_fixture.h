#pragma once

// The service as the program builds it (the window's callbacks over the real service with the
// program's hooks) in a configuration folder of the test's own, and what the operator-level
// tests read from it: the snapshot the window polls and the rows of one kind.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

class ProgramServiceTest : public ::testing::Test {
 protected:
  explicit ProgramServiceTest(const char* name)
      : home{name}, env{"QELVO_CONFIG_HOME", (home.path() / "config").string()} {}

  qelvo_test::TempDir home;
  qelvo_test::ScopedEnv env;
  qelvo_test::ScopedEnv no_override{"RYN_RIP_MAX_CONCURRENT_JOBS"};
  std::shared_ptr<ryn::gui::runtime::ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks window;

  // Starts the service as the program does (workspace and hot-folder state restored).
  void start(ryn::RipSettings settings = {}) {
    ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
    options.hooks = ryn::gui::runtime::make_program_runtime_hooks();
    window = ryn::gui::runtime::make_product_qt_callbacks(settings, ryn::JobSettings{}, false,
                                                          &service, options);
    ASSERT_TRUE(service);
  }

  ryn::qtui::MainWindowSnapshot poll() { return window.snapshot(); }

  std::vector<ryn::qtui::PreparationRow> rows_of_kind(const std::string& kind) const {
    std::vector<ryn::qtui::PreparationRow> out;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.kind == kind) out.push_back(row);
    }
    return out;
  }

  // The row's source metadata has been read.
  bool meta_loaded(const std::string& row_id) const {
    const auto it = service->file_preview_meta.find(row_id);
    return it != service->file_preview_meta.end() && it->second.loaded;
  }
};
