// The window thread's answer while the program works, in the real main window over the
// program's runtime: a big nest's preview on screen while the hot folder rips, and a Send to RIP
// that waits for its pre-RIP check. The event loop turns only as the program turns it: the test
// processes events and never refreshes the window itself while it measures.
//
// What is asserted holds whatever the machine's speed: what one repaint of the preview reads
// (it must not grow with the nest), that the click's effect is there when the click returns
// while the check it started still waits, and that the verdict is taken without the window's
// timer. The heartbeat's worst lateness is recorded beside them (a test property): on a loaded
// machine under the sanitizers the runtime's own snapshot steps take more than 200 ms at times,
// which no assertion on this window's work should turn into a failure.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/hot_folder_settings.h"
#include "program_road_support.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/wiring/runtime_updates.h"
#include "support/paint_work.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/preview_canvas.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using program_road::Art;

class WindowLatenessProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_window_lateness"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;
  // The update service's answer to every pre-RIP check waits for this.
  std::shared_ptr<std::atomic<bool>> check_may_answer = std::make_shared<std::atomic<bool>>(true);

  void SetUp() override {
    // As the program: the runtime's refresh requests (from any thread) reach the window.
    program_road::install_window_refresh_hooks();
    set_update_check_function_for_testing(
        [gate = check_may_answer](const ryn::UpdateCheckRequest&) {
          while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          ryn::UpdateCheckResult answer;
          answer.response_received = answer.manifest_verified = answer.ok = true;
          answer.http_status = 200;
          return answer;
        });
  }
  void TearDown() override {
    check_may_answer->store(true);
    window.reset();
    callbacks = {};
    service.reset();
    set_update_check_function_for_testing({});
    program_road::install_window_refresh_hooks(false);
  }

  void open_window(const std::string& output_target) {
    ryn::RipSettings settings;
    settings.output_target = output_target;
    settings.image_processing.auto_crop_enabled = false;
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    ryn::JobSettings job = program_road::small_job();
    job.sheet_width_in = 22.0f;
    callbacks = make_product_qt_callbacks(settings, job, false, &service, options);
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  // Setting up (not measured): events and a refresh per turn.
  template <class Ready>
  ::testing::AssertionResult settle(Ready&& ready) {
    return program_road::wait_unless_failed(
        *service,
        [&] {
          QApplication::processEvents();
          window->refresh_main_window_slot();
          return ready();
        },
        3 * qelvo_test::kWaitLimit);
  }
  // Measuring: only the program's own timers and wake-ups refresh the window. Reading 50 files
  // and ripping under the sanitizers on a loaded 2-core machine take long: the limits (here and
  // above) only bound a failing run, and either wait ends at once at a failure the program shows
  // (program_road::wait_unless_failed).
  template <class Ready>
  ::testing::AssertionResult turn_until(Ready&& ready) {
    return program_road::wait_unless_failed(
        *service,
        [&] {
          QApplication::processEvents();
          return ready();
        },
        3 * qelvo_test::kWaitLimit);
  }
  std::vector<ryn::qtui::PreparationRow> rows_of_kind(const std::string& kind) const {
    std::vector<ryn::qtui::PreparationRow> out;
    for (const auto& row : service->preparation_rows) {
      if (row.kind == kind) out.push_back(row);
    }
    return out;
  }
  bool rip_started() const {
    const auto& coordinator = rip_job_coordinator(*service);
    return !coordinator.queued_requests.empty() || !coordinator.running_sessions.empty() ||
           !service->rip_outputs.rows.empty();
  }
  QPushButton* send_button() const { return window->findChild<QPushButton*>("sendToRipButton"); }
  QTimer* refresh_timer() const { return window->findChild<QTimer*>("refreshTimer"); }
  QString status_text() const { return window->statusBar()->currentMessage(); }
};

// A nest of 50 items on a 22 x 88 in sheet stays on screen, repainted at every turn of the loop,
// while the hot folder rips files dropped into it: a repaint only places the preview's picture
// made on another thread (it reads no more than the canvas's own pixels, not the 50 items'
// pictures), and that picture is made once per change of the nest.
TEST_F(WindowLatenessProgram, ABigNestPreviewKeepsTheWindowOnTimeWhileTheHotFolderRips) {
  open_window("file");
  const fs::path art = home.path() / "nest50";
  fs::create_directories(art);
  for (int i = 0; i < 50; ++i) {
    const std::string name = "item" + std::to_string(i) + ".png";
    program_road::write_art(art / name, Art{name.c_str(), 120, 240, 30.0f});  // 4 x 8 in
  }
  window->import_dropped_paths({art.string()});
  ASSERT_TRUE(settle([&] {
    const auto nests = rows_of_kind("nest");
    if (nests.size() != 1 || rows_of_kind("nest_file").size() != 50) return false;
    for (const auto& row : rows_of_kind("nest_file")) {
      if (!row.thumbnail.is_valid()) return false;
    }
    return true;
  }));
  window->select_preparation_row(QString::fromStdString(rows_of_kind("nest")[0].id),
                                 Qt::NoModifier);
  ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
  ASSERT_NE(canvas, nullptr);
  ASSERT_TRUE(settle([&] {
    const auto& sheets = canvas->sheets();
    return sheets.size() == 1 && sheets[0].items.size() == 50 &&
           !sheets[0].items[0].thumbnail_image.pixel_words().empty() &&
           canvas->wait_for_sheet_layer(0);
  }));
  EXPECT_NEAR(canvas->sheets()[0].width_in, 22.0, 0.01);
  EXPECT_GT(canvas->sheets()[0].height_in, 80.0);

  const fs::path hot = home.path() / "hot";
  fs::create_directories(hot);
  ryn::HotFolderSettings settings = program_road::quick_hot_folder(hot);
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  service->hooks().load_hotfolder_settings(*service);
  service->hotfolder_session.sync_service();
  ASSERT_TRUE(service->hotfolder_session.service && service->hotfolder_session.service->started());
  constexpr int kDrops = 3;
  const fs::path made = home.path() / "made";
  fs::create_directories(made);
  for (int i = 0; i < kDrops; ++i) {
    const std::string name = "drop" + std::to_string(i) + ".png";
    program_road::write_art(made / name, Art{name.c_str(), 96, 96, 96.0f});
  }

  qelvo_test::WindowLateness lateness;
  for (int i = 0; i < kDrops; ++i) {
    const std::string name = "drop" + std::to_string(i) + ".png";
    fs::rename(made / name, hot / name);
  }
  const std::uint64_t layers_before = canvas->scenes_made();
  const std::uint64_t generation_before = canvas->content_invalidation_generation();
  const std::int64_t canvas_pixels = std::int64_t{canvas->width()} * canvas->height();
  std::int64_t most_read = 0;
  int repaints = 0;
  const bool ripped = turn_until([&] {
    canvas->update();
    if (++repaints % 10 == 0) {
      lateness.pause();
      qelvo_test::PaintWorkDevice work(canvas->size());
      canvas->render(&work);
      most_read = std::max(most_read, work.work().source_pixels);
      lateness.resume();
    }
    return program_road::files_with_extension(hot, ".prt").size() >= kDrops &&
           !service->background_work_active();
  });
  EXPECT_TRUE(ripped) << program_road::files_with_extension(hot, ".prt").size() << " printer files";
  EXPECT_GT(most_read, 0);
  EXPECT_LE(most_read, 2 * canvas_pixels) << "a repaint read the items' pictures";
  // A picture of the preview is made once per change of the nest, whatever the repaints.
  EXPECT_LE(canvas->scenes_made() - layers_before,
            canvas->content_invalidation_generation() - generation_before)
      << repaints << " repaints";
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  RecordProperty("worst_lateness_ms", static_cast<int>(lateness.worst_ms()));
}

// "RIP 1 to Ready Jobs" says that the RIP is being prepared as soon as the click returns, while
// the pre-RIP check it started is still held back, and takes no second click while the check
// runs; the RIP starts as soon as the check's verdict is in, without the window's timed refresh
// (stopped here), and only one job is made.
TEST_F(WindowLatenessProgram, RipToReadyJobsShowsTheClickAtOnceAndStartsOnTheVerdict) {
  open_window("hoson_direct");
  const fs::path file = home.path() / "badge.png";
  program_road::write_art(file, Art{"badge.png", 150, 150, 100.0f});
  window->import_dropped_paths({file.string()});
  ASSERT_TRUE(settle([&] {
    const auto files = rows_of_kind("file");
    return files.size() == 1 && service->file_preview_meta.count(files[0].id) != 0 &&
           service->file_preview_meta.at(files[0].id).loaded;
  }));
  window->select_preparation_row(QString::fromStdString(rows_of_kind("file")[0].id),
                                 Qt::NoModifier);
  ASSERT_TRUE(settle([&] { return send_button()->text() == "RIP 1 to Ready Jobs"; }))
      << send_button()->text().toStdString();
  ASSERT_TRUE(send_button()->isEnabled());
  ASSERT_NE(refresh_timer(), nullptr);
  refresh_timer()->stop();

  check_may_answer->store(false);
  qelvo_test::WindowLateness lateness;
  send_button()->click();
  EXPECT_EQ(send_button()->text(), "Preparing RIP...");
  EXPECT_FALSE(send_button()->isEnabled());
  EXPECT_EQ(status_text(), "Preparing RIP...");
  send_button()->click();  // the operator clicks again: nothing more is sent
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(rip_started());
  EXPECT_EQ(send_button()->text(), "Preparing RIP...");

  check_may_answer->store(true);
  EXPECT_TRUE(turn_until([&] { return rip_started(); })) << "the verdict waited for a timer";

  refresh_timer()->start(750);
  ASSERT_TRUE(turn_until([&] {
    return !service->rip_outputs.rows.empty() && !service->background_work_active();
  })) << window->fetch_main_window_snapshot().log_text;
  std::size_t outputs = 0;
  for (const auto& row : service->rip_outputs.rows) {
    if (row.kind != "rip_output_child") ++outputs;
  }
  EXPECT_EQ(outputs, 1u);
  EXPECT_NE(send_button()->text(), "Preparing RIP...");
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  RecordProperty("worst_lateness_ms", static_cast<int>(lateness.worst_ms()));
}

}  // namespace
