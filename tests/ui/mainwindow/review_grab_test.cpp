// A window over a realistic snapshot, grabbed for a person to look at (QELVO_TEST_GRAB_DIR);
// also checks that the log shows the snapshot's text and the strip its buttons.

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>

#include "preparation_test_support.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;

// The values here are tied to the checks in the test below: the row counts, the button text, the
// update phase and the end of the log all reappear there.
MainWindowSnapshot realistic_snapshot() {
  MainWindowSnapshot s;
  s.update_visible = true;
  s.update_enabled = true;
  s.update_phase = "orange";
  s.update_button_text = "Update available: 0.1.9";
  s.update_details = "A new version is ready to install.";
  // The nest's two children take the second and third picture; the three file rows run through all
  // of them from the first.
  const char* art[] = {"/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png",
                       "/usr/share/openclipart/png/science/scale_01.png",
                       "/usr/share/openclipart/png/science/chemistry_flask_matthew__02.png"};
  ryn::qtui::PreparationRow nest = qelvo_test::prep_row("nest:7", "nest", "Nest 1");
  nest.copies_text = "2 files";
  nest.expanded = true;
  nest.busy_text = "Recalculating nest...";
  s.preparation_rows.push_back(nest);
  for (int i = 0; i < 2; ++i) {
    // The last argument is the parent's id. It must equal the id of the nest row above for the
    // child to belong to it.
    ryn::qtui::PreparationRow child = qelvo_test::prep_row("nestfile:7:" + std::to_string(i + 1), "nest_file",
                                                           "logo_" + std::to_string(i + 1) + ".png", "nest:7");
    child.thumbnail = qelvo_test::preview_image_from_file(art[i + 1]);
    child.dpi_text = "225 dpi";
    child.dpi_band_key = "dpi:225";
    s.preparation_rows.push_back(child);
  }
  // The three rows differ on purpose: quantities 1, 2 and 3, several copies from the second row
  // on, and a low resolution with a warning on the third only.
  for (int i = 1; i <= 3; ++i) {
    ryn::qtui::PreparationRow row = qelvo_test::prep_row("file:" + std::to_string(i), "file",
                                                         "shirt_front_" + std::to_string(i) + ".png");
    row.quantity = i;
    row.multi_copy = i > 1;
    row.thumbnail = qelvo_test::preview_image_from_file(art[(i - 1) % 3]);
    row.dpi_text = i == 3 ? "71 dpi" : "300 dpi";
    row.dpi_band_key = i == 3 ? "dpi:71" : "dpi:300";
    row.has_alpha = true;
    row.warning = i == 3;
    s.preparation_rows.push_back(row);
  }
  s.selected_preparation_ids = {"file:2"};
  ryn::qtui::QueueRow group;
  group.id = "ripout:10";
  group.title = "Nest 1";
  group.kind = "rip_output_group";
  // The group stands for 3 jobs, and the two single rows below bring the total to the 5 that the
  // status bar must show.
  group.child_count = 3;
  group.order_index = 1;
  group.state = ryn::qtui::QueueItemState::ready;
  s.rip_output_rows.push_back(group);
  for (int i = 1; i <= 2; ++i) {
    ryn::qtui::QueueRow single;
    single.id = "ripout:" + std::to_string(10 + i);
    single.title = "Logo " + std::to_string(i);
    // The orders 2 and 3 continue after the group's 1. An order left at 0 would sort behind all
    // numbered rows.
    single.order_index = 1 + static_cast<std::uint64_t>(i);
    s.rip_output_rows.push_back(single);
  }
  // Lines with and without a level tag are mixed, to show how each is drawn. The text has no
  // newline at its end, and its last words are what the test looks for in the log view.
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
  // The window starts with this snapshot, but the refresh below fetches again from the runtime.
  // Without this line it would receive the runtime's own snapshot, and the checks would no longer
  // see these rows.
  runtime->next = snapshot;
  QtMainWindowPreview window(snapshot, callbacks_with_runtime());
  ryn::qtui::fit_main_window_to_screen(&window);
  window.show();
  window.refresh_main_window(0);
  // Pending layout and paint events must run before geometry is read and the window is grabbed.
  QApplication::processEvents();
  EXPECT_EQ(window.statusBar()->currentMessage(), "5 RIP output job(s).");
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().endsWith("connection refused"));
  auto* update = window.findChild<QPushButton*>("updateStatusButton");
  EXPECT_TRUE(update->isVisible());
  EXPECT_EQ(update->text(), "Update available: 0.1.9");
  const QImage image = window.grab().toImage();
  // The button's geometry is relative to its parent, so the parent's origin in the window is
  // added. The point then moves from the centre to just inside the left edge (for a width of 200
  // by -96), away from the centred label, so that the background colour of the "orange" phase is
  // read.
  EXPECT_EQ(image.pixelColor(update->geometry().center() + update->parentWidget()->mapTo(&window, QPoint(0, 0)) +
                             QPoint(-update->width() / 2 + 4, 0))
                .name(),
            "#9a5800");
  qelvo_test::save_grab_for_review(image, "main_window_realistic");
}

// A first start (no saved geometry) on a screen lower than the window's designed minimum: the
// window, its minimum included, fits inside the screen's 40 px margins (down to the 620 px
// floor), at the screen's corner plus 40 px.
TEST_F(ReviewGrabTest, AFirstStartFitsTheScreen) {
  QtMainWindowPreview window(realistic_snapshot(), callbacks_with_runtime());
  // The fit to the screen is checked for a window without restored geometry, so a saved one would
  // make the numbers below meaningless.
  ASSERT_FALSE(window.property("qelvo.mainWindowGeometryRestored").toBool());
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  ryn::qtui::fit_main_window_to_screen(&window);
  // The 80 is the 40 px margin at top and bottom. An available height of 768 gives 688; one of 600
  // would give 520 and is raised to the floor of 620.
  const int expected = std::max(620, available.height() - 80);
  ASSERT_LT(expected, 700) << "the test screen must be lower than the designed minimum";
  EXPECT_EQ(window.height(), expected);
  // Qt does not let a window become smaller than its minimum size, so the designed minimum of 700
  // has to be lowered along with the height.
  EXPECT_LE(window.minimumHeight(), expected);
  EXPECT_EQ(window.pos(), available.topLeft() + QPoint(40, 40));
}

}  // namespace
