// The TCP/IP send as the operator meets it in the program's window over the real runtime service,
// against a printer port of the test's own: a partly sent nest sent again (the button counts and
// sends only the sheets the printer lacks), Cancel on a send under way (the printer sees a reset,
// not a finished job), and a printer switched off for a minute (the rows wait for it, say so with
// their cancel, and every sheet reaches it once when it is back). The RIP is not what this is
// about: the outputs are registered as a RIP registers them.

#include <QApplication>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "directprint/support/printer_port.h"
#include "program_road_support.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/wiring/tcp_output_send.h"
#include "ui/mainwindow/queue_rows_ui.h"

namespace {

using namespace program_road;
using qelvo_test::PortStream;
using qelvo_test::PrinterPort;
using ryn::qtui::QueueItemState;

constexpr std::size_t kSheetBytes = 8 * 1024 * 1024;

std::string sheet_bytes(unsigned seed) {
  std::string bytes(kSheetBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7919 + i / 4099) >> 2);
  return bytes;
}

class TcpSendWindow : public ProgramRoad {
 protected:
  PrinterPort port;

  void SetUp() override {
    ProgramRoad::SetUp();
    send_to_local_port(*service, port.port(), false);
    turn();
  }
  void TearDown() override {
    set_printer_retry_pause({});
    ProgramRoad::TearDown();
  }

  std::string output(const std::string& title, const std::vector<std::string>& contents) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path path = home.path() / (title + "_" + std::to_string(i + 1) + ".prt");
      std::ofstream(path, std::ios::binary) << contents[i];
      paths.push_back(path.string());
    }
    const std::string id =
        register_rip_job_outputs(*service, title, paths, {}, QueueItemState::ready, true, false, 0);
    turn();
    return id;
  }
  QListWidgetItem* item_of(const std::string& id) const {
    QListWidget* list = window->rip_output_list();
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(ryn::qtui::kQueueRoleId).toString().toStdString() == id) return list->item(i);
    }
    return nullptr;
  }
  // The row's words as the window shows them; empty while it has no row.
  std::string shown(const std::string& id) const {
    const QListWidgetItem* item = item_of(id);
    return item == nullptr ? std::string() : item->data(ryn::qtui::kQueueRoleStateText).toString().toStdString();
  }
  // Picks the output in the list as the operator does and waits for the runtime to take it.
  void pick(const std::string& id) {
    QListWidgetItem* item = item_of(id);
    ASSERT_NE(item, nullptr) << id;
    window->rip_output_list()->clearSelection();
    item->setSelected(true);
    ASSERT_TRUE(wait([&] { return service->runtime_state.selected_rip_output_ids.count(id) != 0; }));
  }
  bool sends_done() {
    return wait([&] { return !service->rip_outputs.has_active_send() && service->rip_outputs.send_queue.empty(); });
  }
};

// A 3-sheet nest whose second sheet's connection the printer resets: partly sent. Picked again,
// the button offers its 2 other sheets and sends those; every sheet is at the printer once.
TEST_F(TcpSendWindow, APartlySentNestIsSentAgainWithoutTheSheetsThePrinterHas) {
  failures_expected = true;  // the reset is the test's own
  port.on_read([this](std::size_t stream, std::uint64_t) {
    if (stream == 1) port.end_next_after(1, true);
  });
  const std::vector<std::string> bytes = {sheet_bytes(1), sheet_bytes(2), sheet_bytes(3)};
  const std::string nest = output("banner", bytes);
  pick(nest);
  ASSERT_EQ(send_button()->text(), "Send 3 to Printer");
  send_button()->click();
  ASSERT_TRUE(sends_done());
  port.on_read({});
  ASSERT_TRUE(wait([&] { return shown(nest) == "Partially sent"; }));

  pick(nest);
  ASSERT_TRUE(wait([&] { return send_button()->text() == "Send 2 to Printer"; })) << send_button()->text().toStdString();
  send_button()->click();
  ASSERT_TRUE(sends_done());
  ASSERT_TRUE(wait([&] { return shown(nest) == "Sent"; }));
  for (const std::string& sheet : bytes) EXPECT_EQ(port.whole_copies_of(sheet), 1u);
  EXPECT_EQ(port.streams().size(), 4u);  // sheet 1, the cut sheet 2, then sheets 2 and 3
  EXPECT_EQ(log_lines_with("[INFO] The printer has sheet 1 of banner already: only its other 2 sheets are sent."), 1u);
}

// Send to Printer on a row that reads "Sent (unconfirmed)" (the printer reset the connection as the
// last bytes went: it may hold the sheet whole) asks first, saying so. Cancel sends nothing and the
// log says it was not sent again; OK sends it.
TEST_F(TcpSendWindow, ASheetThePrinterMayHoldWholeIsSentAgainOnlyOnceTheOperatorSaysSo) {
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  struct Desktop {
    ~Desktop() { install_product_gui_runtime_desktop({}); }
  } desktop;
  const std::string bytes = sheet_bytes(7);
  const std::string poster = output("poster", {bytes});
  update_rip_output_rows(*service, {poster}, kUnconfirmedSendText, QueueItemState::sent, 100, true, true, false, false);
  ASSERT_TRUE(wait([&] { return shown(poster) == "Sent (unconfirmed)"; }));
  for (const bool send : {false, true}) {
    SCOPED_TRACE(send ? "OK" : "Cancel");
    pick(poster);
    ASSERT_TRUE(wait([&] { return send_button()->text() == "Send to Printer" && send_button()->isEnabled(); }))
        << send_button()->text().toStdString();
    QString title, text;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(qelvo_test::wait_until([&] {
        QApplication::processEvents();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return false;
        title = box->windowTitle();
        text = box->text();
        box->button(send ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        return true;
      }));
    });
    send_button()->click();
    EXPECT_EQ(title.toStdString(), "Send to Printer");
    EXPECT_EQ(text.toStdString(),
              "The printer may already hold poster whole: it reset the connection as the last bytes went, "
              "before it acknowledged them. Sent again, it may print twice.\n\nCheck the printer's job list first, "
              "then press OK to send poster again.");
    ASSERT_TRUE(sends_done());
    if (!send) {
      EXPECT_TRUE(port.streams().empty());
      EXPECT_EQ(log_lines_with("[INFO] poster was not sent again: the printer may hold it whole already."), 1u);
      EXPECT_EQ(shown(poster), "Sent (unconfirmed)");
    } else {
      ASSERT_TRUE(wait([&] { return shown(poster) == "Sent"; })) << shown(poster);
      EXPECT_EQ(port.whole_copies_of(bytes), 1u);
      EXPECT_EQ(port.streams().size(), 1u);
    }
  }
}

// Cancel on a send under way ends its connection with a reset: a raw port cannot take the half
// sheet it has for a finished job.
TEST_F(TcpSendWindow, CancelEndsTheConnectionWithAReset) {
  port.hold_at(200000);
  const std::string poster = output("poster", {sheet_bytes(4)});
  pick(poster);
  send_button()->click();
  ASSERT_TRUE(wait([&] {
    const auto streams = port.streams();
    return streams.size() == 1 && streams[0].count >= 200000 && shown(poster) == "Sending";
  }));
  ASSERT_TRUE(item_of(poster)->data(ryn::qtui::kQueueRoleCancellable).toBool());
  EXPECT_EQ(window->cancel_queue_rows({poster}), 1);
  ASSERT_TRUE(sends_done());
  port.hold_at(0);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return port.streams()[0].end != PortStream::End::open; }));
  EXPECT_EQ(port.streams()[0].end, PortStream::End::reset);
  EXPECT_LT(port.streams()[0].count, kSheetBytes);
  // The row says how much of the sheet the printer may hold: what it had acknowledged, at least
  // what the port read and at most that and the port's receive buffer.
  ASSERT_TRUE(wait([&] { return shown(poster).rfind("Cancelled at ", 0) == 0; })) << shown(poster);
  const int percent = std::stoi(shown(poster).substr(13));
  EXPECT_GE(percent, static_cast<int>(200000 * 100 / kSheetBytes));
  EXPECT_LE(percent, static_cast<int>((200000 + 256 * 1024) * 100 / kSheetBytes));
  EXPECT_EQ(port.streams().size(), 1u) << "a cancelled file is not tried again";
}

// File > Exit while a sheet goes and another waits: the window says at once that the send stops
// where it is and the queued one waits for the next start (the program's end then stops it).
TEST_F(TcpSendWindow, ExitDuringASendSaysItStopsAndWhatWaits) {
  port.hold_at(200000);
  const std::string poster = output("poster", {sheet_bytes(9)});
  const std::string card = output("card", {sheet_bytes(10)});
  for (const std::string& id : {poster, card}) {
    pick(id);
    send_button()->click();
  }
  ASSERT_TRUE(wait([&] { return shown(poster) == "Sending" && shown(card) == "Queued"; }));
  window->close();
  EXPECT_NE(window->log_view()->toPlainText().toStdString().find(
                "[WARN] Exiting: the send of poster stops now, its connection reset where it is: the printer may hold "
                "part of it; the next start says how much of it went. The send queued behind it goes on at the next "
                "start."),
            std::string::npos)
      << window->log_view()->toPlainText().toStdString();
  port.hold_at(0);
}

// The printer switched off for a minute with a nest and two outputs to send: the first file's row
// says it waits for the printer, with its cancel, the others wait queued; nothing is lost. When
// the printer is back every sheet reaches it once, in order.
TEST_F(TcpSendWindow, APrinterDownForAMinuteGetsEverySheetOnceItIsBack) {
  port.set_refusing(true);
  std::atomic<bool> row_seen{false};
  std::atomic<long long> waited_ms{0};
  set_printer_retry_pause([&](std::chrono::milliseconds wait, const std::function<bool()>& stop) {
    while (!row_seen.load()) {  // the first wait lasts until the window showed it; then 60 s pass at once
      if (stop()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ms += wait.count();
    if (waited_ms.load() >= 60000) port.set_refusing(false);
    return !stop();
  });
  const std::vector<std::string> nest_bytes = {sheet_bytes(5), sheet_bytes(6)};
  const std::string nest = output("banner", nest_bytes);
  const std::string card = output("card", {sheet_bytes(7)});
  const std::string flyer = output("flyer", {sheet_bytes(8)});
  for (const std::string& id : {nest, card, flyer}) {
    pick(id);
    send_button()->click();
  }
  const std::string waiting = "Waiting for the printer at " + port.endpoint();
  ASSERT_TRUE(wait([&] { return shown(nest) == waiting; })) << shown(nest);
  EXPECT_TRUE(item_of(nest)->data(ryn::qtui::kQueueRoleCancellable).toBool()) << "its cancel";
  EXPECT_EQ(shown(card), "Queued");
  EXPECT_EQ(shown(flyer), "Queued");
  row_seen = true;
  ASSERT_TRUE(sends_done());
  for (const std::string& id : {nest, card, flyer}) EXPECT_TRUE(wait([&] { return shown(id) == "Sent"; })) << id;
  EXPECT_GE(waited_ms.load(), 60000);
  const std::vector<PortStream> streams = port.streams();
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_TRUE(streams[0].bytes == nest_bytes[0] && streams[1].bytes == nest_bytes[1]);
  for (const PortStream& stream : streams) EXPECT_EQ(stream.end, PortStream::End::normal);
  EXPECT_EQ(log_lines_with("[WARN] The printer at " + port.endpoint() + " does not answer ("), 1u);
}

}  // namespace
