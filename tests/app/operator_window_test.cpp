// What the operator sees of the program at a shop PC's screen size (1366 x 768), in the real main
// window over the real runtime service, offscreen: every preview command on screen or in the
// overflow menu, the card badges and the preview caption after effects and settings changes,
// the main button's text, where the RIP output preview puts a single file, the preview's fit
// after Edit Size, and the empty first window.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/product_controller.h"
#include "program_road_support.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/runtime_desktop.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/preview_effect_state.h"

namespace {

using namespace program_road;

// Opaque artwork with a black frame `frame` pixels wide around a coloured middle: Knockout (black
// by default) makes the frame transparent, so the processed picture is cropped.
void write_framed_art(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t frame, float dpi) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &rgba[(std::size_t{y} * w + x) * 4];
      const bool edge = x < frame || y < frame || x >= w - frame || y >= h - frame;
      px[0] = edge ? 0 : 230;
      px[1] = edge ? 0 : 120;
      px[2] = edge ? 0 : 40;
    }
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path.string(), w, h, dpi, rgba, &error)) << error;
}

class OperatorWindow : public ProgramRoad {
 protected:
  // Imports `paths` and waits until every file row has its metadata and thumbnail.
  void import_and_wait(const std::vector<std::string>& paths, std::size_t files) {
    window->import_dropped_paths(paths);
    ASSERT_TRUE(wait([&] {
      std::size_t ready = 0;
      for (const PreparationRow& row : service->preparation_rows) {
        if (row.kind != "file" && row.kind != "nest_file") continue;
        const auto meta = service->file_preview_meta.find(row.id);
        if (meta != service->file_preview_meta.end() && meta->second.loaded && row.thumbnail.is_valid()) ++ready;
      }
      return ready == files;
    })) << window->fetch_main_window_snapshot().log_text;
  }
  // Selects the row as the operator does: a click on its card, which the window reports to the
  // runtime (the preview follows the runtime's selection).
  void select(const std::string& id) {
    ASSERT_TRUE(wait([&] { return card(id) != nullptr && card(id)->isVisible(); })) << id;
    QWidget* c = card(id);
    const QPoint at(8, c->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent click(type, QPointF(at), QPointF(c->mapToGlobal(at)), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(c, &click);
    }
    ASSERT_TRUE(wait([&] {
      const std::set<std::string>& selected = service->runtime_state.selected_preparation_ids;
      return selected.size() == 1 && selected.count(id) == 1;
    })) << id << " is not selected";
    turn();
  }
  QWidget* card(const std::string& id) const {
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(id));
    return item == nullptr ? nullptr : window->preparation_list()->itemWidget(item);
  }
  QString card_label(const std::string& id, const char* name) const {
    QWidget* c = card(id);
    const QLabel* label = c == nullptr ? nullptr : c->findChild<QLabel*>(name);
    return label == nullptr ? QString("<none>") : label->text();
  }
  const PreparationRow* row(const std::string& id) const { return service->find_row(id); }
  // The rectangle of `w` in the window's coordinates.
  QRect in_window(const QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
};

// At the width of most shop PCs' screens (and at the window's minimum), every command of the
// preview's button row is a button inside the preview, or an entry of the overflow menu whose
// button is inside the preview; an entry of that menu does what its button does.
TEST_F(OperatorWindow, EveryPreviewCommandIsOnScreenOrInTheOverflowMenu) {
  const fs::path art = home.path() / "shirt.png";
  write_art(art, {"", 120, 90, 60.0f});
  import_and_wait({art.string()}, 1);
  const std::string id = rows_of_kind("file")[0].id;
  select(id);
  const ryn::qtui::PreviewPanelWidgets& p = window->preview_widgets();
  ASSERT_NE(p.more, nullptr);

  for (const QSize size : {QSize(1366, 768), QSize(1240, 780), QSize(1060, 700), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    turn();
    const ryn::qtui::MainWindowSnapshot s = window->fetch_main_window_snapshot();
    ASSERT_FALSE(s.preview_sheets.empty());
    ASSERT_TRUE(s.halftone_available && s.knockout_available && s.background_removal_available);
    // What the snapshot offers for this picture.
    std::vector<QToolButton*> offered = {p.fit,      p.background, p.background_arrow, p.knockout,
                                         p.knockout_arrow, p.halftone, p.halftone_arrow, p.checkerboard,
                                         p.solid,    p.color};
    if (s.ai_upscale_available && !s.ai_upscale_target_id.empty()) offered.push_back(p.ai_upscale);
    const QRect preview = in_window(p.stack);
    ASSERT_TRUE(window->rect().contains(preview));
    std::map<QString, QAction*> menu_entries;
    if (p.more->isVisible()) {
      EXPECT_TRUE(preview.contains(in_window(p.more))) << "overflow button outside the preview";
      QMenu* menu = p.more->menu();
      ASSERT_NE(menu, nullptr);
      menu->popup(p.more->mapToGlobal(QPoint(0, p.more->height())));
      QApplication::processEvents();
      for (QAction* action : menu->actions()) menu_entries[action->text()] = action;
      menu->hide();
    }
    for (QToolButton* button : offered) {
      const QString name = button->accessibleName();
      if (button->isVisible()) {
        EXPECT_TRUE(preview.contains(in_window(button))) << name.toStdString() << " lies beyond the preview";
        EXPECT_EQ(menu_entries.count(name), 0u) << name.toStdString();
      } else {
        EXPECT_EQ(menu_entries.count(name), 1u) << name.toStdString() << " is neither shown nor in the menu";
      }
    }
    if (size.width() == 1920) {
      EXPECT_FALSE(p.more->isVisible()) << "a wide preview needs no overflow menu";
    }
  }

  // At 1366 x 768 the Halftone toggle from the overflow menu switches the effect on.
  window->resize(1366, 768);
  turn();
  if (!p.halftone->isVisible()) {
    QMenu* menu = p.more->menu();
    menu->popup(p.more->mapToGlobal(QPoint(0, p.more->height())));
    QApplication::processEvents();
    QAction* halftone = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == p.halftone->accessibleName()) halftone = action;
    }
    ASSERT_NE(halftone, nullptr);
    EXPECT_TRUE(halftone->isCheckable());
    EXPECT_FALSE(halftone->isChecked());
    halftone->trigger();
    menu->hide();
    ASSERT_TRUE(wait([&] { return window->fetch_main_window_snapshot().halftone_on; }));
  }
}

// Knockout and Remove Background crop the processed picture to what they leave: the size
// follows, the resolution does not (the scale did not change), and the crop badge leaves with the
// effect.
TEST_F(OperatorWindow, BadgesFollowTheEffectsAndTheScale) {
  window->resize(1920, 1080);
  const ryn::qtui::PreviewPanelWidgets& p = window->preview_widgets();
  struct Case {
    const char* effect;
    QToolButton* toggle;
    bool ryn::qtui::MainWindowSnapshot::*on;
    std::uint32_t w, h;
    float dpi;
  };
  const Case cases[] = {
      {"knockout", p.knockout, &ryn::qtui::MainWindowSnapshot::knockout_on, 300, 400, 96.0f},
      {"remove background", p.background, &ryn::qtui::MainWindowSnapshot::background_removal_on, 301, 403, 94.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    const fs::path art = home.path() / (std::string(c.effect) + ".png");
    write_framed_art(art, c.w, c.h, 12, c.dpi);
    const std::size_t before_import = rows_of_kind("file").size();
    import_and_wait({art.string()}, before_import + 1);
    std::string id;
    for (const PreparationRow& r : rows_of_kind("file")) {
      if (r.title == art.filename().string()) id = r.id;
    }
    ASSERT_FALSE(id.empty());
    select(id);
    const QString dpi_text = QString::number(int(c.dpi)) + " dpi";
    ASSERT_TRUE(wait([&] { return card_label(id, "dpiBadge") == dpi_text; }))
        << card_label(id, "dpiBadge").toStdString();
    const std::string size_before = row(id)->size_text;
    EXPECT_EQ(card_label(id, "cropBadge"), "<none>");

    QToolButton* toggle = c.toggle;
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(toggle->isVisible() && toggle->isEnabled());
    toggle->click();
    ASSERT_TRUE(wait([&] {
      const PreparationRow* r = row(id);
      return r != nullptr && r->size_text != size_before && r->crop_active && card_label(id, "cropBadge") != "<none>";
    })) << row(id)->size_text << "\n" << window->fetch_main_window_snapshot().log_text;
    turn();
    EXPECT_EQ(row(id)->dpi_text, dpi_text.toStdString());
    EXPECT_EQ(card_label(id, "dpiBadge"), dpi_text);

    // The toggle is offered again once the processed preview is made (a busy toggle is
    // disabled, and a click on it does nothing).
    ASSERT_TRUE(wait([&] { return toggle->isEnabled(); }));
    toggle->click();
    ASSERT_TRUE(wait([&] {
      const PreparationRow* r = row(id);
      return r != nullptr && r->size_text == size_before && !(window->fetch_main_window_snapshot().*(c.on)) &&
             !r->crop_active && card_label(id, "cropBadge") == "<none>";
    })) << row(id)->size_text << " crop " << row(id)->crop_active << " " << card_label(id, "cropBadge").toStdString();
    EXPECT_EQ(card_label(id, "dpiBadge"), dpi_text);
  }
}

// The line under the preview names each sheet and its size once, also after a settings save
// titles the sheets again and when the display units change: a nest's sheets are numbered, one
// picture's own sheet is not.
TEST_F(OperatorWindow, PreviewCaptionShowsTheSheetSizeOnce) {
  const fs::path folder = home.path() / "folder6";
  fs::create_directories(folder);
  write_art(folder / "a.png", {"", 90, 60, 30.0f});
  write_art(folder / "b.png", {"", 60, 90, 30.0f});
  import_and_wait({folder.string()}, 2);
  const fs::path single = home.path() / "logo.png";
  write_art(single, {"", 60, 60, 30.0f});
  import_and_wait({single.string()}, 3);
  ASSERT_EQ(rows_of_kind("nest").size(), 1u);
  ASSERT_EQ(rows_of_kind("file").size(), 1u);
  struct Case {
    const char* what;
    std::string id;
    QString caption;  // how the caption begins
    QString in_mm;    // how it begins in millimetres
  };
  const Case cases[] = {
      {"nest", rows_of_kind("nest")[0].id, "folder6 #1  ", "folder6 #1  "},
      {"single picture", rows_of_kind("file")[0].id, "logo.png  2.000 x 2.000 in", "logo.png  50.8 x 50.8 mm"},
  };
  auto* details = window->findChild<QLabel*>("previewDetails");
  ASSERT_NE(details, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service->rip_settings.display_units = "in";
    select(c.id);
    // The caption of the preview once it is made (no work of it still under way), in `unit`.
    const auto settled = [&](const QString& begins, const QString& unit) {
      return details->text().startsWith(begins) && details->text().contains(unit) &&
             !service->background_work_active();
    };
    ASSERT_TRUE(wait([&] { return settled(c.caption, " in"); })) << details->text().toStdString();
    const QString shown = details->text();
    // As every settings save does (Output Settings, Language / Units, ...).
    ryn::gui::runtime::refresh_display_texts(*service);
    ASSERT_TRUE(wait([&] { return settled(c.caption, " in"); })) << details->text().toStdString();
    EXPECT_EQ(details->text(), shown);
    EXPECT_EQ(details->text().count(" in"), 1) << details->text().toStdString();

    service->rip_settings.display_units = "mm";
    ryn::gui::runtime::refresh_display_texts(*service);
    // A nest's caption begins alike in both units: the unit tells the switch.
    ASSERT_TRUE(wait([&] { return settled(c.in_mm, " mm"); })) << details->text().toStdString();
    EXPECT_EQ(details->text().count(" mm"), 1) << details->text().toStdString();
    EXPECT_EQ(details->text().count(" in"), 0) << details->text().toStdString();
  }
}

// "RIP 1 & Send to Printer" keeps its ampersand: the button's text doubles it, so no letter turns
// into a keyboard mnemonic.
TEST_F(OperatorWindow, SendButtonShowsItsAmpersand) {
  service->rip_settings.output_target = "tcp";
  service->runtime_state.output_target = "tcp";
  service->rip_settings.output_tcp_auto_send = true;
  const fs::path art = home.path() / "logo.png";
  write_art(art, {"", 60, 60, 60.0f});
  import_and_wait({art.string()}, 1);
  select(rows_of_kind("file")[0].id);
  ASSERT_NE(send_button(), nullptr);
  ASSERT_TRUE(wait([&] { return send_button()->isEnabled(); }));
  EXPECT_EQ(send_button()->text().toStdString(), "RIP 1 && Send to Printer");
  EXPECT_TRUE(send_button()->shortcut().isEmpty()) << send_button()->shortcut().toString().toStdString();
}

// A single file ripped for TCP output is centred on the sheet by the RIP (the job's placement
// mode): the preview of that output shows it there.
TEST_F(OperatorWindow, RipOutputPreviewPlacesASingleFileAsThePrinterFileDoes) {
  service->rip_settings.output_target = "tcp";
  service->runtime_state.output_target = "tcp";
  service->rip_settings.output_tcp_auto_send = false;
  const fs::path art = home.path() / "badge.png";
  write_art(art, {"", 90, 60, 30.0f});  // 3 x 2 in
  import_and_wait({art.string()}, 1);
  const std::string id = rows_of_kind("file")[0].id;
  select(id);
  ASSERT_TRUE(wait([&] { return send_button() != nullptr && send_button()->isEnabled(); }));
  send_button()->click();
  // A whole sheet is ripped under the sanitizers: on a loaded machine that takes minutes.
  ASSERT_TRUE(wait([&] { return !service->rip_outputs.records.empty() && !service->background_work_active(); },
                   std::chrono::minutes(5)))
      << window->fetch_main_window_snapshot().log_text;
  const RipOutputRecord& record = service->rip_outputs.records.begin()->second;
  ASSERT_FALSE(record.preview_sheets.empty());
  const ryn::qtui::PreviewSheet& sheet = record.preview_sheets.front();
  ASSERT_EQ(sheet.items.size(), 1u);
  const ryn::JobSettings& job = service->job_settings;
  ASSERT_EQ(job.sheet_placement_mode, ryn::SheetPlacementMode::AlignCenter);
  const double usable = job.sheet_width_in - job.sheet_margin_left_in - job.sheet_margin_right_in;
  EXPECT_NEAR(sheet.width_in, job.sheet_width_in, 1e-4);
  EXPECT_NEAR(sheet.items[0].width_in, 3.0, 0.01);
  EXPECT_NEAR(sheet.items[0].x_in, job.sheet_margin_right_in + (usable - sheet.items[0].width_in) / 2, 0.01);
}

// Edit Size changes the picture's size: the preview is fitted again (also when the operator had
// zoomed), so the whole picture shows at its new size, below the floating row of effect buttons
// (a tall picture fills the canvas's height), at the shop PC's 1366 x 768.
TEST_F(OperatorWindow, PreviewIsFittedBelowTheEffectRowAfterEditSize) {
  const struct {
    const char* name;
    float width_in, height_in;
    bool zoomed;
  } cases[] = {{"wide, fitted", 12.0f, 8.0f, false},
               {"tall, fitted", 12.0f, 17.143f, false},
               {"tall, zoomed in", 12.0f, 17.143f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
    desktop.show_edit_size_dialog = [&c](const EditSizeDialogRequest&, EditSizeDialogResult& result) {
      result.accepted = true;
      result.width_in = c.width_in;
      result.height_in = c.height_in;
      return true;
    };
    install_product_gui_runtime_desktop(desktop);
    const fs::path art = home.path() / (std::string(c.zoomed ? "z" : "f") + std::to_string(c.height_in) + ".png");
    write_art(art, {"", 90, 60, 30.0f});  // 3 x 2 in
    const std::size_t files = rows_of_kind("file").size() + 1;
    import_and_wait({art.string()}, files);
    const std::string id = rows_of_kind("file").back().id;
    select(id);
    ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(wait([&] {
      return !canvas->sheets().empty() && !canvas->sheets().front().items.empty() &&
             canvas->sheets().front().items.front().image_path == art.string();
    }));
    ASSERT_TRUE(canvas->fit_to_window());
    if (c.zoomed) {
      canvas->zoom_by(2.0);
      ASSERT_FALSE(canvas->fit_to_window());
    }
    window->dispatch_named_preparation_action(QString::fromStdString(id), "edit_size");
    ASSERT_TRUE(wait([&] {
      return !canvas->sheets().empty() && !canvas->sheets().front().items.empty() &&
             std::abs(canvas->sheets().front().items.front().height_in - c.height_in) < 0.01;
    }));
    install_product_gui_runtime_desktop({});
    EXPECT_TRUE(canvas->fit_to_window());
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1.0);
    canvas->repaint();
    ASSERT_EQ(canvas->sheet_screen_rects().size(), 1u);
    const QRectF sheet = canvas->sheet_screen_rects().front();
    const QWidget* row = window->findChild<QWidget*>("previewOverlayRow");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisible());
    // The row's bottom and the sheet in the canvas's coordinates.
    const int row_bottom = canvas->mapFromGlobal(row->mapToGlobal(QPoint(0, row->height()))).y();
    EXPECT_GE(sheet.top(), row_bottom) << "the picture's top rows sit under the effect row";
    EXPECT_TRUE(QRectF(canvas->rect()).contains(sheet)) << "the picture is not shown whole";
    // The picture keeps its proportions.
    EXPECT_NEAR(sheet.width() / sheet.height(), c.width_in / c.height_in, 0.02);
  }
}

// A nest that does not fit shows its count and sheet size whole, with the badge beside neither.
TEST_F(OperatorWindow, NestBadgeLeavesTheSizeTextWhole) {
  const fs::path folder = home.path() / "mixed";
  fs::create_directories(folder);
  write_art(folder / "poster.png", {"", 400, 400, 10.0f});  // 40 x 40 in: wider than the sheet
  write_art(folder / "logo.png", {"", 60, 60, 30.0f});
  import_and_wait({folder.string()}, 2);
  ASSERT_EQ(rows_of_kind("nest").size(), 1u);
  const std::string nest = rows_of_kind("nest")[0].id;
  select(nest);
  QLabel* badge = nullptr;
  ASSERT_TRUE(wait([&] {
    QWidget* c = card(nest);
    badge = c == nullptr ? nullptr : c->findChild<QLabel*>("fitBadge");
    return badge != nullptr && badge->isVisible();
  }));
  QApplication::processEvents();
  auto* meta = card(nest)->findChild<QLabel*>("prepMeta");
  ASSERT_NE(meta, nullptr);
  EXPECT_GE(meta->width(), meta->sizeHint().width()) << meta->text().toStdString();
  const QRect meta_rect(meta->mapTo(card(nest), QPoint(0, 0)), meta->size());
  const QRect badge_rect(badge->mapTo(card(nest), QPoint(0, 0)), badge->size());
  EXPECT_FALSE(meta_rect.intersects(badge_rect));
  EXPECT_TRUE(card(nest)->rect().contains(badge_rect));
}

// The first window, with nothing in it, says how to add artwork, and a file dropped on it (on
// the preview as anywhere else) is imported.
TEST_F(OperatorWindow, EmptyWindowSaysHowToAddArtworkAndTakesADrop) {
  ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
  ASSERT_NE(canvas, nullptr);
  turn();
  EXPECT_EQ(canvas->message_text(),
            "No jobs yet\nUse File > Add image files or drag and drop artwork into the left panel.");

  const fs::path art = home.path() / "dropped.png";
  write_art(art, {"", 40, 40, 30.0f});
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(art.string()))});
  const QPoint centre = canvas->rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &drop);
  ASSERT_TRUE(wait([&] { return rows_of_kind("file").size() == 1 && canvas->message_text().rfind("No jobs yet", 0) != 0; }))
      << canvas->message_text();
}

}  // namespace
