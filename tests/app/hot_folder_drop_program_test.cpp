// A hot-folder drop as the operator sees it: the real main window over the runtime service with
// the program's hooks, the ready files handed to the hot-folder session's inbox as its scan
// does, and the window refreshed as its timer refreshes it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/product_controller.h"
#include "core/logger.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/base/source_identity.h"
#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "input/tiff_fixture.h"
#include "program_road_support.h"
#include "runtime/core/preparation_row_source.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/hotfolder/hotfolder_source_deletions.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_restore.h"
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
#include "ui/mainwindow/preview_canvas.h"
#include "updater/updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

class HotFolderDropProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_drop_program"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  fs::path hot = (fs::create_directories(home.path() / "hot"), home.path() / "hot");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  void SetUp() override {
    window = program_road::show_program_window(service, callbacks);
  }
  void TearDown() override {
    window.reset();
    callbacks = {};
    service.reset();
  }
  // Files "drop<first>.png" ... handed over as ready, each its own picture.
  void drop(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      const fs::path path = hot / ("drop" + std::to_string(i) + ".png");
      std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(i % 256));
      ASSERT_TRUE(ryn::write_png_rgba(path.string(), 8, 8, 300, px));
      hand_over(path);
    }
  }
  // The file handed over as ready, as the scan hands it.
  void hand_over(const fs::path& path) { program_road::deliver_ready_file(*service, path); }
  std::string log_text() const { return window->log_view()->toPlainText().toStdString(); }
  // The waits below end at a failure the program shows (program_road::wait_unless_failed)
  // unless the test fails the program on purpose.
  bool failures_expected = false;
  template <class Ready>
  ::testing::AssertionResult until(Ready&& ready) {
    if (!failures_expected) return program_road::wait_unless_failed(*service, ready);
    if (qelvo_test::wait_until(ready)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not reached within " << qelvo_test::kWaitLimit.count() << " s";
  }
  // Refreshes as the window's timer does until `done` holds; the longest refresh is kept.
  template <class Done>
  ::testing::AssertionResult refresh_until(Done done) {
    return until([&] {
      QApplication::processEvents();
      const auto start = std::chrono::steady_clock::now();
      window->refresh_main_window(0);
      longest_refresh = std::max(longest_refresh, std::chrono::steady_clock::now() - start);
      return done();
    });
  }
  std::chrono::steady_clock::duration longest_refresh{};
  // Turns the event loop until `done` holds: the window refreshes itself on its own timers and
  // when the runtime asks, as the program runs.
  template <class Done>
  ::testing::AssertionResult run_until(Done done) {
    ryn::gui::runtime::install_main_window_refresh_hook(
        [] { (void)ryn::qtui::request_main_window_refresh(); });
    ryn::gui::runtime::install_main_window_scheduled_refresh_hook(
        [](int delay_ms) { return ryn::qtui::schedule_main_window_refresh(delay_ms); });
    ::testing::AssertionResult held = until([&] {
      QApplication::processEvents();
      return done();
    });
    ryn::gui::runtime::install_main_window_refresh_hook({});
    ryn::gui::runtime::install_main_window_scheduled_refresh_hook({});
    return held;
  }
  // The hot folder's scans of this start passed `passes` times (enough for a file to be offered,
  // which needs two sightings), turning the event loop meanwhile.
  ::testing::AssertionResult scans_passed(std::uint64_t passes = 4) {
    return run_until([&] {
      const ryn::HotFolderService* hot_folder = service->hotfolder_session.service.get();
      return hot_folder != nullptr && hot_folder->status().scan_pass_count >= passes;
    });
  }
  // What the window's log says of sources a start found the list holding: nothing.
  static bool says_nothing_of_listed_sources(const std::string& text) {
    return text.find("already loaded source") == std::string::npos &&
           text.find("Hot Folder detected") == std::string::npos;
  }
  // Refreshes until the list shows `rows` rows with their metadata read and nothing left to load.
  ::testing::AssertionResult refresh_until_settled(std::size_t rows) {
    return until([&] {
      QApplication::processEvents();
      window->refresh_main_window(0);
      if (service->preparation_rows.size() != rows) return false;
      if (window->preparation_list()->count() != static_cast<int>(rows)) return false;
      for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
        const auto meta = service->file_preview_meta.find(row.id);
        if (meta == service->file_preview_meta.end() || !meta->second.loaded) return false;
      }
      return !window->last_apply_report().preparation_applied;
    });
  }
};

// A refresh after new rows arrive puts only those rows into the list, as appended blocks: the
// rows already shown keep their items and cards (none is changed, removed or rebuilt), the log
// shows the new lines, and the list's rows are the service's in its order.
TEST_F(HotFolderDropProgram, ARefreshAfterNewRowsAppendsOnlyThoseRows) {
  drop(0, 30);
  ASSERT_TRUE(refresh_until_settled(30));
  QListWidget* list = window->preparation_list();
  std::vector<QListWidgetItem*> items;
  std::map<QListWidgetItem*, QWidget*> cards;
  for (int i = 0; i < list->count(); ++i) {
    items.push_back(list->item(i));
    cards[list->item(i)] = list->itemWidget(list->item(i));
  }
  ASSERT_NE(cards[items.front()], nullptr);

  int inserted = 0, removed = 0, resets = 0, old_rows_changed = 0;
  QAbstractItemModel* model = list->model();
  // The counters live in this body: the connections end with it, before the window is torn down
  // (its model is reset then, and a counter written after the body would be written to freed stack).
  QObject counting;
  QObject::connect(model, &QAbstractItemModel::rowsInserted, &counting,
                   [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, &counting,
                   [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
  QObject::connect(model, &QAbstractItemModel::modelReset, &counting, [&] { ++resets; });
  QObject::connect(model, &QAbstractItemModel::dataChanged, &counting,
                   [&](const QModelIndex& top, const QModelIndex&) {
                     if (top.row() < 30) ++old_rows_changed;
                   });

  drop(30, 25);
  ASSERT_TRUE(refresh_until_settled(55));
  EXPECT_EQ(inserted, 25);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(old_rows_changed, 0) << "rows already shown were set again";
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(list->item(i), items[static_cast<std::size_t>(i)]) << "item " << i;
    // Cards are built a few per pass for the rows in view: a row whose card was still waiting
    // when the first drop settled gets it later, which is no rebuild.
    QWidget* const card = cards[items[static_cast<std::size_t>(i)]];
    if (card != nullptr) {
      EXPECT_EQ(list->itemWidget(list->item(i)), card) << "card " << i;
    }
  }
  for (int i = 0; i < list->count(); ++i) {
    EXPECT_EQ(list->item(i)->data(ryn::qtui::kPrepRoleId).toString().toStdString(),
              service->preparation_rows[static_cast<std::size_t>(i)].id);
  }
  EXPECT_EQ(window->log_view()->toPlainText().toStdString(), callbacks.snapshot().log_text);
}

// A PDF of 100,000 pages dropped into the hot folder is refused before any row is made: the
// window's log says why in pages and rows, the list stays empty, and the window
// goes on answering (the refresh that refused it takes no longer than the page count's read;
// before, the import froze the window for minutes and wrote a workspace the next start refused).
TEST_F(HotFolderDropProgram, AHundredThousandPagePdfIsRefusedInWordsAndTheWindowAnswers) {
  const fs::path book = hot / "book.pdf";
  qelvo_test::write_text_file(book.string(), qelvo_test::many_page_pdf(100000));
  hand_over(book);
  const std::string refused = "Hot Folder import refused: " + book.string() +
                              " would add 100001 row(s) for 100000 page(s) to the 0 row(s) "
                              "listed; the preparation list holds at most 20000 rows.";
  ASSERT_TRUE(refresh_until([&] { return log_text().find(refused) != std::string::npos; }))
      << log_text();
  EXPECT_EQ(service->runtime_state.status_text(), refused);
  EXPECT_EQ(window->preparation_list()->count(), 0);
  EXPECT_TRUE(service->preparation_rows.empty());
  const double seconds = std::chrono::duration<double>(longest_refresh).count();
  RecordProperty("longest_refresh_ms", static_cast<int>(seconds * 1000));
  EXPECT_LT(seconds, 30.0) << "the window stopped answering";

  // The next file of the folder still comes in.
  drop(0, 1);
  ASSERT_TRUE(refresh_until_settled(1));
}

// With auto RIP, a truncated PNG that fails its first read and a 25 x 25 in poster that does not
// fit the 22 in roll are each said in the window's log as soon as they are read, once; neither
// becomes a RIP, and both stay listed for the operator, the broken one marked as unreadable. The
// broken file is said by its read, so the auto RIP that leaves it to the operator says so in the
// hot folder's history only.
TEST_F(HotFolderDropProgram, AFailedAndARefusedItemAreSaidAndNeitherIsRipped) {
  failures_expected = true;  // the broken file
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  service->hooks().load_hotfolder_settings(*service);
  const fs::path whole = home.path() / "whole.png";
  std::vector<std::uint8_t> px(64 * 64 * 4, 90);
  ASSERT_TRUE(ryn::write_png_rgba(whole.string(), 64, 64, 300, px));
  std::string bytes = qelvo_test::read_all(whole);
  bytes.resize(bytes.size() / 2);
  std::ofstream(hot / "broken.png", std::ios::binary) << bytes;
  std::vector<std::uint8_t> poster(250 * 250 * 4, 255);
  ASSERT_TRUE(ryn::write_png_rgba((hot / "poster.png").string(), 250, 250, 10, poster));
  hand_over(hot / "broken.png");
  hand_over(hot / "poster.png");

  const std::string broken_line =
      "[WARN] Cannot read broken.png: it stays in the list, marked, but cannot be nested or "
      "ripped. Reason: the file is incomplete: it ends before the whole picture";
  const std::string poster_line =
      "[WARN] Hot Folder auto RIP left to the operator: poster.png: 25.000 x 25.000 in does not "
      "fit the sheet at its size.";
  ASSERT_TRUE(refresh_until([&] {
    return log_text().find(broken_line) != std::string::npos &&
           log_text().find(poster_line) != std::string::npos &&
           service->hotfolder_session.runtime.pending_intents.empty() &&
           !service->background_work_active();
  })) << log_text();
  EXPECT_EQ(window->preparation_list()->count(), 2);
  EXPECT_TRUE(service->hotfolder_session.runtime.pending_intents.empty());
  const std::string log = log_text();
  EXPECT_EQ(log.find(broken_line, log.find(broken_line) + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("left to the operator: broken.png"), std::string::npos) << log;
  bool in_history = false;
  for (const ryn::HotFolderEvent& event : service->hotfolder_session.runtime.history.events) {
    in_history = in_history ||
                 event.message.rfind("Hot Folder auto RIP left to the operator: broken.png cannot "
                                     "be read: the file is incomplete: it ends before the whole picture",
                                     0) == 0;
  }
  EXPECT_TRUE(in_history);
  EXPECT_EQ(log_text().find("Hot Folder auto RIP queued"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("RIP progress"), std::string::npos) << log_text();
  EXPECT_TRUE(rip_job_coordinator(*service).running_sessions.empty());
  const ryn::qtui::PreparationRow* broken = nullptr;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.title == "broken.png") broken = &row;
  }
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->size_text, "Cannot read file");
}

// A dropped folder with a palette TIFF in it (a kind that is not read) becomes a nest that is not
// ripped: the member's row is marked, its read says in the window's log what kind the file is
// and what to save it as (not that it is damaged), and the nest's wait for the operator is said
// once with its name and why.
TEST_F(HotFolderDropProgram, AFolderNestWithAPaletteTiffWaitsForTheOperatorAndSaysWhy) {
  failures_expected = true;  // the palette picture
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.folder_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  settings.archive_auto_rip = true;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  service->hooks().load_hotfolder_settings(*service);
  const fs::path dropped = hot / "shirts";
  fs::create_directories(dropped);
  std::vector<std::uint8_t> px(32 * 32 * 4, 120);
  ASSERT_TRUE(ryn::write_png_rgba((dropped / "good.png").string(), 32, 32, 300, px));
  qelvo_test::TiffSpec palette;
  palette.photometric = 3;
  palette.samples = 1;
  palette.colormap = true;
  qelvo_test::write_tiff((dropped / "logo.tif").string(), palette);
  ryn::HotFolderReadyFolder folder;
  folder.path = dropped.string();
  folder.normalized_path = ryn::normalize_source_path(dropped.string());
  folder.fingerprint = "settled";
  for (const char* name : {"good.png", "logo.tif"}) {
    const ryn::SourceObservation seen = ryn::snapshot_source_identity((dropped / name).string());
    ryn::HotFolderReadyFile file;
    file.path = file.normalized_path = (dropped / name).string();
    file.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
    file.last_write_unix_seconds = seen.last_write_unix_seconds;
    file.fingerprint = seen.fingerprint;
    file.content_signature = seen.content_signature;
    folder.files.push_back(file);
  }
  service->hotfolder_session.inbox_callbacks().on_ready_folder(folder);

  const std::string kind =
      "the picture is a palette (indexed colour) TIFF, a kind that is not read: save it as an "
      "RGB TIFF and add it again";
  const std::string read_line = "[WARN] Cannot read logo.tif: it stays in the list, marked, but "
                                "cannot be nested or ripped. Reason: " + kind;
  const std::string wait_prefix = "[WARN] Hot Folder auto RIP left to the operator: the nest ";
  const std::string wait_reason = " is not ripped, as its file logo.tif cannot be read: " + kind;
  ASSERT_TRUE(refresh_until([&] {
    return log_text().find(read_line) != std::string::npos &&
           log_text().find(wait_reason) != std::string::npos &&
           service->hotfolder_session.runtime.pending_intents.empty() &&
           !service->background_work_active();
  })) << log_text();
  const std::string log = log_text();
  const std::size_t wait = log.find(wait_prefix);
  ASSERT_NE(wait, std::string::npos) << log;
  EXPECT_EQ(log.find(wait_prefix, wait + 1), std::string::npos) << "said twice: " << log;
  EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
  EXPECT_EQ(log.find("Hot Folder auto RIP queued"), std::string::npos) << log;
  EXPECT_TRUE(rip_job_coordinator(*service).running_sessions.empty());
  std::size_t nests = 0;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    nests += row.kind == "nest" ? 1 : 0;
    if (row.title == "logo.tif") {
      EXPECT_EQ(row.size_text, "Cannot read file");
    }
  }
  EXPECT_EQ(nests, 1u);
}

// A hot-folder settings file the program cannot read (a folder in its place: root reads every
// file) is said in the window's log with why and where this run saves the settings instead. The
// operator sets the hot folder up again in its dialog: the settings are saved beside the file and
// the hot folder runs from them; neither that save nor the exit writes over the file.
TEST_F(HotFolderDropProgram, SettingsThatCannotBeReadAreLeftAsTheyAreWhileTheDialogSavesBeside) {
  window.reset();
  callbacks = {};
  service.reset();
  const std::string file = ryn::hotfolder_settings_path();
  const std::string stored = "{\"enabled\": true, \"folder_path\": \"/elsewhere\"}";
  fs::create_directories(file);
  std::ofstream(file + "/inside") << stored;
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  window = program_road::show_program_window(service, callbacks);

  const std::string said = "[ERROR] Hot Folder is off: its settings file '" + file +
                           "' could not be read: Path is not a regular file: " + file +
                           ". It stays off until the file is mended and the program restarted, or "
                           "the Hot Folder is set up again in its settings. The file is left as it "
                           "is; this session saves the Hot Folder settings to '" +
                           file + ".saved-";
  ASSERT_TRUE(refresh_until([&] { return log_text().find(said) != std::string::npos; })) << log_text();
  EXPECT_FALSE(service->hotfolder_session.settings.enabled);

  QTimer::singleShot(10, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
      if (box->text() == "Enable Hot Folder") box->setChecked(true);
    }
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      if (edit->accessibleName() == "Folder:") edit->setText(QString::fromStdString(hot.string()));
    }
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "OK") button->click();
    }
  });
  callbacks.run_command(ryn::qtui::MainWindowCommand::hot_folder, 0);
  EXPECT_EQ(service->runtime_state.status_text(), "Hot Folder settings saved.");
  EXPECT_TRUE(service->hotfolder_session.settings.enabled);
  EXPECT_TRUE(service->hotfolder_session.service && service->hotfolder_session.service->started());
  const std::vector<fs::path> saved = qelvo_test::files_beside(file, "saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(ryn::load_hotfolder_settings(saved[0].string()).folder_path, hot.string());
  EXPECT_EQ(qelvo_test::read_all(file + "/inside"), stored);

  window.reset();  // the exit
  callbacks = {};
  service.reset();
  install_product_gui_runtime_desktop({});
  EXPECT_EQ(qelvo_test::read_all(file + "/inside"), stored);
  EXPECT_EQ(qelvo_test::files_beside(file, "saved"), saved);
}

// The hot folder running for real over `hot`: scans every second, no settle time.
class HotFolderFolderDrop : public HotFolderDropProgram {
 protected:
  // "Auto RIP nests the hot folder makes": a folder's, an archive's or a PDF's nest is ripped.
  bool nests_auto_rip = false;
  void run_hot_folder(ryn::HotFolderImportMode mode,
                      ryn::HotFolderIncomingFileMode incoming = ryn::HotFolderIncomingFileMode::add_to_rip,
                      ryn::HotFolderSuccessSourceHandling success =
                          ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed,
                      const fs::path& folder = {}) {
    ryn::HotFolderSettings settings = program_road::quick_hot_folder(folder.empty() ? hot : folder);
    settings.folder_import_mode = mode;
    settings.incoming_file_mode = incoming;
    settings.success_source_handling = success;
    settings.archive_auto_rip = nests_auto_rip;
    ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
    service->hooks().load_hotfolder_settings(*service);
    service->hotfolder_session.sync_service();
    ASSERT_TRUE(service->hotfolder_session.service && service->hotfolder_session.service->started());
  }
  // A folder `name` made beside the hot folder with small pictures at `places`, then moved in.
  fs::path drop_folder(const std::string& name, const std::vector<std::string>& places) {
    const fs::path made = home.path() / name;
    int shade = 10;
    for (const std::string& place : places) {
      fs::create_directories((made / place).parent_path());
      std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(shade += 40));
      EXPECT_TRUE(ryn::write_png_rgba((made / place).string(), 8, 8, 300, px));
    }
    fs::rename(made, hot / name);
    return hot / name;
  }
  const ryn::qtui::PreparationRow* row_titled(const std::string& title) const {
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.title == title) return &row;
    }
    return nullptr;
  }
  // The source the row is managed for by the hot folder; empty when it is not managed.
  std::string managed_source(const ryn::qtui::PreparationRow& row) const {
    const auto meta = service->file_preview_meta.find(row.id);
    if (meta == service->file_preview_meta.end() || !meta->second.source_lifecycle_managed) return {};
    return meta->second.identity.normalized_path;
  }
  // Refreshes until the list holds `rows` rows and every file row's metadata is read.
  ::testing::AssertionResult refresh_until_read(std::size_t rows) {
    return refresh_until([&] {
      if (service->preparation_rows.size() != rows) return false;
      for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
        if (row.kind == "nest") continue;
        const auto meta = service->file_preview_meta.find(row.id);
        if (meta == service->file_preview_meta.end() || !meta->second.loaded) return false;
      }
      return !service->background_work_active();
    });
  }
  std::string describe() const {
    std::string out = "list " + std::to_string(window->preparation_list()->count()) + "\n";
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      const auto meta = service->file_preview_meta.find(row.id);
      out += row.id + " " + row.kind + " " + row.title + " loaded=" +
             (meta != service->file_preview_meta.end() && meta->second.loaded ? "1" : "0") + "\n";
    }
    return out + "busy=" + (service->background_work_active() ? "1" : "0");
  }
  ryn::qtui::PreviewCanvas* canvas() const {
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<ryn::qtui::PreviewCanvas*>(widget)) return found;
    }
    return nullptr;
  }
};

// A folder moved into the running hot folder is imported once its contents have settled, as
// `folder_import_mode` says: its pictures become one new nest named after it, or rows of the
// list; every row is managed for its own picture, and the log says what was taken.
TEST_F(HotFolderFolderDrop, AFolderIsImportedAsANewNestOrToTheListAsItsSettingSays) {
  struct Case {
    ryn::HotFolderImportMode mode;
    const char* folder;
    const char* how;
  };
  for (const Case& c : {Case{ryn::HotFolderImportMode::import_to_new_nest, "nest_art", "as a new nest"},
                        Case{ryn::HotFolderImportMode::import_to_list, "list_art", "to the list"}}) {
    SCOPED_TRACE(c.folder);
    run_hot_folder(c.mode);
    const std::size_t before = service->preparation_rows.size();
    const fs::path folder = drop_folder(c.folder, {"b.png", "a.png", "inner/c.png"});
    const bool nest = c.mode == ryn::HotFolderImportMode::import_to_new_nest;
    const std::size_t rows = before + (nest ? 4 : 3);
    ASSERT_TRUE(refresh_until_read(rows)) << log_text() << describe();
    const std::string line = "[INFO] Hot Folder imported folder: " + folder.string() +
                             " (3 file(s) " + c.how + ").";
    EXPECT_NE(log_text().find(line), std::string::npos) << log_text();

    const std::vector<ryn::qtui::PreparationRow> added(
        service->preparation_rows.begin() + static_cast<std::ptrdiff_t>(before),
        service->preparation_rows.end());
    std::vector<std::string> titles;
    for (const ryn::qtui::PreparationRow& row : added) {
      if (row.kind == "nest") {
        EXPECT_TRUE(nest);
        EXPECT_EQ(row.title, c.folder);
        continue;
      }
      titles.push_back(row.title);
      EXPECT_EQ(row.kind, nest ? "nest_file" : "file");
      if (nest) {
        EXPECT_EQ(row.parent_id, added.front().id);
      }
      EXPECT_EQ(managed_source(row), (row.title == "c.png" ? folder / "inner" : folder).string() +
                                         "/" + row.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    // The window lists the nest (its files within it) or the three rows.
    std::set<std::string> listed;
    for (int i = 0; i < window->preparation_list()->count(); ++i) {
      listed.insert(window->preparation_list()->item(i)->data(ryn::qtui::kPrepRoleId).toString().toStdString());
    }
    for (const ryn::qtui::PreparationRow& row : added) {
      if (row.kind != "nest_file") {
        EXPECT_EQ(listed.count(row.id), 1u) << row.id;
      }
    }
  }
  // Taken once: later passes leave the folders alone.
  for (int i = 0; i < 3; ++i) {
    service->hotfolder_session.service->request_scan_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    QApplication::processEvents();
    window->refresh_main_window(0);
  }
  EXPECT_EQ(service->preparation_rows.size(), 7u);
}

// With auto RIP of imported nests a dropped folder's nest is ripped as one job; with "delete source" its pictures
// are deleted after the RIP and the emptied folder goes with them, and the RIP's line names the
// printer file where it is.
TEST_F(HotFolderFolderDrop, AFolderNestIsRippedAndItsPicturesLeaveTheHotFolder) {
  service->job_settings = program_road::small_job();
  // Printer files go to the operator's folder; beside the pictures they would stay in the
  // dropped folder, and the folder with them.
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = (home.path() / "out").string();
  nests_auto_rip = true;
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest,
                 ryn::HotFolderIncomingFileMode::auto_rip,
                 ryn::HotFolderSuccessSourceHandling::delete_source);
  const fs::path folder = drop_folder("ripped", {"one.png", "deep/two.png"});
  ASSERT_TRUE(refresh_until([&] {
    return !fs::exists(folder) && service->preparation_rows.empty() &&
           !service->background_work_active();
  })) << log_text();
  const std::string text = log_text();
  EXPECT_NE(text.find("Hot Folder auto RIP queued (1 job(s)): ripped."), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] Hot Folder: 2 files deleted from the hot folder after their RIP."),
            std::string::npos)
      << text;
  const std::string ok = "[OK] RIP completed: ";
  const std::size_t at = text.find(ok);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string named = text.substr(at + ok.size(), text.find('\n', at) - at - ok.size());
  EXPECT_TRUE(fs::is_regular_file(named)) << "the line names " << named;
  EXPECT_EQ(named.rfind((home.path() / "out").string(), 0), 0u) << named;
  EXPECT_TRUE(fs::is_directory(hot));
}

// A folder nest of many pictures ripped with its sources kept: the window's log says in one line
// how many were marked as done (the log file names each), and the next start, which finds the
// folder again, does not call it new.
TEST_F(HotFolderFolderDrop, AManyFileNestKeptAfterItsRipIsSaidInOneLineAndIsNoNewsAtAStart) {
  constexpr std::size_t kFiles = 30;
  service->job_settings = program_road::small_job();
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = (home.path() / "out").string();
  nests_auto_rip = true;
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest,
                 ryn::HotFolderIncomingFileMode::auto_rip,
                 ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed);
  std::vector<std::string> places;
  for (std::size_t i = 0; i < kFiles; ++i) places.push_back("art" + std::to_string(i) + ".png");
  const fs::path folder = drop_folder("kept", places);
  const std::string marked = "[INFO] Hot Folder: " + std::to_string(kFiles) +
                             " files marked as done and kept in the hot folder after their RIP.";
  ASSERT_TRUE(refresh_until([&] {
    return log_text().find(marked) != std::string::npos && service->preparation_rows.empty() &&
           !service->background_work_active();
  })) << log_text();
  const std::string detected = "Hot Folder detected new folder: " + folder.string();
  std::string text = log_text();
  EXPECT_EQ(text.find(marked, text.find(marked) + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("Hot Folder source mark processed"), std::string::npos) << text;
  EXPECT_NE(text.find(detected), std::string::npos) << text;
  const std::vector<std::string> file = ryn::Logger::instance().recent_lines(0);
  for (const std::string& place : places) {
    const std::string line = "Hot Folder source mark processed (successful RIP cleanup): " +
                             (folder / place).string();
    EXPECT_EQ(std::count_if(file.begin(), file.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1)
        << line;
  }

  window.reset();  // File > Exit
  callbacks = {};
  service.reset();
  window = program_road::show_program_window(service, callbacks);
  ASSERT_TRUE(service->hotfolder_session.service && service->hotfolder_session.service->started());
  // Scans enough to have taken the folder after its settle time.
  ASSERT_TRUE(refresh_until([&] {
    return service->hotfolder_session.service->status().scan_pass_count >= 4 &&
           !service->background_work_active();
  })) << log_text();
  text = log_text();
  EXPECT_EQ(text.find(detected), std::string::npos) << text;
  EXPECT_TRUE(service->preparation_rows.empty()) << describe();
}

// A restart over a folder nest that came back with the list says nothing of its files: the hot
// folder's scans take the list's sources as handed over already (a nest of 3,000 files put as
// many lines into the panel at once, and a click waited for them), and a file put in the folder
// since is taken.
TEST_F(HotFolderFolderDrop, ARestartSaysNothingOfTheSourcesTheListHolds) {
  constexpr std::size_t kFiles = 60;
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest);
  std::vector<std::string> places;
  for (std::size_t i = 0; i < kFiles; ++i) places.push_back("art" + std::to_string(i) + ".png");
  const fs::path folder = drop_folder("restored", places);
  ASSERT_TRUE(refresh_until_read(kFiles + 1)) << log_text() << describe();

  window.reset();  // File > Exit: the service's end saves the workspace
  callbacks = {};
  service.reset();
  window = program_road::show_program_window(service, callbacks);
  const std::size_t file_lines = ryn::Logger::instance().recent_lines(0).size();
  ASSERT_TRUE(scans_passed()) << log_text();
  EXPECT_EQ(service->preparation_rows.size(), kFiles + 1);
  EXPECT_TRUE(says_nothing_of_listed_sources(log_text())) << log_text();
  const std::vector<std::string> file = ryn::Logger::instance().recent_lines(0);
  EXPECT_EQ(std::count_if(file.begin() + static_cast<std::ptrdiff_t>(std::min(file_lines, file.size())), file.end(),
                          [&](const std::string& l) { return l.find(folder.string()) != std::string::npos; }),
            0);

  // A picture put in the folder since is taken (a nest of its own, as what a folder taken before
  // gets later).
  std::vector<std::uint8_t> px(8 * 8 * 4, 77);
  ASSERT_TRUE(ryn::write_png_rgba((home.path() / "late.png").string(), 8, 8, 300, px));
  fs::rename(home.path() / "late.png", folder / "late.png");
  ASSERT_TRUE(refresh_until([&] {
    return std::any_of(service->preparation_rows.begin(), service->preparation_rows.end(),
                       [](const ryn::qtui::PreparationRow& row) { return row.title == "late.png"; });
  })) << log_text();
  EXPECT_EQ(service->preparation_rows.size(), kFiles + 3);
}

// A folder of a thousand pictures becomes its nest in an intake step that does not grow with its
// files: the step copied every file of the folder once for each of its rows (a folder of 3,000
// held the window 50 s in the Release program), then made the thousand rows at once (up to 1.1 s
// in the sanitizer build on two busy cores); the nest is now listed at once and its members put in
// a slice at a time.
TEST_F(HotFolderFolderDrop, AFolderOfAThousandPicturesIsTakenInAStepThatKeepsTheWindowAnswering) {
  constexpr std::size_t kFiles = 1000;
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest);
  std::vector<std::string> places;
  for (std::size_t i = 0; i < kFiles; ++i) places.push_back("art" + std::to_string(i) + ".png");
  longest_refresh = {};
  drop_folder("thousand", places);
  ASSERT_TRUE(refresh_until([&] { return service->preparation_rows.size() == kFiles + 1; })) << log_text();
  const auto longest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest_refresh).count();
  RecordProperty("longest_refresh_ms", static_cast<int>(longest_ms));
  EXPECT_LE(longest_ms, qelvo_test::kLoadedMachineLatenessLimitMs);
  ASSERT_EQ(service->preparation_rows[0].kind, "nest");
  EXPECT_EQ(std::count_if(service->preparation_rows.begin(), service->preparation_rows.end(),
                          [&](const ryn::qtui::PreparationRow& row) {
                            return row.parent_id == service->preparation_rows[0].id;
                          }),
            static_cast<std::ptrdiff_t>(kFiles));
}

// What cannot be taken is said once in the log and stays where it is: an empty folder, a folder
// of no pictures, and a picture of 0 bytes, alone or in a folder (before, a "Cannot read file"
// row); the rest of that folder comes in.
TEST_F(HotFolderFolderDrop, AnEmptyFolderAndAnEmptyPictureAreSaidOnceAndLeftAlone) {
  failures_expected = true;  // the empty pictures are refused
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest);
  fs::create_directory(hot / "nothing");
  fs::create_directories(hot / "notes");
  std::ofstream(hot / "notes" / "readme.txt") << "text";
  std::ofstream(hot / "blank.png").close();
  const fs::path mixed = drop_folder("mixed", {"good.png"});
  std::ofstream(mixed / "hollow.png").close();
  const std::vector<std::string> lines = {
      "[WARN] Hot Folder import refused: " + (mixed / "hollow.png").string() +
          " is empty (0 bytes): there is no picture to import; copy or save the artwork into the hot folder "
          "again, whole.",
      "[INFO] Hot Folder imported folder: " + mixed.string() + " (1 file(s) as a new nest).",
      "[WARN] Hot Folder cannot take folder: " + (hot / "nothing").string() + " (it is empty)",
      "[WARN] Hot Folder cannot take folder: " + (hot / "notes").string() +
          " (no supported image or PDF files in it, 1 other file(s))",
      "[WARN] Hot Folder import refused: " + (hot / "blank.png").string() +
          " is empty (0 bytes): there is no picture to import; copy or save the artwork into the hot folder "
          "again, whole."};
  ASSERT_TRUE(refresh_until([&] {
    return std::all_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return log_text().find(l) != std::string::npos; });
  })) << log_text();
  for (int i = 0; i < 3; ++i) {
    service->hotfolder_session.service->request_scan_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    QApplication::processEvents();
    window->refresh_main_window(0);
  }
  const std::string text = log_text();
  for (const std::string& line : lines) {
    const std::size_t first = text.find(line);
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "said again: " << line;
  }
  ASSERT_EQ(service->preparation_rows.size(), 2u);
  EXPECT_EQ(service->preparation_rows[1].title, "good.png");
  EXPECT_TRUE(fs::exists(hot / "blank.png"));
  EXPECT_TRUE(fs::exists(mixed / "hollow.png"));
  EXPECT_TRUE(fs::is_directory(hot / "nothing"));
}

// Pictures read for rows the operator is not looking at (a hot-folder drop) leave the shown
// nest's preview alone: its "Reading files" box does not come back over it.
TEST_F(HotFolderFolderDrop, ReadingDroppedFilesPutsNoBoxOverAnotherNestsPreview) {
  ryn::HotFolderSettings settings;
  settings.folder_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  service->hooks().load_hotfolder_settings(*service);
  const fs::path shown = home.path() / "shown";
  for (const char* name : {"x.png", "y.png", "z.png"}) {
    fs::create_directories(shown);
    std::vector<std::uint8_t> px(16 * 16 * 4, 200);
    ASSERT_TRUE(ryn::write_png_rgba((shown / name).string(), 16, 16, 300, px));
  }
  ASSERT_EQ(service->add_import_paths({shown.string()}, ryn::qtui::UiWindowContext{}).status, 0);
  ASSERT_TRUE(refresh_until_read(4));
  const std::string nest = service->preparation_rows.front().id;
  ASSERT_EQ(service->preparation_rows.front().kind, "nest");
  window->select_preparation_row(QString::fromStdString(nest), Qt::NoModifier);
  ASSERT_NE(canvas(), nullptr);
  ASSERT_TRUE(refresh_until([&] {
    return !service->nesting_preview_pending && !service->preview_sheets.empty() &&
           !canvas()->busy();
  })) << log_text();

  drop(0, 6);
  int boxes = 0;
  ASSERT_TRUE(refresh_until([&] {
    if (canvas()->busy()) ++boxes;
    return service->preparation_rows.size() == 10 && !service->background_work_active();
  })) << log_text();
  EXPECT_EQ(boxes, 0) << canvas()->busy_text();
  EXPECT_EQ(service->preview_row_id, nest);
  EXPECT_FALSE(service->preview_sheets.empty());
}

// A large PDF dropped at a scale the tests can afford: its pages form a nest with auto RIP (of
// incoming files and of imported nests) on and are read slowly (as the pages of a PDF of
// thousands of pages are read for many minutes), then a picture follows.
// The picture is read and ripped in its turn while the nest still waits for its pages; the nest
// removed by the operator leaves at once, its PDF kept out of the next imports (not called done);
// the window thread is never late by more than its limit.
TEST_F(HotFolderFolderDrop, ALargeNestStillReadingHoldsNoLaterPictureFromItsTurn) {
  service->job_settings = program_road::small_job();
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = (home.path() / "out").string();
  preview_state(*service).file_preview_task = [](const std::string& path, std::uint32_t page,
                                                 bool thumbnail,
                                                 const ryn::ImageProcessingSettings& settings) {
    if (fs::path(path).extension() == ".pdf") {
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return run_file_preview_task(path, page, thumbnail, settings);
  };
  nests_auto_rip = true;
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest,
                 ryn::HotFolderIncomingFileMode::auto_rip,
                 ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed);
  qelvo_test::WindowLateness lateness;
  // The test's own looks are left out of the lateness.
  const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
  const fs::path book = hot / "book.pdf";
  qelvo_test::write_text_file((home.path() / "book.pdf").string(), qelvo_test::many_page_pdf(12));
  fs::rename(home.path() / "book.pdf", book);
  ASSERT_TRUE(run_until(checked([&] { return service->preparation_rows.size() == 13; })))
      << log_text();
  const std::string nest = service->preparation_rows.front().id;
  ASSERT_EQ(service->preparation_rows.front().kind, "nest");

  std::vector<std::uint8_t> px(8 * 8 * 4, 77);
  ASSERT_TRUE(ryn::write_png_rgba((home.path() / "late.png").string(), 8, 8, 300, px));
  fs::rename(home.path() / "late.png", hot / "late.png");
  const std::string ripped = "[OK] RIP completed: " + (home.path() / "out" / "late.prt").string();
  ASSERT_TRUE(run_until(checked([&] {
    return log_text().find(ripped) != std::string::npos &&
           rip_job_coordinator(*service).running_sessions.empty();
  }))) << log_text();
  // The nest still waits for its pages, in its place in the queue; nothing else was ripped.
  const HotFolderRuntime& runtime = service->hotfolder_session.runtime;
  ASSERT_EQ(runtime.pending_intents.size(), 1u);
  EXPECT_EQ(runtime.pending_intents.front().id, nest);
  EXPECT_TRUE(service->row_preview_pending(nest));
  EXPECT_EQ(service->preparation_rows.size(), 13u);
  const std::string text = log_text();
  const std::size_t queued = text.find("[INFO] Hot Folder auto RIP queued (1 job(s)): late.png.");
  EXPECT_NE(queued, std::string::npos) << text;
  EXPECT_EQ(text.find("Hot Folder auto RIP queued", queued + 10), std::string::npos) << text;

  // The operator removes the nest: its 13 rows leave and the PDF is kept, not called done.
  service->hooks().remove_preparation_row(*service, nest, "manual remove", true);
  ASSERT_TRUE(run_until(checked([&] {
    return service->preparation_rows.empty() && window->preparation_list()->count() == 0 &&
           !service->background_work_active();
  }))) << log_text();
  EXPECT_NE(log_text().find("[INFO] Hot Folder: 1 file removed from the list without a RIP stays "
                            "in the hot folder, not imported again."),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(runtime.pending_intents.empty());

  // The window answers within the 200 ms an operator's click allows (kWindowLatenessLimitMs; 160
  // to 250 ms here in the sanitizer build run alone on a loaded machine, most of it the window's
  // first cards of the nest and its cards again when the RIP starts). Beside other test programs it
  // can take longer, so the test holds the bound that tells the faults it guards against (the hot
  // folder's saves and looks on the window thread: seconds) from a slow machine, and records what
  // it saw.
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs) << "over " << lateness.ticks() << " ticks";
  RecordProperty("window_worst_late_ms", static_cast<int>(lateness.worst_ms()));
}

// A PDF of more pages than a nest opens with, dropped into the running hot folder.
class HotFolderBigPdf : public HotFolderFolderDrop {
 protected:
  static constexpr int kPages = 1200;
  fs::path book = hot / "book.pdf";

  void SetUp() override {
    HotFolderFolderDrop::SetUp();
    // Every slice its least rows: the members come in several.
    set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(0));
    slow_reading();
  }
  void TearDown() override {
    HotFolderFolderDrop::TearDown();
    set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(-1));
  }
  // The pages are read slowly: the nest stays unread (and its auto RIP waiting) through a test.
  void slow_reading() {
    preview_state(*service).file_preview_task = [](const std::string& path, std::uint32_t page, bool thumbnail,
                                                   const ryn::ImageProcessingSettings& settings) {
      if (fs::path(path).extension() == ".pdf") std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return run_file_preview_task(path, page, thumbnail, settings);
    };
  }
  // What a kill -9 now leaves on disk: the configuration folder as its last saves wrote it, copied
  // aside for kill_and_start.
  fs::path copy_at_kill() {
    wait_for_workspace_session_save(*service);
    const fs::path killed = home.path() / "config_at_kill";
    fs::copy(home.file("config"), killed, fs::copy_options::recursive);
    return killed;
  }
  // The program ended and started again from the copy copy_at_kill took.
  void kill_and_start(const fs::path& killed) {
    window.reset();
    callbacks = {};
    service.reset();
    fs::remove_all(home.file("config"));
    fs::rename(killed, home.file("config"));
    window = program_road::show_program_window(service, callbacks);
  }
  void drop_book() {
    qelvo_test::write_text_file((home.path() / "book.pdf").string(), qelvo_test::many_page_pdf(kPages));
    fs::rename(home.path() / "book.pdf", book);
  }
  const ryn::qtui::PreparationRow* nest_row() const {
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest") return &row;
    }
    return nullptr;
  }
  std::size_t members() const {
    std::size_t count = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) count += row.kind == "nest_file" ? 1 : 0;
    return count;
  }
  // The nest's auto-RIP intents, waiting or ripping.
  std::size_t nest_queued(const std::string& nest) const {
    const HotFolderRuntime& runtime = service->hotfolder_session.runtime;
    std::size_t queued = 0;
    for (const auto& intent : runtime.pending_intents) queued += intent.id == nest ? 1 : 0;
    for (const auto& intent : runtime.ripping_intents) queued += intent.id == nest ? 1 : 0;
    return queued;
  }
  // The rows of the one-row-each road: the pages numbered first, then the nest, in page order in
  // the one nest; every page is managed for the PDF and, `indexed`, known to the hot folder's
  // index of the list's sources (a start makes it when its scans first offer a file).
  void check_rows(bool indexed = true) const {
    const ryn::qtui::PreparationRow* nest = nest_row();
    ASSERT_NE(nest, nullptr);
    EXPECT_EQ(nest->title, "book");
    EXPECT_FALSE(nest->expanded);
    const std::string number = nest->id.substr(make_nest_row_id("").size());
    const std::uint64_t first_page = std::stoull(number) - kPages;
    std::vector<std::string> expected = {nest->id};
    for (int page = 0; page < kPages; ++page) {
      expected.push_back(make_nest_file_row_id(number, "file:" + std::to_string(first_page + page)));
    }
    std::vector<std::string> ids;
    int page = 0;
    const RuntimeRowSourceIndex& index = preview_state(*service).hotfolder_row_index;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      ids.push_back(row.id);
      if (row.kind != "nest_file") continue;
      EXPECT_EQ(managed_source(row), book.string()) << row.id;
      EXPECT_EQ(row.parent_id, nest->id) << row.id;
      EXPECT_EQ(row.page_index, page++) << row.id;
      if (indexed) {
        EXPECT_TRUE(index.contains(row.id)) << row.id;
      }
    }
    EXPECT_EQ(ids, expected);
  }
  // File > Exit, then the program started again.
  void restart() {
    window.reset();  // the service's end saves the workspace
    callbacks = {};
    service.reset();
    window = program_road::show_program_window(service, callbacks);
    slow_reading();
  }
};

// With auto RIP of imported nests, the PDF takes the road of the operator's own import: its nest is listed at once
// and its members come a slice at a time while the window answers (before, its rows were made one
// each on the window thread: 5 s for 19,000 pages). The rows are those of the one-row-each road;
// the import is counted and the nest queued for auto RIP once, when it is whole. The list saved
// while the members come holds none of them, so a program killed then takes the PDF again at its
// next start and makes the nest whole once; one ended normally finds it in the list.
TEST_F(HotFolderBigPdf, ItBecomesItsNestASliceAtATimeAndAKillMeanwhileTakesItAgain) {
  nests_auto_rip = true;
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest, ryn::HotFolderIncomingFileMode::auto_rip,
                 ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed);
  drop_book();
  qelvo_test::WindowLateness lateness;
  const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
  ASSERT_TRUE(run_until(checked([&] { return nest_row() != nullptr && members() > 0; }))) << log_text();
  const std::string nest = nest_row()->id;
  // Listed before its members are all made, and neither counted nor queued until it is whole.
  EXPECT_LT(members(), static_cast<std::size_t>(kPages)) << "the rows were made in one step";
  EXPECT_EQ(nest_queued(nest), 0u) << "queued for auto RIP before the nest was whole";
  EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, 0u);
  // What a kill -9 now leaves on disk.
  lateness.pause();
  const fs::path killed = copy_at_kill();
  EXPECT_LT(members(), static_cast<std::size_t>(kPages));
  lateness.resume();

  ASSERT_TRUE(run_until(checked([&] { return members() == static_cast<std::size_t>(kPages); }))) << log_text();
  // The tick after the last slice tells how late it was.
  const std::int64_t ticks = lateness.ticks();
  ASSERT_TRUE(run_until([&] { return lateness.ticks() > ticks + 2; }));
  RecordProperty("window_worst_late_ms_import", static_cast<int>(lateness.worst_ms()));
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  check_rows();
  EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, static_cast<std::uint64_t>(kPages + 1));
  EXPECT_EQ(nest_queued(nest), 1u);
  EXPECT_NE(log_text().find("Multi-page PDF imported to nest: book (" + std::to_string(kPages) + " page(s))."),
            std::string::npos)
      << log_text();

  // Ended normally: the nest comes back whole with its intent, and the PDF is neither taken nor
  // said again.
  restart();
  ASSERT_TRUE(scans_passed()) << log_text();
  EXPECT_TRUE(says_nothing_of_listed_sources(log_text())) << log_text();
  ASSERT_EQ(members(), static_cast<std::size_t>(kPages));
  check_rows(false);
  EXPECT_EQ(nest_queued(nest), 1u);

  // Killed while the members came: the next start has no part of the nest, takes the PDF again and
  // makes it whole once, counted and queued once.
  kill_and_start(killed);
  slow_reading();
  EXPECT_EQ(nest_row(), nullptr) << "a part of the nest was saved";
  ASSERT_TRUE(run_until([&] { return members() == static_cast<std::size_t>(kPages); })) << log_text();
  ASSERT_TRUE(run_until([&] { return nest_row() != nullptr && nest_queued(nest_row()->id) == 1; })) << log_text();
  check_rows();
  EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, static_cast<std::uint64_t>(kPages + 1));
  EXPECT_TRUE(fs::exists(book));
}

// With "delete source", the operator removing every page listed while more are still to come
// leaves the PDF in the hot folder and the nest in the list (before, the last of them deleted the
// PDF and the emptied nest went, the pages still to come with it); the nest removed once whole
// takes the PDF with it.
TEST_F(HotFolderBigPdf, ItsSourceStaysWhileItsPagesStillComeAndGoesWithTheNest) {
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest, ryn::HotFolderIncomingFileMode::add_to_rip,
                 ryn::HotFolderSuccessSourceHandling::delete_source);
  drop_book();
  ASSERT_TRUE(run_until([&] { return nest_row() != nullptr && members() > 0; })) << log_text();
  const std::string nest = nest_row()->id;
  std::vector<std::string> listed;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.kind == "nest_file") listed.push_back(row.id);
  }
  ASSERT_LT(listed.size(), static_cast<std::size_t>(kPages));
  for (const std::string& id : listed) service->hooks().remove_preparation_row(*service, id, "manual remove", true);
  ASSERT_NE(service->find_row(nest), nullptr) << "the nest went with the pages listed so far";
  const std::size_t left = static_cast<std::size_t>(kPages) - listed.size();
  ASSERT_TRUE(run_until([&] { return members() == left; })) << log_text();
  settle_hotfolder_source_deletions(*service);  // a deletion handed over meanwhile has ended
  EXPECT_TRUE(fs::exists(book)) << log_text();
  EXPECT_EQ(log_text().find("deleted from the hot folder"), std::string::npos) << log_text();
  // The remaining pages follow the nest, in page order.
  std::int32_t page = static_cast<std::int32_t>(listed.size());
  for (std::size_t i = 1; i < service->preparation_rows.size(); ++i) {
    EXPECT_EQ(service->preparation_rows[i].parent_id, nest);
    EXPECT_EQ(service->preparation_rows[i].page_index, page++);
  }

  service->hooks().remove_preparation_row(*service, nest, "manual remove", true);
  const std::string deleted = "[INFO] Hot Folder: 1 file deleted from the hot folder as its rows were removed from the list";
  ASSERT_TRUE(run_until([&] { return log_text().find(deleted) != std::string::npos; })) << log_text();
  EXPECT_FALSE(fs::exists(book));
  EXPECT_TRUE(service->preparation_rows.empty());
}

// A start with a long list and the hot folder watching (a folder far down the file system, whose
// long paths make each row's matching work the dearer): the list is restored a slice at a time,
// then the hot folder's first scan offers again the PDF whose pages the list holds. Its drains
// make the list's rows ready for matching a slice a poll while the window answers (before, every
// row at once: 813 ms for 19,001 rows on two busy cores), the PDF is known as listed and not taken
// again, and a picture dropped after it is taken once the index holds the whole list.
TEST_F(HotFolderBigPdf, ARestartWithALongListKeepsTheWindowAnsweringAndKnowsTheListedSource) {
  constexpr std::size_t kRows = 5000;
  fs::path deep = home.path();
  for (int level = 0; level < 40; ++level) deep /= "shared-print-shop-folder-" + std::to_string(level);
  fs::create_directories(deep);
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest, ryn::HotFolderIncomingFileMode::add_to_rip,
                 ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed, deep);
  set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(-1));
  const fs::path pdf = deep / "book.pdf";
  qelvo_test::write_text_file((home.path() / "book.pdf").string(), qelvo_test::many_page_pdf(kRows));
  fs::rename(home.path() / "book.pdf", pdf);
  ASSERT_TRUE(run_until([&] { return members() == kRows; })) << log_text();
  const std::string nest = nest_row()->id;

  restart();
  qelvo_test::WindowLateness lateness;
  const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
  ASSERT_TRUE(scans_passed()) << log_text();
  EXPECT_TRUE(says_nothing_of_listed_sources(log_text())) << log_text();
  std::vector<std::uint8_t> px(8 * 8 * 4, 91);
  ASSERT_TRUE(ryn::write_png_rgba((home.path() / "after.png").string(), 8, 8, 300, px));
  fs::rename(home.path() / "after.png", deep / "after.png");
  ASSERT_TRUE(run_until(checked([&] { return row_titled("after.png") != nullptr; }))) << log_text();
  RecordProperty("window_worst_late_ms", static_cast<int>(lateness.worst_ms()));
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs) << "over " << lateness.ticks() << " ticks";
  // The nest is the one listed before, whole; the PDF was not taken a second time.
  EXPECT_EQ(members(), kRows);
  EXPECT_EQ(nest_row()->id, nest);
  EXPECT_EQ(service->preparation_rows.size(), kRows + 2);
  EXPECT_EQ(service->preparation_rows.back().title, "after.png");
}

// A folder or a ZIP archive of more pictures than a nest opens with, dropped into the running hot
// folder: its nest takes the road of a big PDF's pages (listed at once, its members made apart
// and put in a slice at a time), and a picture's reading is slow enough that the nest's auto RIP
// waits through the test.
class HotFolderBigNest : public HotFolderBigPdf {
 protected:
  static constexpr std::size_t kFiles = 700;
  std::vector<std::string> places;  // the pictures' names, in the order the nest lists them
  fs::path source;                  // what was dropped
  bool archive = false;
  bool managed = true;  // the rows hold their hot-folder sources

  void SetUp() override {
    HotFolderBigPdf::SetUp();
    slow_pictures();
    for (std::size_t i = 0; i < kFiles; ++i) places.push_back("art" + std::to_string(i) + ".png");
    std::sort(places.begin(), places.end());  // a folder's files are listed byte-wise
  }
  void slow_pictures() {
    preview_state(*service).file_preview_task = [](const std::string& path, std::uint32_t page, bool thumbnail,
                                                   const ryn::ImageProcessingSettings& settings) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return run_file_preview_task(path, page, thumbnail, settings);
    };
  }
  void drop_pictures() {
    if (!archive) {
      source = drop_folder("thousand", places);
      return;
    }
    std::vector<updater_test::ZipItem> items;
    for (const std::string& place : places) {
      std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(items.size() % 256));
      const fs::path picture = home.path() / place;
      EXPECT_TRUE(ryn::write_png_rgba(picture.string(), 8, 8, 300, px));
      items.push_back({place, qelvo_test::read_all(picture)});
      fs::remove(picture);
    }
    qelvo_test::write_text_file((home.path() / "thousand.zip").string(), updater_test::zip_bytes(items));
    source = hot / "thousand.zip";
    fs::rename(home.path() / "thousand.zip", source);
  }
  // The rows of the one-row-each road: the pictures numbered first, then the nest, in the
  // folder's (the archive's) order in the one closed nest; every row is managed for its picture
  // (the archive) and, `indexed`, known to the hot folder's index of the list's sources (a start
  // makes it when its scans first offer a file).
  void check_nest(bool indexed = true) const {
    const ryn::qtui::PreparationRow* nest = nest_row();
    ASSERT_NE(nest, nullptr);
    EXPECT_EQ(nest->title, "thousand");
    EXPECT_FALSE(nest->expanded);
    const std::string number = nest->id.substr(make_nest_row_id("").size());
    const std::uint64_t first = std::stoull(number) - kFiles;
    std::vector<std::string> expected = {nest->id};
    std::vector<std::string> titles = {"thousand"};
    for (std::size_t i = 0; i < kFiles; ++i) {
      expected.push_back(make_nest_file_row_id(number, "file:" + std::to_string(first + i)));
      titles.push_back(places[i]);
    }
    std::vector<std::string> ids;
    std::vector<std::string> listed_titles;
    const RuntimeRowSourceIndex& index = preview_state(*service).hotfolder_row_index;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      ids.push_back(row.id);
      listed_titles.push_back(row.title);
      if (row.kind != "nest_file") continue;
      const std::string held = archive ? source.string() : (source / row.title).string();
      EXPECT_EQ(managed_source(row), managed ? held : std::string()) << row.id;
      EXPECT_EQ(row.parent_id, nest->id) << row.id;
      EXPECT_EQ(row.quantity, 1) << row.id;
      if (managed && indexed) {
        EXPECT_TRUE(index.contains(row.id)) << row.id;
      }
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(listed_titles, titles);
  }
  void restart() {
    HotFolderBigPdf::restart();
    slow_pictures();
  }
  // The drop taken whole while the window answers; a kill -9 while its members came, then the
  // program ended normally, each followed by a start.
  void take_big_nest() {
    nests_auto_rip = true;
    run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest, ryn::HotFolderIncomingFileMode::auto_rip,
                   ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed);
    qelvo_test::WindowLateness lateness;
    const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
    drop_pictures();
    ASSERT_TRUE(run_until(checked([&] { return nest_row() != nullptr && members() > 0; }))) << log_text();
    const std::string nest = nest_row()->id;
    // Listed before its members are all made, and neither counted nor queued until it is whole.
    EXPECT_LT(members(), kFiles) << "the rows were made in one step";
    EXPECT_EQ(nest_queued(nest), 0u) << "queued for auto RIP before the nest was whole";
    EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, 0u);
    lateness.pause();
    const fs::path killed = copy_at_kill();
    EXPECT_LT(members(), kFiles);
    lateness.resume();

    ASSERT_TRUE(run_until(checked([&] { return members() == kFiles; }))) << log_text();
    const std::int64_t ticks = lateness.ticks();
    ASSERT_TRUE(run_until([&] { return lateness.ticks() > ticks + 2; }));
    RecordProperty("window_worst_late_ms_import", static_cast<int>(lateness.worst_ms()));
    EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
    check_nest();
    EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, kFiles + 1);
    EXPECT_EQ(nest_queued(nest), 1u);
    const std::string said = archive ? "ZIP imported to nest: " + source.string() + " (" + std::to_string(kFiles) + " file(s))."
                                     : "Folder imported to nest: " + source.string() + " (" + std::to_string(kFiles) + " file(s)).";
    EXPECT_NE(log_text().find(said), std::string::npos) << log_text();
    EXPECT_EQ(service->runtime_state.status_text(), "Added the " + std::to_string(kFiles) + " files of thousand.");

    // Ended normally: the nest comes back whole with its intent, and nothing is taken or said
    // again.
    restart();
    ASSERT_TRUE(scans_passed()) << log_text();
    EXPECT_TRUE(says_nothing_of_listed_sources(log_text())) << log_text();
    ASSERT_EQ(members(), kFiles);
    check_nest(false);
    EXPECT_EQ(nest_queued(nest), 1u);

    // Killed while the members came: the next start has no part of the nest, takes the drop again
    // and makes it whole once, counted and queued once.
    kill_and_start(killed);
    slow_pictures();
    EXPECT_EQ(nest_row(), nullptr) << "a part of the nest was saved";
    ASSERT_TRUE(run_until([&] { return members() == kFiles; })) << log_text();
    ASSERT_TRUE(run_until([&] { return nest_row() != nullptr && nest_queued(nest_row()->id) == 1; })) << log_text();
    check_nest();
    EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, kFiles + 1);
    EXPECT_TRUE(fs::exists(source));
  }
};

TEST_F(HotFolderBigNest, AFolderBecomesItsNestASliceAtATimeAndAKillMeanwhileTakesItAgain) { take_big_nest(); }

TEST_F(HotFolderBigNest, AZipArchiveBecomesItsNestASliceAtATimeAndAKillMeanwhileTakesItAgain) {
  archive = true;
  take_big_nest();
}

// Added by the operator (File > Add), a big folder takes the same road: the add answers at once
// while the folder is listed apart (listing a folder of 10,000 pictures held the window 181 ms in
// the Release program on two busy cores, a folder of 700 one second in the sanitizer build), the
// nest is listed and selected before its members are all in, and they come while the window
// answers, as the rows made one each and moved would have been. The lateness is held from the
// click on.
TEST_F(HotFolderBigNest, AFolderAddedByTheOperatorBecomesItsNestASliceAtATime) {
  managed = false;
  drop_pictures();  // the hot folder does not run: a folder like any other
  qelvo_test::WindowLateness lateness;
  const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
  const ryn::qtui::CommandResult added = service->add_import_paths({source.string()}, ryn::qtui::UiWindowContext{});
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.message, "Reading the folder " + source.string() + "...");
  EXPECT_EQ(nest_row(), nullptr) << "the folder was listed on the window thread";
  std::size_t first_members = 0;
  ASSERT_TRUE(run_until(checked([&] {
    if (nest_row() == nullptr) return false;
    first_members = members();
    return true;
  }))) << log_text();
  EXPECT_NE(log_text().find("Import accepted: 0 direct file(s), " + std::to_string(kFiles) +
                            " file(s) from folder(s), 0 ZIP archive(s)."),
            std::string::npos)
      << log_text();
  EXPECT_LT(first_members, kFiles) << "the rows were made in one step";
  EXPECT_EQ(service->runtime_state.selected_nest_id, nest_row()->id);
  // What would move its members waits for them all, and says so in the nest's own words.
  const ryn::qtui::CommandResult ungrouped = service->hooks().ungroup_nest(*service, nest_row()->id);
  EXPECT_NE(ungrouped.status, 0);
  EXPECT_EQ(ungrouped.message, "Ungrouping a nest waits for the whole list: the files of thousand are still being "
                               "added. Try again once the list is complete.");
  ASSERT_NE(nest_row(), nullptr);
  ASSERT_TRUE(run_until(checked([&] { return members() == kFiles; }))) << log_text();
  const std::int64_t ticks = lateness.ticks();
  ASSERT_TRUE(run_until([&] { return lateness.ticks() > ticks + 2; }));
  RecordProperty("window_worst_late_ms_import", static_cast<int>(lateness.worst_ms()));
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  check_nest();
  EXPECT_NE(log_text().find("Folder imported to nest: " + source.string() + " (" + std::to_string(kFiles) +
                            " file(s))."),
            std::string::npos)
      << log_text();
}

// With "delete source", the operator removing every member listed while more are still to come
// leaves the archive in the hot folder, its extraction for the members to come and the nest in the
// list; the nest removed once whole takes the archive with it.
TEST_F(HotFolderBigNest, AnArchiveStaysWhileItsPicturesStillComeAndGoesWithTheNest) {
  archive = true;
  run_hot_folder(ryn::HotFolderImportMode::import_to_new_nest, ryn::HotFolderIncomingFileMode::add_to_rip,
                 ryn::HotFolderSuccessSourceHandling::delete_source);
  drop_pictures();
  ASSERT_TRUE(run_until([&] { return nest_row() != nullptr && members() > 0; })) << log_text();
  const std::string nest = nest_row()->id;
  std::vector<std::string> listed;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.kind == "nest_file") listed.push_back(row.id);
  }
  ASSERT_LT(listed.size(), kFiles);
  for (const std::string& id : listed) service->hooks().remove_preparation_row(*service, id, "manual remove", true);
  ASSERT_NE(service->find_row(nest), nullptr) << "the nest went with the members listed so far";
  ASSERT_TRUE(run_until([&] { return members() == kFiles - listed.size(); })) << log_text();
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(fs::exists(source)) << log_text();
  EXPECT_EQ(log_text().find("deleted from the hot folder"), std::string::npos) << log_text();
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.kind == "nest_file") {
      EXPECT_TRUE(fs::exists(preparation_row_source_path(row))) << row.id;
    }
  }

  service->hooks().remove_preparation_row(*service, nest, "manual remove", true);
  const std::string deleted =
      "[INFO] Hot Folder: 1 ZIP archive deleted from the hot folder as its rows were removed from the list.";
  ASSERT_TRUE(run_until([&] { return log_text().find(deleted) != std::string::npos; })) << log_text();
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(service->preparation_rows.empty());
}

}  // namespace
