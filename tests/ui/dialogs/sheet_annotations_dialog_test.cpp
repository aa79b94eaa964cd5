#include "ui/dialogs/sheet_annotations_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

#include "dialog_test_support.h"
#include "support/file_dialog_answer.h"
#include "support/temp_dir.h"
#include "ui/dialogs/compact_font_combo.h"

namespace {

using ryn::DisplayUnits;
using ryn::SheetAnnotationSettings;
using ryn::SheetAnnotationsQtDialog;
using ryn::UiLanguage;

template <class W>
W* named(QWidget* root, const QString& accessible_name) {
  for (W* widget : root->findChildren<W*>()) {
    if (widget->accessibleName() == accessible_name) return widget;
  }
  return nullptr;
}

ryn::CompactFontComboBox* font_box(QWidget* root) {
  for (QComboBox* combo : root->findChildren<QComboBox*>()) {
    if (auto* font = dynamic_cast<ryn::CompactFontComboBox*>(combo)) return font;
  }
  return nullptr;
}

TEST(SheetLabelsDialog, FontFamilyOpensOnArialAndReadsBackAsStored) {
  for (const char* stored : {"", "   ", " Arial\t"}) {
    SheetAnnotationSettings s;
    s.label_font_family = stored;
    SheetAnnotationsQtDialog dialog(s, UiLanguage::English, DisplayUnits::in);
    EXPECT_EQ(dialog.read_sheet_annotations().label_font_family, "Arial") << '"' << stored << '"';
  }
  // A font the operator picks reads back as the box's family.
  const QStringList families = QFontDatabase::families();
  ASSERT_GE(families.size(), 2);
  SheetAnnotationsQtDialog dialog(SheetAnnotationSettings{}, UiLanguage::English, DisplayUnits::in);
  ryn::CompactFontComboBox* box = font_box(&dialog);
  QString other;
  for (const QString& family : families) {
    if (family != box->currentFont().family()) other = family;
  }
  box->setCurrentFont(QFont(other));
  EXPECT_EQ(dialog.read_sheet_annotations().label_font_family, box->currentFont().family().toStdString());
}

TEST(SheetLabelsDialog, PlacementsAndLengthsInDisplayUnits) {
  SheetAnnotationSettings s;
  s.item_label_placement = "Top";
  s.sheet_label_placement = "";
  s.item_label_offset_in = 0.5f;
  s.label_edge_margin_in = -0.1f;
  s.sheet_label_logo_height_in = 12.0f;
  SheetAnnotationsQtDialog dialog(s, UiLanguage::English, DisplayUnits::mm);
  EXPECT_EQ(named<QComboBox>(&dialog, "Item label where:")->currentText(), "Bottom");
  EXPECT_EQ(named<QComboBox>(&dialog, "Sheet label where:")->currentText(), "Bottom");
  QDoubleSpinBox* offset = named<QDoubleSpinBox>(&dialog, "Item label offset:");
  EXPECT_DOUBLE_EQ(offset->value(), 12.7);
  EXPECT_EQ(offset->suffix(), " mm");
  EXPECT_EQ(offset->decimals(), 1);
  EXPECT_DOUBLE_EQ(offset->singleStep(), 0.1);
  EXPECT_DOUBLE_EQ(offset->maximum(), 254.0);
  EXPECT_EQ(named<QDoubleSpinBox>(&dialog, "Label offset:")->value(), 0.0);
  EXPECT_DOUBLE_EQ(named<QDoubleSpinBox>(&dialog, "Logo height:")->value(), 254.0);

  const SheetAnnotationSettings read = dialog.read_sheet_annotations();
  EXPECT_EQ(read.item_label_placement, "bottom");
  EXPECT_EQ(read.sheet_label_placement, "bottom");
  EXPECT_FLOAT_EQ(read.item_label_offset_in, 0.5f);
  EXPECT_EQ(read.label_edge_margin_in, 0.0f);
  EXPECT_FLOAT_EQ(read.sheet_label_logo_height_in, 10.0f);

  SheetAnnotationsQtDialog inches(s, UiLanguage::English, DisplayUnits::in);
  offset = named<QDoubleSpinBox>(&inches, "Item label offset:");
  EXPECT_EQ(offset->decimals(), 3);
  EXPECT_DOUBLE_EQ(offset->maximum(), 10.0);
}

TEST(SheetLabelsDialog, ColourButtonLook) {
  const struct {
    int rgb;
    QString text;
    QString text_color;
  } cases[] = {
      {0x0E1218, "#0E1218", "#ffffff"}, {0xFFFFFF, "#FFFFFF", "#111820"},
      {0x808080, "#808080", "#111820"}, {0x7F7F7F, "#7F7F7F", "#ffffff"},
      {0x000000, "#000000", "#ffffff"}, {0x7FFF8800, "#FF8800", "#111820"},
  };
  for (const auto& c : cases) {
    SheetAnnotationSettings s;
    s.label_color_rgb = c.rgb;
    SheetAnnotationsQtDialog dialog(s, UiLanguage::English, DisplayUnits::in);
    QPushButton* button = named<QPushButton>(&dialog, "Label color: " + c.text);
    ASSERT_NE(button, nullptr) << c.text.toStdString();
    EXPECT_EQ(button->text(), c.text);
    EXPECT_EQ(button->styleSheet(),
              "QPushButton { text-align: left; padding-left: 10px; }QPushButton::menu-indicator { "
              "image: none; }QPushButton { background-color: " +
                  c.text + "; color: " + c.text_color + "; }");
    EXPECT_EQ(dialog.read_sheet_annotations().label_color_rgb, c.rgb & 0xFFFFFF);
  }
}

TEST(SheetLabelsDialog, AccessibleNamesAndTheTrimmedLogoPath) {
  SheetAnnotationSettings s;
  s.sheet_label_logo_path = "  /srv/logos/client logo.png \t";
  SheetAnnotationsQtDialog dialog(s, UiLanguage::English, DisplayUnits::in);
  for (const char* name :
       {"Label offset:", "Label font:", "Item label where:", "Item label offset:", "Item label height:",
        "Sheet label where:", "Sheet label offset:", "Sheet label height:", "Logo height:",
        "Client logo file:", "Client logo file: Browse..."}) {
    int found = 0;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) found += widget->accessibleName() == name;
    EXPECT_EQ(found, 1) << name;
  }
  EXPECT_EQ(dialog.read_sheet_annotations().sheet_label_logo_path, "/srv/logos/client logo.png");
}

TEST(SheetLabelsDialog, BrowseShowsTheFileChooserAndTakesItsChoice) {
  qelvo_test::TempDir dir;
  const std::string logo = dir.file("chosen logo.png");
  std::ofstream(logo) << "png";
  QString title;
  SheetAnnotationSettings out;
  qelvo_test::answer_dialog([&](QDialog* d) {
    qelvo_test::answer_dialog([&](QDialog* chooser) {
      title = chooser->windowTitle();
      qelvo_test::type_into_file_dialog(chooser, logo);
    });
    named<QPushButton>(d, "Client logo file: Browse...")->click();
    d->accept();
  });
  ASSERT_TRUE(ryn::show_sheet_annotations_dialog(SheetAnnotationSettings{}, UiLanguage::English,
                                                 DisplayUnits::in, out));
  EXPECT_EQ(title, "Select Client Logo");
  EXPECT_EQ(out.sheet_label_logo_path, logo);
}

TEST(CompactFontBox, PopupWidthStaysWithinItsBounds) {
  const struct {
    int width;
    int popup;
  } cases[] = {{180, 240}, {300, 300}, {500, 420}};
  for (const auto& c : cases) {
    QWidget host;
    ryn::CompactFontComboBox box(&host);
    box.setMaximumWidth(1000);
    box.setFixedWidth(c.width);
    host.show();
    box.showPopup();
    EXPECT_EQ(box.view()->width(), c.popup) << c.width;
    EXPECT_EQ(box.view()->window()->width(), c.popup) << c.width;
    EXPECT_EQ(box.view()->textElideMode(), Qt::ElideRight);
    box.hidePopup();
  }
  ryn::CompactFontComboBox plain(nullptr);
  EXPECT_EQ(plain.maximumWidth(), 360);
  EXPECT_EQ(plain.maxVisibleItems(), 12);
  EXPECT_EQ(plain.minimumContentsLength(), 18);
}

}  // namespace
