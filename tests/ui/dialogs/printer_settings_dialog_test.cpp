#include "ui/dialogs/printer_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "dialog_test_support.h"

namespace {

using ryn::DeviceBoard;
using ryn::JobSettings;
using ryn::OutputChannel;
using ryn::PrinterSettingsQtDialog;
using ryn::PrintHead;
using ryn::UiLanguage;

QStringList slot_texts(const PrinterSettingsQtDialog& dialog) {
  QStringList texts;
  for (const auto& combo : dialog.slot_combos()) texts << (combo ? combo->currentText() : "?");
  return texts;
}

QComboBox* combo_named(QWidget* dialog, const char* name) {
  for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
    if (combo->accessibleName() == name && combo->isVisibleTo(dialog)) return combo;
  }
  return nullptr;
}

QCheckBox* extra_box(QWidget* dialog) {
  return qobject_cast<QCheckBox*>(qelvo_test::button_with_text(dialog, "Enable extra color channels"));
}

void choose(QComboBox* combo, const QString& text) {
  const int index = combo->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  combo->setCurrentIndex(index);
}

TEST(PrinterSettingsDialog, BoardsForceTheirHeadAndSlots) {
  PrinterSettingsQtDialog dialog(JobSettings{}, UiLanguage::English);
  QComboBox* board = combo_named(&dialog, "Board:");
  QComboBox* head = combo_named(&dialog, "Head:");
  ASSERT_NE(board, nullptr);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(slot_texts(dialog), QStringList({"K", "C", "M", "Y", "W", "Off"}));
  EXPECT_FALSE(extra_box(&dialog)->isHidden());

  choose(board, "BYHX");
  EXPECT_EQ(head->count(), 1);
  EXPECT_EQ(head->currentText(), "i3200");
  EXPECT_FALSE(head->isEnabled());
  EXPECT_EQ(slot_texts(dialog), QStringList({"Y", "M", "C", "K", "W"}));

  choose(board, "Senyang");
  EXPECT_EQ(head->count(), 1);
  EXPECT_EQ(head->currentText(), "XP600");
  EXPECT_EQ(slot_texts(dialog), QStringList({"K", "C", "M", "Y", "Off", "Off", "W", "W"}));
  EXPECT_TRUE(extra_box(&dialog)->isHidden());

  choose(board, "Hoson");
  EXPECT_EQ(head->count(), 3);
  EXPECT_TRUE(head->isEnabled());
  EXPECT_EQ(head->currentText(), "XP600");  // Hoson keeps the head
  EXPECT_EQ(slot_texts(dialog).size(), 7);
  EXPECT_TRUE(extra_box(&dialog)->isHidden());
  choose(head, "i1600");
  EXPECT_EQ(slot_texts(dialog).size(), 6);
  EXPECT_TRUE(extra_box(&dialog)->isHidden());
}

TEST(PrinterSettingsDialog, ADeviceChangeResetsModeMapAndExtras) {
  JobSettings s;
  s.output_channel_map = {OutputChannel::K, OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                          OutputChannel::W, OutputChannel::Spot1};
  PrinterSettingsQtDialog dialog(s, UiLanguage::English);
  EXPECT_TRUE(extra_box(&dialog)->isChecked());  // a map with an extra channel opens checked
  EXPECT_EQ(dialog.slot_combos().size(), 12u);
  QComboBox* mode = combo_named(&dialog, "Resolution:");
  ASSERT_GE(mode->count(), 2);
  mode->setCurrentIndex(mode->count() - 1);
  EXPECT_NE(dialog.result_settings().print_mode.id, ryn::default_print_mode(s.device).id);

  choose(combo_named(&dialog, "Head:"), "i1600");
  choose(combo_named(&dialog, "Head:"), "i3200");
  EXPECT_FALSE(extra_box(&dialog)->isChecked());
  const JobSettings read = dialog.result_settings();
  EXPECT_EQ(read.print_mode.id, ryn::default_print_mode(read.device).id);
  EXPECT_EQ(read.output_channel_map, ryn::default_output_channel_map(read.device));
  EXPECT_FALSE(read.extra_output_channels_enabled);
}

TEST(PrinterSettingsDialog, ExtraChannelsOnAndOff) {
  JobSettings byhx;
  byhx.device = {DeviceBoard::BYHX, PrintHead::i3200};
  byhx.output_channel_map.clear();
  ryn::gui::runtime::PrinterSettingsDialogResult result;
  QStringList shown;
  qelvo_test::answer_dialog([&](QDialog* d) {
    extra_box(d)->setChecked(true);
    shown = slot_texts(*static_cast<PrinterSettingsQtDialog*>(d));
    qelvo_test::button_with_text(d, "OK")->click();
  });
  ASSERT_TRUE(ryn::show_printer_settings_dialog(byhx, UiLanguage::English, result));
  EXPECT_EQ(shown, QStringList({"Y", "M", "C", "K", "Orange", "Green", "Blue", "Red", "W", "W"}));
  EXPECT_EQ(result.settings.output_channel_map.size(), 10u);
  EXPECT_TRUE(result.settings.extra_output_channels_enabled);
  EXPECT_FALSE(result.print_color_map);

  // Hoson i3200: twelve slots offering the extras; accepted without one, the six defaults come
  // back with the flag set, and reopening shows twelve again.
  qelvo_test::answer_dialog([&](QDialog* d) {
    auto* dialog = static_cast<PrinterSettingsQtDialog*>(d);
    extra_box(d)->setChecked(true);
    shown = slot_texts(*dialog);
    EXPECT_EQ(dialog->slot_combos().back()->count(), 21);
    qelvo_test::button_with_text(d, "OK")->click();
  });
  ASSERT_TRUE(ryn::show_printer_settings_dialog(JobSettings{}, UiLanguage::English, result));
  EXPECT_EQ(shown, QStringList({"K", "C", "M", "Y", "W", "Off", "Off", "Off", "Off", "Off", "Off", "Off"}));
  EXPECT_EQ(result.settings.output_channel_map, ryn::default_output_channel_map(result.settings.device));
  EXPECT_TRUE(result.settings.extra_output_channels_enabled);
  PrinterSettingsQtDialog reopened(result.settings, UiLanguage::English);
  EXPECT_EQ(reopened.slot_combos().size(), 12u);

  // Unchecking puts the default channel back where an extra one was; C..W and Off stay.
  JobSettings s;
  s.output_channel_map = {OutputChannel::Spot2, OutputChannel::W, OutputChannel::M, OutputChannel::Y,
                          OutputChannel::Off, OutputChannel::FL_Red};
  PrinterSettingsQtDialog dialog(s, UiLanguage::English);
  extra_box(&dialog)->setChecked(false);
  EXPECT_EQ(slot_texts(dialog), QStringList({"K", "W", "M", "Y", "Off", "Off"}));
}

TEST(PrinterSettingsDialog, GridNamesModesAndTheColourMapButton) {
  PrinterSettingsQtDialog dialog(JobSettings{}, UiLanguage::English);
  int selectors = 0;
  for (QComboBox* combo : dialog.findChildren<QComboBox*>()) {
    if (combo->accessibleName().startsWith("Channel ")) {
      ++selectors;
      EXPECT_EQ(combo->accessibleName(), QString("Channel %1:").arg(selectors));
    }
  }
  EXPECT_EQ(selectors, 6);
  for (const char* name : {"Board:", "Head:", "Resolution:"}) EXPECT_NE(combo_named(&dialog, name), nullptr);

  // The fifth slot heads the second column pair.
  JobSettings byhx;
  byhx.device = {DeviceBoard::BYHX, PrintHead::i3200};
  PrinterSettingsQtDialog five(byhx, UiLanguage::English);
  auto* grid = five.findChild<QGridLayout*>();
  ASSERT_NE(grid, nullptr);
  int row = -1, column = -1, span_r = 0, span_c = 0;
  grid->getItemPosition(grid->indexOf(five.slot_combos()[4].data()), &row, &column, &span_r, &span_c);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 3);
  auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(0, 2)->widget());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Channel 5:");

  // A stored mode the device lacks shows the one the catalogue maps it to.
  JobSettings odd;
  odd.print_mode.id = "no_such_mode";
  PrinterSettingsQtDialog mapped(odd, UiLanguage::English);
  EXPECT_EQ(combo_named(&mapped, "Resolution:")->currentData().toString().toStdString(),
            ryn::map_print_mode_to_device(odd.device, odd.print_mode).id);

  ryn::gui::runtime::PrinterSettingsDialogResult result;
  qelvo_test::answer_dialog([](QDialog* d) { qelvo_test::button_with_text(d, "Print color map")->click(); });
  ASSERT_TRUE(ryn::show_printer_settings_dialog(JobSettings{}, UiLanguage::English, result));
  EXPECT_TRUE(result.print_color_map);
}

}  // namespace
