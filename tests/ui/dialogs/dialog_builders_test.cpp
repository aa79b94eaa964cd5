/*
 * Checks the small helpers that dialogs are built from, then whole runs of the language dialog.
 * The helper tests call a function on bare widgets or strings and read the result back. The
 * hosting tests hand their answer to answer_dialog before they call show_language_dialog, since
 * that call returns only when the dialog has ended. The answers reach widgets by object name, so
 * renaming one makes findChild return null here.
 */
#include "ui/dialogs/dialog_builders.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPalette>
#include <QSpinBox>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "ui/dialogs/language_dialog.h"

namespace {

TEST(DialogBuilders, SelectComboItemByData) {
  QComboBox combo;
  combo.addItem("zero", 0);
  combo.addItem("five", 5);
  combo.addItem("seven", 7);
  // Starts on the last item, so that index 1 can be neither the starting selection nor the
  // fallback to the first item.
  combo.setCurrentIndex(2);
  ryn::select_combo_item_by_data(&combo, 5);
  EXPECT_EQ(combo.currentIndex(), 1);
  combo.setCurrentIndex(2);
  ryn::select_combo_item_by_data(&combo, 42);  // no item carries it: the first
  EXPECT_EQ(combo.currentIndex(), 0);

  // With no items there is no first one to fall back to, so the index stays at -1.
  QComboBox empty;
  ryn::select_combo_item_by_data(&empty, 0);
  EXPECT_EQ(empty.currentIndex(), -1);
  ryn::select_combo_item_by_data(nullptr, 0);
}

TEST(DialogBuilders, ClampedSpinBoxShowsItsValueInsideTheRange) {
  QWidget parent;
  // 0 lies below the minimum and shows as 1, 5000 lies above the maximum and shows as 3600, and 60
  // passes unchanged.
  const struct {
    int value;
    int shown;
  } cases[] = {{0, 1}, {5000, 3600}, {60, 60}};
  for (const auto& c : cases) {
    QSpinBox* spin = ryn::make_clamped_spin_box(&parent, 1, 3600, c.value);
    EXPECT_EQ(spin->parent(), &parent);
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 3600);
    EXPECT_EQ(spin->value(), c.shown) << c.value;
    EXPECT_EQ(spin->singleStep(), 1);
    EXPECT_TRUE(spin->suffix().isEmpty());
  }
}

TEST(DialogBuilders, TrimRemovesAsciiWhiteSpaceOnly) {
  // Only the ends are cut: the space within "hot folder" stays.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  /srv/hot folder/in\t\n", "/srv/hot folder/in"},
      {"\xC2\xA0/nbsp ", "\xC2\xA0/nbsp"},  // a non-breaking space is no ASCII blank
      {" \t\r\n\v\f ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ryn::trim_ascii_whitespace(c.in), c.out) << c.in;
}

TEST(DialogBuilders, HintColourInEveryColourGroup) {
  QWidget widget;
  ryn::apply_hint_text_color(&widget);
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    EXPECT_EQ(widget.palette().color(group, QPalette::WindowText), QColor(0x9B, 0xA6, 0xB4)) << group;
  }
  ryn::apply_hint_text_color(nullptr);
}

// Cancel, Escape and the window's close button leave the caller's values exactly as they were.
TEST(DialogHosting, EveryWayOutButOkLeavesTheOutputAlone) {
  // Each case changes the units before leaving, so a dialog that wrote its choice out at once
  // would be caught.
  const struct {
    const char* how;
    std::function<void(QDialog*)> end;
  } cases[] = {
      {"cancel",
       [](QDialog* d) {
         auto* combo = d->findChild<QComboBox*>("displayUnitsCombo");
         combo->setCurrentIndex(2);
         d->findChild<QAbstractButton*>("languageDialogCancelButton")->click();
       }},
      {"escape",
       [](QDialog* d) {
         d->findChild<QComboBox*>("displayUnitsCombo")->setCurrentIndex(2);
         QTest::keyClick(d, Qt::Key_Escape);
       }},
      {"close button",
       [](QDialog* d) {
         d->findChild<QComboBox*>("displayUnitsCombo")->setCurrentIndex(2);
         d->close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Neither starting value is among the arguments passed in, so even writing the request back
    // unchanged would show.
    ryn::UiLanguage chosen = ryn::UiLanguage::French;
    std::string units = "untouched";
    qelvo_test::answer_dialog(c.end);
    EXPECT_FALSE(ryn::show_language_dialog(ryn::UiLanguage::Russian, "mm", ryn::UiLanguage::English,
                                           chosen, units));
    EXPECT_EQ(chosen, ryn::UiLanguage::French);
    EXPECT_EQ(units, "untouched");
  }
}

TEST(DialogHosting, ASecondRunStartsFromItsOwnRequestAndIsFixedInSize) {
  QString first_units;
  QString second_units;
  bool fixed = false;
  qelvo_test::answer_dialog([&](QDialog* d) {
    auto* combo = d->findChild<QComboBox*>("displayUnitsCombo");
    first_units = combo->currentText();
    combo->setCurrentIndex(3);
    // Equal minimum and maximum sizes leave the user nothing to resize.
    fixed = d->minimumSize() == d->maximumSize();
    d->accept();
  });
  ryn::UiLanguage chosen{};
  std::string units;
  ASSERT_TRUE(ryn::show_language_dialog(ryn::UiLanguage::English, "mm", ryn::UiLanguage::English,
                                        chosen, units));
  EXPECT_EQ(units, "m");
  EXPECT_TRUE(fixed);
  qelvo_test::answer_dialog([&](QDialog* d) {
    second_units = d->findChild<QComboBox*>("displayUnitsCombo")->currentText();
    d->accept();
  });
  // units still holds "m" from the first run while the request says "cm", so "Centimeters" proves
  // that the dialog reads its argument and not the earlier choice.
  ASSERT_TRUE(ryn::show_language_dialog(ryn::UiLanguage::English, "cm", ryn::UiLanguage::English,
                                        chosen, units));
  EXPECT_EQ(first_units, "Millimeters");
  EXPECT_EQ(second_units, "Centimeters");
  EXPECT_EQ(units, "cm");
}

}  // namespace
