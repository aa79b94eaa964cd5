#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ui_text.h"
#include "dialog_test_support.h"
#include "ui/dialogs/edit_size_dialog.h"
#include "ui/dialogs/filename_copies_dialog.h"

namespace {

using ryn::DisplayUnits;
using ryn::UiLanguage;
using ryn::gui::runtime::EditSizeDialogRequest;
using ryn::gui::runtime::EditSizeDialogResult;

QDoubleSpinBox* box(QWidget* dialog, const char* label) {
  return qelvo_test::widget_labelled<QDoubleSpinBox>(dialog, label);
}

// Replaces the editor's text as an operator typing would.
void type_into(QDoubleSpinBox* spin, const QString& text) {
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, text);
}

EditSizeDialogRequest one_file(float w, float h, DisplayUnits units = DisplayUnits::in) {
  EditSizeDialogRequest r;
  r.title = "card.png";
  r.width_in = w;
  r.height_in = h;
  r.display_units = units;
  return r;
}

EditSizeDialogRequest several_files(DisplayUnits units = DisplayUnits::mm) {
  EditSizeDialogRequest r;
  r.width_in = 10;  // whatever the request holds, the fields open empty
  r.height_in = 5;
  r.display_units = units;
  r.group = true;
  return r;
}

// Collects the warning boxes shown while `action` runs, answering each.
std::vector<std::pair<QString, QString>> warnings_during(const std::function<void()>& action) {
  std::vector<std::pair<QString, QString>> boxes;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.emplace_back(b->windowTitle(), b->text());
      b->accept();
    }
  });
  watch.start();
  action();
  return boxes;
}

TEST(EditSizeDialog, OneFileSidesFollowTheAspectRatio) {
  EditSizeDialogResult result;
  qelvo_test::answer_dialog([](QDialog* d) {
    type_into(box(d, "Width:"), "20");
    EXPECT_DOUBLE_EQ(box(d, "Height:")->value(), 10.0);
    type_into(box(d, "Height:"), "2");
    EXPECT_DOUBLE_EQ(box(d, "Width:")->value(), 4.0);
    d->accept();
  });
  ASSERT_TRUE(ryn::show_edit_size_dialog(one_file(10, 5), result));
  EXPECT_TRUE(result.accepted);
  EXPECT_FLOAT_EQ(result.width_in, 4.0f);
  EXPECT_FLOAT_EQ(result.height_in, 2.0f);

  // Accepted without an edit: exactly the request.
  qelvo_test::answer_dialog([](QDialog* d) { d->accept(); });
  ASSERT_TRUE(ryn::show_edit_size_dialog(one_file(10.0001f, 5.0003f), result));
  EXPECT_EQ(result.width_in, 10.0001f);
  EXPECT_EQ(result.height_in, 5.0003f);

  // No height: the box stands at one step and the sides do not follow.
  ryn::EditSizeQtDialog flat(one_file(10, 0));
  EXPECT_DOUBLE_EQ(box(&flat, "Height:")->value(), 0.001);
  type_into(box(&flat, "Width:"), "3");
  EXPECT_DOUBLE_EQ(box(&flat, "Height:")->value(), 0.001);
}

TEST(EditSizeDialog, BoxesFollowTheDisplayUnits) {
  const struct {
    DisplayUnits units;
    int decimals;
    double step;
    QString suffix;
  } cases[] = {{DisplayUnits::mm, 1, 0.1, " mm"}, {DisplayUnits::cm, 2, 0.01, " cm"},
               {DisplayUnits::in, 3, 0.001, " in"}};
  for (const auto& c : cases) {
    ryn::EditSizeQtDialog dialog(one_file(10, 5, c.units));
    QDoubleSpinBox* width = box(&dialog, "Width:");
    EXPECT_EQ(width->decimals(), c.decimals);
    EXPECT_DOUBLE_EQ(width->singleStep(), c.step);
    EXPECT_DOUBLE_EQ(width->minimum(), c.step);
    EXPECT_EQ(width->suffix(), c.suffix);
  }
  EditSizeDialogResult result;
  qelvo_test::answer_dialog([](QDialog* d) {
    type_into(box(d, "Width:"), "254");
    d->accept();
  });
  ASSERT_TRUE(ryn::show_edit_size_dialog(one_file(10, 5, DisplayUnits::mm), result));
  EXPECT_FLOAT_EQ(result.width_in, 10.0f);
  EXPECT_FLOAT_EQ(result.height_in, 5.0f);
}

TEST(EditSizeDialog, SeveralFilesGiveOneSideOrTheLongestSide) {
  ryn::EditSizeQtDialog dialog(several_files());
  dialog.show();
  QDoubleSpinBox* width = box(&dialog, "Width:");
  QDoubleSpinBox* height = box(&dialog, "Height:");
  QDoubleSpinBox* size = box(&dialog, "Size:");
  EXPECT_TRUE(ryn::is_dimension_spin_box_empty(width));
  EXPECT_TRUE(ryn::is_dimension_spin_box_empty(height));
  EXPECT_DOUBLE_EQ(width->minimum(), 0.0);

  type_into(height, "50");
  type_into(width, "120");
  EXPECT_TRUE(ryn::is_dimension_spin_box_empty(height));
  type_into(height, "70");
  EXPECT_TRUE(ryn::is_dimension_spin_box_empty(width));
  type_into(width, "120");

  auto* max_size = qobject_cast<QCheckBox*>(qelvo_test::button_with_text(&dialog, "Max size"));
  max_size->setChecked(true);
  EXPECT_DOUBLE_EQ(size->value(), 120.0);
  EXPECT_TRUE(ryn::is_dimension_spin_box_empty(width));
  EXPECT_TRUE(ryn::is_dimension_spin_box_empty(height));
  EXPECT_TRUE(size->isVisible());
  EXPECT_FALSE(width->isVisible());
  EXPECT_FALSE(height->isVisible());
  bool hint_found = false;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    hint_found = hint_found ||
                 label->text() == "Set the longest side. Every selected file keeps its own aspect ratio.";
  }
  EXPECT_TRUE(hint_found);
  EditSizeDialogResult read = dialog.read_edit_size_result();
  EXPECT_TRUE(read.longest_side);
  EXPECT_NEAR(read.longest_side_in, 120 / 25.4, 1e-5);

  max_size->setChecked(false);
  EXPECT_TRUE(ryn::is_dimension_spin_box_empty(size));
  EXPECT_TRUE(width->isVisible());
  EXPECT_TRUE(height->isVisible());
  hint_found = false;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    hint_found = hint_found ||
                 label->text() == "Enter width or height. Every selected file keeps its own aspect ratio.";
  }
  EXPECT_TRUE(hint_found);
  read = dialog.read_edit_size_result();
  EXPECT_TRUE(read.accepted);
  EXPECT_EQ(read.width_in, 0.0f);
  EXPECT_EQ(read.height_in, 0.0f);
  EXPECT_EQ(read.longest_side_in, 0.0f);
  EXPECT_TRUE(dialog.edit_size_values_valid());
}

TEST(EditSizeDialog, AnInvalidEntryKeepsTheDialogOpen) {
  // A one-file editor cannot go below one step, so only the several-files fields can hold 0.
  const struct {
    bool several;
    bool max_size;
    const char* text;
  } cases[] = {{true, false, "Enter valid positive width and height values."},
               {true, true, "Enter a valid positive size value."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ryn::EditSizeQtDialog dialog(c.several ? several_files() : one_file(10, 5));
    dialog.show();
    if (c.max_size) {
      qobject_cast<QCheckBox*>(qelvo_test::button_with_text(&dialog, "Max size"))->setChecked(true);
    }
    QDoubleSpinBox* editor = box(&dialog, c.max_size ? "Size:" : "Width:");
    type_into(editor, "0");
    const QString typed = editor->text();
    const auto boxes = warnings_during([&] { dialog.accept_edit_size(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Edit file size");
    EXPECT_EQ(boxes[0].second, c.text);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(editor->text(), typed);
  }
}

TEST(EditSizeDialog, CancelGivesTheEmptyResult) {
  EditSizeDialogResult result;
  result.accepted = true;
  result.width_in = 3;
  qelvo_test::answer_dialog([](QDialog* d) { d->reject(); });
  EXPECT_TRUE(ryn::show_edit_size_dialog(one_file(10, 5), result));
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.width_in, 0.0f);
}

std::vector<std::string> rows(QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

TEST(FilenameCopiesDialog, AddingMarkersFoldsCaseAndTrims) {
  ryn::FilenameCopiesSettings s;
  s.enabled = true;
  s.markers = {"copies", "COPIES", "", "копии"};
  ryn::FilenameCopiesQtDialog dialog(s, UiLanguage::English);
  auto* list = qelvo_test::widget_labelled<QListWidget>(&dialog, "Markers:");
  auto* edit = qelvo_test::widget_labelled<QLineEdit>(&dialog, "New marker:");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(rows(list), (std::vector<std::string>{"copies", "копии"}));

  const struct {
    const char* typed;
    bool added;
    const char* left_in_field;
  } cases[] = {
      {"COPIES", false, ""}, {" КОПИИ ", false, ""}, {"   ", false, "   "}, {" копий ", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const int before = list->count();
    edit->setText(QString::fromUtf8(c.typed));
    dialog.add_filename_copy_marker();
    EXPECT_EQ(list->count(), before + (c.added ? 1 : 0));
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.left_in_field));
  }
  EXPECT_EQ(rows(list), (std::vector<std::string>{"copies", "копии", "копий"}));
  EXPECT_EQ(list->currentRow(), 2);
}

TEST(FilenameCopiesDialog, TheSwitchGovernsElevenWidgetsAndTheMarkerCheck) {
  ryn::FilenameCopiesSettings s;
  s.enabled = true;
  s.markers = {"copies"};
  s.position = ryn::FilenameCopiesPosition::NumberBeforeMarker;
  ryn::FilenameCopiesQtDialog dialog(s, UiLanguage::English);
  dialog.show();
  EXPECT_TRUE(qobject_cast<QRadioButton*>(qelvo_test::button_with_text(&dialog, "Number before marker"))
                  ->isChecked());
  auto* list = qelvo_test::widget_labelled<QListWidget>(&dialog, "Markers:");
  list->setCurrentRow(0);
  dialog.remove_filename_copy_marker();
  EXPECT_EQ(list->count(), 0);

  const auto boxes = warnings_during([&] { dialog.accept_filename_copies(); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Filename Copies");
  EXPECT_EQ(boxes[0].second, "Add at least one marker.");
  EXPECT_EQ(dialog.result(), 0);

  qelvo_test::button_with_text(&dialog, "Extract copies from filename")->click();
  ASSERT_EQ(dialog.dependent_widgets().size(), 11u);
  for (std::size_t i = 0; i < dialog.dependent_widgets().size(); ++i) {
    EXPECT_FALSE(dialog.dependent_widgets().at(i)->isEnabled()) << i;
  }
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == "OK" || button->text() == "Cancel") { EXPECT_TRUE(button->isEnabled()); }
  }
  qobject_cast<QRadioButton*>(qelvo_test::button_with_text(&dialog, "Number after marker"))->setChecked(true);
  EXPECT_TRUE(warnings_during([&] { dialog.accept_filename_copies(); }).empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const ryn::FilenameCopiesSettings read = dialog.read_filename_copies();
  EXPECT_FALSE(read.enabled);
  EXPECT_TRUE(read.markers.empty());
  EXPECT_EQ(read.position, ryn::FilenameCopiesPosition::MarkerBeforeNumber);
}

TEST(FilenameCopiesDialog, TextsAndNames) {
  for (const UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
    ryn::FilenameCopiesQtDialog dialog(ryn::FilenameCopiesSettings{}, language);
    auto* examples = dialog.findChild<QLabel*>("filenameCopiesExamples");
    ASSERT_NE(examples, nullptr);
    EXPECT_EQ(examples->text(), QString::fromStdString(ryn::ui_text(63, language)));
    const bool russian = language == UiLanguage::Russian;
    EXPECT_EQ(dialog.findChild<QListWidget*>()->accessibleName(), russian ? "Маркеры:" : "Markers:");
    EXPECT_EQ(dialog.findChild<QLineEdit*>()->accessibleName(), russian ? "Новый маркер:" : "New marker:");
  }
}

}  // namespace
