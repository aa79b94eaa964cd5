// A window over a realistic snapshot, grabbed for a person to look at (QELVO_TEST_GRAB_DIR);
// also checks that the log shows the snapshot's text and the strip its buttons.

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include "main_window_test_support.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;

MainWindowSnapshot realistic_snapshot() {
  MainWindowSnapshot s;
  s.update_visible = true;
  s.update_enabled = true;
  s.update_phase = "orange";
  s.update_button_text = "Update available: 0.1.9";
  s.update_details = "A new version is ready to install.";
  for (int i = 1; i <= 6; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i);
    row.kind = "file";
    row.title = "shirt_front_" + std::to_string(i) + ".png";
    row.quantity = i;
    s.preparation_rows.push_back(row);
  }
  ryn::qtui::QueueRow group;
  group.id = "ripout:10";
  group.title = "Nest 1";
  group.kind = "rip_output_group";
  group.child_count = 3;
  group.order_index = 1;
  group.state = ryn::qtui::QueueItemState::ready;
  s.rip_output_rows.push_back(group);
  for (int i = 1; i <= 2; ++i) {
    ryn::qtui::QueueRow single;
    single.id = "ripout:" + std::to_string(10 + i);
    single.title = "Logo " + std::to_string(i);
    single.order_index = 1 + static_cast<std::uint64_t>(i);
    s.rip_output_rows.push_back(single);
  }
  s.log_text =
      "[INFO] QELVO 0.1.8 started\n"
      "Imported 6 file(s) into the preparation list.\n"
      "selection updated\n"
      "[45%] sheet 2 of 3\n"
      "[WARN] Printer profile has no white channel calibration\n"
      "[OK] RIP files are complete and saved.\n"
      "[ERROR] Send failed: connection refused";
  return s;
}

class ReviewGrabTest : public qelvo_test::MainWindowTest {};

TEST_F(ReviewGrabTest, RealisticSnapshot) {
  const MainWindowSnapshot snapshot = realistic_snapshot();
  runtime->next = snapshot;
  QtMainWindowPreview window(snapshot, callbacks_with_runtime());
  ryn::qtui::fit_main_window_to_screen(&window);
  window.show();
  window.refresh_main_window(0);
  QApplication::processEvents();
  EXPECT_EQ(window.statusBar()->currentMessage(), "5 RIP output job(s).");
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().endsWith("connection refused"));
  auto* update = window.findChild<QPushButton*>("updateStatusButton");
  EXPECT_TRUE(update->isVisible());
  EXPECT_EQ(update->text(), "Update available: 0.1.9");
  const QImage image = window.grab().toImage();
  EXPECT_EQ(image.pixelColor(update->geometry().center() + update->parentWidget()->mapTo(&window, QPoint(0, 0)) +
                             QPoint(-update->width() / 2 + 4, 0))
                .name(),
            "#9a5800");
  qelvo_test::save_grab_for_review(image, "main_window_realistic");
}

}  // namespace
