// The work behind the window goes on while the operator leaves a modal dialog or box open (Job
// Settings, Output Settings, a message box): the program's window over the real runtime service,
// three sheets queued to a printer port of the test's own, a picture dropped in the hot folder
// (Add and auto RIP, auto-send after RIP). Once the dialog is up nothing drives the program but
// what drives it in main (its timers, the hot folder's scans, the refresh requests of the runtime):
// the sends finish one after the other and the dropped picture is taken, ripped and sent, all
// before the dialog is closed; then a second picture, dropped once everything else is at the
// port, is taken, ripped and sent too: with no send under way whose progress asks the window for
// a refresh, its RIP's end is taken by the window's refresh timer alone.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/product_controller.h"
#include "directprint/support/printer_port.h"
#include "program_road_support.h"
#include "runtime/jobs/rip_output_registration.h"
#include "support/file_bytes.h"
#include "support/modal_script.h"
#include "ui/mainwindow/queue_rows_ui.h"

namespace {

using namespace program_road;
using qelvo_test::PrinterPort;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::QueueItemState;

constexpr std::size_t kSheetBytes = 1024 * 1024;
// Where the port holds a sheet: well into it, with the rest still to come.
constexpr std::uint64_t kHeldAt = 100000;

std::string sheet_bytes(unsigned seed) {
  std::string bytes(kSheetBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7919 + i / 4099) >> 2);
  return bytes;
}

struct Dialog {
  const char* what;
  MainWindowCommand command;  // its menu entry
  bool message_box;           // answered with Cancel, else rejected
};

class WorkBehindADialog : public ProgramRoad, public ::testing::WithParamInterface<Dialog> {
 protected:
  PrinterPort port;
  fs::path hot = home.path() / "hot";

  void SetUp() override {
    ProgramRoad::SetUp();
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    send_to_local_port(*service, port.port(), true);
    fs::create_directories(hot);
    ryn::HotFolderSettings hot_folder = quick_hot_folder(hot);
    hot_folder.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
    ASSERT_TRUE(ryn::save_hotfolder_settings(hot_folder));
    service->hooks().load_hotfolder_settings(*service);
    service->hotfolder_session.sync_service();
    ASSERT_TRUE(service->hotfolder_session.service && service->hotfolder_session.service->started());
    install_window_refresh_hooks();
    turn();
  }
  void TearDown() override {
    install_window_refresh_hooks(false);
    install_product_gui_runtime_desktop({});
    ProgramRoad::TearDown();
  }

  // An output of one printer file, registered as a RIP registers it.
  std::string output(const std::string& title, const std::string& bytes) {
    const fs::path path = home.path() / (title + ".prt");
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string id = register_rip_job_outputs(*service, title, {path.string()}, {}, QueueItemState::ready, true,
                                                    false, 0);
    turn();
    return id;
  }
  // Picks the output in the list as the operator does and presses Send to Printer.
  void send(const std::string& id) {
    QListWidget* list = window->rip_output_list();
    QListWidgetItem* item = nullptr;
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(ryn::qtui::kQueueRoleId).toString().toStdString() == id) item = list->item(i);
    }
    ASSERT_NE(item, nullptr) << id;
    list->clearSelection();
    item->setSelected(true);
    ASSERT_TRUE(wait([&] { return service->runtime_state.selected_rip_output_ids.count(id) != 0; }));
    send_button()->click();
  }
  // How many printer files of the RIPs of dropped pictures are whole at the port once.
  std::size_t dropped_pictures_sent(const std::vector<std::string>& sheets) const {
    std::size_t sent = 0;
    for (const auto& [id, record] : service->rip_outputs.records) {
      if (std::find(sheets.begin(), sheets.end(), id) != sheets.end() || record.output_paths.empty()) continue;
      const std::string bytes = qelvo_test::read_all(record.output_paths.front());
      if (!bytes.empty() && port.whole_copies_of(bytes) == 1) ++sent;
    }
    return sent;
  }
  bool dropped_picture_listed() const {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.title == "dropped.png") return true;
    }
    return false;
  }
  // Pictures of other sizes make other printer files.
  void drop(const std::string& name, std::uint32_t side) {
    write_art(home.path() / "made.png", {"", side, side, 30.0f});
    fs::rename(home.path() / "made.png", hot / name);
  }
};

TEST_P(WorkBehindADialog, SendsAndTheHotFoldersRipGoOnWhileItIsOpen) {
  const Dialog d = GetParam();
  const std::vector<std::string> bytes = {sheet_bytes(1), sheet_bytes(2), sheet_bytes(3)};
  port.hold_at(kHeldAt);
  std::vector<std::string> sheets;
  for (std::size_t i = 0; i < bytes.size(); ++i) sheets.push_back(output("sheet" + std::to_string(i + 1), bytes[i]));
  for (const std::string& id : sheets) ASSERT_NO_FATAL_FAILURE(send(id));
  ASSERT_TRUE(wait([&] {
    const std::vector<qelvo_test::PortStream> streams = port.streams();
    return streams.size() == 1 && streams[0].count == kHeldAt;
  }));
  ASSERT_TRUE(service->background_work_active());

  // Once the dialog is up: the first sheet is let go (the third one will be held again), the
  // picture dropped; the third is let go once the hot folder has taken the picture, so that the
  // sends and the RIP overlap. Once all of it is at the port, the second picture is dropped.
  enum class Step { letting_go, third_held, rest_going, second_going, done } step = Step::letting_go;
  // Each step has the tests' wait limit of its own: a slow machine takes its time over each RIP
  // and send, and a step that never comes is still told from one that is slow.
  bool open_while_done = false;
  Step deadline_step = step;
  auto deadline = std::chrono::steady_clock::now() + qelvo_test::kWaitLimit;
  QTimer driver;
  QPointer<QWidget> dialog;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (step != deadline_step) {
      deadline_step = step;
      deadline = now + qelvo_test::kWaitLimit;
    }
    const bool due = now >= deadline;
    if (step == Step::letting_go) {
      port.hold_at(kHeldAt, 2);
      drop("dropped.png", 60);
      step = Step::third_held;
    } else if (step == Step::third_held && dropped_picture_listed()) {
      port.hold_at(0);
      step = Step::rest_going;
    } else if (step == Step::rest_going) {
      bool whole = true;
      for (const std::string& b : bytes) whole = whole && port.whole_copies_of(b) == 1;
      if (whole && dropped_pictures_sent(sheets) == 1) {
        drop("alone.png", 75);
        step = Step::second_going;
      }
    } else if (step == Step::second_going && dropped_pictures_sent(sheets) == 2) {
      open_while_done = dialog != nullptr && dialog->isVisible() && QApplication::activeModalWidget() == dialog;
      step = Step::done;
    }
    if (step != Step::done && !due) return;
    driver.stop();
    if (dialog == nullptr) return;
    if (auto* box = qobject_cast<QMessageBox*>(dialog.data())) {
      qelvo_test::answer_box("Cancel")(box);
    } else if (auto* shown = qobject_cast<QDialog*>(dialog.data())) {
      shown->reject();
    }
  });
  qelvo_test::ModalScript script({[&](QWidget* modal) {
    dialog = modal;
    driver.start(20);
  }});
  QAction* entry = window->command_action(d.command);
  ASSERT_NE(entry, nullptr);
  entry->trigger();  // returns once the dialog is closed
  EXPECT_EQ(script.done(), 1u);
  EXPECT_TRUE(open_while_done) << "not done while the dialog was open: at step " << static_cast<int>(step)
                               << ", the port with " << port.streams().size() << " streams\n"
                               << log_text();
  for (const std::string& b : bytes) EXPECT_EQ(port.whole_copies_of(b), 1u);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, WorkBehindADialog,
                         ::testing::Values(Dialog{"JobSettings", MainWindowCommand::default_job_settings, false},
                                           Dialog{"OutputSettings", MainWindowCommand::output, false},
                                           Dialog{"MessageBox", MainWindowCommand::send_diagnostics, true}),
                         [](const ::testing::TestParamInfo<Dialog>& info) { return std::string(info.param.what); });

}  // namespace
