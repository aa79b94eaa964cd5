/*
 * Checks how the language and nesting dialogs turn stored values, unknown ones included, into
 * combo box items and back into stored values. Modal runs go through answer_dialog, whose callback
 * is set up before the show function and reads the initial texts before it changes anything. Other
 * tests construct the dialog directly and read it without showing it. The nesting tests start from
 * nesting_request, whose field values decide what a toggle or a changed item must produce.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logger.h"
#include "core/ui_text.h"
#include "dialog_test_support.h"
#include "ui/dialogs/language_dialog.h"
#include "ui/dialogs/nesting_settings_dialog.h"

namespace {

using ryn::UiLanguage;
using ryn::gui::runtime::NestingSettingsDialogRequest;
using ryn::gui::runtime::NestingSettingsDialogResult;

// Each case opens with stored values, notes the texts shown, optionally picks other items by index
// and presses OK. Language value 9 opens as English and the units "ft" as Inches, and in the first
// case OK returns the fallback, not the unknown value. The second case stores "millimeter", picks
// index 2 and gets "cm" back, so results use the short tokens.
TEST(LanguageDialog, OpensOnTheStoredChoicesAndReturnsTheChosenOnes) {
  struct Case {
    UiLanguage stored;
    std::string units;
    QString shown_language;
    QString shown_units;
    int pick_language;  // -1: leave
    int pick_units;
    UiLanguage chosen;
    std::string chosen_units;
  };
  const Case cases[] = {
      {static_cast<UiLanguage>(9), "in", "English", "Inches", -1, -1, UiLanguage::English, "in"},
      {UiLanguage::Russian, "millimeter", "Russian", "Millimeters", 0, 2, UiLanguage::System, "cm"},
      {UiLanguage::French, "ft", "French", "Inches", -1, 3, UiLanguage::French, "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    QString language_text;
    QString units_text;
    qelvo_test::answer_dialog([&](QDialog* d) {
      auto* language = d->findChild<QComboBox*>("languageCombo");
      auto* units = d->findChild<QComboBox*>("displayUnitsCombo");
      // Read before the picks below, since setCurrentIndex would replace the initial text.
      language_text = language->currentText();
      units_text = units->currentText();
      if (c.pick_language >= 0) language->setCurrentIndex(c.pick_language);
      if (c.pick_units >= 0) units->setCurrentIndex(c.pick_units);
      d->findChild<QAbstractButton*>("languageDialogOkButton")->click();
    });
    // Spanish is expected by no case, so an output parameter left unwritten makes the comparison
    // fail.
    UiLanguage chosen = UiLanguage::Spanish;
    std::string units;
    ASSERT_TRUE(ryn::show_language_dialog(c.stored, c.units, UiLanguage::English, chosen, units));
    EXPECT_EQ(language_text, c.shown_language);
    EXPECT_EQ(units_text, c.shown_units);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(units, c.chosen_units);
  }
}

TEST(LanguageDialog, AnUnknownUnitsTokenIsLogged) {
  // Declared before the sink, whose callback writes to it, so that it is destroyed after the sink.
  std::vector<std::string> lines;
  // Must be in place before the dialog is constructed, because the unknown token is reported
  // during construction.
  ryn::ScopedLogSink sink(ryn::Logger::instance(),
                          [&](ryn::LogLevel, const std::string& line) { lines.push_back(line); });
  ryn::LanguageQtDialog dialog(UiLanguage::English, "furlong", UiLanguage::English);
  EXPECT_EQ(dialog.chosen_units(), "in");
  bool found = false;
  for (const std::string& line : lines) {
    // Searches within the line, so a prefix added by the logger does not matter.
    found = found || line.find("DisplayUnits: unknown display_units token 'furlong'; using in.") !=
                         std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST(LanguageDialog, NamesAndTheLanguageItWasOpenedIn) {
  ryn::LanguageQtDialog english(UiLanguage::English, "in", UiLanguage::English);
  EXPECT_EQ(english.findChild<QComboBox*>("languageCombo")->accessibleName(), "UI language:");
  EXPECT_EQ(english.findChild<QComboBox*>("displayUnitsCombo")->accessibleName(), "Display units:");
  EXPECT_EQ(english.findChild<QAbstractButton*>("languageDialogOkButton")->text(), "OK");
  EXPECT_EQ(english.findChild<QAbstractButton*>("languageDialogCancelButton")->text(), "Cancel");
  EXPECT_EQ(english.windowTitle(), "Language / Units");
  EXPECT_GE(english.minimumWidth(), 460);

  // The first argument is the stored choice and the last the language of the dialog's own texts.
  // They differ here, so a title taken from the stored choice would come out in English.
  ryn::LanguageQtDialog russian(UiLanguage::English, "in", UiLanguage::Russian);
  const QString title = QString::fromStdString(ryn::ui_text(134, UiLanguage::Russian));
  EXPECT_EQ(russian.windowTitle(), title);
}

// Builds a request with recognisable hot folder values. Both import modes start at "new nest", PDF
// auto-nesting is off and auto RIP is on; the tests below rely on these starting states, so
// changing one here changes what their edits lead to.
NestingSettingsDialogRequest nesting_request(const std::string& mode) {
  NestingSettingsDialogRequest request;
  request.nest_mode = mode;
  request.hot_folder.enabled = true;
  request.hot_folder.folder_path = "/srv/hot";
  request.hot_folder.scan_interval_seconds = 17;
  request.hot_folder.archive_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  request.hot_folder.folder_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  request.hot_folder.pdf_auto_nest_pages = false;
  request.hot_folder.archive_auto_rip = true;
  return request;
}

// Older or differently written tokens open on the matching item and come back in one spelling:
// "group_nest" and "GROUPED_VECTOR" both return "vector_grouped". An unknown one such as "spiral"
// opens on Box and returns "box".
TEST(NestingSettingsDialog, StoredModesOpenOnTheirItemAndReturnTheirToken) {
  const struct {
    const char* stored;
    QString shown;
    const char* returned;
  } cases[] = {
      {"Contour", "Vector", "vector"},          {"group_nest", "Group nest", "vector_grouped"},
      {"GROUPED_VECTOR", "Group nest", "vector_grouped"}, {"", "Box", "box"},
      {"spiral", "Box", "box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ryn::NestingSettingsQtDialog dialog(nesting_request(c.stored));
    auto* combo = qelvo_test::widget_labelled<QComboBox>(&dialog, "New nests:");
    // Stops the test here if the label has no combo box, before the pointer is used.
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), c.shown);
    EXPECT_EQ(dialog.read_nesting_settings().nest_mode, c.returned);
  }
}

TEST(NestingSettingsDialog, OnlyTheEditedImportFieldsChange) {
  NestingSettingsDialogRequest request = nesting_request("box");
  // Matches no item, so the combo box shows "Import files to list". Accepting without a change
  // then stores that shown mode in place of 7.
  request.hot_folder.archive_import_mode = static_cast<ryn::HotFolderImportMode>(7);
  QString archive_text;
  qelvo_test::answer_dialog([&](QDialog* d) {
    auto* archives = qelvo_test::widget_labelled<QComboBox>(d, "Archives:");
    archive_text = archives->currentText();
    d->accept();
  });
  NestingSettingsDialogResult result;
  ASSERT_TRUE(ryn::show_nesting_settings_dialog(request, result));
  EXPECT_EQ(archive_text, "Import files to list");
  EXPECT_EQ(result.hot_folder.archive_import_mode, ryn::HotFolderImportMode::import_to_list);

  // Changing only the archive target leaves every other field as it came.
  request = nesting_request("vector");
  qelvo_test::answer_dialog([&](QDialog* d) {
    // Index 0 is the import to the list, while the request holds the new-nest mode, so this is a
    // real change.
    qelvo_test::widget_labelled<QComboBox>(d, "Archives:")->setCurrentIndex(0);
    d->accept();
  });
  ASSERT_TRUE(ryn::show_nesting_settings_dialog(request, result));
  // Starts as a copy of the input with one field altered. Comparing the whole struct then covers
  // the folder path, the interval of 17 seconds and the check boxes at once.
  ryn::HotFolderSettings expected = request.hot_folder;
  expected.archive_import_mode = ryn::HotFolderImportMode::import_to_list;
  EXPECT_EQ(result.hot_folder, expected);
  EXPECT_EQ(result.nest_mode, "vector");

  // The check boxes read back what they show.
  qelvo_test::answer_dialog([&](QDialog* d) {
    // A click toggles: PDF auto-nesting goes from false to true and auto RIP from true to false,
    // so both directions are covered.
    qelvo_test::button_with_text(d, "Auto-nest pages of multi-page PDFs")->click();
    qelvo_test::button_with_text(
        d, "Auto RIP nests the hot folder makes (archives, folders, multi-page PDFs)")
        ->click();
    d->accept();
  });
  ASSERT_TRUE(ryn::show_nesting_settings_dialog(request, result));
  EXPECT_TRUE(result.hot_folder.pdf_auto_nest_pages);
  EXPECT_FALSE(result.hot_folder.archive_auto_rip);
}

TEST(NestingSettingsDialog, RussianTexts) {
  NestingSettingsDialogRequest request = nesting_request("box");
  // The language travels in the request, and the translated label text must still lead to its
  // combo box.
  request.language = UiLanguage::Russian;
  ryn::NestingSettingsQtDialog dialog(request);
  EXPECT_EQ(dialog.windowTitle(), "Настройки нестинга");
  EXPECT_NE(qelvo_test::widget_labelled<QComboBox>(&dialog, "Архивы:"), nullptr);
}

}  // namespace
