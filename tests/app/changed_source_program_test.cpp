// A nest whose file is copied anew after the program brought it back from its workspace, in the
// program itself (the real window over the runtime service with the program's hooks, offscreen):
// its RIP is refused in words that say what to do, its row's menu then offers to take the file as
// it is now, and once it is taken the nest rips the file as it now is.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "input/pdf_fixture.h"
#include "program_road_support.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "rip/pipeline/printer_file_readback.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using program_road::ProgramRoad;
using ryn::qtui::PreparationRow;

constexpr const char* kUseFiles = "Use Files as They Are Now";

class ChangedSourceProgram : public ProgramRoad {
 protected:
  ChangedSourceProgram() { failures_expected = true; }  // the first RIP is refused
  // The row menus are the program's own Qt menus, as main installs them.
  void SetUp() override {
    set_product_gui_platform_services(&platform_);
    ProgramRoad::SetUp();
  }
  ~ChangedSourceProgram() override { set_product_gui_platform_services(before_); }
  // The program ends (window, then service, as main does) and starts again over the same
  // configuration folder.
  void restart() {
    TearDown();
    SetUp();
  }
  // The nest's member is read: its metadata and its picture, nothing left to read.
  bool member_read() {
    return wait([&] {
      const std::vector<PreparationRow> files = rows_of_kind("nest_file");
      if (files.size() != 1 || service->background_work_active()) return false;
      const auto meta = service->file_preview_meta.find(files[0].id);
      return meta != service->file_preview_meta.end() && meta->second.loaded &&
             files[0].thumbnail.is_valid();
    });
  }
  // The middle pixel of the picture the member's card shows, as 0xRRGGBB; 0 while it shows none.
  std::uint32_t member_card_colour() const {
    const std::vector<PreparationRow> files = rows_of_kind("nest_file");
    QListWidgetItem* item =
        files.size() == 1 ? window->find_preparation_item(QString::fromStdString(files[0].id)) : nullptr;
    QWidget* card = item != nullptr ? window->preparation_list()->itemWidget(item) : nullptr;
    const QLabel* thumb = card != nullptr ? card->findChild<QLabel*>("prepThumb") : nullptr;
    if (thumb == nullptr || thumb->pixmap().isNull()) return 0;
    const QImage image = thumb->pixmap().toImage();
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFFu;
  }
  // Opens the nest's card, as its open button does, so that its file's card shows.
  bool open_nest() {
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(nest_id()));
    QWidget* card = item != nullptr ? window->preparation_list()->itemWidget(item) : nullptr;
    auto* open = card != nullptr ? card->findChild<QToolButton*>("prepNestOpenButton") : nullptr;
    if (open == nullptr) return false;
    open->click();
    return wait([&] { return member_card_colour() != 0; });
  }
  std::string nest_id() const {
    const std::vector<PreparationRow> nests = rows_of_kind("nest");
    return nests.size() == 1 ? nests[0].id : std::string();
  }
  // Send to RIP of the nest as the operator does: its row selected, then the button.
  void send(const std::string& id) {
    window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
    ASSERT_TRUE(wait([&] { return send_button() != nullptr && send_button()->isEnabled(); }));
    send_button()->click();
  }
  // The entries of the nest row's menu, as a right click on its card opens it; the one named
  // `choose` is chosen (none when empty).
  QStringList right_click_nest(const QString& choose) {
    QStringList entries;
    bool shown = false;
    answer_menu(choose, entries, shown);
    QListWidget* list = window->preparation_list();
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(nest_id()));
    if (list == nullptr || item == nullptr) {
      ADD_FAILURE() << "the nest's card is not in the list";
      return entries;
    }
    const QPoint at = list->visualItemRect(item).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    turn();
    EXPECT_TRUE(shown) << "no menu came";
    return entries;
  }

 private:
  ProductGuiPlatformServices* before_ = &product_gui_platform_services();
  QtProductGuiPlatformServices platform_;

  static void answer_menu(const QString& choose, QStringList& entries, bool& shown, int tries = 500) {
    QTimer::singleShot(10, [choose, &entries, &shown, tries] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) {
        if (tries > 0) answer_menu(choose, entries, shown, tries - 1);
        return;
      }
      shown = true;
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        entries << action->text();
        if (action->text() == choose) chosen = action;
      }
      if (chosen != nullptr) chosen->trigger();
      menu->close();
    });
  }
};

TEST_F(ChangedSourceProgram, ARestoredNestWhosePdfWasCopiedAnewTakesItFromItsMenuAndRipsIt) {
  const fs::path folder = home.path() / "art";
  fs::create_directories(folder);
  const fs::path pdf = folder / "sheet.pdf";
  // 2 x 2 in, red.
  qelvo_test::write_text_file(pdf.string(), qelvo_test::one_page_pdf("[0 0 144 144]", "<< >>",
                                                                     "1 0 0 rg 0 0 144 144 re f"));
  window->import_dropped_paths({folder.string()});
  ASSERT_TRUE(member_read()) << log_text();
  if (member_card_colour() == 0) {
    ASSERT_TRUE(open_nest());
  }
  EXPECT_EQ(member_card_colour(), 0xFF0000u);

  // The next start brings the nest back and reads its file; then the file is copied anew: 1 x 1
  // in, blue, written beside it and moved over it as a copy does.
  restart();
  ASSERT_TRUE(member_read()) << log_text();
  ASSERT_FALSE(nest_id().empty());
  EXPECT_FALSE(right_click_nest("").contains(kUseFiles)) << "offered for a file that did not change";
  const fs::path copy = home.path() / "copy.pdf";
  qelvo_test::write_text_file(copy.string(), qelvo_test::one_page_pdf("[0 0 72 72]", "<< >>",
                                                                      "0 0 1 rg 0 0 72 72 re f"));
  fs::rename(copy, pdf);

  // Refused, and the refusal says what to do, once.
  send(nest_id());
  const std::string refused = "RIP source was replaced or updated: sheet.pdf (";
  const std::string advice =
      "To rip its files as they are now, right-click the nest and choose \"Use Files as They Are "
      "Now\"; or put the file back as it was.";
  ASSERT_TRUE(wait([&] {
    return log_text().find(refused) != std::string::npos && !service->background_work_active();
  })) << log_text();
  EXPECT_EQ(log_lines_with(refused), 1u) << log_text();
  EXPECT_EQ(log_lines_with(advice), 1u) << log_text();
  EXPECT_EQ(log_lines_with("[OK] RIP completed: "), 0u);
  EXPECT_TRUE(printer_files(folder).empty());

  // The nest's menu offers to take the file as it is now; taken, the member is read again, its
  // size and its picture.
  if (member_card_colour() == 0) {
    ASSERT_TRUE(open_nest());
  }
  EXPECT_EQ(member_card_colour(), 0xFF0000u);
  const QStringList entries = right_click_nest(kUseFiles);
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_EQ(entries.front(), kUseFiles);
  ASSERT_TRUE(wait([&] {
    return log_lines_with("[INFO] sheet.pdf is taken as it is now.") == 1 && member_read() &&
           member_card_colour() == 0x0000FFu;
  })) << log_text() << std::hex << member_card_colour();
  EXPECT_EQ(rows_of_kind("nest_file")[0].size_text, "1.000 x 1.000 in");
  EXPECT_FALSE(right_click_nest("").contains(kUseFiles)) << "still offered once taken";
  // The RIP takes the file as it now is: a sheet of the 1 in page, not of the 2 in one.
  send(nest_id());
  ASSERT_TRUE(wait([&] { return log_lines_with("[OK] RIP completed: ") == 1 || log_lines_with(refused) > 1; },
                   std::chrono::minutes(5)))
      << log_text();
  ASSERT_EQ(log_lines_with(refused), 1u) << "refused again: " << log_text();
  const std::vector<fs::path> files = printer_files(folder);
  ASSERT_EQ(files.size(), 1u) << log_text();
  const ryn::PrintFileInfo info = ryn::verify_printer_file_header(files[0].string());
  ASSERT_TRUE(info.sizes_ok) << files[0];
  EXPECT_LE(info.height, info.y_dpi + info.y_dpi / 10) << "the sheet is not of the page as it now is";
}

}  // namespace
