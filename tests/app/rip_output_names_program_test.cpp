// The names of printer files RIPs write side by side, in the program as the operator runs it: the
// real main window over the runtime service with the program's hooks, the real RIP, printer files
// to an output folder of the test's own. Each RIP's printer files are its own from its plan on,
// whatever RIPs run beside it: the pages of one PDF dropped into an auto-RIP hot folder and two
// pictures of one name from two folders each leave a printer file of their own, with their own
// ink, and a file already at a name is never written over.

#include <QApplication>
#include <QPushButton>
#include <QListWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/hot_folder_settings.h"
#include "input/pdf_fixture.h"
#include "program_road_support.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "support/file_bytes.h"
#include "support/wait_until.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

using namespace program_road;

// The RIP workers of the program: how many ran at once at most, and each held at its start until
// `together` of them have started (or `release` is called): RIPs that run side by side, each
// planned while the others' files are not written yet.
struct SideBySide {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int started = 0;
  int most = 0;
  int together = 1;
  bool released = false;

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  void enter() {
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait_for(lock, qelvo_test::kWaitLimit, [&] { return released || started >= together; });
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex);
    --running;
  }
  int started_now() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
};

// The dominant colour slot of a printer file (of the four colour slots; white comes last).
std::uint32_t dominant_colour_slot(const fs::path& path) {
  const ryn::PrintFileInfo info = ryn::verify_printer_file_header(path.string());
  EXPECT_TRUE(info.header_read && info.sizes_ok) << path << ": " << info.error;
  if (!info.header_read || !info.sizes_ok || info.slots < 4) return 99;
  Film film(info);
  const std::vector<double> ink = film.coverage(0, info.width, 0, info.height);
  std::uint32_t best = 0;
  for (std::uint32_t s = 1; s < 4; ++s) {
    if (ink[s] > ink[best]) best = s;
  }
  for (std::uint32_t s = 0; s < 4; ++s) {
    if (s != best) {
      EXPECT_GT(ink[best], 3 * ink[s]) << path << ": no one ink stands out";
    }
  }
  return best;
}

class RipOutputNames : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_output_names"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  // Up to four RIP jobs at once, whatever the machine.
  qelvo_test::ScopedEnv jobs_at_once{"RYN_RIP_MAX_CONCURRENT_JOBS", "4"};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  fs::path out = (fs::create_directories(home.path() / "out"), home.path() / "out");
  fs::path hot = (fs::create_directories(home.path() / "hot"), home.path() / "hot");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<QtMainWindowPreview> window;
  std::shared_ptr<SideBySide> workers = std::make_shared<SideBySide>();
  void SetUp() override {
    window = show_program_window(service, callbacks);
    service->job_settings = small_job();
    service->rip_settings.custom_output_folder_enabled = true;
    service->rip_settings.custom_output_folder_path = out.string();
    rip_job_coordinator(*service).callbacks.launch_worker = [workers = workers](RuntimeRipJobRequest request,
                                                                                RipJobWorkerState state) {
      return std::async(std::launch::async, [request = std::move(request), state = std::move(state), workers]() mutable {
        workers->enter();
        RuntimeRipJobCompletion done = run_runtime_rip_worker(std::move(request), state.cancel_requested, state.percent,
                                                              state.text_mutex, state.operation_text);
        workers->leave();
        return done;
      });
    };
  }
  void TearDown() override {
    workers->release();
    window.reset();
    callbacks = {};
    service.reset();
  }
  std::string log_text() const { return window->fetch_main_window_snapshot().log_text; }
  template <class Ready>
  ::testing::AssertionResult refresh_until(Ready&& ready) {
    return wait_unless_failed(*service, [&] {
      QApplication::processEvents();
      window->refresh_main_window(0);
      return ready();
    });
  }
  std::size_t completed_lines() const {
    std::size_t n = 0;
    for (const std::string& line : service->runtime_state.log_lines()) n += line.rfind("[OK] RIP completed: ", 0) == 0;
    return n;
  }
  bool idle() const { return !service->background_work_active() && rip_job_coordinator(*service).running_sessions.empty(); }
  // The printer files in the output folder, by name; a RIP's temporary does not count.
  std::set<std::string> printer_file_names() const {
    std::set<std::string> names;
    for (const fs::path& path : files_with_extension(out, ".prt")) names.insert(path.filename().string());
    return names;
  }
};

// A PDF of four pages, each filled with one process ink, dropped into a hot folder on "Add and auto
// RIP" with its pages as rows of their own. The hot folder rips the first page read; while that RIP
// runs (held until another starts beside it, its printer file not written yet), the operator rips
// the other pages from the list, side by side with it. Every page leaves a printer file of its own
// ("order", "order_2", ...) holding its page's ink: none writes over another's.
TEST_F(RipOutputNames, ThePagesOfAPdfRippedSideBySideEachLeaveTheirOwnPrinterFile) {
  workers->together = 2;
  const char* inks[] = {"1 0 0 0 k", "0 1 0 0 k", "0 0 1 0 k", "0 0 0 1 k"};
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R] /Count 4 >>"};
  for (int page = 0; page < 4; ++page) {
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << >> /Contents " +
                     std::to_string(4 + 2 * page) + " 0 R >>");
    bodies.push_back(qelvo_test::pdf_stream("", std::string(inks[page]) + " 0 0 72 72 re f"));
  }
  qelvo_test::write_text_file((home.path() / "order.pdf").string(), qelvo_test::build_pdf(bodies));
  ryn::HotFolderSettings settings = quick_hot_folder(hot);
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.pdf_auto_nest_pages = false;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  service->hooks().load_hotfolder_settings(*service);
  service->hotfolder_session.sync_service();
  fs::rename(home.path() / "order.pdf", hot / "order.pdf");

  // The hot folder's RIP runs; the pages it did not take are read and listed.
  QListWidget* list = window->preparation_list();
  std::vector<std::string> left;
  ASSERT_TRUE(refresh_until([&] {
    if (workers->started_now() == 0 || service->preparation_rows.size() != 4) return false;
    left.clear();
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      const auto meta = service->file_preview_meta.find(row.id);
      if (service->rip_locked_row_ids.count(row.id) != 0) continue;
      if (meta == service->file_preview_meta.end() || !meta->second.loaded) return false;
      left.push_back(row.id);
    }
    std::set<std::string> listed;
    for (int i = 0; i < list->count(); ++i) listed.insert(list->item(i)->data(ryn::qtui::kPrepRoleId).toString().toStdString());
    return std::all_of(left.begin(), left.end(), [&](const std::string& id) { return listed.count(id) != 0; });
  })) << "started " << workers->started_now() << " rows " << service->preparation_rows.size() << " list " << list->count()
      << "\n" << log_text();
  if (!left.empty()) {
    QPushButton* button = window->findChild<QPushButton*>("sendToRipButton");
    ASSERT_NE(button, nullptr);
    const QString label = QString("RIP %1").arg(left.size());
    ASSERT_TRUE(refresh_until([&] {
      if (list->selectedItems().size() != static_cast<int>(left.size())) {
        list->clearSelection();
        for (const std::string& id : left) window->select_preparation_row(QString::fromStdString(id), Qt::ControlModifier);
      }
      return button->text().startsWith(label) && button->isEnabled();
    })) << button->text().toStdString() << "\n" << log_text();
    button->click();
  }

  ASSERT_TRUE(refresh_until([&] { return completed_lines() == 4 && idle(); })) << log_text();
  EXPECT_GE(workers->most, 2) << "no two pages were ripped side by side\n" << log_text();
  const std::set<std::string> names = printer_file_names();
  EXPECT_EQ(names, (std::set<std::string>{"order.prt", "order_2.prt", "order_3.prt", "order_4.prt"})) << log_text();
  std::set<std::uint32_t> slots;
  for (const std::string& name : names) slots.insert(dominant_colour_slot(out / name));
  EXPECT_EQ(slots.size(), 4u) << "two printer files hold one page";
}

// Two pictures named logo.png from two folders, each ripped from the list while the other's RIP
// runs (planned while the other's printer file is not written yet): logo.prt and logo_2.prt, each
// with its own ink. A logo_3.prt another program put in the folder is left as it is.
TEST_F(RipOutputNames, TwoItemsOfOneNameFromTwoFoldersRippedSideBySideLeaveTwoFiles) {
  workers->together = 2;
  std::map<std::string, std::string> row_of;
  for (const auto& [folder, cyan] : {std::pair{"left", true}, std::pair{"right", false}}) {
    fs::create_directories(home.path() / folder);
    const fs::path path = home.path() / folder / "logo.png";
    std::vector<std::uint8_t> rgba(60 * 60 * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = cyan ? 0 : 255;       // cyan, or
      rgba[i + 1] = cyan ? 255 : 0;   // magenta
    }
    std::string error;
    ASSERT_TRUE(ryn::write_png_rgba(path.string(), 60, 60, 300.0f, rgba, &error)) << error;
    const std::size_t before = service->preparation_rows.size();
    window->import_dropped_paths({path.string()});
    ASSERT_TRUE(refresh_until([&] {
      if (service->preparation_rows.size() != before + 1) return false;
      if (window->preparation_list()->count() != static_cast<int>(before + 1)) return false;
      const auto meta = service->file_preview_meta.find(service->preparation_rows.back().id);
      return meta != service->file_preview_meta.end() && meta->second.loaded;
    })) << log_text();
    row_of[folder] = service->preparation_rows.back().id;
  }
  qelvo_test::write_text_file((out / "logo_3.prt").string(), "another program's file");

  const auto rip = [&](const std::string& row) {
    QPushButton* button = window->findChild<QPushButton*>("sendToRipButton");
    ASSERT_NE(button, nullptr);
    QListWidget* list = window->preparation_list();
    const auto picked = [&] {
      const QList<QListWidgetItem*> items = list->selectedItems();
      return items.size() == 1 && items[0]->data(ryn::qtui::kPrepRoleId).toString().toStdString() == row;
    };
    // Picked as the operator picks it, again where a refresh took the pick.
    ASSERT_TRUE(refresh_until([&] {
      if (!picked()) window->select_preparation_row(QString::fromStdString(row), Qt::NoModifier);
      return picked() && button->text().startsWith("RIP 1") && button->isEnabled();
    })) << button->text().toStdString() << "\n" << log_text();
    button->click();
  };
  ASSERT_NO_FATAL_FAILURE(rip(row_of["left"]));
  ASSERT_TRUE(refresh_until([&] { return workers->started_now() == 1; })) << log_text();
  ASSERT_NO_FATAL_FAILURE(rip(row_of["right"]));
  ASSERT_TRUE(refresh_until([&] { return completed_lines() == 2 && idle(); })) << log_text();
  EXPECT_EQ(workers->most, 2);
  EXPECT_EQ(printer_file_names(), (std::set<std::string>{"logo.prt", "logo_2.prt", "logo_3.prt"})) << log_text();
  EXPECT_NE(dominant_colour_slot(out / "logo.prt"), dominant_colour_slot(out / "logo_2.prt"));
  EXPECT_EQ(qelvo_test::read_all(out / "logo_3.prt"), "another program's file");
}

}  // namespace
