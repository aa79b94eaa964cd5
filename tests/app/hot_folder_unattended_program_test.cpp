// The hot folder left alone, as a shop leaves it: the real main window over the runtime service with
// the program's hooks, the real scan over a folder on disk, and abrupt ends (the configuration
// folder as the last saves left it, the program started again from it).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QStringList>
#include <QTest>
#include <QPlainTextEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "nesting/preview_sheet.h"
#include "program_road_support.h"
#include "runtime/core/preparation_row_source.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "updater/updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

// The program's hooks; while `held` is set the RIP workers started wait before they rip (a RIP
// that outlasts what the test does meanwhile), and a cancelled one ends at once.
struct HeldRipHooks : ProgramRuntimeHooks {
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
  void configure_rip_job_coordinator_callbacks(ProductQtRuntimeService& s) override {
    ProgramRuntimeHooks::configure_rip_job_coordinator_callbacks(s);
    auto& callbacks = rip_job_coordinator(s).callbacks;
    callbacks.launch_worker = [real = callbacks.launch_worker, held = held](RuntimeRipJobRequest request,
                                                                            RipJobWorkerState worker) {
      if (!held->load()) return real(std::move(request), std::move(worker));
      return std::async(std::launch::async, [real, held, request = std::move(request), worker]() mutable {
        while (held->load() && !worker.cancel_requested->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return real(std::move(request), std::move(worker)).get();
      });
    };
  }
};

class UnattendedHotFolder : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_unattended"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  fs::path hot = (fs::create_directories(home.path() / "hot"), home.path() / "hot");
  fs::path out = home.path() / "out";
  std::shared_ptr<HeldRipHooks> hooks;
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;
  std::string nesting_mode;  // the new nests' mode when set

  void SetUp() override { start(); }
  void TearDown() override { stop(); }
  // The program started with its window; RIPs are held while `held` is true.
  void start(bool held = false) {
    hooks = std::make_shared<HeldRipHooks>();
    hooks->held->store(held);
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = false;
    settings.custom_output_folder_enabled = true;
    settings.custom_output_folder_path = out.string();
    if (!nesting_mode.empty()) settings.default_nesting_mode = nesting_mode;
    callbacks = make_product_qt_callbacks(settings, program_road::small_job(), false, &service, options);
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  // File > Exit; the RIPs still held are let go first unless `release` is false (then the exit's
  // cancellation ends them).
  void stop(bool release = true) {
    if (hooks && release) hooks->held->store(false);
    window.reset();
    callbacks = {};
    service.reset();
  }
  // The configuration folder as it is now, copied to `to`: a file the program's writers take away
  // meanwhile (a temporary of an atomic write) is not copied.
  void copy_config(const fs::path& to) {
    fs::remove_all(to);
    program_road::copy_folder_as_a_kill_leaves_it(home.file("config"), to);
  }
  // What a kill -9 now leaves on disk (the last saves written, nothing after), copied aside.
  fs::path copy_at_kill() {
    wait_for_workspace_session_save(*service);
    service->hotfolder_session.flush_stores();
    const fs::path killed = home.path() / "config_at_kill";
    copy_config(killed);
    return killed;
  }
  // The program ended and started again from what copy_at_kill took.
  void kill_and_start(const fs::path& killed, bool held) {
    stop();
    fs::remove_all(home.file("config"));
    fs::rename(killed, home.file("config"));
    start(held);
  }
  void use_hot_folder(ryn::HotFolderIncomingFileMode incoming, bool nests_auto_rip = false, int max_ready = 64) {
    ryn::HotFolderSettings settings = program_road::quick_hot_folder(hot);
    settings.max_ready_per_scan = max_ready;
    settings.incoming_file_mode = incoming;
    settings.archive_auto_rip = nests_auto_rip;
    settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
    ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
    service->hooks().load_hotfolder_settings(*service);
    service->hotfolder_session.sync_service();
    ASSERT_TRUE(service->hotfolder_session.service && service->hotfolder_session.service->started());
  }
  // A small picture of its own shade at `path`, written beside and moved in whole.
  void write_picture(const fs::path& path, int shade) {
    const fs::path made = home.path() / ("made_" + path.filename().string());
    std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(shade));
    ASSERT_TRUE(ryn::write_png_rgba(made.string(), 8, 8, 300, px));
    fs::create_directories(path.parent_path());
    fs::rename(made, path);
  }
  void drop_pictures(const std::string& stem, int count, int shade = 0) {
    for (int i = 0; i < count; ++i) write_picture(hot / (stem + std::to_string(i) + ".png"), shade + 7 * i);
  }
  // A folder of `count` pictures made beside the hot folder and moved in whole.
  fs::path drop_folder(const std::string& name, int count) {
    const fs::path made = home.path() / ("made_" + name);
    for (int i = 0; i < count; ++i) write_picture(made / ("art" + std::to_string(i) + ".png"), 30 + 11 * i);
    fs::rename(made, hot / name);
    return hot / name;
  }
  // An archive of `count` squares of 8 pixels, or with `discs` of discs of their own sizes (a
  // contour nest's artwork).
  fs::path drop_zip(const std::string& name, int count, bool discs = false) {
    std::vector<updater_test::ZipItem> items;
    for (int i = 0; i < count; ++i) {
      const fs::path picture = home.path() / "zipped.png";
      const std::uint32_t side = discs ? 24 + 3 * static_cast<std::uint32_t>(i) : 8;
      std::vector<std::uint8_t> px(std::size_t{side} * side * 4, static_cast<std::uint8_t>(50 + 13 * i));
      for (std::uint32_t y = 0; discs && y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
          const double dx = x + 0.5 - side / 2.0, dy = y + 0.5 - side / 2.0;
          px[(std::size_t{y} * side + x) * 4 + 3] = dx * dx + dy * dy <= side * side / 4.0 ? 255 : 0;
        }
      }
      EXPECT_TRUE(ryn::write_png_rgba(picture.string(), side, side, discs ? 40 : 300, px));
      items.push_back({"art" + std::to_string(i) + ".png", qelvo_test::read_all(picture)});
    }
    const fs::path made = home.path() / name;
    std::ofstream(made, std::ios::binary) << updater_test::zip_bytes(items);
    fs::rename(made, hot / name);
    return hot / name;
  }
  // A PDF of `pages` pages, written beside and moved in whole.
  void drop_pdf(const std::string& name, int pages) {
    const fs::path made = home.path() / ("made_" + name);
    qelvo_test::write_text_file(made.string(), qelvo_test::many_page_pdf(pages));
    fs::rename(made, hot / name);
  }
  // No auto-RIP intent waits or rips, and the RIP jobs neither run nor wait.
  bool rips_idle() const {
    const auto& coordinator = rip_job_coordinator(*service);
    return intents_open() == 0 && coordinator.running_sessions.empty() && coordinator.queued_requests.empty() &&
           coordinator.pending_requests.empty();
  }
  // The printer files written, by the name they begin with.
  std::map<std::string, int> printer_files() const {
    std::map<std::string, int> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(out, ec)) {
      if (entry.path().extension() == ".prt") ++files[entry.path().stem().string()];
    }
    return files;
  }
  std::size_t count_of(const std::string& text, const std::string& part) const {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  const ryn::qtui::PreparationRow* row_titled(const std::string& title) const {
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.title == title) return &row;
    }
    return nullptr;
  }
  // Auto-RIP intents waiting or ripping (the first scan's pictures may come in one request or in
  // several: a request waits while a RIP runs).
  std::size_t intents_open() const {
    const HotFolderRuntime& runtime = service->hotfolder_session.runtime;
    return runtime.pending_intents.size() + runtime.ripping_intents.size();
  }
  bool all_read() const {
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (service->file_preview_pending_for_row(row.id)) return false;
    }
    return !service->background_work_active();
  }
  std::string log_text() const { return window->log_view()->toPlainText().toStdString(); }
  std::size_t rows_of_kind(const std::string& kind) const {
    std::size_t n = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) n += row.kind == kind ? 1 : 0;
    return n;
  }
  // Rows (of any kind) whose source is `path`.
  std::size_t rows_of(const fs::path& path) const {
    std::size_t n = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      n += preparation_row_source_path(row) == path.string() ? 1 : 0;
    }
    return n;
  }
  // Turns the event loop as the program runs it (the window refreshes on its timers and when the
  // runtime asks) until `done` holds or `limit` has passed.
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit = qelvo_test::kWaitLimit) {
    program_road::install_window_refresh_hooks();
    const bool held = qelvo_test::wait_until(
        [&] {
          QApplication::processEvents();
          return done();
        },
        limit);
    program_road::install_window_refresh_hooks(false);
    return held;
  }
};

// Auto-RIP jobs cut off by a kill -9 are queued again at the next start, and their rows stay in
// the list while they rip. The operator adds a folder meanwhile: its nest goes above those rows.
// Pictures dropped then are taken within seconds while the RIPs still run (the hot folder's index
// of the list, kept from the start's first scan, found its rows already held below the new nest
// and never reached the list's end: the drop waited for as long as a row stayed below the nest),
// and the window answers throughout.
TEST_F(UnattendedHotFolder, ADropAfterACrashAndAnAddedFolderIsTakenWhileTheRequeuedJobsRip) {
  stop();
  start(true);
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip);
  drop_pictures("pic", 3);
  ASSERT_TRUE(run_until([&] {
    return rows_of_kind("file") == 3 && !rip_job_coordinator(*service).running_sessions.empty() && intents_open() == 3;
  })) << log_text();
  kill_and_start(copy_at_kill(), true);
  // The three named in the order their RIPs had (a picture whose reading ended first was ripped
  // first), whatever it was.
  const std::string requeued =
      "[INFO] Hot Folder: 3 auto-RIP job(s) that had not finished before QELVO closed are queued again: ";
  const auto said_requeued = [&] {
    for (const std::string& line : service->runtime_state.log_lines()) {
      if (line.rfind(requeued, 0) != 0) continue;
      std::vector<std::string> names = {"pic0.png", "pic1.png", "pic2.png"};
      do {
        if (line == requeued + names[0] + ", " + names[1] + " and " + names[2] + ".") return true;
      } while (std::next_permutation(names.begin(), names.end()));
    }
    return false;
  };
  // The start's scans take the three as the list's (they offer them no more).
  ASSERT_TRUE(run_until([&] {
    const ryn::HotFolderService* hot_folder = service->hotfolder_session.service.get();
    return said_requeued() && hot_folder != nullptr && hot_folder->status().scan_pass_count >= 3;
  })) << log_text();
  EXPECT_EQ(log_text().find("already loaded source"), std::string::npos) << log_text();

  const fs::path folder = home.path() / "operator_folder";
  for (int i = 0; i < 4; ++i) write_picture(folder / ("art" + std::to_string(i) + ".png"), 100 + 9 * i);
  ASSERT_EQ(service->add_import_paths({folder.string()}, ryn::qtui::UiWindowContext{}).status, 0);
  ASSERT_TRUE(run_until([&] { return rows_of_kind("nest_file") == 4; })) << log_text();
  ASSERT_EQ(service->preparation_rows.front().kind, "nest");
  ASSERT_EQ(rows_of_kind("file"), 3u);

  qelvo_test::WindowLateness lateness;
  const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
  drop_pictures("late", 5, 60);
  // Two scans of a second take a file; twenty seconds leave room for a slow machine.
  ASSERT_TRUE(run_until(checked([&] { return rows_of_kind("file") == 8; }), std::chrono::seconds(20)))
      << "the drop was not taken while the requeued jobs ripped:\n" << log_text();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows_of(hot / ("late" + std::to_string(i) + ".png")), 1u) << i;
  EXPECT_EQ(rip_job_coordinator(*service).running_sessions.empty(), false);
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs) << "over " << lateness.ticks() << " ticks";
  RecordProperty("window_worst_late_ms", static_cast<int>(lateness.worst_ms()));
}

// The list changed between two drains without changing its length (a row removed, another added
// by the operator) and then the matching files dropped: the removed picture is imported again, and
// the picture the operator added is adopted, not imported a second time.
TEST_F(UnattendedHotFolder, AListChangedBetweenTwoDrainsIsMatchedAsItIsNow) {
  use_hot_folder(ryn::HotFolderIncomingFileMode::add_to_rip);
  service->hotfolder_session.service->pause();
  for (const char* name : {"a.png", "b.png", "c.png", "e.png"}) write_picture(hot / name, name[0]);
  ASSERT_EQ(service->add_import_paths({(hot / "a.png").string(), (hot / "b.png").string()},
                                      ryn::qtui::UiWindowContext{})
                .status,
            0);
  ASSERT_TRUE(run_until([&] { return rows_of_kind("file") == 2; })) << log_text();
  program_road::deliver_ready_file(*service, hot / "e.png");
  ASSERT_TRUE(run_until([&] { return rows_of(hot / "e.png") == 1; })) << log_text();

  std::string a_row;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.title == "a.png") a_row = row.id;
  }
  ASSERT_FALSE(a_row.empty());
  service->hooks().remove_preparation_row(*service, a_row, "manual remove", true);
  ASSERT_EQ(service->add_import_paths({(hot / "c.png").string()}, ryn::qtui::UiWindowContext{}).status, 0);
  ASSERT_TRUE(run_until([&] { return rows_of(hot / "c.png") == 1 && rows_of(hot / "a.png") == 0; })) << log_text();
  ASSERT_EQ(service->preparation_rows.size(), 3u);

  program_road::deliver_ready_file(*service, hot / "a.png");
  program_road::deliver_ready_file(*service, hot / "c.png");
  ASSERT_TRUE(run_until([&] { return rows_of(hot / "a.png") == 1; }, std::chrono::seconds(10)))
      << "the removed picture was not imported again:\n" << log_text();
  const std::string skipped = "[INFO] Hot Folder skipped already loaded source: " + (hot / "c.png").string();
  ASSERT_TRUE(run_until([&] { return !service->background_work_active() && log_text().find(skipped) != std::string::npos; }))
      << log_text();
  EXPECT_EQ(rows_of(hot / "c.png"), 1u) << log_text();
  EXPECT_EQ(service->preparation_rows.size(), 4u) << log_text();
}

// A contour nest of 30 pictures from an archive, listed and ripped by the hot folder: its
// preview and its RIP both ask for its layout, and it is made once (the preview asked for 8
// sheets and the RIP for 40, and each searched: two layouts, and the film took the one the RIP
// made). The RIP's layout waits here until the preview's search is under way, as on a busy
// machine. The printer file is as long as the layout the log shows.
TEST_F(UnattendedHotFolder, AContourNestFromAnArchiveIsLaidOutOnceAndRippedAsShown) {
  std::mutex mutex;
  std::vector<std::string> layouts;
  ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel, const std::string& line) {
    if (line.find("Vector nest \"shirts\": contour layout ") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex);
    layouts.push_back(line);
  });
  stop();
  nesting_mode = "vector";
  start();
  auto preview_searching = std::make_shared<std::atomic<bool>>(false);
  rip_job_state(*service).before_rip_nest_layout = [preview_searching](const ryn::NestLayoutRequest&) {
    qelvo_test::wait_until([&] { return preview_searching->load(); });
  };
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip, true);
  drop_zip("shirts.zip", 30, true);
  ASSERT_TRUE(run_until([&] {
    if (preview_state(*service).nesting_preview.running()) preview_searching->store(true);
    return printer_files().count("shirts") == 1 && rips_idle() && all_read();
  })) << log_text();
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(layouts.size(), 1u) << ::testing::PrintToString(layouts);
    line = layouts[0];
  }
  EXPECT_TRUE(preview_searching->load());
  const ryn::PrintFileInfo printed = ryn::verify_printer_file_header((out / "shirts.prt").string());
  ASSERT_TRUE(printed.sizes_ok) << printed.error;
  ASSERT_GT(printed.y_dpi, 0u);
  const double length = static_cast<double>(printed.height) / printed.y_dpi;
  // "... contour layout 1 sheet 23.000 x 20.673 in, rectangle layout ...".
  const std::size_t by = line.find(" x ", line.find("contour layout "));
  ASSERT_NE(by, std::string::npos) << line;
  EXPECT_NEAR(std::stod(line.substr(by + 3)), length, 0.0005 + 1.0 / printed.y_dpi) << line;
}

// "Auto RIP nests the hot folder makes" does what it says with "Add and auto RIP": a folder's and a
// ZIP archive's nests are listed and not ripped while it is off (a picture dropped alone still is),
// and ripped once each when it is on.
TEST_F(UnattendedHotFolder, AutoRipOfImportedNestsDecidesForAFoldersAndAnArchivesNest) {
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip, false);
  drop_folder("folder_off", 3);
  drop_zip("zip_off.zip", 2);
  drop_pictures("alone", 1);
  // Each nest listed and read, or ripped (the fault the test guards against).
  const auto taken = [&](const std::string& nest) {
    return printer_files().count(nest) == 1 || (row_titled(nest) != nullptr && all_read());
  };
  ASSERT_TRUE(run_until([&] {
    return taken("folder_off") && taken("zip_off") && printer_files().count("alone0") == 1 &&
           rows_of_kind("file") == 0;
  })) << log_text();
  EXPECT_NE(row_titled("folder_off"), nullptr) << log_text();
  EXPECT_NE(row_titled("zip_off"), nullptr) << log_text();
  const HotFolderRuntime& runtime = service->hotfolder_session.runtime;
  EXPECT_TRUE(runtime.pending_intents.empty());
  EXPECT_TRUE(runtime.ripping_intents.empty());
  EXPECT_EQ(rows_of_kind("nest_file"), 5u);
  EXPECT_EQ(printer_files().size(), 1u) << log_text();
  EXPECT_EQ(count_of(log_text(), "Hot Folder auto RIP queued (1 job(s)): alone0.png."), 1u) << log_text();

  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip, true);
  drop_folder("folder_on", 3);
  drop_zip("zip_on.zip", 2);
  ASSERT_TRUE(run_until([&] {
    return printer_files().size() == 3 && row_titled("folder_on") == nullptr && row_titled("zip_on") == nullptr &&
           runtime.ripping_intents.empty() && all_read();
  })) << log_text();
  EXPECT_EQ(count_of(log_text(), "[OK] RIP completed: "), 3u) << log_text();
  EXPECT_NE(row_titled("folder_off"), nullptr);
  EXPECT_NE(row_titled("zip_off"), nullptr);
  EXPECT_EQ(rows_of_kind("nest_file"), 5u);
}

// Every nest the hot folder makes, of a multi-page PDF's pages, of a folder's pictures or of a ZIP
// archive's, follows "Auto RIP nests the hot folder makes" alike whatever the incoming files' mode:
// listed and not ripped while it is off, ripped once when it is on. A picture and a single-page PDF
// dropped alone follow the mode: ripped with "Add and auto RIP", listed with "Add to RIP list". (A
// PDF's nest followed the incoming files' mode instead: a book of hundreds of pages ripped against
// the box, and none ripped with it checked.) Nothing listed in one setting is ripped by a later
// one.
TEST_F(UnattendedHotFolder, EveryNestItMakesFollowsAutoRipOfImportedNestsInBothModes) {
  using Mode = ryn::HotFolderIncomingFileMode;
  struct Case {
    Mode incoming;
    bool nests_auto_rip;
    std::string tag;
  };
  const std::vector<Case> cases = {{Mode::add_to_rip, false, "list_off"},
                                   {Mode::add_to_rip, true, "list_on"},
                                   {Mode::auto_rip, false, "auto_off"},
                                   {Mode::auto_rip, true, "auto_on"}};
  // What is dropped: a nest's title, or a file alone's path; the stem of its printer file.
  struct Item {
    std::string nest;
    fs::path file;
    std::string printed;
    bool ripped = false;
  };
  std::map<std::string, int> printed;  // the printer files of the cases so far
  std::vector<std::string> listed_nests;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    use_hot_folder(c.incoming, c.nests_auto_rip);
    const bool files_ripped = c.incoming == Mode::auto_rip;
    const std::vector<Item> items = {
        {"book_" + c.tag, {}, "book_" + c.tag, c.nests_auto_rip},
        {"folder_" + c.tag, {}, "folder_" + c.tag, c.nests_auto_rip},
        {"zip_" + c.tag, {}, "zip_" + c.tag, c.nests_auto_rip},
        {{}, hot / ("one_" + c.tag + ".pdf"), "one_" + c.tag, files_ripped},
        {{}, hot / ("alone_" + c.tag + ".png"), "alone_" + c.tag, files_ripped},
    };
    drop_pdf("book_" + c.tag + ".pdf", 6);
    drop_pdf("one_" + c.tag + ".pdf", 1);
    drop_folder("folder_" + c.tag, 2);
    drop_zip("zip_" + c.tag + ".zip", 2);
    write_picture(hot / ("alone_" + c.tag + ".png"), 90);
    const auto listed = [&](const Item& item) {
      return item.nest.empty() ? rows_of(item.file) == 1 : row_titled(item.nest) != nullptr;
    };
    // Decided: each item listed or ripped (its printer file written and its rows gone), every row
    // read and no RIP waiting or running. An intent is made as its rows are listed, so a nest still
    // listed then is not ripped.
    ASSERT_TRUE(run_until([&] {
      for (const Item& item : items) {
        if (!listed(item) && printer_files().count(item.printed) == 0) return false;
      }
      return all_read() && rips_idle();
    })) << log_text();
    for (const Item& item : items) {
      SCOPED_TRACE(item.printed);
      EXPECT_EQ(printer_files().count(item.printed), item.ripped ? 1u : 0u) << log_text();
      EXPECT_EQ(listed(item), !item.ripped) << log_text();
      if (item.ripped) printed[item.printed] = 1;
      if (!item.ripped && !item.nest.empty()) listed_nests.push_back(item.nest);
    }
    EXPECT_EQ(printer_files(), printed) << log_text();
    for (const std::string& nest : listed_nests) EXPECT_NE(row_titled(nest), nullptr) << nest;
    // A PDF's nest counts its pages.
    if (!c.nests_auto_rip) {
      ASSERT_NE(row_titled("book_" + c.tag), nullptr);
      EXPECT_EQ(row_titled("book_" + c.tag)->copies_text.rfind("6 pages", 0), 0u) << row_titled("book_" + c.tag)->copies_text;
    }
  }
  EXPECT_EQ(count_of(log_text(), "[OK] RIP completed: "), printed.size()) << log_text();
}

// A kill -9 while auto-RIP jobs wait, with "Add and auto RIP" and "Auto RIP nests the hot folder
// makes" off: the next start queues again and rips the pictures' jobs the kill cut off, and the
// nests of a PDF's pages and of a folder stay listed and unripped: no intent of theirs was saved,
// and the start's scans take their sources as the list's, saying nothing of them nor of the
// pictures.
TEST_F(UnattendedHotFolder, AStartAfterAKillRipsNoNestAgainstAutoRipOfImportedNests) {
  stop();
  start(true);
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip, false);
  drop_pdf("book.pdf", 6);
  drop_folder("folder", 2);
  drop_pictures("pic", 2);
  ASSERT_TRUE(run_until([&] {
    return row_titled("book") != nullptr && row_titled("folder") != nullptr && rows_of_kind("file") == 2 &&
           intents_open() >= 2 && !rip_job_coordinator(*service).running_sessions.empty();
  })) << log_text();
  kill_and_start(copy_at_kill(), false);
  ASSERT_TRUE(run_until([&] {
    const ryn::HotFolderService* hot_folder = service->hotfolder_session.service.get();
    return rows_of_kind("file") == 0 && printer_files().count("pic0") == 1 && printer_files().count("pic1") == 1 &&
           hot_folder != nullptr && hot_folder->status().scan_pass_count >= 4 && all_read() && rips_idle();
  })) << log_text();
  EXPECT_EQ(printer_files().count("book"), 0u) << log_text();
  EXPECT_EQ(printer_files().count("folder"), 0u) << log_text();
  EXPECT_NE(row_titled("book"), nullptr) << log_text();
  EXPECT_NE(row_titled("folder"), nullptr) << log_text();
  EXPECT_EQ(rows_of_kind("nest_file"), 8u);
  EXPECT_EQ(count_of(log_text(), "Hot Folder detected"), 0u) << log_text();
  EXPECT_EQ(count_of(log_text(), "already loaded source"), 0u) << log_text();
}

// A PDF refused for the rows it would add (the list holds a row already) stays refused: after the
// operator removed the row and the program started again, the same file is not taken, though the
// list would now have room for it; a picture dropped after it comes in.
TEST_F(UnattendedHotFolder, ARefusedPdfIsNotTakenAgainUnchangedAfterAStart) {
  use_hot_folder(ryn::HotFolderIncomingFileMode::add_to_rip);
  drop_pictures("first", 1);
  ASSERT_TRUE(run_until([&] { return rows_of_kind("file") == 1; })) << log_text();
  const fs::path book = hot / "book.pdf";
  constexpr int kPages = 19999;  // with the one row listed, one row past the list's limit
  qelvo_test::write_text_file((home.path() / "book.pdf").string(), qelvo_test::many_page_pdf(kPages));
  fs::rename(home.path() / "book.pdf", book);
  const std::string refused = "[WARN] Hot Folder import refused: " + book.string() + " would add " +
                              std::to_string(kPages + 1) + " row(s) for " + std::to_string(kPages) +
                              " page(s) to the 1 row(s) listed; the preparation list holds at most 20000 rows.";
  ASSERT_TRUE(run_until([&] { return log_text().find(refused) != std::string::npos; })) << log_text();
  service->hooks().remove_preparation_row(*service, service->preparation_rows.front().id, "manual remove", true);
  ASSERT_TRUE(run_until([&] { return service->preparation_rows.empty(); })) << log_text();

  stop();  // File > Exit
  start();
  drop_pictures("later", 1);
  ASSERT_TRUE(run_until([&] { return rows_of(hot / "later0.png") == 1; })) << log_text();
  // The scans that took the picture passed the PDF by: it waits for no count of its pages and no
  // row of it was made.
  EXPECT_TRUE(preview_state(*service).hotfolder_ready_backlog.empty()) << log_text();
  EXPECT_EQ(service->preparation_rows.size(), 1u) << log_text();
  EXPECT_EQ(log_text().find("import refused"), std::string::npos) << log_text();
  EXPECT_TRUE(fs::exists(book));
}

// A start over the files the list holds says nothing of them, neither as new nor as listed
// already (its scans take the list's sources as handed over), however few it offers a scan.
TEST_F(UnattendedHotFolder, AStartOverTheFilesTheListHoldsSaysNothingOfThem) {
  use_hot_folder(ryn::HotFolderIncomingFileMode::add_to_rip, false, 2);
  drop_pictures("kept", 6);
  ASSERT_TRUE(run_until([&] { return rows_of_kind("file") == 6; })) << log_text();
  stop();  // File > Exit
  start();
  ASSERT_TRUE(run_until([&] {
    const ryn::HotFolderService* hot_folder = service->hotfolder_session.service.get();
    return hot_folder != nullptr && hot_folder->status().scan_pass_count >= 4;
  })) << log_text();
  const std::string text = log_text();
  EXPECT_EQ(count_of(text, "already loaded source"), 0u) << text;
  EXPECT_EQ(count_of(text, "Hot Folder detected"), 0u) << text;
  EXPECT_EQ(rows_of_kind("file"), 6u);
}

// File > Exit while the hot folder's auto-RIP jobs run and wait: the log says each is queued again
// by the next start (not that the operator must send it again), and the next start rips each once.
TEST_F(UnattendedHotFolder, AutoRipJobsStoppedByTheExitAreSaidToComeBackAndDo) {
  stop();
  start(true);
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip);
  drop_pictures("pic", 3);
  ASSERT_TRUE(run_until([&] {
    return rows_of_kind("file") == 3 && intents_open() == 3 && !rip_job_coordinator(*service).running_sessions.empty();
  })) << log_text();
  // The exit's lines follow this one in the log's recent lines (which may be full, so that their
  // count no longer grows).
  const std::string marker = "exit of " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  ryn::Logger::info(marker);
  stop(false);
  // The jobs the exit stopped (running, or queued behind one) say what becomes of them; those still
  // waiting for the running one to end are saved without a word.
  const std::vector<std::string> file = ryn::Logger::instance().recent_lines(0);
  std::size_t after_marker = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i].find(marker) != std::string::npos) after_marker = i + 1;
  }
  ASSERT_NE(after_marker, 0u) << "the exit logged more than the recent lines hold";
  std::size_t stopped = 0;
  for (std::size_t i = after_marker; i < file.size(); ++i) {
    const std::string& line = file[i];
    if (line.find("RIP of pic") == std::string::npos || line.find("the program is ending") == std::string::npos) continue;
    ++stopped;
    EXPECT_NE(line.find("The hot folder queues it again at the next start."), std::string::npos) << line;
    EXPECT_EQ(line.find("Send it to RIP again"), std::string::npos) << line;
  }
  EXPECT_GE(stopped, 1u);

  start();
  ASSERT_TRUE(run_until([&] { return printer_files().size() == 3 && service->preparation_rows.empty() && all_read(); }))
      << log_text();
  EXPECT_EQ(printer_files(), (std::map<std::string, int>{{"pic0", 1}, {"pic1", 1}, {"pic2", 1}}));
}

// Auto-RIP jobs that wrote their printer files in the moments before a kill -9, the list on disk
// still saved with their rows: the next start takes those rows off as their RIP did and says so,
// and nothing is ripped a second time; once a save of the list without them is on disk the hot
// folder forgets them.
TEST_F(UnattendedHotFolder, JobsRippedJustBeforeAKillAreNotOfferedAgainAsUnripped) {
  stop();
  start(true);
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip);
  drop_pictures("pic", 2);
  ASSERT_TRUE(run_until([&] {
    return rows_of_kind("file") == 2 && intents_open() == 2 && !rip_job_coordinator(*service).running_sessions.empty();
  })) << log_text();
  wait_for_workspace_session_save(*service);
  const fs::path list_file = workspace_session_path();
  const std::string list_with_rows = qelvo_test::read_all(list_file);
  // The list's saves fail from now on (a folder stands where the file goes, as root too): what the
  // disk holds is the list with both rows, whenever the RIPs end.
  fs::remove(list_file);
  fs::create_directories(list_file / "x");
  hooks->held->store(false);
  const HotFolderRuntime& runtime = service->hotfolder_session.runtime;
  ASSERT_TRUE(run_until([&] {
    return service->preparation_rows.empty() && intents_open() == 0 &&
           (runtime.ripped_intents.size() == 2 || printer_files().size() == 2);
  })) << log_text();
  ASSERT_EQ(runtime.ripped_intents.size(), 2u) << "the RIPs' end is not remembered until the list is saved";
  // Killed now: the hot folder's files as written, the list as saved before the RIPs ended.
  service->hotfolder_session.flush_stores();
  const fs::path killed = home.path() / "config_at_kill";
  copy_config(killed);
  const fs::path killed_list = killed / list_file.lexically_relative(home.file("config"));
  fs::remove_all(killed_list);
  std::ofstream(killed_list, std::ios::binary) << list_with_rows;
  ASSERT_EQ(ryn::load_hotfolder_runtime_state((killed / "QELVO" / "hotfolder_runtime_state.json").string())
                .ripped_intents.size(),
            2u);
  kill_and_start(killed, false);

  drop_pictures("new", 1);
  ASSERT_TRUE(run_until([&] { return printer_files().count("new0") == 1 && rows_of(hot / "new0.png") == 0; }))
      << log_text();
  EXPECT_NE(log_text().find("[INFO] Hot Folder: 2"
                            " auto-RIP job(s) had written their printer files just before QELVO closed; their "
                            "items leave the list as after their RIP: pic0.png and pic1.png."),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(service->preparation_rows.empty()) << "the ripped jobs' rows stayed in the list:\n" << log_text();
  EXPECT_EQ(printer_files(), (std::map<std::string, int>{{"new0", 1}, {"pic0", 1}, {"pic1", 1}}));
  ASSERT_TRUE(run_until([&] {
    window->refresh_main_window(0);  // a poll, as the window's timer makes one
    service->hotfolder_session.flush_stores();
    return ryn::load_hotfolder_runtime_state().ripped_intents.empty();
  })) << log_text();
}

// A PDF of more pages than a nest opens with, dropped with auto RIP (of incoming files and of
// imported nests) while the list holds a picture the operator added: its nest goes above that
// picture and its pages are read slowly (as the pages of a PDF of thousands are read for
// minutes). A picture dropped then is taken and ripped while the PDF is still read: the hot
// folder's index held the listed picture below the new nest and took no file until the nest was
// gone.
TEST_F(UnattendedHotFolder, APictureBehindALargePdfIsRippedWhileThePdfIsRead) {
  preview_state(*service).file_preview_task = [](const std::string& path, std::uint32_t page, bool thumbnail,
                                                 const ryn::ImageProcessingSettings& settings) {
    if (fs::path(path).extension() == ".pdf") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return run_file_preview_task(path, page, thumbnail, settings);
  };
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip, true);
  const fs::path own = home.path() / "own.png";
  write_picture(own, 200);
  ASSERT_EQ(service->add_import_paths({own.string()}, ryn::qtui::UiWindowContext{}).status, 0);
  ASSERT_TRUE(run_until([&] { return rows_of(own) == 1; })) << log_text();

  constexpr int kPages = 600;
  qelvo_test::write_text_file((home.path() / "book.pdf").string(), qelvo_test::many_page_pdf(kPages));
  fs::rename(home.path() / "book.pdf", hot / "book.pdf");
  ASSERT_TRUE(run_until([&] { return rows_of_kind("nest_file") == kPages; })) << log_text();
  const std::string nest = service->preparation_rows.front().id;
  ASSERT_EQ(service->preparation_rows.front().kind, "nest");
  ASSERT_EQ(service->preparation_rows.back().title, "own.png");

  qelvo_test::WindowLateness lateness;
  const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
  drop_pictures("late", 1);
  ASSERT_TRUE(run_until(checked([&] { return printer_files().count("late0") == 1 || rows_of(hot / "late0.png") == 1; }),
                        std::chrono::seconds(20)))
      << "the picture was not taken while the PDF was read:\n" << log_text();
  ASSERT_TRUE(run_until(checked([&] { return printer_files().count("late0") == 1 && rows_of(hot / "late0.png") == 0; }),
                        std::chrono::seconds(40)))
      << "the picture was not ripped while the PDF was read:\n" << log_text();
  EXPECT_TRUE(service->row_preview_pending(nest)) << "the PDF's pages were all read first";
  ASSERT_EQ(service->hotfolder_session.runtime.pending_intents.size(), 1u);
  EXPECT_EQ(service->hotfolder_session.runtime.pending_intents.front().id, nest);
  EXPECT_EQ(rows_of(own), 1u);
  EXPECT_EQ(printer_files().size(), 1u);
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs) << "over " << lateness.ticks() << " ticks";
  RecordProperty("window_worst_late_ms", static_cast<int>(lateness.worst_ms()));
}

// A row removed from a list of 19,000 rows right after a save was handed over is in the save
// handed at the next poll (the saves of a change are otherwise spaced a second apart, and a long
// list's write takes most of a second on a busy disk: a removal 1.5 to 2 s old was lost at a kill
// -9); what a kill leaves then is the list without it, and the next start does not bring it back.
TEST_F(UnattendedHotFolder, ARemovalInANineteenThousandRowListOutlivesAKill) {
  const fs::path first = home.path() / "first.png";
  const fs::path second = home.path() / "second.png";
  const fs::path member = home.path() / "member.png";
  write_picture(first, 10);
  write_picture(second, 20);
  write_picture(member, 30);
  ASSERT_EQ(service->add_import_paths({first.string()}, ryn::qtui::UiWindowContext{}).status, 0);
  ASSERT_TRUE(run_until([&] { return rows_of(first) == 1; })) << log_text();
  const std::string removed = service->preparation_rows.back().id;
  // A closed nest of 19,000 members made at once, as the list holds one after a large PDF.
  constexpr std::size_t kMembers = 19000;
  const std::string number = std::to_string(service->next_id++);
  ryn::qtui::PreparationRow nest;
  nest.id = make_nest_row_id(number);
  nest.kind = "nest";
  nest.title = "pages";
  nest.nest_mode = "box";
  nest.quantity = 1;
  std::vector<ryn::qtui::PreparationRow> rows = {nest};
  for (std::size_t i = 0; i < kMembers; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = make_nest_file_row_id(number, "file:" + std::to_string(service->next_id++));
    row.parent_id = nest.id;
    row.kind = "nest_file";
    row.title = "member.png";
    row.subtitle = row.thumbnail_path = member.string();
    row.nest_mode = "box";
    row.quantity = 1;
    rows.push_back(std::move(row));
  }
  service->preparation_rows.insert(service->preparation_rows.begin(), rows.begin(), rows.end());
  ASSERT_TRUE(run_until([&] {
    window->refresh_main_window(0);
    wait_for_workspace_session_save(*service);
    return count_of(qelvo_test::read_all(workspace_session_path()), "\"kind\": \"nest_file\"") == kMembers;
  })) << log_text();

  // A save handed over for the second picture, then the first removed at once.
  const std::uint64_t handed = workspace_saves_handed(*service);
  ASSERT_EQ(service->add_import_paths({second.string()}, ryn::qtui::UiWindowContext{}).status, 0);
  ASSERT_TRUE(run_until([&] {
    window->refresh_main_window(0);
    return rows_of(second) == 1 && workspace_saves_handed(*service) > handed;
  })) << log_text();
  service->hooks().remove_preparation_row(*service, removed, "manual remove", true);
  window->refresh_main_window(0);  // the poll after the removal
  const fs::path killed = copy_at_kill();
  const std::string saved = qelvo_test::read_all(killed / workspace_session_path().lexically_relative(home.file("config")));
  EXPECT_EQ(saved.find("\"" + removed + "\""), std::string::npos) << "the removal was not in the save of its poll";
  EXPECT_EQ(count_of(saved, "\"kind\": \"nest_file\""), kMembers);

  kill_and_start(killed, false);
  ASSERT_TRUE(run_until([&] { return rows_of(second) == 1; })) << log_text();
  EXPECT_EQ(rows_of(first), 0u);
  EXPECT_EQ(service->preparation_rows.size(), kMembers + 2);
}

// An auto-RIP batch the RIP refuses as a whole (here every row: the File Output extension set
// cannot be used) is said once in the log panel, as the hot folder's line naming the rows and
// why; the refusal's own notice does not say it a second time.
TEST_F(UnattendedHotFolder, AnAutoRipBatchTheRipRefusesIsSaidOnce) {
  service->rip_settings.output_file_extension_mode = "Custom";
  service->rip_settings.output_file_custom_extension = "";
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip);
  drop_pictures("pic", 2);
  const std::string refusal =
      "2 of 2 rows cannot be sent to RIP: pic0.png: Custom output file extension must not be empty; pic1.png: "
      "Custom output file extension must not be empty.";
  ASSERT_TRUE(run_until([&] { return log_text().find(refusal) != std::string::npos && all_read(); })) << log_text();
  // A few more turns of the window, which would show a notice still pending.
  for (int i = 0; i < 5; ++i) run_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(count_of(log_text(), refusal), 1u) << log_text();
  EXPECT_EQ(count_of(log_text(), "[WARN] Hot Folder auto RIP was not queued: " + refusal), 1u) << log_text();
}

// A picture in the hot folder ripped for the printer, then written again and ripped again: the
// RIP Output list holds both outputs, and the newer's title says it is the second ("<name> (2)"),
// in the window too (both titled alike, nothing told which was the new artwork's), also where the
// title column cuts a long name: the number stays whole and the name gives way.
TEST_F(UnattendedHotFolder, AFileWrittenAgainAndRippedAgainIsTheSecondOutputByItsTitle) {
  service->rip_settings.output_target = "tcp";
  service->runtime_state.output_target = "tcp";
  service->rip_settings.output_tcp_auto_send = false;
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip);
  const auto titles = [&] {
    std::vector<std::string> out;
    for (const RuntimeQueueRowState& row : service->rip_outputs.rows) out.push_back(row.title);
    return out;
  };
  const std::string name =
      "order for the spring fair - front print of the large shirt, proof approved by the "
      "customer.png";
  write_picture(hot / name, 40);
  ASSERT_TRUE(run_until([&] { return titles().size() == 1 && rips_idle() && all_read(); })) << log_text();
  write_picture(hot / name, 90);
  ASSERT_TRUE(run_until([&] { return titles().size() == 2 && rips_idle() && all_read(); })) << log_text();
  EXPECT_EQ(titles(), (std::vector<std::string>{name, name + " (2)"}));
  // The window's RIP Output list shows them so, each cut to the column.
  QStringList shown;
  ASSERT_TRUE(run_until([&] {
    shown.clear();
    QListWidget* list = window->rip_output_list();
    for (int i = 0; i < list->count(); ++i) {
      QWidget* row = list->itemWidget(list->item(i));
      const QLabel* title = row == nullptr ? nullptr : row->findChild<QLabel*>("ripOutputTitleText");
      if (title != nullptr && !title->text().isEmpty()) shown << title->text();
    }
    return shown.size() == 2;
  })) << log_text();
  const QString ellipsis(QChar(0x2026));
  ASSERT_TRUE(shown[0].endsWith(ellipsis)) << "the name fits the column: " << shown.join(" | ").toStdString();
  EXPECT_TRUE(shown[1].endsWith(ellipsis + " (2)")) << shown.join(" | ").toStdString();
  EXPECT_TRUE(QString::fromStdString(name).startsWith(shown[1].left(shown[1].indexOf(ellipsis))))
      << shown.join(" | ").toStdString();
}

// Rows that leave the list with their files are said, by the titles the list showed them by: a
// listed file taken out of the hot folder (a broken PSD among them) leaves it with a line naming it
// and its file, once; one taken out while the program is closed is named by the next start with
// why, as the restore leaves it out.
TEST_F(UnattendedHotFolder, RowsThatLeaveTheListWithTheirFilesAreNamed) {
  use_hot_folder(ryn::HotFolderIncomingFileMode::add_to_rip);
  program_road::write_rgb_psd(home.path() / "photo.psd");  // the reader takes no RGB PSD
  fs::rename(home.path() / "photo.psd", hot / "photo.psd");
  write_picture(hot / "keep.png", 40);
  write_picture(hot / "stay.png", 80);
  ASSERT_TRUE(run_until([&] { return rows_of_kind("file") == 3 && all_read(); })) << log_text();
  const ryn::qtui::PreparationRow* photo = row_titled("photo.psd");
  ASSERT_NE(photo, nullptr);
  ASSERT_FALSE(photo->source_error.empty());
  const std::string photo_file = service->file_preview_meta.at(photo->id).identity.normalized_path;
  ASSERT_FALSE(photo_file.empty());

  fs::remove(hot / "photo.psd");
  ASSERT_TRUE(run_until([&] { return row_titled("photo.psd") == nullptr; })) << log_text();
  const std::string gone = "[INFO] Hot Folder: photo.psd left the list: its file " + photo_file +
                           " was removed from the hot folder or replaced.";
  ASSERT_TRUE(run_until([&] { return count_of(log_text(), gone) == 1; })) << log_text();

  const std::string keep_file = preparation_row_source_path(*row_titled("keep.png"));
  stop();
  fs::remove(hot / "keep.png");
  start();
  const std::string restored = "[INFO] Workspace session restored (1 item(s), skipped 1 missing/stale item(s)): "
                               "keep.png: its file " + keep_file + " is gone.";
  ASSERT_TRUE(run_until([&] { return count_of(log_text(), restored) == 1; })) << log_text();
  EXPECT_EQ(rows_of_kind("file"), 1u);
  EXPECT_NE(row_titled("stay.png"), nullptr);
}

// A file that is no ZIP archive under a ".zip" name is said once, and not again at the next start
// while it stays unchanged (the scan's refusal is kept with the file's identity).
TEST_F(UnattendedHotFolder, AnInvalidArchiveIsSaidOnceAcrossAStart) {
  use_hot_folder(ryn::HotFolderIncomingFileMode::add_to_rip);
  std::ofstream(home.path() / "junk.zip", std::ios::binary) << std::string(4096, 'j');
  fs::rename(home.path() / "junk.zip", hot / "junk.zip");
  const std::string said = "Hot Folder cannot take " + (hot / "junk.zip").string() +
                           ": it is not a ZIP archive, whatever its name says: it holds text; copy or download the "
                           "whole archive into the hot folder again";
  ASSERT_TRUE(run_until([&] { return log_text().find(said) != std::string::npos; })) << log_text();
  stop();  // File > Exit
  start();
  drop_pictures("after", 1);
  // An archive that does not open is dropped on its fifth stable look: eight scans have looked at
  // it more than that.
  ASSERT_TRUE(run_until([&] {
    return rows_of(hot / "after0.png") == 1 && service->hotfolder_session.service->status().scan_pass_count >= 8;
  })) << log_text();
  EXPECT_EQ(log_text().find(said), std::string::npos) << log_text();
}

// An honest backup of hard links (`cp -al` of the configuration folder, as snapshot tools make
// one) gives each file of the folder a second name. Each start after it restores all of it as
// before: the list's rows, the RIP outputs, the Direct Print queue and the hot folder's stores,
// the hot folder still watching, nothing refused or set aside; and nothing the program saves or
// appends reaches a file of the backup.
TEST_F(UnattendedHotFolder, AHardLinkBackupOfTheConfigurationFolderKeepsEveryRowOutputAndQueue) {
  program_road::send_to_local_port(*service, 9, false);  // outputs kept for a printer, not sent
  use_hot_folder(ryn::HotFolderIncomingFileMode::auto_rip);
  drop_pictures("pic", 2);
  ASSERT_TRUE(run_until([&] { return service->rip_outputs.rows.size() == 2 && rips_idle() && all_read(); },
                        3 * qelvo_test::kWaitLimit))
      << log_text();
  const std::string sheet = service->rip_outputs.records.begin()->second.output_paths.at(0);
  program_road::queue_direct_print_sheet(*service, sheet);
  save_direct_print_queue(*service);
  const std::size_t rows = service->preparation_rows.size();
  stop();  // File > Exit

  // cp -al: the folders made anew, every file a second name in the backup.
  const fs::path from = home.file("config");
  const fs::path backup = home.path() / "backup";
  std::map<fs::path, std::string> backed_up;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
    const fs::path copy = backup / entry.path().lexically_relative(from);
    if (entry.is_directory()) {
      fs::create_directories(copy);
    } else if (entry.is_regular_file()) {
      fs::create_hard_link(entry.path(), copy);
      backed_up[copy] = qelvo_test::read_all(copy);
    }
  }
  for (const char* store : {"workspace_session.json", "hotfolder_state.json", "hotfolder_runtime_state.json",
                            "hotfolder_history.json", "ready_rip_outputs/state.json",
                            "ready_rip_outputs/direct_print_queue.json"}) {
    ASSERT_EQ(backed_up.count(backup / "QELVO" / store), 1u) << store;
  }
  const auto set_aside = [&] {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".unreadable-") != std::string::npos || name.find(".saved-") != std::string::npos) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  };
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    start();
    ASSERT_TRUE(run_until([&] {
      const ryn::HotFolderService* hot_folder = service->hotfolder_session.service.get();
      return hot_folder != nullptr && hot_folder->status().scan_pass_count >= 2 && all_read();
    })) << log_text();
    EXPECT_EQ(service->preparation_rows.size(), rows) << log_text();
    EXPECT_EQ(service->rip_outputs.rows.size(), 2u) << log_text();
    ASSERT_EQ(service->direct_print_queue.size(), 1u) << log_text();
    EXPECT_EQ(service->direct_print_queue.front().output_path, sheet);
    EXPECT_TRUE(service->hotfolder_session.service->started());
    EXPECT_EQ(log_text().find("names of one file"), std::string::npos) << log_text();
    EXPECT_EQ(set_aside(), std::vector<std::string>{});
    stop();  // File > Exit saves every store again
    for (const auto& [copy, bytes] : backed_up) {
      EXPECT_EQ(qelvo_test::read_all(copy), bytes) << "written through " << copy;
    }
  }
}

}  // namespace
