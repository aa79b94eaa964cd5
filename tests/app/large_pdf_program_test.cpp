// The program as main builds it (the real main window over the runtime service with the program's
// hooks, offscreen, the window's own refreshes) with a PDF of 19,000 pages: dropped on the window,
// its pages become a nest of 19,000 rows, closed in the list, whose sizes are read; after a
// restart part way through, the pages already read come back read without a probe of their page,
// and the reading goes on. The nest's rows are made, and the list restored, a slice at a time while
// the window answers; the window thread's worst lateness on the way is recorded and held to a
// bound.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "input/pdf_fixture.h"
#include "program_road_support.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

constexpr int kPages = 19000;
// The window thread's bound while the nest's rows are made and while the list is restored: the
// shared one. The same turns of the loop read the pages and refresh the window over 19,001 rows;
// the refresh costs what changed (the reading nest's progress counted by the file queue, no look-up
// of a row id per row while nothing is ripped), so pinned to two cores each also running a busy
// loop the window stays within it (docs/PERFORMANCE.md). The faults this guards against, the rows
// made in one step, held the window 14 s at the import.
constexpr std::int64_t kFillingLatenessLimitMs = qelvo_test::kLoadedMachineLatenessLimitMs;

// The program's hooks, which record the pages the workers probe for their metadata, from before
// the workspace is brought back.
struct ProbeRecordingHooks : ProgramRuntimeHooks {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<std::uint32_t>> probed = std::make_shared<std::set<std::uint32_t>>();

  void restore_workspace_session(ProductQtRuntimeService& s) override {
    preview_state(s).file_preview_task = [mutex = mutex, probed = probed](
                                             const std::string& path, std::uint32_t page, bool thumbnail,
                                             const ryn::ImageProcessingSettings& settings) {
      if (!thumbnail) {
        const std::lock_guard<std::mutex> lock(*mutex);
        probed->insert(page);
      }
      return run_file_preview_task(path, page, thumbnail, settings);
    };
    ProgramRuntimeHooks::restore_workspace_session(s);
  }
  std::set<std::uint32_t> probed_pages() const {
    const std::lock_guard<std::mutex> lock(*mutex);
    return *probed;
  }
};

class LargePdfProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_large_pdf"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  fs::path pdf = home.path() / "many.pdf";
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;
  std::shared_ptr<ProbeRecordingHooks> hooks;

  void SetUp() override {
    const QString settings_dir = QString::fromStdString((home.path() / "qsettings").string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir);
    program_road::install_window_refresh_hooks();
    // One small page drawn by every page of a flat page tree (the pages in object streams).
    std::ofstream(pdf, std::ios::binary) << qelvo_test::many_page_pdf(kPages);
  }
  void TearDown() override {
    close();
    program_road::install_window_refresh_hooks(false);
  }
  // As program_road::show_program_window, with the recording hooks.
  void open() {
    hooks = std::make_shared<ProbeRecordingHooks>();
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = false;
    callbacks = make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  // File > Exit: the window goes, then the service, whose end saves the workspace.
  void close() {
    window.reset();
    callbacks = {};
    service.reset();
  }

  // A failure the program shows meanwhile ends the wait with it (program_road::wait_unless_failed).
  template <class Done>
  ::testing::AssertionResult run_until(Done done, std::chrono::seconds limit) {
    return program_road::wait_unless_failed(
        *service,
        [&] {
          if (done()) return true;
          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
          return false;
        },
        limit, std::chrono::milliseconds(0));
  }
  // The page rows whose size is read.
  std::set<std::string> pages_read() const {
    std::set<std::string> read;
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest_file" && service->hooks().file_preview_meta_loaded(*service, row.id)) read.insert(row.id);
    }
    return read;
  }
  std::size_t page_rows() const {
    std::size_t rows = 0;
    for (const PreparationRow& row : service->preparation_rows) rows += row.kind == "nest_file" ? 1 : 0;
    return rows;
  }
};

// Dropped on the window: the pages are counted apart, made into a nest of 19,000 rows and read;
// part way through the program ends, and at the next start the pages read before come back read
// without a probe of their page, and the reading goes on.
TEST_F(LargePdfProgram, ANineteenThousandPagePdfIsReadAndGoesOnAfterARestart) {
  open();
  qelvo_test::WindowLateness lateness;
  // The test looks at the program twice a second; its looks stay inside the lateness (a look left
  // out, with the timer paused, would also leave out a stall the loop had just ended).
  const auto checked = [](auto condition) {
    auto next = std::chrono::steady_clock::now();
    return [condition, next]() mutable {
      if (std::chrono::steady_clock::now() < next) return false;
      next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      return condition();
    };
  };
  window->import_dropped_paths({pdf.string()});
  // Imported once the window lists the nest, closed: its pages have no card of their own.
  const auto listed = [&] {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest") return !row.expanded && window->find_preparation_item(QString::fromStdString(row.id)) != nullptr;
    }
    return false;
  };
  // The nest is listed before its rows are all made, and fills in (looked at after every turn of
  // the loop: the nest is listed at its first turn after the pages are counted).
  ASSERT_TRUE(run_until(listed, std::chrono::seconds(600))) << service->runtime_state.status_text();
  EXPECT_LT(page_rows(), static_cast<std::size_t>(kPages)) << "the rows were made in one step";
  ASSERT_TRUE(run_until(checked([&] { return page_rows() == static_cast<std::size_t>(kPages) && listed(); }),
                        std::chrono::seconds(600)))
      << service->runtime_state.status_text();
  // The rows are those the import made whole before: in page order, all in the one nest.
  std::string nest_id;
  std::int32_t next_page = 0;
  for (const PreparationRow& row : service->preparation_rows) {
    if (row.kind == "nest") nest_id = row.id;
    if (row.kind != "nest_file") continue;
    ASSERT_EQ(row.parent_id, nest_id);
    ASSERT_EQ(row.page_index, next_page) << row.id;
    ASSERT_EQ(row.id.rfind("nestfile:", 0), 0u) << row.id;
    ++next_page;
  }
  // The tick after the last slice tells how late it was.
  const std::int64_t ticks = lateness.ticks();
  ASSERT_TRUE(run_until([&] { return lateness.ticks() > ticks; }, std::chrono::seconds(60)));
  const std::int64_t import_late_ms = lateness.worst_ms();
  RecordProperty("window_worst_late_ms_import", static_cast<int>(import_late_ms));
  EXPECT_LE(import_late_ms, kFillingLatenessLimitMs) << "import";

  // A share of the pages read, then the program ends.
  constexpr std::size_t kReadBeforeExit = 400;
  lateness.reset();
  ASSERT_TRUE(run_until(checked([&] { return pages_read().size() >= kReadBeforeExit; }), std::chrono::seconds(900)))
      << service->runtime_state.status_text();
  const std::int64_t reading_late_ms = lateness.worst_ms();
  RecordProperty("window_worst_late_ms_reading", static_cast<int>(reading_late_ms));
  lateness.pause();
  wait_for_workspace_session_save(*service);
  std::set<std::int32_t> read_before;
  for (const std::string& id : pages_read()) read_before.insert(service->find_row(id)->page_index);
  close();

  // The restart: the window shows at once and the list fills in while it answers (the start
  // itself counts: its time off the event loop makes the next tick late).
  lateness.resume();
  lateness.reset();
  open();
  EXPECT_TRUE(workspace_restore_pending(*service) && page_rows() < static_cast<std::size_t>(kPages))
      << "the list was restored before the window showed";
  ASSERT_TRUE(run_until(checked([&] { return !workspace_restore_pending(*service); }), std::chrono::seconds(600)))
      << service->runtime_state.status_text();
  ASSERT_EQ(page_rows(), static_cast<std::size_t>(kPages));
  const std::int64_t restore_ticks = lateness.ticks();
  ASSERT_TRUE(run_until([&] { return lateness.ticks() > restore_ticks; }, std::chrono::seconds(60)));
  const std::int64_t restore_late_ms = lateness.worst_ms();
  RecordProperty("window_worst_late_ms_restore", static_cast<int>(restore_late_ms));
  EXPECT_LE(restore_late_ms, kFillingLatenessLimitMs) << "restore";
  // The pages read before come back read, and the reading goes on with the others.
  const auto pages_back = [&] {
    std::size_t back = 0;
    std::size_t others = 0;
    for (const std::string& id : pages_read()) {
      (read_before.count(service->find_row(id)->page_index) != 0 ? back : others) += 1;
    }
    return back == read_before.size() && others >= kReadBeforeExit;
  };
  ASSERT_TRUE(run_until(checked(pages_back), std::chrono::seconds(900))) << service->runtime_state.status_text();
  const std::int64_t restart_late_ms = lateness.worst_ms();
  RecordProperty("window_worst_late_ms_after_restart", static_cast<int>(restart_late_ms));
  const std::set<std::uint32_t> probed = hooks->probed_pages();
  std::size_t again = 0;
  for (const std::int32_t page : read_before) again += probed.count(static_cast<std::uint32_t>(page));
  EXPECT_EQ(again, 0u) << "pages read before the restart were probed again";
  EXPECT_FALSE(probed.empty()) << "the reading did not go on";
}

}  // namespace
